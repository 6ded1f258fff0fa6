// Deleting items the way the main window does it: a request, the confirmation, the catalog, the item
// folders, the Trash (the test home's own, or one that refuses), board files and dismissals.
#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "platform/SerialQueue.h"
#include "platform/Trash.h"
#include "store/LibraryStore.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// A Trash that answers as told and remembers what it was asked to take.
class FakeTrash : public Trash {
public:
    // The answer for whatever path is asked about. It decides whether a request promises the
    // Trash, separately from whether a move then succeeds.
    bool has = true;
    // Makes moves fail while the volume may still claim to have a Trash, which is how a broken
    // promise is played through.
    bool refuse = false;
    QStringList moved;
    QString bin;
    bool volumeHasTrash(const QString&) override { return has; }
    void moveToTrash(const QString& path) override {
        // Thrown before the path is recorded, so moved lists just the requests that got past the
        // refusal.
        if (refuse) throw TrashError(QStringLiteral("refused"));
        moved.append(path);
        QDir().mkpath(bin);
        // QDir reports a failed rename by returning false. Turning that into a TrashError gives
        // the caller the same kind of failure as a refusal.
        if (!QDir().rename(path, bin + u'/' + QFileInfo(path).fileName()))
            throw TrashError(QStringLiteral("rename"));
    }
};

// Runs deletions on a real library in a temporary folder, with FakeTrash standing in for the
// desktop's Trash. A typical test adds items, requests a deletion, confirms it, and then compares
// the catalog rows with the item folders and the toast. Some tests call deleteFromLibrary directly
// to skip the confirmation and set its options themselves.
class DeletionTest : public ::testing::Test {
protected:
    // Declared before the store, so it is destroyed after it: the store lets go of its files
    // before the folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    // Shared with the store, so a test can change has or refuse after SetUp and the next deletion
    // sees it.
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();

    QString root() const { return dir.filePath(QStringLiteral("Library")); }
    // Lies beside the library, not inside it, as a source folder of referenced items would.
    QString live() const { return dir.filePath(QStringLiteral("live")); }
    QString itemFolder(const QString& id) const { return root() + QStringLiteral("/assets/") + id; }

    // The fake must be in place before anything is deleted, or the moves would go to the Trash of
    // the test home.
    void SetUp() override {
        trash->bin = dir.filePath(QStringLiteral("bin"));
        store = makeStore(root());
        store->deletion().setTrash(trash);
        QDir().mkpath(live());
    }

    std::unique_ptr<LibraryStore> makeStore(const QString& library) {
        StoreOptions options;
        options.libraryPath = library;
        // Preferences go to the temporary folder too, so no setting carries over from one test to
        // the next.
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.refreshDelayMs = 10;
        // A full minute keeps a toast from expiring before the test reads it.
        options.toastDurationMs = 60000;
        return std::make_unique<LibraryStore>(options);
    }

    // Writes past the store, whose in-memory state does not follow; tests that rely on that state
    // call reloadAll afterwards.
    void sql(const QString& text, std::initializer_list<sql::Value> args = {}) {
        store->db()->dbQueue().write([&](sql::Connection& c) { c.execute(text, args); });
    }
    qint64 count(const QString& text, std::initializer_list<sql::Value> args = {}) {
        // No row gives -1, so a query without a result cannot pass for a count of zero.
        return store->db()->dbQueue().read(
            [&](sql::Connection& c) { return c.scalarInt(text, args).value_or(-1); });
    }

    // A copied item with its folder (original, sidecar), or a referenced one whose file lies in the
    // live folder.
    void addItem(const QString& id, bool referenced = false, const QString& parentId = {}) {
        Asset a = test::makeAsset(id);
        a.parentId = parentId;
        if (referenced) {
            // A referenced item points at a file in the live folder. It still gets a row and an
            // item folder below, so tests can tell the removal of that folder from the source file
            // being left alone.
            a.storage = QStringLiteral("referenced");
            a.sourcePath = live() + u'/' + id + QStringLiteral(".png");
            QFile source(a.sourcePath);
            EXPECT_TRUE(source.open(QIODevice::WriteOnly));
            source.write("source");
        }
        store->db()->dbQueue().write([&](sql::Connection& c) { a.insert(c); });
        if (!QDir().mkpath(itemFolder(id))) return;
        for (const char* name : {"original.png", "metadata.json"}) {
            QFile file(itemFolder(id) + u'/' + QLatin1String(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // An empty JSON object is enough as content. It also lets a test recognise a sidecar
            // rewritten later, because this one has no id.
            file.write("{}");
        }
    }

    bool exists(const QString& path) const { return QFileInfo::exists(path); }
    QString toast() const { return store->toast().value_or(QString()); }
};

TEST_F(DeletionTest, RequestCountsReferencedAndCopiedAndDropsEmptyIds) {
    for (const char* id : {"r1", "r2", "r3"})
        addItem(QLatin1String(id), true);
    for (const char* id : {"c1", "c2"})
        addItem(QLatin1String(id));
    // Of the seven ids the empty one is dropped, leaving six: r1, r2 and r3 as referenced, c1, c2
    // and the unknown "ghost" as copied.
    store->deletion().requestDeleteFromLibrary({QStringLiteral("r1"), QString(), QStringLiteral("c1"),
                                                QStringLiteral("r2"), QStringLiteral("r3"),
                                                QStringLiteral("c2"), QStringLiteral("ghost")});
    ASSERT_TRUE(store->pendingDelete());
    const auto& request = *store->pendingDelete();
    EXPECT_EQ(request.ids.size(), 6);
    EXPECT_EQ(request.referenced, 3);
    EXPECT_EQ(request.copied, 3); // the unknown id counts as copied
    EXPECT_TRUE(request.trashPromised);
    EXPECT_EQ(request.libraryPath, store->currentLibraryPath());
    EXPECT_EQ(request.id.size(), 36);

    // Clears the first request, so that the check below shows the two empty requests created none
    // of their own.
    store->deletion().cancelPendingDelete();
    store->deletion().requestDeleteFromLibrary({QString(), QString()});
    store->deletion().requestDeleteFromLibrary({});
    EXPECT_FALSE(store->pendingDelete());
    EXPECT_FALSE(store->toast());
}

TEST_F(DeletionTest, ViewOnlyRefusesTheRequestAndDropsAPendingConfirmation) {
    addItem(QStringLiteral("c1"));
    store->deletion().requestDeleteFromLibrary({QStringLiteral("c1")});
    ASSERT_TRUE(store->pendingDelete());
    store->enterViewOnly(LibraryStore::ViewOnlyReason::openInOtherCopy);
    // Taken after the switch, so the difference of two comes from the calls below: one refused
    // request and one refused confirmation. The refused confirmation also clears the pending
    // request.
    const int refusals = store->viewOnlyRefusals();

    store->deletion().requestDeleteFromLibrary({QStringLiteral("c1")});
    store->deletion().confirmPendingDelete();
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 2);
    EXPECT_FALSE(store->pendingDelete());
    EXPECT_EQ(toast(), ViewOnly::toastText(LibraryStore::ViewOnlyReason::openInOtherCopy));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 1);
    EXPECT_TRUE(exists(itemFolder(QStringLiteral("c1"))));
}

// Follows a copied and a referenced item through the whole deletion, with rows in each table that
// refers to items, while "keep" shares their board and tag to show that its rows and files
// survive.
TEST_F(DeletionTest, CopiedGoToTheTrashReferencedAreForgottenAndEveryRowGoes) {
    addItem(QStringLiteral("c1"));
    addItem(QStringLiteral("r1"), true);
    addItem(QStringLiteral("keep"));
    sql(QStringLiteral(
            "INSERT INTO folder (id, name, sortOrder, createdAt, color) VALUES ('F1', 'Board', 0, ?, '')"),
        {QDateTime::currentDateTimeUtc()});
    sql(QStringLiteral("INSERT INTO tag (id, name) VALUES ('T1', 'red')"));
    for (const char* id : {"c1", "r1", "keep"}) {
        sql(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES ('F1', ?)"), {id});
        sql(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, 'T1')"), {id});
    }
    sql(QStringLiteral("INSERT INTO canvasItem (collectionId, assetId) VALUES ('F1', 'c1')"));
    sql(QStringLiteral("INSERT INTO featurePrint (assetId, data) VALUES ('c1', x'00')"));
    sql(QStringLiteral("INSERT INTO relinkedSource (assetId, path) VALUES ('c1', '/x')"));
    sql(QStringLiteral("INSERT INTO mirrorHold (assetId) VALUES ('r1')"));
    sql(QStringLiteral("INSERT INTO convertedOriginal (path, assetId) VALUES ('/y', 'c1')"));
    // The rows above were written by raw SQL, so the store has to load them before the deletion
    // and the later count of items.
    store->reloadAll();

    // The test home's own Trash, as the session would use it.
    store->deletion().setTrash(nullptr);
    store->deletion().requestDeleteFromLibrary({QStringLiteral("c1"), QStringLiteral("r1")});
    ASSERT_TRUE(store->pendingDelete());
    EXPECT_TRUE(store->pendingDelete()->trashPromised);
    store->deletion().confirmPendingDelete();
    EXPECT_FALSE(store->pendingDelete());

    // The freedesktop Trash lies under the user's data folder and keeps the trashed files
    // themselves in its "files" subfolder.
    const QString homeTrash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    EXPECT_TRUE(exists(homeTrash + QStringLiteral("/files/c1/original.png")));
    // The referenced item's folder is removed from the library without passing through the Trash;
    // just the copied item has an original there worth recovering.
    EXPECT_FALSE(exists(homeTrash + QStringLiteral("/files/r1")));
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("c1"))));
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("r1"))));
    EXPECT_TRUE(exists(live() + QStringLiteral("/r1.png"))); // the live folder's file is never touched
    EXPECT_TRUE(exists(itemFolder(QStringLiteral("keep"))));

    for (const char* table : {"asset", "assetTag", "collectionItem", "canvasItem", "featurePrint",
                              "relinkedSource", "mirrorHold", "convertedOriginal"}) {
        // The asset table is keyed by its own id, the other tables refer to it through assetId.
        const QString column =
            QLatin1String(table) == QLatin1String("asset") ? QStringLiteral("id") : QStringLiteral("assetId");
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 IN ('c1', 'r1')")
                            .arg(QLatin1String(table), column)),
                  0)
            << table;
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = 'keep'")), 1);

    // The board file has to be rewritten as well, since it lists the items on the board. Searching
    // with the quotes included matches a whole JSON string and not part of a longer one.
    QFile board(root() + QStringLiteral("/boards/F1.json"));
    ASSERT_TRUE(board.open(QIODevice::ReadOnly));
    const QByteArray text = board.readAll();
    EXPECT_TRUE(text.contains("\"keep\""));
    EXPECT_FALSE(text.contains("\"c1\""));
    EXPECT_FALSE(text.contains("\"r1\""));
    EXPECT_EQ(store->allCount(), 1);
    EXPECT_FALSE(store->toast());
}

// The user was told the files would go to the Trash, so a refusal must not turn into permanent
// removal. The rows go, the folder stays, and its sidecar is renamed to mark the item as deleted.
TEST_F(DeletionTest, TrashRefusedWithAPromiseKeepsTheFolderMarkedDeleted) {
    addItem(QStringLiteral("c1"));
    trash->refuse = true;
    store->deletion().requestDeleteFromLibrary({QStringLiteral("c1")});
    store->deletion().confirmPendingDelete();

    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 0);
    EXPECT_TRUE(exists(itemFolder(QStringLiteral("c1")) + QStringLiteral("/original.png")));
    EXPECT_TRUE(exists(itemFolder(QStringLiteral("c1")) + QStringLiteral("/metadata.deleted.json")));
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("c1")) + QStringLiteral("/metadata.json")));
    EXPECT_EQ(toast(),
              QStringLiteral("Removed 1 item, but its file couldn’t be moved to the Trash — it’s still in "
                             "the library folder"));
    EXPECT_EQ(store->deletion().vaultTrashFailures(), 0);

    // From now on this library counts as having no Trash, whatever the volume says.
    EXPECT_FALSE(store->deletion().libraryHasTrash());
    addItem(QStringLiteral("c2"));
    // The fake still says it has a Trash, but the earlier refusal now outweighs that. No promise
    // is made for c2, so the same refusal ends with its folder being removed.
    store->deletion().requestDeleteFromLibrary({QStringLiteral("c2")});
    ASSERT_TRUE(store->pendingDelete());
    EXPECT_FALSE(store->pendingDelete()->trashPromised);
    store->deletion().confirmPendingDelete();
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("c2"))));
}

TEST_F(DeletionTest, SeveralTrashFailuresAreReportedTogether) {
    addItem(QStringLiteral("c1"));
    addItem(QStringLiteral("c2"));
    trash->refuse = true;
    // Called without a request, with the promise passed as the second argument. It holds for the
    // whole batch: after c1 is refused, c2 is still kept, and one toast reports both.
    store->deletion().deleteFromLibrary({QStringLiteral("c1"), QStringLiteral("c2")}, true);
    EXPECT_EQ(toast(),
              QStringLiteral("Removed 2 items, but their files couldn’t be moved to the Trash — they’re "
                             "still in the library folder"));
}

// Without a Trash the request makes no promise, so removing the folder outright is the expected
// outcome and needs no toast.
TEST_F(DeletionTest, TrashRefusedWithoutAPromiseRemovesTheFolder) {
    addItem(QStringLiteral("c1"));
    trash->has = false;
    trash->refuse = true;
    store->deletion().requestDeleteFromLibrary({QStringLiteral("c1")});
    ASSERT_TRUE(store->pendingDelete());
    EXPECT_FALSE(store->pendingDelete()->trashPromised);
    store->deletion().confirmPendingDelete();
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("c1"))));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 0);
    EXPECT_FALSE(store->toast());
}

TEST_F(DeletionTest, UnsafeIdsLoseTheirRowsButTouchNoFile) {
    // Folders an unsafe id would name: the library root itself and a folder beside the library.
    QDir().mkpath(dir.filePath(QStringLiteral("outside")));
    // This folder really lies inside assets, so its survival shows that the form of the id alone
    // is enough to leave the files untouched.
    QDir().mkpath(root() + QStringLiteral("/assets/a b"));
    const QStringList unsafe{QStringLiteral(".."), QStringLiteral("../outside"), QStringLiteral("a b")};
    for (const QString& id : unsafe) {
        Asset a = test::makeAsset(id);
        store->db()->dbQueue().write([&](sql::Connection& c) { a.insert(c); });
    }
    // The path that would remove a folder outright, were the id let through.
    trash->has = false;
    trash->refuse = true;
    store->deletion().deleteFromLibrary(unsafe, false);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 0);
    EXPECT_TRUE(trash->moved.isEmpty());
    EXPECT_TRUE(exists(dir.filePath(QStringLiteral("outside"))));
    // The id ".." joined to the assets folder names the library root, so the catalog file would
    // vanish if that path were removed.
    EXPECT_TRUE(exists(root() + QStringLiteral("/library.sqlite")));
    EXPECT_TRUE(exists(root() + QStringLiteral("/assets/a b")));
}

TEST_F(DeletionTest, ALinkedItemFolderIsRemovedAsALinkNeverFollowed) {
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    QFile(elsewhere + QStringLiteral("/precious.png")).open(QIODevice::WriteOnly);
    Asset a = test::makeAsset(QStringLiteral("L1"));
    store->db()->dbQueue().write([&](sql::Connection& c) { a.insert(c); });
    // A link stands where the item folder should be, so a recursive removal that followed it would
    // empty the folder at the other end.
    ASSERT_TRUE(QFile::link(elsewhere, itemFolder(QStringLiteral("L1"))));
    trash->has = false;
    trash->refuse = true;
    store->deletion().deleteFromLibrary({QStringLiteral("L1")});
    // isSymLink looks at the link itself, whereas an existence check would follow it to its
    // target.
    EXPECT_FALSE(QFileInfo(itemFolder(QStringLiteral("L1"))).isSymLink());
    EXPECT_TRUE(exists(elsewhere + QStringLiteral("/precious.png")));
}

// Versions point at their parent through parentId. When the parent goes, the children stay but
// must lose the reference both in their rows and in their sidecars.
TEST_F(DeletionTest, DeletingAParentClearsItsChildrenAndRewritesTheirSidecars) {
    addItem(QStringLiteral("P"));
    addItem(QStringLiteral("v1"), false, QStringLiteral("P"));
    addItem(QStringLiteral("v2"), false, QStringLiteral("P"));
    // Checks that an item which is its own parent is simply deleted and not kept or rewritten as
    // one of the children.
    addItem(QStringLiteral("S"), false, QStringLiteral("S")); // names itself as its parent
    store->deletion().deleteFromLibrary({QStringLiteral("P"), QStringLiteral("S")});
    // Sidecars are written on their own queue, so the test has to wait for it before reading the
    // files.
    store->session()->queue(LibrarySession::Queue::sidecar).drain();

    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id IN ('P', 'S')")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE parentId <> ''")), 0);
    for (const char* child : {"v1", "v2"}) {
        QFile file(itemFolder(QLatin1String(child)) + QStringLiteral("/metadata.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject sidecar = QJsonDocument::fromJson(file.readAll()).object();
        // addItem wrote a bare "{}", in which parentId is missing anyway. Finding the id proves
        // the file was rewritten, which gives the next check its meaning.
        EXPECT_EQ(sidecar.value(QStringLiteral("id")).toString(), QLatin1String(child));
        EXPECT_TRUE(sidecar.value(QStringLiteral("parentId")).toString().isEmpty()) << child;
    }
}

// Each item is deleted in a write of its own, so the failure of r2 must neither undo r1 and r3 nor
// leave half of its own changes behind.
TEST_F(DeletionTest, OneFailedWriteLeavesOnlyThatItemAndWithdrawsItsDismissal) {
    for (const char* id : {"r1", "r2", "r3"})
        addItem(QLatin1String(id), true);
    sql(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt) VALUES ('L', ?, ?)"),
        {live(), QDateTime::currentDateTimeUtc()});
    // Gives r2 a row in a second table, so a delete that got partway before failing would show up
    // as a missing hold.
    sql(QStringLiteral("INSERT INTO mirrorHold (assetId) VALUES ('r2')"));
    store->reloadAll();
    // Aborts just the delete of r2's asset row; r1 before it and r3 after it go through.
    sql(QStringLiteral("CREATE TRIGGER refuse_r2 BEFORE DELETE ON asset WHEN old.id = 'r2' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    store->deletion().requestDeleteFromLibrary(
        {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")});
    store->deletion().confirmPendingDelete();

    EXPECT_EQ(toast(), QStringLiteral("Couldn’t delete 1 item — left in your library"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = 'r2'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM mirrorHold WHERE assetId = 'r2'")),
              1); // none of its write stays
    EXPECT_TRUE(exists(itemFolder(QStringLiteral("r2")) + QStringLiteral("/metadata.json")));
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("r1"))));
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("r3"))));

    // The dismissal stores the item's path as it was given but the live folder's path in canonical
    // form. The two can differ when the temporary folder is reached through a link.
    const QString canonicalLive = QFileInfo(live()).canonicalFilePath();
    // r1 and r3 stay dismissed, so two rows remain; the one for r2 must be withdrawn because the
    // item is still in the library.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource WHERE path = ? AND folderPath = ?"),
                    {live() + QStringLiteral("/r1.png"), canonicalLive}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource WHERE path LIKE '%r2.png'")), 0);
}

// A request remembers the path of the library it was made for. Ids cannot tell the two libraries
// apart here, so that path is what stops the confirmation from deleting c1 in the copy.
TEST_F(DeletionTest, AConfirmationAfterALibrarySwitchIsDropped) {
    addItem(QStringLiteral("c1"));
    store->deletion().requestDeleteFromLibrary({QStringLiteral("c1")});
    ASSERT_TRUE(store->pendingDelete());

    // A copy of the library holds the same ids.
    const QString copy = dir.filePath(QStringLiteral("Copy"));
    QDir().mkpath(copy + QStringLiteral("/assets/c1"));
    ASSERT_TRUE(
        QFile::copy(root() + QStringLiteral("/library.sqlite"), copy + QStringLiteral("/library.sqlite")));
    store->replaceSession(LibrarySession::open(copy));

    store->deletion().confirmPendingDelete();
    EXPECT_FALSE(store->pendingDelete());
    // The store now works on the copy, so this count and the folder check below concern the
    // library that was switched to.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = 'c1'")), 1);
    EXPECT_TRUE(exists(copy + QStringLiteral("/assets/c1")));
    EXPECT_TRUE(trash->moved.isEmpty());
}

// Sets up each kind of reference to a removed item: a is the primary selection, b is being
// compared and previewed, and c is selected and stays.
TEST_F(DeletionTest, RemovedItemsLeaveTheSelectionCompareAndPreview) {
    for (const char* id : {"a", "b", "c"})
        addItem(QLatin1String(id));
    store->reloadAll();
    store->itemSelection().setSelectedIDs({QStringLiteral("a"), QStringLiteral("c")});
    store->itemSelection().setSelectedAssetID(QStringLiteral("a"));
    store->display().setCompareSelection({QStringLiteral("b")});
    store->display().setShowCompare(true);
    store->display().setPreviewAssetID(QStringLiteral("b"));

    const QSet<QString> removed =
        store->deletion().deleteFromLibrary({QStringLiteral("a"), QStringLiteral("b")});
    // The return value names the items that were really removed, so a caller can update its own
    // state from it.
    EXPECT_EQ(removed, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{QStringLiteral("c")});
    // The primary selection was a, so it passes to c, the one selected item left.
    EXPECT_EQ(store->selectedAssetID(), std::optional<QString>(QStringLiteral("c")));
    EXPECT_TRUE(store->compareSelection().isEmpty());
    EXPECT_FALSE(store->showCompare());
    // The preview followed the primary selection to the item that stayed.
    EXPECT_EQ(store->previewAssetID(), std::optional<QString>(QStringLiteral("c")));
    EXPECT_EQ(store->allCount(), 1);
}

TEST_F(DeletionTest, ThePreviewOfARemovedItemThatIsNotSelectedCloses) {
    for (const char* id : {"a", "b"})
        addItem(QLatin1String(id));
    store->reloadAll();
    // Nothing is selected here, so there is no primary item for the preview to move to. It has to
    // close instead of jumping to the remaining a.
    store->display().setPreviewAssetID(QStringLiteral("b"));
    store->deletion().deleteFromLibrary({QStringLiteral("b")});
    EXPECT_FALSE(store->previewAssetID());
}

TEST_F(DeletionTest, RemoveAssetRowsOnTheImportQueueRemovesPermanently) {
    addItem(QStringLiteral("c1"));
    bool ok = false;
    std::shared_ptr<LibrarySession> session = store->session();
    // sync waits for the block to finish, which is why it may write to the local ok by reference
    // and why the checks can follow at once.
    session->queue(LibrarySession::Queue::import).sync([&] {
        ok = removeItem(session, *trash, QStringLiteral("c1"), true, false).removed;
    });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(exists(itemFolder(QStringLiteral("c1"))));
    // This Trash would have accepted the folder, so an empty list shows that it was not asked and
    // the removal was permanent.
    EXPECT_TRUE(trash->moved.isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 0);
}

TEST_F(DeletionTest, OriginalNotAvailableNowOnlyForFilesThatCannotBeRead) {
    addItem(QStringLiteral("c1"));
    EXPECT_FALSE(DeletionRules::originalNotAvailableNow(itemFolder(QStringLiteral("c1")) +
                                                        QStringLiteral("/original.png")));
    // The item folder exists but this file does not, so a missing original counts as not available
    // even when its folder can be reached.
    EXPECT_TRUE(DeletionRules::originalNotAvailableNow(itemFolder(QStringLiteral("c1")) +
                                                       QStringLiteral("/none.png")));
}

} // namespace
