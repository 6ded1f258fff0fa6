#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel {

// One worker thread that runs posted jobs in FIFO order. Labels ("com.ostrel.import", ...) become
// thread names so a debugger shows which queue a job runs on. The destructor drains and joins, so it must
// never run on the queue's own thread (owners of queues make sure their last reference dies elsewhere).
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    void post(std::function<void()> job);
    // Blocks until every job posted before this call has run. Must not be called from the queue itself.
    void drain();
    // Like drain, but waits at most `bound`; true when the queue went idle in time.
    bool drainFor(std::chrono::milliseconds bound);
    // Runs `job` on the queue and waits for it; runs it inline when called from the queue's own thread.
    void sync(const std::function<void()>& job);
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace ostrel
