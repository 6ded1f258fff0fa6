/*
 * Keeps the library's own lock fresh while the store is writable, and watches the lock file while
 * another holder has the library. A timer drives `tick`, which picks a step by the catalog's
 * access: refresh the heartbeat, handle its lapse, or recheck the file. The step does its file
 * work on the lock queue and delivers the result back, where session and lock state are compared
 * again, because either may have changed meanwhile. `tickInFlight_` keeps steps from overlapping.
 * `start` chooses the period from the view-only reason and the expiry flag, so it must follow a
 * change of either.
 */
#include "lifecycle/LockWatch.h"

#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "session/LifecycleClock.h"
#include "platform/SerialQueue.h"
#include "store/StoreImports.h"

#include <QPointer>
#include <QTimer>

namespace ostrel {

namespace {

// Used twice: as the age at which our own heartbeat counts as lapsed, and as the time the file
// must stay unchanged before the library is taken back after such a lapse.
constexpr double lapseSeconds = 300;
constexpr double syncWaitExpirySeconds = 120;
// Stands in `lockSeen_` for "no lock file", so that its absence is timed like an unchanged
// heartbeat. It equals itself, which the comparison in `recheck` needs.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

using Access = LibraryDatabase::Access;
using Reason = LibraryStore::ViewOnlyReason;

bool isLocked(Access access) {
    return access == Access::lockedHere || access == Access::lockedElsewhere;
}

} // namespace

LockWatch::LockWatch(LibraryStore& store, LifecycleClock& clock, Periods periods, Reopen reopen,
                     QObject* parent)
    : QObject(parent), store_(store), clock_(clock), periods_(periods), reopen_(std::move(reopen)) {}

void LockWatch::start() {
    // Starting again replaces the timer, which is how a new period takes effect.
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    LibraryDatabase* db = store_.db();
    // Read-only access is not a matter of locks, so there is nothing to refresh or wait for and no
    // timer runs.
    if (!db || db->access() == Access::readOnly) return;
    const bool fast = store_.viewOnlyReason() == Reason::waitingForSync && !syncWaitExpired_;
    timer_ = new QTimer(this);
    timer_->setInterval(fast ? periods_.syncWaitMs : periods_.normalMs);
    // A coarse timer fires during menu tracking and scrolling like any other; the first tick comes one
    // period after the start.
    connect(timer_, &QTimer::timeout, this, &LockWatch::tick);
    timer_->start();
}

// Ends further ticks only; a step already posted still delivers its result.
void LockWatch::stop() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

void LockWatch::reset() {
    lockSeen_.reset();
    // The holder's heartbeat found at opening counts as seen now: the first tick can already tell
    // whether it moved, instead of taking one period just to see it.
    if (const LibraryDatabase* db = store_.db(); db && isLocked(db->access()))
        if (const std::optional<LibraryLockInfo>& found = db->priorLock())
            lockSeen_ = Seen{found->heartbeat, clock_.uptime()};
    ownLockLapsedWatch_ = false;
    syncWaitSince_.reset();
    // Cleared before `start`, which would otherwise choose the slow period for a new wait.
    setSyncWaitExpired(false);
    start();
}

int LockWatch::periodMs() const {
    return timer_ ? timer_->interval() : 0;
}

void LockWatch::setSyncWaitExpired(bool expired) {
    if (syncWaitExpired_ == expired) return;
    syncWaitExpired_ = expired;
    emit syncWaitExpiredChanged();
}

void LockWatch::finishStep() {
    tickInFlight_ = false;
}

void LockWatch::tick() {
    // A step on a slow volume can outlast the period. The tick is dropped then, and the next one
    // does the work.
    if (tickInFlight_) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    LibraryDatabase& db = session->db();
    const Access access = db.access();
    if (isLocked(access)) {
        recheck();
        return;
    }
    if (access == Access::readOnly) return;
    const std::optional<LibraryLockInfo> held = db.heldLock();
    if (!held) return; // writing the lock failed at opening
    // The heartbeat is compared with `now`, while watching times are taken from `uptime`. At an
    // age of 300 s it is still refreshed; at 301 s it has lapsed.
    if (clock_.now() - held->heartbeat <= lapseSeconds) {
        refreshHeartbeat(*held);
        return;
    }
    // Our own heartbeat lapsed (the computer slept). On a folder another computer may reach, that one
    // may have taken the library meanwhile: stop writing until the lock file has been watched.
    tickInFlight_ = true;
    const QString root = db.root();
    const std::optional<QString> lastHost =
        db.priorLock() ? std::optional<QString>(db.priorLock()->host) : std::nullopt;
    QPointer<LockWatch> self(this);
    // Held weakly, so a waiting step does not keep a closed library's session alive.
    std::weak_ptr<LibrarySession> weak = session;
    LibraryLock::queue().post([self, weak, root, lastHost, held = *held] {
        const bool shared = LibraryLock::libraryMayBeShared(root, lastHost);
        LibrarySession::deliver(self, [self, weak, held, shared] {
            if (!self) return;
            // Must come before `refreshHeartbeat` below, which sets the flag again for its own
            // step.
            self->finishStep();
            const std::shared_ptr<LibrarySession> session = weak.lock();
            if (session && self->store_.session() == session && session->db().access() == Access::writable &&
                session->db().heldLock() == held) {
                if (shared) {
                    session->db().setHeldLock(std::nullopt);
                    session->db().setAccess(Access::lockedElsewhere);
                    self->ownLockLapsedWatch_ = true;
                    // Our last heartbeat counts as seen from now on, so a different one found
                    // later was written by somebody else.
                    self->lockSeen_ = Seen{held.heartbeat, self->clock_.uptime()};
                    self->store_.enterViewOnly(Reason::checkingOtherMac);
                    self->start();
                } else {
                    self->refreshHeartbeat(held);
                }
            }
            emit self->stepFinished();
        });
    });
}

void LockWatch::refreshHeartbeat(const LibraryLockInfo& held) {
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    tickInFlight_ = true;
    const QString root = session->db().root();
    QPointer<LockWatch> self(this);
    std::weak_ptr<LibrarySession> weak = session;
    LibraryLock::queue().post([self, weak, root, held] {
        const auto [result, record] = LibraryLock::heartbeat(root, held);
        LibrarySession::deliver(self, [self, weak, held, result, record] {
            if (!self) return;
            self->finishStep();
            const std::shared_ptr<LibrarySession> session = weak.lock();
            if (!session || self->store_.session() != session) return;
            LibraryDatabase& db = session->db();
            const std::optional<LibraryLockInfo> now = db.heldLock();
            // The token tells whether the lock is still the one this step refreshed; a result for
            // an earlier lock is ignored.
            if (db.access() != Access::writable || !now || now->token != held.token) {
                emit self->stepFinished();
                return;
            }
            switch (result.kind) {
            case LibraryLock::HeartbeatResultKind::refreshed:
                // The new record must be kept: the next ticks measure the age from its heartbeat,
                // and with the old one a lock in good order would seem lapsed after 300 s.
                if (record) db.setHeldLock(record);
                break;
            case LibraryLock::HeartbeatResultKind::failed:
                break; // the next tick tries again; the library stays writable
            case LibraryLock::HeartbeatResultKind::lost: {
                // Taken as lost to another computer unless the verdict says it is held here, or
                // the record is free and names this host.
                Access access = Access::lockedElsewhere;
                if (result.verdict == LibraryLockVerdict::heldHere)
                    access = Access::lockedHere;
                else if (result.verdict == LibraryLockVerdict::free && record &&
                         record->host == LibraryLock::thisHost())
                    access = Access::lockedHere;
                db.setHeldLock(std::nullopt);
                db.setAccess(access);
                self->store_.enterViewOnly(access == Access::lockedHere ? Reason::openInOtherCopy
                                                                        : Reason::openOnOtherMac);
                self->start();
                break;
            }
            }
            emit self->stepFinished();
        });
    });
}

void LockWatch::recheck() {
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    tickInFlight_ = true;
    const QString root = session->db().root();
    QPointer<LockWatch> self(this);
    std::weak_ptr<LibrarySession> weak = session;
    LibraryLock::queue().post([self, weak, root] {
        const std::optional<LibraryLockInfo> found = LibraryLock::read(root);
        const bool caughtUp = LibraryLockLogic::catalogCaughtUp(found, LibraryLock::thisHost(),
                                                                LibraryLock::catalogModified(root));
        const std::optional<double> modified = LibraryLock::catalogModified(root);
        LibrarySession::deliver(self, [self, weak, root, found, caughtUp, modified] {
            if (!self) return;
            self->finishStep();
            const std::shared_ptr<LibrarySession> session = weak.lock();
            if (!session || self->store_.session() != session || !isLocked(session->db().access())) {
                emit self->stepFinished();
                return;
            }
            LibraryStore& store = self->store_;
            // Follow the holder's edits: one reload per change of the catalog file, never mid-import.
            if (modified) {
                auto& seen = self->viewOnlyCatalogSeen_;
                const bool sameRoot = seen && seen->first == root;
                // During an import the new time is not noted, so the change is not lost: with 100
                // seen and 160 found, the reload follows at the first tick after the import.
                if (sameRoot && seen->second == *modified) {
                } else if (sameRoot && store.imports().isImporting()) {
                } else {
                    seen = std::make_pair(root, *modified);
                    if (sameRoot) store.reloadAll();
                }
            }
            const double now = self->clock_.uptime();
            auto& lockSeen = self->lockSeen_;
            if (found) {
                // A changed heartbeat shows a living holder and starts the timing anew. If it
                // appears while we check after our own lapse, another computer has the library.
                if (!(lockSeen && lockSeen->heartbeat == found->heartbeat)) {
                    if (lockSeen && store.viewOnlyReason() == Reason::checkingOtherMac && !found->released &&
                        found->host != LibraryLock::thisHost())
                        self->showLockWait(Reason::openOnOtherMac);
                    lockSeen = Seen{found->heartbeat, now};
                }
            } else if (!(lockSeen && lockSeen->heartbeat == minusInfinity)) {
                lockSeen = Seen{minusInfinity, now};
            }
            // Seen at uptime 1000 and unchanged at 1310 gives 310 s, which is beyond the 300 s
            // asked for after our own lapse.
            const double unchangedFor = lockSeen ? now - lockSeen->since : 0;
            const LibraryLockVerdict verdict = LibraryLock::verdict(found, unchangedFor, false);
            const Access access = session->db().access();
            if (verdict != LibraryLockVerdict::free) {
                if (store.viewOnlyReason() == Reason::waitingForSync)
                    self->showLockWait(access == Access::lockedHere ? Reason::openInOtherCopy
                                                                    : Reason::openOnOtherMac);
            } else if (caughtUp) {
                // After our own lapse the file may still hold our old record, which always counts free.
                if (!self->ownLockLapsedWatch_ || (found && found->released) || unchangedFor > lapseSeconds)
                    if (self->reopen_) self->reopen_(found);
            } else if (store.viewOnlyReason() == Reason::waitingForSync) {
                if (!self->syncWaitSince_) {
                    self->syncWaitSince_ = now;
                } else if (!self->syncWaitExpired_ && now - *self->syncWaitSince_ >= syncWaitExpirySeconds) {
                    self->setSyncWaitExpired(true);
                    self->start();
                }
            } else {
                self->showLockWait(Reason::waitingForSync);
            }
            // Checked again because the calls above, `reopen_` among them, run code outside this
            // class that may have destroyed the watch.
            if (self) emit self->stepFinished();
        });
    });
}

void LockWatch::showLockWait(Reason reason) {
    // Only exchanges one view-only reason for another; it never makes a writable store view-only.
    const std::optional<Reason> old = store_.viewOnlyReason();
    if (!old || *old == reason) return;
    store_.setViewOnlyReason(reason);
    syncWaitSince_ = reason == Reason::waitingForSync ? std::optional<double>(clock_.uptime()) : std::nullopt;
    setSyncWaitExpired(false);
    // The period can differ only when the wait for sync begins or ends, so other changes leave the
    // timer running.
    if (reason == Reason::waitingForSync || *old == Reason::waitingForSync) start();
}

void LockWatch::retrySyncWait() {
    if (store_.viewOnlyReason() != Reason::waitingForSync) return;
    syncWaitSince_ = clock_.uptime();
    setSyncWaitExpired(false);
    start();
    // Looks at once instead of one period later, unless a step is already under way.
    tick();
}

void LockWatch::woke() {
    // Time before the sleep must not count as time the holder's heartbeat stood still. The tick
    // that follows also notices at once when our own has lapsed.
    lockSeen_.reset();
    tick();
}

} // namespace ostrel
