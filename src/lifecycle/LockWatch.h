#pragma once

#include "catalog/LibraryLock.h"
#include "store/LibraryStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QTimer;

namespace ostrel {

class LifecycleClock;
class LibrarySession;

// The one lock timer of the open library. While writable, each tick refreshes the held lock's
// heartbeat and notices a takeover or a lapse of our own heartbeat (after sleep); while another holder
// has the library, each tick re-reads the lock file, watches the holder's heartbeat, follows its
// catalog changes, and asks for a writable reopening once the lock is free and the catalog caught up.
// File access runs on the lock queue; results are applied on the main thread only while the store
// still shows the same session and access. Main thread.
class LockWatch : public QObject {
    Q_OBJECT

public:
    struct Periods {
        int normalMs = 60000;
        int syncWaitMs = 5000;
    };
    // Opens the same library again writable; given the lock record judged free.
    using Reopen = std::function<void(std::optional<LibraryLockInfo> judgedFree)>;

    LockWatch(LibraryStore& store, LifecycleClock& clock, Periods periods, Reopen reopen,
              QObject* parent = nullptr);

    // Replaces the timer according to the current state (none for a read-only library).
    void start();
    void stop();
    // Forgets what was watched (a new library, or the same one reopened) and starts again.
    void reset();
    void tick();
    // The banner's "Try Again" while the sync wait has expired.
    void retrySyncWait();
    // Wake from sleep: the unchanged-time count starts again, and one tick runs at once.
    void woke();
    // Moves a locked library from one locked reason to another, without a toast.
    void showLockWait(LibraryStore::ViewOnlyReason reason);

    bool syncWaitExpired() const { return syncWaitExpired_; }
    bool tickInFlight() const { return tickInFlight_; }
    // The current period in milliseconds; 0 when no timer runs.
    int periodMs() const;

signals:
    void syncWaitExpiredChanged();
    // A background step finished and its result was applied (or dropped); for tests.
    void stepFinished();

private:
    struct Seen {
        double heartbeat = 0;
        double since = 0;
    };
    void refreshHeartbeat(const LibraryLockInfo& held);
    void recheck();
    void setSyncWaitExpired(bool expired);
    void finishStep();

    LibraryStore& store_;
    LifecycleClock& clock_;
    Periods periods_;
    Reopen reopen_;
    QTimer* timer_ = nullptr;
    bool tickInFlight_ = false;
    std::optional<Seen> lockSeen_;
    bool ownLockLapsedWatch_ = false;
    std::optional<double> syncWaitSince_;
    bool syncWaitExpired_ = false;
    std::optional<std::pair<QString, double>> viewOnlyCatalogSeen_;
};

} // namespace ostrel
