#include "session/LibrarySession.h"

#include "catalog/IdValidation.h"
#include "catalog/LibraryFiles.h"
#include "catalog/SidecarRefresh.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "platform/WorkerGroup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

namespace ostrel {

namespace {

std::atomic<quint64> nextGeneration{1};

// Deletes a session on the main thread. A job on one of the session's own queues may drop the last
// reference; deleting there would join that queue's thread from itself and release the lock off the
// main thread.
void deleteOnMainThread(LibrarySession* session) {
    if (isMainThread()) {
        delete session;
        return;
    }
    if (QCoreApplication::instance()) {
        postToMain([session] { delete session; });
        return;
    }
    // No event loop any more: the program is exiting. A job that outlived the drain bound may drop the
    // last reference on one of the session's own threads, where the destructor would join that thread
    // from itself (the process aborts). The session was ended when the program closed it (writes shut,
    // lock released), so it is left to the exit.
    if (session->runsOnOwnThread()) return;
    delete session;
}

// Holds an exclusive advisory lock on the library folder itself while a copy judges and takes the
// library's lock, so two copies on this computer that open the same library at the same moment take
// turns: the second finds the first one's claim. No file is created for it; a folder that cannot be
// locked (some network file systems) just goes without. The wait is bounded (the opening runs on the
// main thread, and a hung holder or file server must not freeze it); a guard not had in time means
// another copy is opening the library right now, so this one opens it as held elsewhere on this computer.
class OpeningGuard {
public:
    OpeningGuard(const QString& root, std::chrono::milliseconds wait)
        : fd_(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) return; // not lockable here: go without
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut_ = true;
                ::close(std::exchange(fd_, -1));
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
    ~OpeningGuard() {
        if (fd_ < 0) return;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;
    bool timedOut() const { return timedOut_; }

private:
    int fd_;
    bool timedOut_ = false;
};

// After writing our claim, reads the lock file once more: a copy on another computer that wrote its
// claim at the same moment replaced ours, and finding that now (not at the next heartbeat) keeps both
// from editing. Answers the access to fall back to when our claim is gone.
std::optional<LibraryDatabase::Access> claimLost(const QString& root, const LibraryLockInfo& held) {
    const std::optional<LibraryLockInfo> found = LibraryLock::read(root);
    if (found && found->token == held.token) return std::nullopt;
    if (found && !found->host.isEmpty() && found->host != LibraryLock::thisHost())
        return LibraryDatabase::Access::lockedElsewhere;
    return LibraryDatabase::Access::lockedHere;
}

} // namespace

std::shared_ptr<LibrarySession> LibrarySession::open(const QString& rootPath, SessionOptions options) {
    const QString root = LibraryOpening::cleanRoot(rootPath);
    LibraryOpening::createFolders(root, options.mayCreateFolder);
    auto guard = std::make_unique<OpeningGuard>(root, options.openingGuardWait);
    LibraryOpening::AccessVerdict verdict = LibraryOpening::judgeAccess(root, options.judgedFree);
    if (guard->timedOut() && verdict.access == LibraryDatabase::Access::writable) {
        logLine(QStringLiteral("another copy of Ostrel kept %1 busy while opening it; opening it view-only")
                    .arg(root));
        verdict.access = LibraryDatabase::Access::lockedHere;
    }
    sql::Connection connection = LibraryOpening::openCatalog(root, verdict);
    auto db = std::make_shared<LibraryDatabase>(root, std::move(connection), verdict.access, verdict.lockWait,
                                                verdict.priorLock);
    if (db->access() == LibraryDatabase::Access::writable) {
        // The lock comes first: another copy judging the folder from now on sees it held and neither
        // backs up nor migrates the catalog this copy is migrating.
        db->setHeldLock(LibraryLock::acquire(root, verdict.priorLock));
        if (const std::optional<LibraryLockInfo> held = db->heldLock())
            if (const auto lost = claimLost(root, *held)) {
                db->setHeldLock(std::nullopt);
                db->setAccess(*lost);
            }
    }
    guard.reset();
    if (db->access() == LibraryDatabase::Access::writable) {
        try {
            if (options.beforeMigration) options.beforeMigration(*db);
            if (verdict.catalogExisted && LibraryOpening::migrationsPending(*db))
                LibraryOpening::backUpBeforeMigration(*db);
            LibraryOpening::migrate(*db);
        } catch (...) {
            db->releaseLock();
            throw;
        }
    } else {
        LibraryOpening::requireCurrentSchema(*db);
    }
    std::shared_ptr<LibrarySession> session(new LibrarySession(std::move(db), std::move(options)),
                                            deleteOnMainThread);
    if (session->db().access() == LibraryDatabase::Access::writable) session->resumeRecordedRewrites();
    return session;
}

LibrarySession::LibrarySession(std::shared_ptr<LibraryDatabase> db, SessionOptions options)
    : db_(std::move(db)), options_(std::move(options)), generation_(nextGeneration++),
      importQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.import"))),
      sidecarQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.sidecar"))),
      sourceCheckQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.source-folder-check"))),
      workers_(std::make_unique<WorkerGroup>(QStringLiteral("com.ostrel.library-work"), maxWorkers())),
      ingestWorkers_(std::make_unique<WorkerGroup>(QStringLiteral("com.ostrel.ingest"), ingestWorkers())),
      timerOwner_(std::make_unique<QObject>()) {}

LibrarySession::~LibrarySession() {
    end();
    // The queues' destructors run what is still queued (none of it holds this session any more) and
    // join their threads; then the catalog closes.
    timerOwner_.reset();
    workers_.reset();
    // An import job still queued runs now and stages its files itself (posting is refused); the ingest
    // group goes after it.
    importQueue_.reset();
    ingestWorkers_.reset();
    sidecarQueue_.reset();
    sourceCheckQueue_.reset();
}

int LibrarySession::maxWorkers() {
    return int(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

int LibrarySession::ingestWorkers() {
    // The affinity mask, not the machine's count: a process held to two cores gains nothing from more
    // workers, only memory in flight.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof(set), &set) == 0
                          ? CPU_COUNT(&set)
                          : int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 16);
}

bool LibrarySession::runsOnOwnThread() const {
    return workers_->isCurrent() || ingestWorkers_->isCurrent() || importQueue_->isCurrent() ||
           sidecarQueue_->isCurrent() || sourceCheckQueue_->isCurrent();
}

WorkerGroup& LibrarySession::group(Queue queue) const {
    return queue == Queue::ingest ? *ingestWorkers_ : *workers_;
}

bool LibrarySession::writesOpen() const {
    return accepting() && db_->writesOpen();
}

void LibrarySession::closeWrites() {
    db_->closeWrites(std::chrono::milliseconds(0));
}

bool LibrarySession::drainFor(Queue queue, std::chrono::milliseconds bound) {
    if (queue == Queue::work || queue == Queue::ingest) return group(queue).drainFor(bound);
    return this->queue(queue).drainFor(bound);
}

bool LibrarySession::post(Queue queue, std::function<void()> job) {
    if (!accepting()) return false;
    // The job keeps the session, and with it the catalog the job reads, alive until it has run.
    auto run = [self = shared_from_this(), job = std::move(job)]() mutable {
        job();
        job = nullptr; // captures go first, the session last
    };
    if (queue == Queue::work || queue == Queue::ingest)
        group(queue).post(std::move(run));
    else
        this->queue(queue).post(std::move(run));
    return true;
}

bool LibrarySession::queueSidecarRewrite(const QString& id) {
    bool startRunner = false;
    {
        std::lock_guard lock(sidecarMutex_);
        if (sidecarPending_.contains(id)) return accepting();
        if (!accepting()) {
            // Work finishing inside the ending's drain (a merge's last group): a runner still going
            // takes it, else the ending's record does. After the record nothing changes the catalog.
            if (!ending_) {
                sidecarPending_.insert(id);
                sidecarOrder_.push_back(id);
            }
            return false;
        }
        sidecarPending_.insert(id);
        sidecarOrder_.push_back(id);
        startRunner = !std::exchange(sidecarRunnerQueued_, true);
    }
    if (startRunner && !post(Queue::sidecar, [this] { runSidecarRewrites(); })) {
        // The session began ending meanwhile: what waits goes into the ending's record.
        std::lock_guard lock(sidecarMutex_);
        sidecarRunnerQueued_ = false;
        return false;
    }
    return true;
}

void LibrarySession::oweBoardFiles(const QStringList& ids) {
    if (ids.isEmpty() || db_->access() != LibraryDatabase::Access::writable) return;
    std::lock_guard lock(sidecarMutex_);
    if (ending_) return;
    bool fresh = false;
    for (const QString& id : ids) {
        if (id.isEmpty()) continue;
        owedBoards_.insert(id, ++owedMarks_);
        fresh = fresh || !boardsOnRecord_.contains(id);
    }
    if (fresh) rewriteRecord();
}

QStringList LibrarySession::owedBoardFiles() const {
    std::lock_guard lock(sidecarMutex_);
    return owedBoards_.keys();
}

int LibrarySession::pendingSidecarRewrites() const {
    std::lock_guard lock(sidecarMutex_);
    return int(sidecarOrder_.size());
}

// Runs on the sidecar queue (the job holds the session). A job runs a few batches; the files of one
// are written on a helper thread while the next is read and encoded, and the job waits for the last
// writes before it returns, so no write outlives it.
void LibrarySession::runSidecarRewrites() {
    constexpr qsizetype batchSize = 256;
    constexpr int batchesPerJob = 4;
    const auto take = [this] {
        QStringList batch;
        std::lock_guard lock(sidecarMutex_);
        while (batch.size() < batchSize && !sidecarOrder_.empty()) {
            batch.append(sidecarOrder_.front());
            sidecarPending_.remove(sidecarOrder_.front());
            sidecarOrder_.pop_front();
        }
        sidecarRunning_.append(batch);
        return batch;
    };
    for (;;) {
        QStringList batch = take();
        std::vector<LibraryFiles::FileWrite> files = batch.isEmpty()
                                                         ? std::vector<LibraryFiles::FileWrite>()
                                                         : SidecarRefresh::encodeMany(*db_, batch);
        for (int n = 1; !batch.isEmpty(); ++n) {
            QStringList next;
            std::vector<LibraryFiles::FileWrite> nextFiles;
            {
                // Past the ending's bound the lock is gone: the batch stays in the record instead.
                const auto write = [&] {
                    if (!lockReleased_) SidecarRefresh::writeEncoded(*db_, files);
                };
                std::jthread writer;
                try {
                    writer = std::jthread(write);
                } catch (const std::system_error&) {
                    write(); // no thread to be had: written first
                }
                if (n < batchesPerJob) {
                    next = take();
                    if (!next.isEmpty()) nextFiles = SidecarRefresh::encodeMany(*db_, next);
                }
            } // the writer is joined here
            {
                std::lock_guard lock(sidecarMutex_);
                sidecarRunning_.erase(sidecarRunning_.begin(), sidecarRunning_.begin() + batch.size());
            }
            batch = std::move(next);
            files = std::move(nextFiles);
        }
        {
            std::lock_guard lock(sidecarMutex_);
            if (sidecarOrder_.empty()) {
                sidecarRunnerQueued_ = false;
                // Once the session ends, the record is the ending's to settle.
                if (accepting()) forgetRecordedRewrites();
                return;
            }
        }
        // Behind whatever else waits on the queue; once the session ends nothing new is taken, so the
        // rest is finished here, inside the drain.
        if (post(Queue::sidecar, [this] { runSidecarRewrites(); })) return;
    }
}

namespace {

QString recordPath(const QString& root) {
    return root + u'/' + QLatin1String(LibrarySession::pendingRewritesFile);
}

} // namespace

// Main thread, while opening: nothing else is queued yet.
void LibrarySession::resumeRecordedRewrites() {
    // Read without following a link: the record is this library's own file.
    const int fd =
        ::open(QFile::encodeName(recordPath(root())).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    QFile file;
    QByteArray text;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        text = file.readAll();
    else
        ::close(fd);
    QStringList items;
    {
        std::lock_guard lock(sidecarMutex_);
        recordOnDisk_ = true;
        for (const QByteArray& line : text.split('\n')) {
            const QString entry = QString::fromUtf8(line.trimmed());
            if (entry.startsWith(QLatin1String(recordBoardPrefix))) {
                // Boards first, so that sidecar rewrites finishing early keep them on the record.
                const QString board = entry.mid(int(qstrlen(recordBoardPrefix)));
                if (!IDValidation::isSafe(board)) continue;
                owedBoards_.insert(board, ++owedMarks_);
                boardsOnRecord_.insert(board);
            } else if (IDValidation::isSafe(entry)) {
                items.append(entry);
            }
        }
        sidecarRecordKept_ = true;
    }
    int queued = 0;
    for (const QString& id : std::as_const(items))
        if (queueSidecarRewrite(id)) ++queued;
    const int boards = int(owedBoardFiles().size());
    if (queued > 0 || boards > 0)
        logLine(QStringLiteral("completing %1 item sidecar and %2 board file rewrites left unfinished by the last "
                               "session")
                    .arg(queued)
                    .arg(boards));
    if (queued > 0) return;
    std::lock_guard lock(sidecarMutex_);
    forgetRecordedRewrites();
}

void LibrarySession::forgetRecordedRewrites() {
    if (!std::exchange(sidecarRecordKept_, false)) return;
    rewriteRecord(); // the boards still owed stay on it
}

void LibrarySession::rewriteRecord() {
    QStringList lines;
    // While the session runs, sidecar rewrites are recorded only while the opening's record waits for
    // them (a crash then must not lose them); at the ending every one still waiting is.
    if (sidecarRecordKept_ || ending_) {
        for (const QString& id : std::as_const(sidecarRunning_))
            if (!sidecarPending_.contains(id)) lines.append(id);
        lines.append(QStringList(sidecarOrder_.begin(), sidecarOrder_.end()));
    }
    QStringList boards = owedBoards_.keys();
    boards.sort(); // a stable record for the same boards
    for (const QString& board : std::as_const(boards))
        lines.append(QLatin1String(recordBoardPrefix) + board);
    if (lines.isEmpty()) {
        boardsOnRecord_.clear();
        if (!std::exchange(recordOnDisk_, false)) return;
        if (const std::optional<QString> failure = LibraryFiles::remove(root(), QLatin1String(pendingRewritesFile)))
            logLine(QStringLiteral("couldn’t remove %1: %2").arg(recordPath(root()), *failure));
        return;
    }
    // While the session runs the record is written at every board's first change, on the main thread:
    // it does not wait for the disk. The ending's record does.
    const QByteArray text = lines.join(u'\n').toUtf8() + '\n';
    const QLatin1String name(pendingRewritesFile);
    if (const std::optional<QString> failure =
            ending_ ? LibraryFiles::write(root(), name, text) : LibraryFiles::writeUnsynced(root(), name, text)) {
        logLine(QStringLiteral("couldn’t write %1: %2; %3 item sidecars and board files may keep their previous "
                               "contents until they change or the catalog is rebuilt")
                    .arg(recordPath(root()), *failure)
                    .arg(lines.size()));
        return;
    }
    recordOnDisk_ = true;
    boardsOnRecord_ = QSet<QString>(boards.begin(), boards.end());
}

// Main thread, while ending (nothing new is queued any more), after the pending board files were
// written. What is left still runs on the queue, but the program may exit first; the batch being
// written is recorded too. A record whose rewrites did finish only costs the next opening those
// rewrites again.
void LibrarySession::recordUnfinishedRewrites() {
    if (db_->access() != LibraryDatabase::Access::writable) return;
    std::lock_guard lock(sidecarMutex_);
    ending_ = true;
    const qsizetype sidecars =
        qsizetype(sidecarOrder_.size()) + std::count_if(sidecarRunning_.cbegin(), sidecarRunning_.cend(),
                                                         [this](const QString& id) { return !sidecarPending_.contains(id); });
    const qsizetype boards = owedBoards_.size();
    rewriteRecord();
    if (sidecars + boards > 0)
        logLine(QStringLiteral("%1 item sidecar and %2 board file rewrites unfinished at the end of the session; the "
                               "next opening of the library completes them")
                    .arg(sidecars)
                    .arg(boards));
}

SerialQueue& LibrarySession::queue(Queue queue) const {
    switch (queue) {
    case Queue::import:
        return *importQueue_;
    case Queue::sidecar:
        return *sidecarQueue_;
    case Queue::sourceCheck:
    case Queue::work:
    case Queue::ingest:
        break;
    }
    return *sourceCheckQueue_;
}

void LibrarySession::setBoardWriter(BoardWriter writer) {
    boardWriter_ = std::move(writer);
    if (!boardWriter_) return;
    // What the last session left owed is written now that there is a writer.
    for (const QString& id : owedBoardFiles())
        if (!hasPendingBoardWrite(id)) scheduleBoardWrite(id);
}

void LibrarySession::scheduleBoardWrite(const QString& collectionId) {
    if (!accepting() || collectionId.isEmpty()) return;
    oweBoardFiles({collectionId});
    // Each edit restarts the wait, up to a bound from the first edit the file does not hold yet.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = *boardFirstScheduled_.insert(collectionId, boardFirstScheduled_.value(collectionId, now));
    const int wait = int(std::clamp<qint64>(options_.boardWriteLongestWaitMs - (now - first), 0,
                                            std::max(0, options_.boardWriteDelayMs)));
    QTimer*& timer = boardTimers_[collectionId];
    if (!timer) {
        timer = new QTimer(timerOwner_.get());
        timer->setSingleShot(true);
        timer->setInterval(options_.boardWriteDelayMs);
        // The timer lives and dies with this session, so it can only ever write this library.
        QObject::connect(timer, &QTimer::timeout, timerOwner_.get(), [this, collectionId] {
            cancelBoardWrite(collectionId);
            if (boardWriter_) boardWriter_(*this, collectionId);
        });
    }
    timer->start(wait); // restarting cancels the earlier schedule
}

void LibrarySession::cancelBoardWrite(const QString& collectionId) {
    boardFirstScheduled_.remove(collectionId);
    if (QTimer* timer = boardTimers_.take(collectionId)) {
        timer->stop();
        timer->deleteLater(); // may be the timer whose timeout is running
    }
}

bool LibrarySession::queueBoardFileWrite(const QString& collectionId, BoardFileWrite write) {
    {
        std::lock_guard lock(boardFileMutex_);
        if (!accepting()) return false;
        boardFilesQueued_.insert(collectionId);
    }
    oweBoardFiles({collectionId});
    const bool posted = post(Queue::sidecar, [this, collectionId, write = std::move(write)] {
        std::lock_guard writing(boardFileWriting_);
        {
            // One write covers every write of the board queued before it started: it reads the catalog
            // now. A write made meanwhile on another thread covered them already.
            std::lock_guard lock(boardFileMutex_);
            if (!boardFilesQueued_.remove(collectionId)) return;
        }
        writeBoardFile(collectionId, write);
    });
    if (!posted) {
        std::lock_guard lock(boardFileMutex_);
        boardFilesQueued_.remove(collectionId);
    }
    return posted;
}

void LibrarySession::runBoardFileWrite(const QString& collectionId, const BoardFileWrite& write) {
    std::lock_guard writing(boardFileWriting_);
    {
        std::lock_guard lock(boardFileMutex_);
        boardFilesQueued_.remove(collectionId);
    }
    writeBoardFile(collectionId, write);
}

void LibrarySession::writeBoardFile(const QString& collectionId, const BoardFileWrite& write) {
    quint64 mark = 0;
    {
        std::lock_guard lock(sidecarMutex_);
        mark = owedBoards_.value(collectionId);
    }
    if (!write()) {
        oweBoardFiles({collectionId}); // still behind the catalog: the next write or opening tries again
        return;
    }
    std::lock_guard lock(sidecarMutex_);
    // A change marked after this write read the catalog keeps the board owed.
    if (owedBoards_.value(collectionId) != mark) return;
    owedBoards_.remove(collectionId);
    if (owedBoards_.isEmpty() && recordOnDisk_ && !ending_) rewriteRecord();
}

void LibrarySession::waitForRunningBoardFileWrite() {
    std::lock_guard writing(boardFileWriting_);
}

QStringList LibrarySession::boardFileWritesInFlight() const {
    std::lock_guard lock(boardFileMutex_);
    return QStringList(boardFilesQueued_.begin(), boardFilesQueued_.end());
}

void LibrarySession::refreshHeartbeat(std::function<void(LibraryDatabase::Access)> onLost) {
    const std::optional<LibraryLockInfo> held = db_->heldLock();
    if (!held || db_->access() != LibraryDatabase::Access::writable) return;
    std::weak_ptr<LibrarySession> weak = weak_from_this();
    const QString root = db_->root();
    LibraryLock::queue().post([weak, root, held = *held, onLost = std::move(onLost)] {
        const auto [result, refreshed] = LibraryLock::heartbeat(root, held);
        postToMain([weak, held, result, refreshed, onLost] {
            std::shared_ptr<LibrarySession> self = weak.lock();
            if (!self || self->ended_) return;
            LibraryDatabase& db = self->db();
            const std::optional<LibraryLockInfo> now = db.heldLock();
            if (db.access() != LibraryDatabase::Access::writable || !now || now->token != held.token) return;
            switch (result.kind) {
            case LibraryLock::HeartbeatResultKind::refreshed:
                if (refreshed) db.setHeldLock(refreshed);
                break;
            case LibraryLock::HeartbeatResultKind::lost: {
                const auto access = result.verdict == LibraryLockVerdict::heldHere
                                        ? LibraryDatabase::Access::lockedHere
                                        : LibraryDatabase::Access::lockedElsewhere;
                db.setHeldLock(std::nullopt);
                db.setAccess(access);
                if (onLost) onLost(access);
                break;
            }
            case LibraryLock::HeartbeatResultKind::failed:
                break;
            }
        });
    });
}

bool LibrarySession::end() {
    if (ended_) return true;
    ended_ = true;
    // The session's gate first: no new work is taken, and passes that check `writesOpen()` (imports,
    // folder passes, the rebuild) stop at their next item. What was already queued (a deletion, an edit's
    // write) still lands in this library within the bound; shutting the catalog itself first would refuse
    // it at random, depending on whether its thread reached the catalog before this one.
    accepting_ = false;
    bool drained = true;
    const auto deadline = std::chrono::steady_clock::now() + options_.drainBound;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    for (Queue queue : {Queue::import, Queue::ingest, Queue::sourceCheck, Queue::work, Queue::sidecar})
        if (!drainFor(queue, left())) {
            logLine(QStringLiteral("%1 still busy after %2 ms; the library closes without waiting for it")
                        .arg(queue == Queue::work || queue == Queue::ingest ? group(queue).label()
                                                                             : this->queue(queue).label())
                        .arg(options_.drainBound.count()));
            drained = false;
        }
    // Then the catalog: a job still running past the bound finds it shut and writes nothing, and a write
    // running now is rolled back when it ends; wait for it briefly so that it ends before the lock is
    // released.
    if (!db_->closeWrites(std::min(left(), std::chrono::milliseconds(500))))
        logLine(
            QStringLiteral("a catalog write was still running when the library closed; it is rolled back"));
    const QStringList boards = pendingBoardWrites();
    for (const QString& id : boards) {
        cancelBoardWrite(id);
        if (boardWriter_) boardWriter_(*this, id);
    }
    // Then the record of what is still owed: sidecar rewrites that did not run, and board files whose
    // write failed or was never asked for (work whose results the window never took in).
    recordUnfinishedRewrites();
    boardWriter_ = nullptr; // it may point at a store that outlives the session only briefly
    lockReleased_ = true;
    db_->releaseLock();
    return drained;
}

} // namespace ostrel
