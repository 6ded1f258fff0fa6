/*
 * Implements the two lifecycle clocks over the system's monotonic counter and Qt's wall-clock
 * time, both in fractional seconds.
 */
#include "session/LifecycleClock.h"

#include <QDateTime>

#include <ctime>

namespace ostrel {

namespace {

class SystemClock final : public LifecycleClock {
public:
    double uptime() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // For example, 12 s and 500000000 ns give 12.5.
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    double now() const override { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }
};

} // namespace

LifecycleClock& LifecycleClock::system() {
    static SystemClock clock;
    return clock;
}

} // namespace ostrel
