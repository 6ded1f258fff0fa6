#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel {

// Watches the GUI thread for a while after the window shows: a helper thread posts a ping to it every
// two milliseconds (one at a time) and notes how long each waited to be handled, which is how long the
// window could not answer; beside it, every tenth of a second, the resident memory, and that memory
// less the pixels the thumbnail cache holds. At the end it prints one line, "launch-probe seconds=…
// max-block-ms=… blocks-over-50ms=… max-rss-kb=… max-rss-less-thumbnails-kb=… rss-kb=…", and calls
// `done`. With OSTREL_TRACE_STARTUP=1 each block over 50 ms is logged as it ends, with its time since
// the start. For the start-up benchmark and for measuring the program by hand; main thread.
class EventLoopProbe : public QObject {
public:
    struct Report {
        double seconds = 0;
        double maxBlockMs = 0;
        int blocksOver50ms = 0;
        long long maxResidentKb = 0;
        long long maxResidentLessThumbnailsKb = 0;
        long long residentKb = 0;
    };

    EventLoopProbe(double seconds, std::function<void(const Report&)> done, QObject* parent = nullptr);
    ~EventLoopProbe() override;

private:
    void answered(long long sentNs);
    void finish();

    double seconds_;
    std::function<void(const Report&)> done_;
    long long startNs_ = 0;
    std::thread helper_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<long long> sentNs_{0}; // when the ping waiting now was posted
    std::mutex lock_; // guards report_ between the helper's samples and the main thread
    Report report_;
};

} // namespace ostrel
