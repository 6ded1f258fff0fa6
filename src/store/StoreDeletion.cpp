#include "store/StoreDeletion.h"

#include "store/StoreInternal.h"

#include "catalog/IdValidation.h"
#include "catalog/ItemRemovalQueries.h"
#include "catalog/SidecarRefresh.h"
#include "session/LibrarySession.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace ostrel {

namespace {

// Items removed in one catalog transaction, each inside its own savepoint. One transaction per item
// costs a journal sync per item (minutes for 10,000 items); a group costs one sync, while one item's
// failure still undoes only that item. Beyond a few hundred items per group nothing more is gained.
constexpr qsizetype removalGroup = 250;

void logRemovalFailure(const QString& id, const QString& error) {
    logLine(QStringLiteral("removing asset ") + id + QStringLiteral(" failed, files kept: ") + error);
}

bool isSymLink(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool existsAtAll(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Removes the entry itself; a link is removed as a link, never followed.
void removePermanently(const QString& path) {
    if (isSymLink(path) || !QFileInfo(path).isDir()) {
        QFile::remove(path);
        return;
    }
    QDir(path).removeRecursively();
}

// Moves the item's folder to the Trash (or removes it for good). True when a folder that the Trash
// refused stays in the library, marked deleted; that happens only when a Trash was promised.
bool removeItemFolder(LibraryDatabase& db, Trash& trash, const QString& id, bool permanently,
                      bool trashPromised) {
    // Only a folder named by a safe id, directly inside "assets", is ever removed.
    if (!IDValidation::isSafe(id)) return false;
    const QString folder = db.assetsPath() + u'/' + id;
    if (!existsAtAll(folder)) return false;
    if (permanently) {
        removePermanently(folder);
        return false;
    }
    try {
        trash.moveToTrash(folder);
        return false;
    } catch (const std::exception&) {
    }
    if (!existsAtAll(folder)) return false;
    if (!trashPromised) {
        removePermanently(folder);
        return false;
    }
    // Readers skip a folder whose sidecar carries the deletion mark, so no rebuild brings it back.
    if (!isSymLink(folder))
        QFile::rename(folder + QStringLiteral("/metadata.json"),
                      folder + QStringLiteral("/metadata.deleted.json"));
    return true;
}

} // namespace

std::shared_ptr<Trash> Deletion::trash() const {
    return trash_ ? trash_ : Trash::system();
}

void Deletion::setTrash(std::shared_ptr<Trash> trash) {
    trash_ = std::move(trash);
}

void Deletion::cancelPendingDelete() {
    if (!s_.pendingDelete_) return;
    s_.pendingDelete_.reset();
    emit s_.pendingDeleteChanged();
}

int Deletion::countReferenced(QStringList ids) const {
    qint64 total = 0;
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        auto count =
            s_.readCatalog([&](sql::Connection& c) { return ItemRemovalQueries::countReferenced(c, chunk); });
        // An unknown count adds no referenced item: unknown items count as copied, whose folders the
        // confirmation says go to the Trash.
        if (count && *count) total += **count;
    });
    return int(total);
}

void Deletion::requestDeleteFromLibrary(QStringList ids) {
    if (!s_.ensureWritable()) return;
    QStringList kept;
    for (const QString& id : ids)
        if (!id.isEmpty()) kept.append(id);
    if (kept.isEmpty()) return;
    PendingDelete request;
    request.id = newUuid();
    request.ids = kept;
    request.referenced = countReferenced(kept);
    request.copied = int(kept.size()) - request.referenced;
    request.trashPromised = libraryHasTrash();
    request.libraryPath = s_.currentLibraryPath_;
    s_.pendingDelete_ = std::move(request);
    emit s_.pendingDeleteChanged();
}

void Deletion::confirmPendingDelete() {
    if (!s_.ensureWritable()) {
        cancelPendingDelete();
        return;
    }
    if (!s_.pendingDelete_) return;
    const PendingDelete request = *s_.pendingDelete_;
    // The confirmation was asked in another library: its ids mean nothing here.
    if (request.libraryPath != s_.currentLibraryPath_) {
        cancelPendingDelete();
        return;
    }
    const Dismissals::Candidates candidates = s_.dismissals().dismissalCandidates(request.ids, false);
    const QSet<QString> removed = deleteFromLibrary(request.ids, request.trashPromised);
    s_.dismissals().recordDismissals(candidates, removed);
    cancelPendingDelete();
}

QSet<QString> Deletion::deleteFromLibrary(QStringList ids, std::optional<bool> trashPromised) {
    if (!s_.ensureWritable() || ids.isEmpty()) return {};
    const bool trashHere = trashPromised.value_or(libraryHasTrash());
    const QSet<QString> boards = s_.collectionsContaining(ids);
    const std::shared_ptr<LibrarySession> session = s_.session_;
    LibraryDatabase* db = s_.db_;

    QSet<QString> removed;
    for (qsizetype start = 0; db && start < ids.size(); start += removalGroup) {
        const QStringList group = ids.mid(start, removalGroup);
        std::vector<std::pair<QString, ItemRowDeleter::Removed>> done;
        std::vector<std::pair<QString, QString>> failures;
        try {
            db->dbQueue().write([&](sql::Connection& c) {
                done.clear();
                failures.clear();
                ItemRowDeleter deleter(c);
                for (const QString& id : group) {
                    c.exec(QStringLiteral("SAVEPOINT remove_item"));
                    try {
                        ItemRowDeleter::Removed rows = deleter.remove(id);
                        c.exec(QStringLiteral("RELEASE remove_item"));
                        done.emplace_back(id, std::move(rows));
                    } catch (const sql::DatabaseError& error) {
                        // SQLite rolled the whole group back (I/O error, full disk): none of it is
                        // removed, and nothing more may run in the dead transaction.
                        if (error.transactionAbandoned() || c.transactionAbandoned()) throw;
                        c.exec(QStringLiteral("ROLLBACK TO remove_item"));
                        c.exec(QStringLiteral("RELEASE remove_item"));
                        failures.emplace_back(id, error.description());
                    }
                }
            });
        } catch (const std::exception& error) {
            // The group's transaction itself failed: none of its items left the catalog.
            done.clear();
            failures.clear();
            for (const QString& id : group)
                failures.emplace_back(id, store_detail::describe(error));
        }
        for (const auto& [id, error] : failures)
            logRemovalFailure(id, error);
        // Files move only after the rows are committed, so a failed write never costs an original.
        for (const auto& [id, rows] : done) {
            for (const QString& child : rows.children)
                s_.boardFiles().refreshSidecar(child, session);
            if (removeItemFolder(*db, *trash(), id, rows.referenced, trashHere)) ++vaultTrashFailures_;
            removed.insert(id);
        }
    }

    if (!removed.isEmpty())
        for (const QString& board : boards)
            s_.boardFiles().writeBoardSidecar(board);

    const qsizetype failed = QSet<QString>(ids.begin(), ids.end()).size() - removed.size();
    if (failed > 0)
        s_.showToast(QStringLiteral("Couldn’t delete %1 item%2 — left in your library")
                         .arg(failed)
                         .arg(failed == 1 ? QString() : QStringLiteral("s")));
    reportVaultTrashFailures();

    QSet<QString> selected = s_.selectedIDs_;
    selected.subtract(removed);
    if (selected.size() != s_.selectedIDs_.size()) s_.itemSelection().setSelectedIDs(selected);
    QSet<QString> compare = s_.compareSelection();
    compare.subtract(removed);
    if (compare.size() != s_.compareSelection().size()) s_.display().setCompareSelection(compare);
    if (s_.compareSelection().isEmpty() && s_.showCompare()) s_.display().setShowCompare(false);
    if (s_.selectedAssetID_ && removed.contains(*s_.selectedAssetID_))
        s_.itemSelection().setSelectedAssetID(
            s_.selectedIDs_.isEmpty() ? std::nullopt : std::optional<QString>(*s_.selectedIDs_.cbegin()));
    if (s_.previewAssetID() && removed.contains(*s_.previewAssetID()))
        s_.display().setPreviewAssetID(std::nullopt);

    s_.loadAssets();
    s_.loadTags();
    s_.loadFormats();
    s_.loadUnsortedCount();
    emit s_.contentsChanged(LibraryStore::ContentChange::itemsDeleted);
    return removed;
}

bool Deletion::removeAssetRows(QString id, bool permanently, std::optional<bool> trashPromised) {
    if (!s_.session_) return false;
    const bool trashHere = trashPromised.value_or(permanently ? false : libraryHasTrash());
    const ItemRemoval outcome = removeItem(s_.session_, *trash(), id, permanently, trashHere);
    if (outcome.trashFailed) ++vaultTrashFailures_;
    return outcome.removed;
}

ItemRemoval removeItem(const std::shared_ptr<LibrarySession>& session, Trash& trash, const QString& id,
                       bool permanently, bool trashPromised) {
    ItemRemoval out;
    ItemRowDeleter::Removed rows;
    try {
        rows =
            session->db().dbQueue().write([&](sql::Connection& c) { return ItemRowDeleter(c).remove(id); });
    } catch (const std::exception& error) {
        logRemovalFailure(id, store_detail::describe(error));
        return out;
    }
    out.removed = true;
    for (const QString& child : rows.children)
        session->post(LibrarySession::Queue::sidecar,
                      [session, child] { SidecarRefresh::rewrite(session->db(), child); });
    if (rows.referenced) permanently = true;
    out.trashFailed = removeItemFolder(session->db(), trash, id, permanently, trashPromised);
    return out;
}

bool Deletion::libraryHasTrash() {
    if (!s_.db_) return false;
    const QString key = s_.db_->assetsPath() + u'/';
    if (trashFailedRoots_.contains(key)) return false;
    if (libraryTrashCheck_ && libraryTrashCheck_->first == key) return libraryTrashCheck_->second;
    const bool has = trash()->volumeHasTrash(s_.db_->assetsPath());
    libraryTrashCheck_ = std::make_pair(key, has);
    return has;
}

void DeletionRules::moveToTrash(QString path) {
    Trash::system()->moveToTrash(path);
}

void Deletion::reportVaultTrashFailures() {
    const int n = vaultTrashFailures_;
    if (n < 1) return;
    vaultTrashFailures_ = 0;
    if (s_.db_) trashFailedRoots_.insert(s_.db_->assetsPath() + u'/');
    if (n == 1)
        s_.showToast(
            QStringLiteral("Removed 1 item, but its file couldn’t be moved to the Trash — it’s still "
                           "in the library folder"));
    else
        s_.showToast(
            QStringLiteral("Removed %1 items, but their files couldn’t be moved to the Trash — they’re still "
                           "in the library folder")
                .arg(n));
}

// Linux keeps no file-provider placeholders: a file is here exactly when its status can be read.
bool DeletionRules::originalNotAvailableNow(QString path) {
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) != 0;
}

} // namespace ostrel
