#pragma once

#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "platform/MainThread.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QTimer;

namespace ostrel {

class SerialQueue;
class WorkerGroup;

struct SessionOptions {
    // A lock record the user chose to open over; equal to the one found, it skips the lock verdict.
    std::optional<LibraryLockInfo> judgedFree;
    // Delay of a scheduled board file write, restarted by each schedule of the board, but never past
    // `boardWriteLongestWaitMs` after the first schedule its file does not hold yet: continued editing
    // never keeps a board's file behind for long.
    int boardWriteDelayMs = 500;
    int boardWriteLongestWaitMs = 2000;
    // Whether the opening may create the library folder itself when it is missing (a new library, the
    // default one). Off for a folder that must be there already: a library the user has, or one chosen
    // in a panel.
    bool mayCreateFolder = true;
    // How long the opening waits for another copy of this computer that is opening the same library.
    std::chrono::milliseconds openingGuardWait{3000};
    // How long ending the session waits for its queues and its worker group, in all.
    std::chrono::milliseconds drainBound{10000};
    // Called once the lock is held, right before a writable catalog is backed up (when migrations are
    // pending) and migrated; lets tests see the order of the opening.
    std::function<void(const LibraryDatabase&)> beforeMigration;
};

// One open library and everything that runs on its behalf: the catalog (`LibraryDatabase`), the
// import, sidecar and source-check queues, the board-file writes waiting on their timers, the lock
// and its heartbeat, and a generation number unique within the process.
//
// Ownership and threads: always held by `std::shared_ptr`. Work posted to its queues keeps the session
// alive until it has run, so the catalog a job was given never changes under it; whoever drops the
// last reference, the session is destroyed on the main thread. Construct, end and schedule board
// writes on the main thread; `post`, `db()` and `accepting()` are safe on any thread.
class LibrarySession : public std::enable_shared_from_this<LibrarySession> {
public:
    // The serial queues (jobs run one after another, in order) and `work`, the session's bounded group
    // of workers for jobs that need no order among themselves (clips and screenshots, the rebuild and
    // the board merge, the repairs). `ingest` is the group an import pass makes its new items in, side
    // by side (one worker per core this process may run on); the pass itself stays on `import` and
    // waits for them, so nothing else may wait on `import` from there.
    enum class Queue { import, sidecar, sourceCheck, work, ingest };
    // Writes one board file of this session's library; the store installs it. False: not written.
    using BoardWriter = std::function<bool(LibrarySession& session, const QString& collectionId)>;

    // Opens the library in `root`, in this order: create the folders (never on a removable drive that
    // isn't connected: the opening fails there and writes nothing), judge the access (lock file and
    // file system), open the catalog; writable: take the lock, back up the catalog when migrations are
    // pending, migrate; otherwise require a current schema. Taking the lock first keeps two copies
    // from migrating one library at once. Throws std::filesystem::filesystem_error, LibraryOpenError or
    // sql::DatabaseError; a failed migration releases the lock it took. Main thread.
    static std::shared_ptr<LibrarySession> open(const QString& root, SessionOptions options = {});

    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    LibraryDatabase& db() const { return *db_; }
    const QString& root() const { return db_->root(); }
    quint64 generation() const { return generation_; }

    // False once the session began ending: no new work is taken.
    bool accepting() const { return accepting_.load(); }
    // The write gate. Open until the session begins ending: a job that writes the library item after
    // item (files or rows) must check it before each item and stop once it is shut. Work already queued
    // when the ending began still runs within the drain bound; after it the catalog refuses every
    // write (one running is rolled back). Any thread.
    bool writesOpen() const;
    // Shuts the catalog to writes at once without ending the session (no new work is refused). Any
    // thread.
    void closeWrites();
    // Runs `job` on the queue; the job keeps the session alive. Dropped (false) once the session ends.
    bool post(Queue queue, std::function<void()> job);
    // Whether the calling thread is one of this session's queues or workers.
    bool runsOnOwnThread() const;
    // For tests and callers that must wait for one serial queue (not `work`).
    SerialQueue& queue(Queue queue) const;
    // Waits at most `bound` for every job posted so far to the queue (or the worker group) to finish.
    // Not from that queue's own threads.
    bool drainFor(Queue queue, std::chrono::milliseconds bound);
    // The most jobs of the worker group that run at once.
    static int maxWorkers();
    // The most jobs of the ingest group that run at once: the cores this process may run on.
    static int ingestWorkers();

    // Queues a rewrite of the item's sidecar file ("metadata.json") from its catalog row. A rewrite of
    // that item still waiting is not queued again: a rewrite reads the row when it runs, so the file
    // ends the same. Waiting rewrites run in batches on the sidecar queue, which other work can enter
    // between runs of a few batches; while the session ends they finish within its drain. False once the
    // session ends (a rewrite asked for while it ends, by work finishing in its drain, still goes into
    // the record). Any thread. Rewrites still waiting when the session's drain gives up are recorded in
    // the library folder (".ostrel-pending-sidecars", one id a line); the next writable session of the
    // library queues them again and removes the record once they have run.
    bool queueSidecarRewrite(const QString& id);
    static constexpr const char* pendingRewritesFile = ".ostrel-pending-sidecars";
    // The line of that record naming a board file owed, followed by the collection id.
    static constexpr const char* recordBoardPrefix = "board ";

    // Board files owed: boards whose catalog rows changed after their file was last written. Marked
    // before the change's file write is asked for (scheduled or queued writes mark their board
    // themselves); cleared by a write that read the catalog after the last mark and succeeded. A board
    // new to the owed set is written into the record (".ostrel-pending-sidecars", a "board <id>" line)
    // before this returns, so after a crash, or a session ending before the write, the next writable
    // session rewrites the file once its board writer is installed. Nothing in a view-only session.
    // Any thread.
    void oweBoardFiles(const QStringList& ids);
    QStringList owedBoardFiles() const;
    // Items whose rewrite is queued and has not started.
    int pendingSidecarRewrites() const;

    // Runs `result` on the main thread when `receiver` still exists then; otherwise drops it. The
    // receiver decides there whether the session it came from is still current. Any thread: the
    // receiver is only looked at on the main thread, where it lives and dies, so a job may deliver while
    // the receiver is being destroyed. Pass the guarded pointer itself from a worker thread, never one
    // made there from its raw pointer.
    template <typename T>
    static void deliver(QPointer<T> receiver, std::function<void()> result) {
        postToMain([receiver = std::move(receiver), result = std::move(result)] {
            if (receiver) result();
        });
    }
    static void deliver(QPointer<QObject> receiver, std::function<void()> result) {
        deliver<QObject>(std::move(receiver), std::move(result));
    }

    // Board files: a scheduled write waits `boardWriteDelayMs` (a new schedule of the same board
    // restarts the wait, within `boardWriteLongestWaitMs`) and then calls the board writer with this
    // session, never another library's. Installing the writer schedules the boards the record of the
    // last session left owed.
    void setBoardWriter(BoardWriter writer);
    void scheduleBoardWrite(const QString& collectionId);
    // Drops a pending write of that board (it is being written now).
    void cancelBoardWrite(const QString& collectionId);
    bool hasPendingBoardWrite(const QString& collectionId) const {
        return boardTimers_.contains(collectionId);
    }
    QStringList pendingBoardWrites() const { return boardTimers_.keys(); }
    // Board files written off the main thread: `queueBoardFileWrite` marks the board in flight (and
    // owed) and runs `write` on the sidecar queue; `runBoardFileWrite` writes at once on the calling
    // thread (a flush, the end) and makes a queued write of that board that has not started yet do
    // nothing, since this one reads the catalog later. Every write runs holding one lock, so of two
    // writes of a board the one that read the catalog last writes last. `write` answers whether the file
    // now holds what the catalog held when it read it (written, or nothing to write); one that failed
    // leaves the board owed. False when the session takes no more work. Any thread.
    using BoardFileWrite = std::function<bool()>;
    bool queueBoardFileWrite(const QString& collectionId, BoardFileWrite write);
    void runBoardFileWrite(const QString& collectionId, const BoardFileWrite& write);
    // Boards whose queued write has not started yet.
    QStringList boardFileWritesInFlight() const;
    // Waits until a queued board file write that already started has finished. Not from the sidecar
    // queue.
    void waitForRunningBoardFileWrite();

    // One heartbeat of the held lock, on the lock queue; the result is applied on the main thread while
    // the session lives and still holds the same record: refreshed replaces it, lost clears it, lowers
    // the access to lockedHere or lockedElsewhere and calls `onLost`; a failure changes nothing.
    void refreshHeartbeat(std::function<void(LibraryDatabase::Access)> onLost);

    // Ends the session: refuse new work and shut the write gate, let each queue and the worker group
    // finish within the bound (queued sidecar rewrites still run: they write what the catalog already
    // holds), record the sidecar rewrites that did not finish, write the pending board files, release
    // the lock. Main thread; a second call does nothing. False when a queue was still busy after the bound
    // (its jobs run later against this session, which they keep alive, and find the gate shut).
    bool end();
    // Changes the drain bound of `end()`; the store gives every session it holds its own bound.
    void setDrainBound(std::chrono::milliseconds bound) { options_.drainBound = bound; }
    std::chrono::milliseconds drainBound() const { return options_.drainBound; }
    bool ended() const { return ended_; }

private:
    LibrarySession(std::shared_ptr<LibraryDatabase> db, SessionOptions options);

    std::shared_ptr<LibraryDatabase> db_;
    SessionOptions options_;
    quint64 generation_;
    std::atomic<bool> accepting_{true};
    bool ended_ = false;
    std::unique_ptr<SerialQueue> importQueue_;
    std::unique_ptr<SerialQueue> sidecarQueue_;
    std::unique_ptr<SerialQueue> sourceCheckQueue_;
    std::unique_ptr<WorkerGroup> workers_;
    std::unique_ptr<WorkerGroup> ingestWorkers_;
    WorkerGroup& group(Queue queue) const;
    std::atomic<bool> lockReleased_{false}; // sidecar batches after this are left to the record
    void runSidecarRewrites();
    void resumeRecordedRewrites();
    void recordUnfinishedRewrites();
    void forgetRecordedRewrites(); // with sidecarMutex_ held
    // With sidecarMutex_ held: writes the record of what is owed now (the boards, and the sidecar
    // rewrites still waiting while the opening's record is kept), or removes it when nothing is.
    void rewriteRecord();
    // Runs one board file write holding the writing lock; clears the board's owed mark when it succeeded
    // and no mark came after it began.
    void writeBoardFile(const QString& collectionId, const BoardFileWrite& write);
    mutable std::mutex sidecarMutex_;
    QSet<QString> sidecarPending_;
    std::deque<QString> sidecarOrder_;
    QStringList sidecarRunning_; // the batch being written
    bool sidecarRunnerQueued_ = false;
    bool sidecarRecordKept_ = false;      // a record read at the opening waits for its rewrites to finish
    bool recordOnDisk_ = false;           // the record file exists (read at the opening or written since)
    bool ending_ = false;                 // the ending's record is settled from here on (sidecarMutex_)
    QHash<QString, quint64> owedBoards_;  // board → the mark of its last change (sidecarMutex_)
    QSet<QString> boardsOnRecord_;        // the boards the record on disk names (sidecarMutex_)
    quint64 owedMarks_ = 0;
    QHash<QString, qint64> boardFirstScheduled_; // ms since epoch of a board's first schedule not yet written
    std::unique_ptr<QObject> timerOwner_; // parent of the board timers, destroyed with the session
    QHash<QString, QTimer*> boardTimers_;
    BoardWriter boardWriter_;
    std::mutex boardFileWriting_;       // held while a board file is read from the catalog and written
    mutable std::mutex boardFileMutex_; // guards boardFilesQueued_
    QSet<QString> boardFilesQueued_;    // boards with a queued write that has not started
};

} // namespace ostrel
