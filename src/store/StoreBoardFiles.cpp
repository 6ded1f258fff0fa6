#include "store/StoreInternal.h"

#include "catalog/BoardSidecar.h"
#include "catalog/IdValidation.h"
#include "lifecycle/LibrarySession.h"
#include "platform/Log.h"

#include <QDateTime>

#include <sqlite3.h>

namespace ostrel {

namespace {

constexpr qint64 boardFailureToastSpacingMs = 5000;

} // namespace

bool LibraryStore::writeBoardSidecar(QString collectionId) {
    if (!session_) return false;
    return writeBoardFile(*session_, collectionId);
}

bool LibraryStore::writeBoardFile(LibrarySession& session, QString collectionId) {
    session.cancelBoardWrite(collectionId);
    const bool current = &session == session_.get();
    // An ending session's library is written only while its catalog is writable; the store's view-only
    // state speaks for the open library alone.
    if (current ? bool(viewOnlyReason_) : session.db().access() != LibraryDatabase::Access::writable)
        return false;
    if (!IDValidation::isSafe(collectionId)) return false;

    struct Read {
        Folder folder;
        BoardSidecar board;
        bool placeholder = false;
    };
    std::optional<std::optional<Read>> read;
    try {
        read = session.db().dbQueue().read([&](sql::Connection& c) -> std::optional<Read> {
            auto folder =
                fetchOne<Folder>(c, QStringLiteral("SELECT * FROM folder WHERE id = ?"), {collectionId});
            if (!folder) return std::nullopt;
            Read r;
            r.folder = std::move(*folder);
            r.board = BoardSidecarFile::build(c, r.folder);
            r.placeholder =
                c.scalarInt(QStringLiteral(
                                "SELECT EXISTS (SELECT 1 FROM folder f JOIN asset a ON a.folderId = f.id AND "
                                "a.createdAt = f.createdAt WHERE f.id = ?)"),
                            {collectionId})
                    .value_or(0) != 0;
            return r;
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("couldn’t read the board ") + collectionId + QStringLiteral(": ") +
                store_detail::describe(error));
    }
    if (read && !*read) return false; // no such collection
    if (!read) {
        if (current) unsavedBoardSidecars_.insert(collectionId);
        return false;
    }
    const Read& board = **read;
    const QString root = session.db().root();
    const QString path = *BoardSidecarFile::filePath(root, collectionId);
    if (current && (board.placeholder || sessionPlaceholders_.contains(collectionId)) &&
        BoardSidecarFile::unmergedBoardFileExists(path, board.folder.createdAt)) {
        // A placeholder must not overwrite the real board file; board editing merges the file in first.
        placeholderMergesPending_.insert(collectionId);
        return false;
    }
    if (!current && board.placeholder &&
        BoardSidecarFile::unmergedBoardFileExists(path, board.folder.createdAt))
        return false;
    if (!BoardSidecarFile::write(root, board.board)) {
        if (!current) return false;
        const bool firstFailure = !unsavedBoardSidecars_.contains(collectionId);
        unsavedBoardSidecars_.insert(collectionId);
        if (firstFailure)
            showToast(QStringLiteral("Couldn’t save the board file for “") + board.folder.name +
                      QStringLiteral("” — check disk space or permissions"));
        return false;
    }
    if (!current) return true;
    unsavedBoardSidecars_.remove(collectionId);
    if (boardWritesDuringPass_) boardWritesDuringPass_->insert(collectionId);
    return true;
}

bool LibraryStore::hasPendingBoardSidecar(QString collectionId) const {
    return session_ && session_->hasPendingBoardWrite(collectionId);
}

void LibraryStore::scheduleBoardSidecar(QString collectionId) {
    if (viewOnlyReason_ || collectionId.isEmpty() || !session_) return;
    session_->scheduleBoardWrite(collectionId);
}

void LibraryStore::flushBoardSidecars() {
    QSet<QString> ids = unsavedBoardSidecars_;
    if (session_)
        for (const QString& id : session_->pendingBoardWrites())
            ids.insert(id);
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
