#include "store/StoreBoardFiles.h"

#include "store/StoreBoards.h"
#include "store/StoreInternal.h"

#include "catalog/BoardSidecar.h"
#include "catalog/FolderQueries.h"
#include "catalog/IdValidation.h"
#include "catalog/SidecarRefresh.h"
#include "session/LibrarySession.h"
#include "platform/Log.h"

#include <QDateTime>

#include <sqlite3.h>

namespace ostrel {

namespace {

constexpr qint64 boardFailureToastSpacingMs = 5000;

} // namespace

void BoardFiles::refreshSidecar(QString id, std::shared_ptr<LibrarySession> session) {
    if (!s_.writesOpen()) return;
    if (!session) session = s_.session();
    if (!session) return;
    // The rewrite stays bound to this session's catalog even when another library is opened before it
    // runs; the queued work holds the session, never the store. A rewrite of the item still waiting
    // covers this edit too (it reads the row when it runs).
    session->queueSidecarRewrite(id);
}

bool BoardFiles::writeBoardSidecar(QString collectionId) {
    if (!s_.session()) return false;
    return writeBoardFile(*s_.session(), collectionId);
}

bool BoardFiles::writeBoardFile(LibrarySession& session, QString collectionId) {
    session.cancelBoardWrite(collectionId);
    const bool current = &session == s_.session().get();
    // An ending session's library is written only while its catalog is writable; the store's view-only
    // state speaks for the open library alone.
    if (current ? bool(s_.viewOnlyReason()) : session.db().access() != LibraryDatabase::Access::writable)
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
            auto folder = FolderQueries::fetchFolder(c, collectionId);
            if (!folder) return std::nullopt;
            Read r;
            r.folder = std::move(*folder);
            r.board = BoardSidecarFile::build(c, r.folder);
            r.placeholder = FolderQueries::isPlaceholder(c, collectionId);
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
        // A placeholder must not overwrite the real board file: the file is merged into the catalog
        // first. Once that one merge has run the catalog holds what could be read of it (the merge only
        // adds), so the board is written after all; a file still in the cloud keeps waiting, and one
        // that still can't be decoded is kept aside under another name rather than replaced.
        if (!s_.boards().placeholderMergeDone(collectionId)) {
            s_.boards().requestPlaceholderMerge(collectionId);
            return false;
        }
        if (BoardSidecarFile::cloudPlaceholderExists(path)) return false;
        if (!BoardSidecarFile::setAsideUnreadable(path)) return false;
    }
    if (!current && board.placeholder &&
        BoardSidecarFile::unmergedBoardFileExists(path, board.folder.createdAt))
        return false;
    if (!BoardSidecarFile::write(root, board.board)) {
        if (!current) return false;
        const bool firstFailure = !unsavedBoardSidecars_.contains(collectionId);
        unsavedBoardSidecars_.insert(collectionId);
        if (firstFailure)
            s_.showToast(QStringLiteral("Couldn’t save the board file for “") + board.folder.name +
                         QStringLiteral("” — check disk space or permissions"));
        return false;
    }
    if (!current) return true;
    unsavedBoardSidecars_.remove(collectionId);
    if (boardWritesDuringPass_) boardWritesDuringPass_->insert(collectionId);
    return true;
}

bool BoardFiles::hasPendingBoardSidecar(QString collectionId) const {
    return s_.session() && s_.session()->hasPendingBoardWrite(collectionId);
}

void BoardFiles::scheduleBoardSidecar(QString collectionId) {
    if (s_.viewOnlyReason() || collectionId.isEmpty() || !s_.session()) return;
    s_.session()->scheduleBoardWrite(collectionId);
}

void BoardFiles::flushBoardSidecars() {
    QSet<QString> ids = unsavedBoardSidecars_;
    if (s_.session())
        for (const QString& id : s_.session()->pendingBoardWrites())
            ids.insert(id);
    for (const QString& id : ids)
        writeBoardSidecar(id);
}

void BoardFiles::forgetSession() {
    unsavedBoardSidecars_.clear();
    sessionPlaceholders_.clear();
    placeholderMergesPending_.clear();
    s_.boards().forgetSession();
}

void BoardFiles::reportBoardEditFailure(const std::exception& error) {
    ++boardWriteFailures_;
    emit s_.boards().boardWriteFailuresChanged();
    auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
    if (dbError && dbError->primaryCode() == SQLITE_READONLY) {
        s_.reportWriteFailure(error);
        return;
    }
    logLine(QStringLiteral("board write failed: ") + store_detail::describe(error));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (lastBoardWriteFailureToast_ == 0 || now - lastBoardWriteFailureToast_ > boardFailureToastSpacingMs) {
        lastBoardWriteFailureToast_ = now;
        s_.showToast(QStringLiteral("Couldn’t save changes — try again"));
    }
}

bool writeBoardEdit(LibraryStore& store, const std::function<void(sql::Connection&)>& block) {
    if (!store.db()) return false;
    try {
        store.db()->dbQueue().write(block);
        return true;
    } catch (const std::exception& error) {
        store.boardFiles().reportBoardEditFailure(error);
        return false;
    }
}

} // namespace ostrel
