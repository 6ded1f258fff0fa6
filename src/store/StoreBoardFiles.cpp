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
#include <QPointer>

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

namespace {

// What one board file write found; applied to the store on the main thread.
struct BoardWrite {
    enum class Outcome { written, skipped, readFailed, writeFailed, mergeFirst };
    Outcome outcome = Outcome::skipped;
    QString name; // the collection's, for the failure toast
    // The file holds what the catalog held, or there is nothing to write (no such collection, a file
    // that must not be replaced): the board is no longer owed.
    bool fileInStep() const { return outcome == Outcome::written || outcome == Outcome::skipped; }
};

// Reads the board from the catalog and writes its file: any thread, holding only the catalog and
// plain values. `guarded`: the open library's write, whose placeholder guard asks for a merge first
// (`mergeDone`: that merge has run this session); an ending session's placeholder is just left alone.
BoardWrite readAndWriteBoard(LibraryDatabase& db, const QString& collectionId, bool guarded, bool sessionPlaceholder,
                             bool mergeDone) {
    struct Read {
        Folder folder;
        BoardSidecar board;
        bool placeholder = false;
    };
    std::optional<std::optional<Read>> read;
    try {
        read = db.dbQueue().read([&](sql::Connection& c) -> std::optional<Read> {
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
    BoardWrite out;
    if (read && !*read) return out; // no such collection
    if (!read) {
        out.outcome = BoardWrite::Outcome::readFailed;
        return out;
    }
    const Read& board = **read;
    out.name = board.folder.name;
    const QString root = db.root();
    const QString path = *BoardSidecarFile::filePath(root, collectionId);
    if (guarded && (board.placeholder || sessionPlaceholder) &&
        BoardSidecarFile::unmergedBoardFileExists(path, board.folder.createdAt)) {
        // A placeholder must not overwrite the real board file: the file is merged into the catalog
        // first. Once that one merge has run the catalog holds what could be read of it (the merge only
        // adds), so the board is written after all; a file still in the cloud keeps waiting, and one
        // that still can't be decoded is kept aside under another name rather than replaced.
        if (!mergeDone) {
            out.outcome = BoardWrite::Outcome::mergeFirst;
            return out;
        }
        if (BoardSidecarFile::cloudPlaceholderExists(path)) return out;
        if (!BoardSidecarFile::setAsideUnreadable(path)) return out;
    }
    if (!guarded && board.placeholder && BoardSidecarFile::unmergedBoardFileExists(path, board.folder.createdAt))
        return out;
    out.outcome = BoardSidecarFile::write(root, board.board) ? BoardWrite::Outcome::written
                                                             : BoardWrite::Outcome::writeFailed;
    return out;
}

} // namespace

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
    const bool sessionPlaceholder = current && sessionPlaceholders_.contains(collectionId);
    const bool mergeDone = current && s_.boards().placeholderMergeDone(collectionId);
    BoardWrite result;
    session.runBoardFileWrite(collectionId, [&] {
        result = readAndWriteBoard(session.db(), collectionId, current, sessionPlaceholder, mergeDone);
        return result.fileInStep();
    });
    if (!current) return result.outcome == BoardWrite::Outcome::written;
    return applyBoardWrite(collectionId, int(result.outcome), result.name);
}

bool BoardFiles::applyBoardWrite(const QString& collectionId, int outcome, const QString& name) {
    switch (BoardWrite::Outcome(outcome)) {
    case BoardWrite::Outcome::skipped:
        return false;
    case BoardWrite::Outcome::readFailed:
        unsavedBoardSidecars_.insert(collectionId);
        return false;
    case BoardWrite::Outcome::mergeFirst:
        s_.boards().requestPlaceholderMerge(collectionId);
        return false;
    case BoardWrite::Outcome::writeFailed: {
        const bool firstFailure = !unsavedBoardSidecars_.contains(collectionId);
        unsavedBoardSidecars_.insert(collectionId);
        if (firstFailure)
            s_.showToast(QStringLiteral("Couldn’t save the board file for “") + name +
                         QStringLiteral("” — check disk space or permissions"));
        return false;
    }
    case BoardWrite::Outcome::written:
        break;
    }
    unsavedBoardSidecars_.remove(collectionId);
    if (boardWritesDuringPass_) boardWritesDuringPass_->insert(collectionId);
    return true;
}

void BoardFiles::queueBoardFile(LibrarySession& session, QString collectionId) {
    session.cancelBoardWrite(collectionId);
    // Only the open library's writes are queued; an ending session writes its boards itself.
    if (&session != s_.session().get() || !session.accepting()) {
        writeBoardFile(session, collectionId);
        return;
    }
    if (s_.viewOnlyReason() || !IDValidation::isSafe(collectionId)) return;
    const bool sessionPlaceholder = sessionPlaceholders_.contains(collectionId);
    const bool mergeDone = s_.boards().placeholderMergeDone(collectionId);
    const std::shared_ptr<LibrarySession> held = s_.session();
    const quint64 generation = held->generation();
    QPointer<LibraryStore> store(&s_);
    // The job holds the session (through the queue) and plain values, never the store; its outcome
    // comes back only while the same library is open.
    const bool queued = held->queueBoardFileWrite(
        collectionId, [db = &held->db(), store, generation, collectionId, sessionPlaceholder, mergeDone] {
            const BoardWrite result = readAndWriteBoard(*db, collectionId, true, sessionPlaceholder, mergeDone);
            LibrarySession::deliver(store, [store, generation, collectionId, result] {
                if (!store || !store->session() || store->session()->generation() != generation) return;
                store->boardFiles().applyBoardWrite(collectionId, int(result.outcome), result.name);
            });
            return result.fileInStep();
        });
    if (!queued) writeBoardFile(session, collectionId);
}

void BoardFiles::queueBoardSidecar(QString collectionId) {
    if (!s_.session() || collectionId.isEmpty()) return;
    queueBoardFile(*s_.session(), collectionId);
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
    if (s_.session()) {
        for (const QString& id : s_.session()->pendingBoardWrites())
            ids.insert(id);
        // Writes still waiting on the sidecar queue are made now; one already running finishes first.
        for (const QString& id : s_.session()->boardFileWritesInFlight())
            ids.insert(id);
        s_.session()->waitForRunningBoardFileWrite();
    }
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
