#pragma once

#include <QSet>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace ostrel {

class LibraryStore;
class LibrarySession;

// The files written beside the catalog: each item's "metadata.json" and each collection's
// "boards/<id>.json". Owned by the store and reached through `LibraryStore::boardFiles()`; main thread
// only (item sidecars are written on the session's sidecar queue).
class BoardFiles {
public:
    explicit BoardFiles(LibraryStore& store) : s_(store) {}
    BoardFiles(const BoardFiles&) = delete;
    BoardFiles& operator=(const BoardFiles&) = delete;

    // Queues a rewrite of the item's "metadata.json" from its catalog row and tag names on the
    // session's sidecar queue (none: the open library's); nothing while writes are closed. Call after
    // the catalog write.
    void refreshSidecar(QString id, std::shared_ptr<LibrarySession> session = nullptr);
    // Writes "boards/<id>.json" now from the catalog; false when not written (view-only, unsafe or
    // unknown id, failed read or write, unmerged placeholder).
    bool writeBoardSidecar(QString collectionId);
    // Writes the board file half a second after the board's last edit (a new schedule restarts the
    // wait), on the session's sidecar queue: the window never waits for a large board's file.
    void scheduleBoardSidecar(QString collectionId);
    // Writes the board file on the session's sidecar queue now, replacing a pending schedule.
    void queueBoardSidecar(QString collectionId);
    // Writes every board with a pending, queued or earlier failed write now, on the main thread.
    void flushBoardSidecars();
    bool hasPendingBoardSidecar(QString collectionId) const;
    const QSet<QString>& unsavedBoardSidecars() const { return unsavedBoardSidecars_; }
    // Counts a failed board edit and reports it: view-only for a read-only catalog, else a log line
    // and a toast at most every 5 s. Board edits reach it through `writeBoardEdit` (StoreInternal.h).
    void reportBoardEditFailure(const std::exception& error);
    int boardWriteFailures() const { return boardWriteFailures_; }
    // Collections made placeholders during this run, and the placeholders whose board file waits to be
    // merged back (`Boards::requestPlaceholderMerge`).
    QSet<QString>& sessionPlaceholders() { return sessionPlaceholders_; }
    const QSet<QString>& placeholderMergesPending() const { return placeholderMergesPending_; }
    QSet<QString>& placeholderMergesPendingSet() { return placeholderMergesPending_; }
    // The boards written during a running restore pass; none outside such a pass.
    std::optional<QSet<QString>>& boardWritesDuringPass() { return boardWritesDuringPass_; }

private:
    friend class LibraryStore; // hands the board writer to each session and forgets its marks on a switch
    // Writes a board file of `session`'s library now: the open one, or one whose session is ending.
    bool writeBoardFile(LibrarySession& session, QString collectionId);
    // A scheduled write that is due: queued on the open library's sidecar queue, else written now.
    void queueBoardFile(LibrarySession& session, QString collectionId);
    // Takes a write's outcome into the failure marks, toasts and merge requests; true when written.
    bool applyBoardWrite(const QString& collectionId, int outcome, const QString& name);
    void forgetSession();

    LibraryStore& s_;
    QSet<QString> unsavedBoardSidecars_;
    QSet<QString> sessionPlaceholders_;
    QSet<QString> placeholderMergesPending_;
    std::optional<QSet<QString>> boardWritesDuringPass_;
    int boardWriteFailures_ = 0;
    qint64 lastBoardWriteFailureToast_ = 0; // ms since epoch; 0: never shown
};

} // namespace ostrel
