// Hot folder management through the store: adding (not started, selected, the waiting count told),
// the refusals, relocating, removing, saving settings and Run Now, against a stand-in for the passes
// that records what it was asked.
#include "folders/FolderWatcher.h"
#include "folders/HotFolderManagement.h"
#include "folders/SourceFolders.h"
#include "store/OrganiseFixture.h"

#include "catalog/DiskFolders.h"
#include "platform/Trash.h"
#include "session/LibrarySession.h"
#include "store/FileChooser.h"

#include <QSettings>
#include <QTimer>

namespace ostrel::test {
namespace {

class NoTrash : public Trash {
public:
    // Says no for whatever path it is given, so an add that gets past the overlap checks still
    // meets the refusal for a location without a Trash.
    bool volumeHasTrash(const QString&) override { return false; }
};

// Replaces the folder panel. It counts how often it was asked and keeps the last request, so a
// test can tell a refusal made before the panel from one made after it.
class CountingChooser : public FileChooser {
public:
    int asked = 0;
    Request last;
    QStringList answer;
    // Hands over `answer` before returning, so the outcome of the call that opened the panel can
    // be checked on the next line, without waiting.
    void choose(const Request& request, Chosen chosen) override {
        ++asked;
        last = request;
        chosen(answer);
    }
};

class HotFolderManagementTest : public OrganiseTest {
protected:
    QTemporaryDir disk;
    std::unique_ptr<SourceFolders> sources;
    std::unique_ptr<HotFolderManagement> hot;
    CountingChooser chooser;
    // Filled by the fake passes below. No pass runs in these tests: the two lists show which kind
    // was asked for, and with what.
    QStringList drained;    // paths of automatic passes
    QStringList ran;        // ids given Run Now's pass
    // What the fake worker reports as waiting. It is copied at the moment of the request, so set
    // it before the add it is meant for.
    HotFolderBacklog backlog;

    void SetUp() override {
        OrganiseTest::SetUp();
        sources = std::make_unique<SourceFolders>(*store);
        // Built on `sources`, which therefore has to exist first; TearDown takes the two down in
        // the opposite order.
        hot = std::make_unique<HotFolderManagement>(*store, *sources);
        hot->setFileChooser(&chooser);
        HotFolderManagement::Passes passes;
        passes.drain = [this](const QString& p) { drained.append(p); };
        passes.runNow = [this](const QString& id) { ran.append(id); };
        // Imitates the worker's answer: it comes from the event loop 1 ms later and not during the
        // call. The timer belongs to `hot`, so it is dropped if `hot` goes first, and the QPointer
        // keeps the answer from reaching a receiver that has been destroyed.
        passes.requestBacklog = [this](const QString&, QPointer<QObject> receiver,
                                       std::function<void(const HotFolderBacklog&)> done) {
            // A copy, because the timer fires after this function has returned and the test may
            // have changed `backlog` by then.
            const HotFolderBacklog answer = backlog;
            QTimer::singleShot(1, hot.get(), [receiver, done, answer] {
                if (receiver) done(answer);
            });
        };
        hot->setPasses(passes);
    }
    void TearDown() override {
        // `hot` goes before the `sources` it was given, and both go before the base fixture's own
        // teardown, since both were built on its store.
        hot.reset();
        sources.reset();
        OrganiseTest::TearDown();
    }

    // Makes the folder as a side effect, even when called inside an expectation. A test about a
    // folder that is gone has to keep the string from before the removal, because asking again
    // would bring the folder back. The base is canonical so that the result compares equal to the
    // path the store keeps.
    QString path(const QString& relative) const {
        const QString p = FolderWatcher::canonical(disk.path()) + u'/' + relative;
        QDir().mkpath(p);
        return p;
    }
    // The first record's id, or an empty string when nothing was added. With several folders it
    // need not be the newest one.
    QString onlyId() const { return store->inboxFolders().empty() ? QString() : store->inboxFolders().front().id; }
    // Counts rows in the database and not in the loaded list, so a refused or failed add is seen
    // where it would have been written.
    qint64 rows() { return count("SELECT count(*) FROM inboxFolder"); }
    // Decodes the config column itself, so it shows what was saved even where the store's loaded
    // copy might differ.
    HotFolderConfig stored(const QString& id) {
        return HotFolderConfig::decode(text("SELECT config FROM inboxFolder WHERE id = ?", {id}).toUtf8()).value();
    }
    // Adds through the real entry point. The returned id is that of the first record, so use this
    // for a test's first folder and find later ones by comparing ids.
    QString addedFolder(const QString& relative) {
        hot->addInboxFolderAt(path(relative));
        return onlyId();
    }
    // A hot folder registered by another computer: its row exists, nothing turns it on here.
    QString foreignFolder(const QString& relative) {
        exec("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES ('F1', ?, '2024-01-01T00:00:00Z', '{}')",
             {path(relative)});
        // The row was inserted past the store, which knows nothing of F1 until its list is loaded
        // again.
        store->loadInboxFolders();
        return "F1";
    }
};

TEST_F(HotFolderManagementTest, AddedFolderIsNotStartedSelectedTurnedOnAndToldItsWaitingFiles) {
    // Set before the add, because the fake copies the backlog when it is asked.
    backlog.waiting = 3;
    const QString id = addedFolder("Drop");
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(store->inboxFolders().front().path, path("Drop"));
    EXPECT_FALSE(stored(id).started);
    // Two different states are checked in this test. A folder is paused here because it was not
    // started yet; a folder in pausedSourceFolderIDs is one that is not turned on for this
    // computer. A new folder is in the first state and not in the second.
    EXPECT_TRUE(hot->hotFolderIsPaused(id));
    EXPECT_EQ(store->selection(), Sel::hotFolder(id));
    EXPECT_FALSE(sources->pausedSourceFolderIDs().contains(id));
    EXPECT_TRUE(drained.isEmpty()); // nothing imports before Run Now
    // The folder is already an active source although it has not been started: waiting for Run Now
    // holds back the import, not the registration.
    EXPECT_TRUE(sources->isActiveSource(path("Drop")));
    // The count arrives from the worker, not during the add.
    EXPECT_NE(toast(), "3 files waiting — choose your import settings, then click Run Now");
    ASSERT_TRUE(waitUntil([&] { return toast() == "3 files waiting — choose your import settings, then click Run Now"; }, 3000));
}

TEST_F(HotFolderManagementTest, AddedEmptyFolderShowsNoToast) {
    backlog.waiting = 0;
    addedFolder("Empty");
    // The condition stays false, so this uses up its full 100 ms, far more than the fake's 1 ms. A
    // toast about zero files would have appeared by the end of it.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(toast(), "");
    // An id without a record counts as not paused.
    EXPECT_FALSE(hot->hotFolderIsPaused("no-such-id"));
}

TEST_F(HotFolderManagementTest, AddRefusalsWriteNothing) {
    // The one row that may exist afterwards: every case below expects the count to stay at 1.
    addedFolder("Hot");
    exec("INSERT INTO watchFolder (id, path, createdAt, volumeID) VALUES ('W1', ?, '2024-01-01T00:00:00Z', '')",
         {path("Watched")});
    // The watched folder was inserted directly, so the store has to load it before the overlap
    // check can find it.
    store->loadWatchFolders();
    QDir().mkpath(root() + "/inside");
    struct Case {
        QString path;
        bool noTrash;
        QString toastPart;
    };
    // Each case reaches a different refusal: the same folder, inside a hot folder, inside a
    // watched folder, around existing folders, inside the library, around the library, and no
    // Trash. The fourth path holds both “Hot” and “Watched”, and the toast names the watched one.
    // The last path overlaps nothing, so the Trash is all that can refuse it.
    const Case cases[] = {
        {path("Hot"), false, "“Hot” is already a Hot Folder"},
        {path("Hot/sub"), false, "“sub” is inside the Hot Folder “Hot” — folders can’t overlap"},
        {path("Watched/deeper"), false, "“deeper” is inside the Watched Folder “Watched”"},
        {FolderWatcher::canonical(disk.path()), false, "contains the Watched Folder “Watched”"},
        {root() + "/inside", false, "outside your Ostrel library"},
        {FolderWatcher::canonical(root() + "/.."), false, "outside your Ostrel library"}, // holds the library
        {path("Share"), true, "Hot Folders need a location with a Trash. Network shares often don’t have one"},
    };
    for (const Case& c : cases) {
        hot->setTrash(c.noTrash ? std::make_shared<NoTrash>() : std::shared_ptr<Trash>());
        // Overwrites the text left by the case before, which could otherwise satisfy this one. Two
        // cases expect the same words.
        store->showToast("before");
        hot->addInboxFolderAt(c.path);
        EXPECT_EQ(rows(), 1) << c.path.toStdString();
        EXPECT_TRUE(toast().contains(c.toastPart)) << c.path.toStdString() << " → " << toast().toStdString();
    }
}

TEST_F(HotFolderManagementTest, AFailedInsertLeavesNothingMarkedOrSelected) {
    // Makes inserts into the table fail, so the add gets past its checks and breaks at the write.
    failUpdatesOf("inboxFolder", "INSERT");
    hot->addInboxFolderAt(path("Drop"));
    EXPECT_EQ(toast(), "Couldn’t add “Drop” — try again");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(store->selection(), Sel::all());
    // The list of folders used here must stay empty too, or a failed add would leave an id in the
    // settings with no row behind it.
    EXPECT_TRUE(store->prefs().value("sourceFoldersUsedOnThisMac").toStringList().isEmpty());
}

TEST_F(HotFolderManagementTest, RelocateMovesThePathAndTheWatchAndDrains) {
    const QString id = addedFolder("Old");
    // The same folder through a link: nothing happens, nothing is said.
    ASSERT_TRUE(QFile::link(path("Old"), FolderWatcher::canonical(disk.path()) + "/link"));
    // A marker text: if it is still there after the call, nothing was said.
    store->showToast("before");
    hot->relocateInboxFolderTo(id, FolderWatcher::canonical(disk.path()) + "/link");
    EXPECT_EQ(toast(), "before");
    EXPECT_EQ(store->inboxFolders().front().path, path("Old"));

    hot->relocateInboxFolderTo(id, path("New"));
    EXPECT_EQ(store->inboxFolders().front().path, path("New"));
    EXPECT_EQ(toast(), "Relocated “New”");
    // Relocating asks for an automatic pass of the new place, which adding does not do. The
    // request is made even though this folder was not started; whether anything is imported is for
    // the pass to decide.
    EXPECT_EQ(drained, QStringList{path("New")});
    EXPECT_TRUE(sources->isActiveSource(path("New")));
    EXPECT_FALSE(sources->isActiveSource(path("Old")));

    // From here updates of the row fail. The old path has to survive in the record and in the
    // watch alike, and the toast names the folder as it is still called, “New”.
    failUpdatesOf("inboxFolder");
    hot->relocateInboxFolderTo(id, path("Third"));
    EXPECT_EQ(toast(), "Couldn’t relocate “New” — nothing was changed");
    EXPECT_EQ(store->inboxFolders().front().path, path("New"));
    EXPECT_TRUE(sources->isActiveSource(path("New"))); // still watched where it was
}

// The relocate panel says which folder it asks about, as the live folders' does.
TEST_F(HotFolderManagementTest, TheRelocatePanelNamesTheFolder) {
    const QString id = addedFolder("Old");
    chooser.answer = {path("New")};
    // The chooser answers during this call, so the move itself is finished when it returns and the
    // new path can be checked below.
    hot->relocateInboxFolder(id);
    ASSERT_EQ(chooser.asked, 1);
    EXPECT_EQ(chooser.last.message, "Choose the new location of “Old”.");
    EXPECT_EQ(chooser.last.acceptLabel, "Relocate");
    EXPECT_TRUE(chooser.last.folders);
    EXPECT_FALSE(chooser.last.multiple);
    EXPECT_EQ(store->inboxFolders().front().path, path("New"));
}

TEST_F(HotFolderManagementTest, FoldersPausedHereRefuseRelocateAndRunBeforeAnyPanel) {
    const QString id = foreignFolder("Elsewhere");
    ASSERT_TRUE(sources->pausedSourceFolderIDs().contains(id));
    const QString refusal = "“Elsewhere” was set up on another computer — choose Turn On for This Computer first";
    // The refusal has to come before the panel opens; asking for a place first and then turning
    // the answer down would waste the choice.
    hot->relocateInboxFolder(id);
    EXPECT_EQ(chooser.asked, 0);
    EXPECT_EQ(toast(), refusal);
    // Run Now refuses with the same words, so the first refusal's toast must be cleared away for
    // the second check to mean anything.
    store->showToast("before");
    hot->runHotFolderNow(id);
    EXPECT_EQ(toast(), refusal);
    EXPECT_TRUE(ran.isEmpty());
    // Saving and removing still work.
    HotFolderConfig rated;
    rated.rating = 2;
    EXPECT_TRUE(hot->setHotFolderConfig(id, rated));
    hot->removeInboxFolder(id);
    EXPECT_EQ(rows(), 0);
}

TEST_F(HotFolderManagementTest, RemoveDeletesCountersAndLeavesOtherSelectionsAlone) {
    const QString a = addedFolder("A");
    hot->addInboxFolderAt(path("B"));
    QString b;
    // Looks for the id that is not A's, so the test does not depend on the order in which the
    // store lists its folders.
    for (const InboxFolder& f : store->inboxFolders())
        if (f.id != a) b = f.id;
    // A counter such as a renaming pass would have left. Removing the folder has to take this row
    // along.
    exec("INSERT INTO hotFolderCounter (inboxId, nextSeq) VALUES (?, 7)", {a});
    store->setSelection(Sel::hotFolder(b));
    // A is removed while B is shown, so the selection must stay on B. Removing B further down
    // takes away what is shown and falls back to the whole library.
    hot->removeInboxFolder(a);
    EXPECT_EQ(store->selection(), Sel::hotFolder(b));
    EXPECT_EQ(count("SELECT count(*) FROM hotFolderCounter WHERE inboxId = ?", {a}), 0);
    EXPECT_FALSE(sources->isActiveSource(path("A")));
    hot->removeInboxFolder(b); // the shown folder: the whole library is shown instead
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_EQ(rows(), 0);
    store->showToast("before");
    hot->removeInboxFolder("gone"); // no record, the delete succeeds: no complaint
    EXPECT_EQ(toast(), "before");
}

TEST_F(HotFolderManagementTest, AFailedRemoveKeepsRecordWatchAndSelection) {
    const QString id = addedFolder("Keep");
    // Blocks the delete. The row, the selection and the watch must then all remain, as if the
    // removal had not been asked for.
    failUpdatesOf("inboxFolder", "DELETE");
    hot->removeInboxFolder(id);
    EXPECT_EQ(toast(), "Couldn’t remove “Keep” — try again");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(store->selection(), Sel::hotFolder(id));
    EXPECT_TRUE(sources->isActiveSource(path("Keep")));
}

TEST_F(HotFolderManagementTest, SavingKeepsTheStoredStartedFlagAndAFailureSaysSo) {
    const QString id = addedFolder("Drop");
    HotFolderConfig edited;
    edited.tags = {"a", "b"};
    edited.kindRoutes.insert("image", "C1");
    edited.started = true; // asks to start: saving never does
    EXPECT_TRUE(hot->setHotFolderConfig(id, edited));
    // The expected result is the edit with one field put back. Only `started` is taken from the
    // stored config; tags and routes are saved as given.
    HotFolderConfig expected = edited;
    expected.started = false;
    EXPECT_EQ(stored(id), expected);
    EXPECT_EQ(store->inboxFolders().front().cfg(), expected);
    // An id without a record is reported as not saved.
    EXPECT_FALSE(hot->setHotFolderConfig("gone", edited));

    failUpdatesOf("inboxFolder");
    edited.rating = 4;
    EXPECT_FALSE(hot->setHotFolderConfig(id, edited));
    // Still the rating of the successful save above, so the failed one left nothing behind.
    EXPECT_EQ(stored(id).rating, 0);
    EXPECT_TRUE(toast().startsWith("Couldn’t")) << toast().toStdString();
    // Lifts the injected failure, so the next refusal can come from the view-only state alone.
    stopFailing("inboxFolder");

    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    const int refusals = store->viewOnlyRefusals();
    EXPECT_FALSE(hot->setHotFolderConfig(id, edited));
    // Exactly one refusal is counted for one attempt, and the rating stays at 0.
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 1);
    EXPECT_EQ(stored(id).rating, 0);
}

TEST_F(HotFolderManagementTest, RunNowStartsTheFolderOnceThenRunsItsPass) {
    const QString id = addedFolder("Drop");
    hot->runHotFolderNow(id);
    EXPECT_TRUE(stored(id).started);
    EXPECT_FALSE(hot->hotFolderIsPaused(id));
    // Run Now has its own kind of pass, told apart by folder id. The automatic one, which goes by
    // path, is not asked for.
    EXPECT_EQ(ran, QStringList{id});
    EXPECT_TRUE(drained.isEmpty());
    // Already started: nothing is written (a failing write would stop the run), the pass runs.
    failUpdatesOf("inboxFolder");
    hot->runHotFolderNow(id);
    EXPECT_EQ(ran.size(), 2);
    // No toast from the blocked table shows that no write was tried.
    EXPECT_EQ(toast(), "");
}

TEST_F(HotFolderManagementTest, AFailedStartRunsNoPass) {
    const QString id = addedFolder("Drop");
    failUpdatesOf("inboxFolder");
    hot->runHotFolderNow(id);
    EXPECT_TRUE(ran.isEmpty());
    // The folder remains paused: if the start can't be saved, the pass does not run either, so the
    // record and what happened agree.
    EXPECT_TRUE(hot->hotFolderIsPaused(id));
    EXPECT_TRUE(toast().startsWith("Couldn’t")) << toast().toStdString();
}

TEST_F(HotFolderManagementTest, ViewOnlyRefusesEveryChange) {
    const QString id = addedFolder("Drop");
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    const int refusals = store->viewOnlyRefusals();
    hot->addInboxFolderAt(path("Other"));
    hot->relocateInboxFolderTo(id, path("Other"));
    hot->removeInboxFolder(id);
    hot->runHotFolderNow(id);
    hot->addInboxFolder();
    // addInboxFolder refuses before it opens the panel.
    EXPECT_EQ(chooser.asked, 0);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(store->inboxFolders().front().path, path("Drop"));
    EXPECT_TRUE(drained.isEmpty() && ran.isEmpty());
    // Five calls were made above, and at least four of them have to be counted as refusals.
    EXPECT_GE(store->viewOnlyRefusals(), refusals + 4);
}

TEST_F(HotFolderManagementTest, MissingFoldersArePublishedFromTheCheckQueue) {
    addedFolder("Here");
    hot->addInboxFolderAt(path("Going"));
    // Kept before the folder is removed, because path() would make it again.
    const QString going = path("Going");
    ASSERT_TRUE(waitUntil([&] { return !sources->missingSourceFolderPaths().contains(going); }, 3000));
    QDir(going).removeRecursively();
    // The check is asked for and its result published later, so the test waits for the list to
    // change.
    sources->refreshMissingSourceFolders();
    ASSERT_TRUE(waitUntil([&] { return sources->missingSourceFolderPaths().contains(going); }, 3000));
    EXPECT_FALSE(sources->missingSourceFolderPaths().contains(path("Here")));
    // A plain file at the path counts as present.
    QFile file(FolderWatcher::canonical(disk.path()) + "/Going");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    sources->refreshMissingSourceFolders();
    ASSERT_TRUE(waitUntil([&] { return sources->missingSourceFolderPaths().isEmpty(); }, 3000));
}

} // namespace
} // namespace ostrel::test
