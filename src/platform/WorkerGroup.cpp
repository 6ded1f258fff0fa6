#include "platform/WorkerGroup.h"

#include "platform/Log.h"

#include <algorithm>
#include <exception>
#include <pthread.h>
#include <system_error>

namespace ostrel {

WorkerGroup::WorkerGroup(QString label, int maxThreads)
    : label_(std::move(label)), maxThreads_(std::max(1, maxThreads)) {}

WorkerGroup::~WorkerGroup() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    // No thread could be started at all: what was posted still runs, here.
    for (auto& job : jobs_)
        if (job) job();
}

void WorkerGroup::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (int(jobs_.size()) > waiting_ && int(threads_.size()) < maxThreads_) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // No new thread now: the job waits for one of the started ones (or the destructor).
        }
    }
    lock.unlock();
    wake_.notify_one();
}

bool WorkerGroup::drainFor(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return jobs_.empty() && busy_ == 0; });
}

void WorkerGroup::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

bool WorkerGroup::isCurrent() const {
    std::lock_guard lock(mutex_);
    const auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(),
                       [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerGroup::run() {
    // Linux limits thread names to 15 characters; keep the tail, which is the distinctive part.
    QByteArray name = label_.toUtf8();
    if (name.size() > 15) name = name.right(15);
    pthread_setname_np(pthread_self(), name.constData());

    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --waiting_;
        if (jobs_.empty()) {
            if (stopping_) return;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("%1: job failed: %2").arg(label_, QString::fromUtf8(e.what())));
        } catch (...) {
            logLine(QStringLiteral("%1: job failed").arg(label_));
        }
        job = nullptr; // its captures go before the group counts it done
        lock.lock();
        --busy_;
        if (jobs_.empty() && busy_ == 0) idle_.notify_all();
    }
}

} // namespace ostrel
