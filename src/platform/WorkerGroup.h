#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

// A bounded group of worker threads that run posted jobs in any order, at most `maxThreads` at once.
// Threads start when work arrives and no started one is free, up to the bound, and stay until the group
// is destroyed. The destructor runs what is still queued and joins, so it must never run on one of the
// group's own threads (owners make sure their last reference dies elsewhere).
class WorkerGroup {
public:
    WorkerGroup(QString label, int maxThreads);
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    const QString& label() const { return label_; }
    int maxThreads() const { return maxThreads_; }

    void post(std::function<void()> job);
    // Waits at most `bound` for every job posted so far to finish; true when the group went idle in time.
    // Must not be called from one of the group's threads.
    bool drainFor(std::chrono::milliseconds bound);
    void drain();
    bool isCurrent() const;

private:
    void run();

    QString label_;
    int maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    int busy_ = 0;
    int waiting_ = 0; // started threads waiting for a job
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace ostrel
