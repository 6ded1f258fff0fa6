#include "platform/ReaderPool.h"

#include "platform/Log.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel {

namespace {

// How often a thread waiting for a free place looks again whether a running job was abandoned, and how
// long an idle thread stays for more work.
constexpr std::chrono::milliseconds recheckEvery{40};
constexpr std::chrono::seconds idleLinger{10};

bool isAbandoned(const ReaderPool::Flag& flag) {
    return flag && flag->load();
}

} // namespace

struct ReaderPool::State {
    struct Job {
        Flag flag;
        std::function<void()> run;
    };

    QString label;
    int maxLive;
    int maxAbandoned;
    mutable std::mutex mutex;
    std::condition_variable wake;            // work to look at
    mutable std::condition_variable changed; // a job started or ended, a thread left
    std::deque<Job> queue;
    std::vector<Flag> running; // one entry per running job
    int threads = 0;
    int idle = 0;
    bool stopping = false;

    int abandonedRunning() const { return int(std::count_if(running.begin(), running.end(), isAbandoned)); }
    int liveRunning() const { return int(running.size()) - abandonedRunning(); }
    int pending() const {
        return liveRunning() + int(std::count_if(queue.begin(), queue.end(),
                                                 [](const Job& job) { return !isAbandoned(job.flag); }));
    }
    bool canStart() const {
        return !queue.empty() && liveRunning() < maxLive && abandonedRunning() < maxAbandoned;
    }
    // Jobs given up before they started are never run; they are handed back to be destroyed unlocked.
    std::vector<Job> takeAbandonedQueued() {
        std::vector<Job> dropped;
        for (auto it = queue.begin(); it != queue.end();) {
            if (isAbandoned(it->flag)) {
                dropped.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        return dropped;
    }
    // One thread stands by while jobs wait, so an abandoned job is replaced without delay.
    void ensureStandby(const std::shared_ptr<State>& self) {
        if (queue.empty() || idle > 0 || threads >= maxLive + maxAbandoned + 1) return;
        try {
            std::thread([self] { work(self); }).detach();
            ++threads;
        } catch (const std::system_error&) {
            // No new thread now: the job waits for a started one.
        }
    }

    static void work(const std::shared_ptr<State>& self);
};

void ReaderPool::State::work(const std::shared_ptr<State>& self) {
    State& s = *self;
    // Linux limits thread names to 15 characters; keep the tail, which is the distinctive part.
    QByteArray name = s.label.toUtf8();
    if (name.size() > 15) name = name.right(15);
    pthread_setname_np(pthread_self(), name.constData());

    std::unique_lock lock(s.mutex);
    for (;;) {
        if (std::vector<Job> dropped = s.takeAbandonedQueued(); !dropped.empty()) {
            lock.unlock();
            dropped.clear();
            lock.lock();
            s.changed.notify_all();
        }
        if (s.stopping) break;
        if (s.canStart()) {
            Job job = std::move(s.queue.front());
            s.queue.pop_front();
            s.running.push_back(job.flag);
            s.ensureStandby(self);
            s.changed.notify_all();
            lock.unlock();
            try {
                if (job.run) job.run();
            } catch (const std::exception& e) {
                logLine(s.label + QStringLiteral(": a job failed: ") + QString::fromUtf8(e.what()));
            } catch (...) {
                logLine(s.label + QStringLiteral(": a job failed"));
            }
            job.run = nullptr; // what it captured goes before the lock is taken again
            lock.lock();
            s.running.erase(std::find(s.running.begin(), s.running.end(), job.flag));
            s.changed.notify_all();
            s.wake.notify_all(); // a place came free
            continue;
        }
        ++s.idle;
        if (s.queue.empty()) {
            const bool woken =
                s.wake.wait_for(lock, idleLinger, [&] { return s.stopping || !s.queue.empty(); });
            --s.idle;
            if (!woken) break; // nothing to do for a while: the thread goes
        } else {
            // Jobs wait for a place: look again soon, a running one may have been abandoned meanwhile.
            s.wake.wait_for(lock, recheckEvery);
            --s.idle;
        }
    }
    --s.threads;
    s.changed.notify_all();
}

ReaderPool::ReaderPool(QString label, int maxLive, int maxAbandoned) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->maxLive = std::max(1, maxLive);
    state_->maxAbandoned = std::max(0, maxAbandoned);
}

ReaderPool::~ReaderPool() {
    stop(std::chrono::seconds(1));
}

void ReaderPool::stop(std::chrono::milliseconds bound) {
    std::deque<State::Job> dropped;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    for (const Flag& flag : state_->running)
        if (flag) flag->store(true);
    state_->wake.notify_all();
    // Idle threads leave at once, threads inside a job when it ends; one that is still inside after the
    // bound is left to end on its own.
    state_->changed.wait_for(lock, bound, [this] { return state_->threads == 0; });
    lock.unlock();
}

bool ReaderPool::post(Flag abandoned, std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->queue.push_back({std::move(abandoned), std::move(job)});
    state_->ensureStandby(state_);
    state_->wake.notify_one();
    state_->changed.notify_all();
    return true;
}

void ReaderPool::reconsider() {
    std::lock_guard lock(state_->mutex);
    state_->wake.notify_all();
    state_->changed.notify_all();
}

int ReaderPool::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending();
}

int ReaderPool::running() const {
    std::lock_guard lock(state_->mutex);
    return int(state_->running.size());
}

int ReaderPool::abandonedRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->abandonedRunning();
}

bool ReaderPool::waitIdle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [this] { return state_->pending() == 0; });
}

} // namespace ostrel
