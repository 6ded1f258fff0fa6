// Revealing items' files: which paths reach the file manager, and the toasts for those not found.
#include "catalog/LibraryDatabase.h"
#include "platform/FileManager.h"
#include "store/LibraryStore.h"
#include "store/StoreReveal.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Checks which paths a reveal hands to the file manager and which toast explains a file that isn't
// there. A recording file manager replaces the real one and keeps each call as its own list, so a
// test can tell one window with several files from several windows. The fixture opens a store in a
// temporary directory, and tests add items with or without a file on disk before revealing them.
class RecordingFileManager : public FileManager {
public:
    std::vector<QStringList> shown;
    void showItems(const QStringList& paths) override { shown.push_back(paths); }
};

class RevealTest : public ::testing::Test {
protected:
    // Declared before the store so that it is destroyed after it: the directory must outlive the
    // library open inside it.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    // Shared with the store, so the test can still read the calls after handing it over.
    std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();

    void SetUp() override {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        store->reveal().setFileManager(files);
    }

    // Repeats the library's layout, one folder for each id. The dot is always written, so an empty
    // extension gives "original." with nothing after it.
    QString original(const QString& id, const QString& ext = QStringLiteral("png")) const {
        return store->db()->assetsPath() + u'/' + id + QStringLiteral("/original.") + ext;
    }
    Asset add(const QString& id, bool withFile, const QString& ext = QStringLiteral("png")) {
        Asset a = test::makeAsset(id);
        a.ext = ext;
        store->db()->dbQueue().write([&](sql::Connection& c) { a.insert(c); });
        if (withFile) {
            // Opening a file for writing creates it but not its folder, so the folder comes first.
            // The file stays empty, since only its existence matters here.
            QDir().mkpath(QFileInfo(original(id, ext)).path());
            QFile(original(id, ext)).open(QIODevice::WriteOnly);
        }
        return a;
    }
};

TEST_F(RevealTest, RevealAllShowsTheFoundFilesInOneWindowAndCountsTheRest) {
    add(QStringLiteral("a"), true);
    Asset b = add(QStringLiteral("b"), false);
    Asset noExt = add(QStringLiteral("c"), true, QString()); // looked for as "original."
    // Only c comes with its record; a and b are passed as bare ids. The paths keep the order of
    // the ids, and b, which has a row but no file, becomes the one counted in the toast.
    store->reveal().revealAllInFinder({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                      {{QStringLiteral("c"), std::make_shared<const Asset>(noExt)}});
    ASSERT_EQ(files->shown.size(), 1u);
    EXPECT_EQ(files->shown[0],
              (QStringList{original(QStringLiteral("a")), original(QStringLiteral("c"), QString())}));
    EXPECT_EQ(store->toast(), std::optional<QString>(QStringLiteral("1 file couldn’t be found")));

    files->shown.clear();
    // "ghost" has no row and b has no file. Both count as not found, and with nothing to show the
    // file manager isn't called at all.
    store->reveal().revealAllInFinder({QStringLiteral("ghost"), QStringLiteral("b")}, {});
    EXPECT_TRUE(files->shown.empty());
    EXPECT_EQ(store->toast(), std::optional<QString>(QStringLiteral("2 files couldn’t be found")));
}

TEST_F(RevealTest, RevealAllWithNoIdsDoesNothing) {
    store->reveal().revealAllInFinder({}, {});
    EXPECT_TRUE(files->shown.empty());
    // No toast either, rather than one that counts 0 files.
    EXPECT_FALSE(store->toast());
}

TEST_F(RevealTest, RevealOneNamesWhyItsFileIsMissing) {
    Asset copied = add(QStringLiteral("a"), true);
    store->reveal().revealInFinder(copied);
    ASSERT_EQ(files->shown.size(), 1u);
    EXPECT_EQ(files->shown[0], QStringList{original(QStringLiteral("a"))});

    struct Case {
        QString storage;
        QString source;
        QString toast;
    } cases[] = {
        {QStringLiteral("copied"), {}, QStringLiteral("File not found in the library")},
        {QStringLiteral("referenced"), QStringLiteral("/no/such/volume/x.png"),
         QStringLiteral("Original file not found — relink it, or relocate its folder")},
    };
    for (const Case& c : cases) {
        // These items are never inserted, so the reveal has to work from the record it is given.
        // The storage picks the message: a copied item lacks its file in the library, a referenced
        // one its source path.
        Asset missing = test::makeAsset(QStringLiteral("m"));
        missing.storage = c.storage;
        missing.sourcePath = c.source;
        store->reveal().revealInFinder(missing);
        EXPECT_EQ(store->toast(), std::optional<QString>(c.toast));
    }
    // Still the one call made for the copied file: neither missing item reached the file manager.
    EXPECT_EQ(files->shown.size(), 1u);
}

} // namespace
