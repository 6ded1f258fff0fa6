/*
 * Measures how long the GUI thread leaves queued calls waiting, using a helper thread that posts
 * timestamped pings and samples memory. Each ping comes back through answered() on the GUI thread,
 * which records the wait and lets the helper post the next. Both threads write to one report under
 * a lock; finish() stops the helper before it copies, prints and hands over the result.
 */
#include "app/EventLoopProbe.h"

#include "platform/Log.h"
#include "ui/ThumbCache.h"

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ostrel {

namespace {

// A steady clock, so setting the system time cannot distort a wait; only differences between two
// readings mean anything.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A line such as "VmRSS:   1234 kB" loses its six-character label and its padding, and the first
// word gives 1234. Returns -1 when the file cannot be opened or has no such line.
long long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

EventLoopProbe::EventLoopProbe(double seconds, std::function<void(const Report&)> done, QObject* parent)
    : QObject(parent), seconds_(seconds), done_(std::move(done)), startNs_(nowNs()) {
    report_.seconds = seconds;
    // Started in the body because stop_, waiting_, lock_ and report_ are declared after helper_
    // and must exist before the thread touches them.
    helper_ = std::thread([this] {
        long long nextSample = 0;
        while (!stop_.load()) {
            const long long now = nowNs();
            // exchange returns the old value, so a ping goes out only when none is pending. A 200
            // ms freeze is thus one long wait, not a hundred queued ones.
            if (!waiting_.exchange(true)) {
                sentNs_ = now;
                QMetaObject::invokeMethod(this, [this, now] { answered(now); }, Qt::QueuedConnection);
            }
            if (now >= nextSample) {
                const long long resident = residentKb();
                const long long thumbnails = ThumbCache::shared().totalCost() / 1024;
                std::lock_guard hold(lock_);
                report_.residentKb = resident;
                report_.maxResidentKb = std::max(report_.maxResidentKb, resident);
                report_.maxResidentLessThumbnailsKb =
                    std::max(report_.maxResidentLessThumbnailsKb, resident - thumbnails);
                nextSample = now + 100'000'000;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QTimer::singleShot(int(seconds * 1000), this, [this] { finish(); });
}

EventLoopProbe::~EventLoopProbe() {
    stop_ = true;
    if (helper_.joinable()) helper_.join();
}

void EventLoopProbe::answered(long long sentNs) {
    const double waitedMs = double(nowNs() - sentNs) / 1e6;
    waiting_ = false;
    {
        std::lock_guard hold(lock_);
        report_.maxBlockMs = std::max(report_.maxBlockMs, waitedMs);
        // Strictly over: a wait of exactly 50 ms is not counted.
        if (waitedMs > 50) ++report_.blocksOver50ms;
    }
    if (waitedMs > 50 && qEnvironmentVariableIntValue("OSTREL_TRACE_STARTUP"))
        logLine(QStringLiteral("launch probe: the window waited %1 ms, ending %2 ms after the probe started")
                    .arg(waitedMs, 0, 'f', 1)
                    .arg(double(nowNs() - startNs_) / 1e6, 0, 'f', 0));
}

void EventLoopProbe::finish() {
    // Once the helper has joined, no new ping can be posted.
    stop_ = true;
    if (helper_.joinable()) helper_.join();
    // A ping still waiting (the end came before its turn, after a long block) counts as answered now.
    if (waiting_.exchange(false)) answered(sentNs_);
    // The queued call of a ping settled above may still run later; it changes report_, not this
    // copy.
    Report report;
    {
        std::lock_guard hold(lock_);
        report = report_;
    }
    std::printf("launch-probe seconds=%.0f max-block-ms=%.1f blocks-over-50ms=%d max-rss-kb=%lld "
                "max-rss-less-thumbnails-kb=%lld rss-kb=%lld\n",
                report.seconds, report.maxBlockMs, report.blocksOver50ms, report.maxResidentKb,
                report.maxResidentLessThumbnailsKb, report.residentKb);
    std::fflush(stdout);
    if (done_) done_(report);
}

} // namespace ostrel
