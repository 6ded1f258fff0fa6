#pragma once

#include "platform/WorkerGroup.h"

#include <QString>

#include <chrono>
#include <functional>

namespace ostrel {

// One worker thread that runs posted jobs in FIFO order: a worker group of one thread, plus `sync`.
// Labels ("com.ostrel.import", ...) become thread names so a debugger shows which queue a job runs on.
// The destructor drains and joins, so it must never run on the queue's own thread (owners of queues make
// sure their last reference dies elsewhere).
class SerialQueue {
public:
    explicit SerialQueue(QString label) : worker_(std::move(label), 1) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return worker_.label(); }

    void post(std::function<void()> job) { worker_.post(std::move(job)); }
    // Blocks until every job posted before this call has run. Must not be called from the queue itself.
    void drain() { worker_.drain(); }
    // Like drain, but waits at most `bound`; true when the queue went idle in time.
    bool drainFor(std::chrono::milliseconds bound) { return worker_.drainFor(bound); }
    // Runs `job` on the queue and waits for it; runs it inline when called from the queue's own thread.
    void sync(const std::function<void()>& job);
    bool isCurrent() const { return worker_.isCurrent(); }

private:
    WorkerGroup worker_;
};

} // namespace ostrel
