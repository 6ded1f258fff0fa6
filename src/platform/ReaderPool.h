#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

// Threads for the readers of files nobody vouches for (a PDF engine, an image decoder), which may take
// any time or never end. A job whose flag is set is abandoned: it keeps its thread until it ends on its
// own, nobody waits for it (not even the destructor) and it no longer counts against `maxLive`, so a
// fresh thread starts the next job beside it. One stuck reader therefore never holds up the next one,
// and at most `maxLive` jobs that still count run at once. Jobs posted but not started yet are skipped
// once their flag is set. At most `maxAbandoned` abandoned jobs may still be running; beyond that new
// jobs wait for one of them to end, so hostile files cannot pile up threads. Any thread.
class ReaderPool {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    ReaderPool(QString label, int maxLive, int maxAbandoned = 8);
    // stop() with a bound of one second.
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // Runs `job` when a thread is free. Setting `abandoned` later gives up on it (see above); a job that
    // can stop early looks at the flag itself. False, and the job never runs, once the pool was stopped.
    bool post(Flag abandoned, std::function<void()> job);
    // Drops the jobs not started, gives up on every running one (its flag is set: a job that looks at it
    // ends early) and waits at most `bound` for them to end; a job still running then is left behind.
    // Nothing posted afterwards runs.
    void stop(std::chrono::milliseconds bound);
    // Looks again at once at the flags of the running jobs (a thread waiting for a free place otherwise
    // looks every few tens of milliseconds). Call it after setting a flag when the next job is urgent.
    void reconsider();

    // Runs `job` on the pool and waits at most `deadline` for its result. A job that overruns is
    // abandoned (the flag it is given is set) and nothing is returned; its late result is dropped.
    template <class Result>
    std::optional<Result> run(std::function<Result(const std::atomic<bool>& abandoned)> job,
                              std::chrono::milliseconds deadline);

    // Jobs posted or running that still count (not abandoned), and jobs running now (abandoned or not).
    int pending() const;
    int running() const;
    // Abandoned jobs still running.
    int abandonedRunning() const;
    // Waits at most `bound` until no job that still counts is queued or running.
    bool waitIdle(std::chrono::milliseconds bound) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

template <class Result>
std::optional<Result> ReaderPool::run(std::function<Result(const std::atomic<bool>& abandoned)> job,
                                      std::chrono::milliseconds deadline) {
    struct Box {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool finished = false;
    };
    auto box = std::make_shared<Box>();
    Flag flag = std::make_shared<std::atomic<bool>>(false);
    const bool posted = post(flag, [box, flag, job = std::move(job)] {
        std::optional<Result> result;
        try {
            result.emplace(job(*flag));
        } catch (...) {
        }
        std::lock_guard lock(box->mutex);
        box->result = std::move(result);
        box->finished = true;
        box->done.notify_all();
    });
    if (!posted) return std::nullopt; // stopped: nothing to wait for
    std::unique_lock lock(box->mutex);
    if (!box->done.wait_for(lock, deadline, [&] { return box->finished; })) {
        flag->store(true);
        lock.unlock();
        reconsider();
        return std::nullopt;
    }
    return std::move(box->result);
}

} // namespace ostrel
