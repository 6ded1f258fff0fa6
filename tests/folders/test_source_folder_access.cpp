// What opening a library does to its source folders on this computer: a library no other computer can
// reach turns every folder on; one last opened elsewhere keeps them paused and offers to turn them on
// once; a library this computer used before per-computer activation adopts its watched folders.
#include "folders/FolderWatcher.h"
#include "folders/SourceFolders.h"
#include "store/OrganiseFixture.h"

#include "catalog/LibraryLock.h"

#include <QSettings>

namespace ostrel::test {
namespace {

class SourceFolderAccessTest : public OrganiseTest {
protected:
    QTemporaryDir disk;

    QString path(const QString& relative) const {
        const QString p = FolderWatcher::canonical(disk.path()) + u'/' + relative;
        QDir().mkpath(p);
        return p;
    }
    void registerFolders() {
        exec("INSERT INTO watchFolder (id, path, createdAt, volumeID) VALUES ('W1', ?, '2024-01-01T00:00:00Z', '')",
             {path("Shots")});
        exec("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES ('H1', ?, '2024-01-01T00:00:00Z', '{}')",
             {path("Drop")});
    }
    // Reopens the library as if another computer had used it last and let go of it.
    void reopenAfterAnotherComputer() {
        const QString library = root();
        store.reset();
        LibraryLockInfo record;
        record.host = QStringLiteral("another-computer");
        record.released = true;
        ASSERT_TRUE(LibraryLock::write(record, library));
        store = std::make_unique<LibraryStore>(options);
        store->setAlertPresenter(&alerts);
        ASSERT_FALSE(store->viewOnlyReason().has_value());
    }
};

TEST_F(SourceFolderAccessTest, ALibraryOnlyThisComputerReachesHasEveryFolderOn) {
    registerFolders();
    store->loadWatchFolders();
    store->loadInboxFolders();
    SourceFolders sources(*store);
    EXPECT_TRUE(sources.pausedSourceFolderIDs().isEmpty());
    EXPECT_FALSE(sources.sourceFolderPromptDue());
    sources.presentSourceFolderPromptIfNeeded();
    EXPECT_EQ(alerts.asked, 0);
}

TEST_F(SourceFolderAccessTest, FoldersOfALibraryLastOpenedElsewhereAreOfferedOnce) {
    registerFolders();
    reopenAfterAnotherComputer();
    SourceFolders sources(*store);
    EXPECT_EQ(sources.pausedSourceFolderIDs(), (QSet<QString>{"W1", "H1"}));
    ASSERT_TRUE(sources.sourceFolderPromptDue());

    alerts.choice = 1; // Not Now
    sources.presentSourceFolderPromptIfNeeded();
    EXPECT_EQ(alerts.asked, 1);
    EXPECT_EQ(alerts.lastMessage, "Turn on these folders for this computer?");
    EXPECT_EQ(alerts.lastButtons, (QStringList{"Turn On", "Not Now"}));
    EXPECT_EQ(alerts.lastInformative,
              "This library is shared with another computer, where these folders were set up:\n\n"
              "• Shots (Watched Folder)\n• Drop (Hot Folder)\n\n"
              "They stay paused on this computer until you turn them on.");
    EXPECT_EQ(sources.pausedSourceFolderIDs().size(), 2);
    sources.presentSourceFolderPromptIfNeeded(); // considered once per opening
    EXPECT_EQ(alerts.asked, 1);

    sources.applyLibraryAccess();
    alerts.choice = 0; // Turn On
    sources.presentSourceFolderPromptIfNeeded();
    EXPECT_TRUE(sources.pausedSourceFolderIDs().isEmpty());
    EXPECT_TRUE(sources.isActiveSource(path("Shots")));
}

TEST_F(SourceFolderAccessTest, AnUpgradedLibraryAdoptsItsWatchedFoldersOnceButNoHotFolder) {
    registerFolders();
    const QString library = root();
    store->prefs().setValue("sourceFolderAdoptionCandidates", QStringList{library + "/", "/elsewhere/Other"});
    reopenAfterAnotherComputer();
    SourceFolders sources(*store);
    // A watched folder is adopted when its drive can be told (a file-system UUID): bound here, or
    // bound now. On a volume without one (some containers) nothing could be bound, so it stays paused.
    const bool driveKnown = FolderWatcher::volumeIdentity(path("Shots")).has_value();
    const QSet<QString> stillPaused = driveKnown ? QSet<QString>{"H1"} : QSet<QString>{"W1", "H1"};
    EXPECT_EQ(sources.pausedSourceFolderIDs(), stillPaused);
    EXPECT_EQ(store->prefs().value("sourceFolderAdoptionCandidates").toStringList(),
              QStringList{"/elsewhere/Other"}); // once per library
    alerts.choice = 1;
    sources.presentSourceFolderPromptIfNeeded();
    EXPECT_TRUE(alerts.lastInformative.startsWith("This library is shared with another computer.\n\n"))
        << alerts.lastInformative.toStdString();
    EXPECT_TRUE(alerts.lastInformative.contains("• Drop (Hot Folder)"));
}

TEST_F(SourceFolderAccessTest, AViewOnlyLibraryAdoptsNothingAndAsksNothing) {
    registerFolders();
    reopenAfterAnotherComputer();
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    SourceFolders sources(*store);
    EXPECT_FALSE(sources.sourceFolderPromptDue());
    sources.presentSourceFolderPromptIfNeeded();
    EXPECT_EQ(alerts.asked, 0);
    // Writable again: the access step runs, the folders are still paused and now offered.
    store->setViewOnlyReason(std::nullopt);
    EXPECT_TRUE(sources.sourceFolderPromptDue());
}

} // namespace
} // namespace ostrel::test
