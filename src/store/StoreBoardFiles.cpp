#include "store/StoreInternal.h"

#include "catalog/BoardSidecar.h"
#include "catalog/IdValidation.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QTimer>

#include <sqlite3.h>

namespace ostrel {

namespace {

constexpr qint64 boardFailureToastSpacingMs = 5000;

} // namespace

bool LibraryStore::writeBoardSidecar(const QString& collectionId) {
    if (QTimer* pending = pendingBoardSidecars_.take(collectionId)) {
        pending->stop();
        pending->deleteLater(); // may be the timer whose timeout called us
    }
    if (viewOnlyReason_ || !db_ || !IDValidation::isSafe(collectionId)) return false;
    auto folder =
        std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.id == collectionId; });
    if (folder == folders_.end()) return false;

    struct Read {
        BoardSidecar board;
        bool placeholder = false;
    };
    auto read = readCatalog([&](sql::Connection& c) {
        Read r;
        r.board = BoardSidecarFile::build(c, *folder);
        r.placeholder =
            c.scalarInt(
                 QStringLiteral("SELECT EXISTS (SELECT 1 FROM folder f JOIN asset a ON a.folderId = f.id AND "
                                "a.createdAt = f.createdAt WHERE f.id = ?)"),
                 {collectionId})
                .value_or(0) != 0;
        return r;
    });
    if (!read) {
        unsavedBoardSidecars_.insert(collectionId);
        return false;
    }
    const QString path = *BoardSidecarFile::filePath(db_->root(), collectionId);
    if ((read->placeholder || sessionPlaceholders_.contains(collectionId)) &&
        BoardSidecarFile::unmergedBoardFileExists(path, folder->createdAt)) {
        // A placeholder must not overwrite the real board file; board editing merges the file in first.
        placeholderMergesPending_.insert(collectionId);
        return false;
    }
    if (!BoardSidecarFile::write(db_->root(), read->board)) {
        const bool firstFailure = !unsavedBoardSidecars_.contains(collectionId);
        unsavedBoardSidecars_.insert(collectionId);
        if (firstFailure)
            showToast(QStringLiteral("Couldn’t save the board file for “") + folder->name +
                      QStringLiteral("” — check disk space or permissions"));
        return false;
    }
    unsavedBoardSidecars_.remove(collectionId);
    if (boardWritesDuringPass_) boardWritesDuringPass_->insert(collectionId);
    return true;
}

void LibraryStore::scheduleBoardSidecar(const QString& collectionId) {
    if (viewOnlyReason_ || collectionId.isEmpty()) return;
    QTimer*& timer = pendingBoardSidecars_[collectionId];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(options_.boardSidecarDelayMs);
        connect(timer, &QTimer::timeout, this, [this, collectionId] { writeBoardSidecar(collectionId); });
    }
    timer->start(); // restarting cancels the earlier schedule
}

void LibraryStore::flushBoardSidecars() {
    QSet<QString> ids = unsavedBoardSidecars_;
    for (auto it = pendingBoardSidecars_.cbegin(); it != pendingBoardSidecars_.cend(); ++it)
        ids.insert(it.key());
    for (const QString& id : ids)
        writeBoardSidecar(id);
}

bool LibraryStore::writeBoardEdit(const std::function<void(sql::Connection&)>& block) {
    if (!db_) return false;
    try {
        db_->dbQueue().write(block);
        return true;
    } catch (const std::exception& error) {
        ++boardWriteFailures_;
        auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
        if (dbError && dbError->primaryCode() == SQLITE_READONLY) {
            reportWriteFailure(error);
            return false;
        }
        logLine(QStringLiteral("board write failed: ") + store_detail::describe(error));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (lastBoardWriteFailureToast_ == 0 ||
            now - lastBoardWriteFailureToast_ > boardFailureToastSpacingMs) {
            lastBoardWriteFailureToast_ = now;
            showToast(QStringLiteral("Couldn’t save changes — try again"));
        }
        return false;
    }
}

} // namespace ostrel
