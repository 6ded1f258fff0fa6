#pragma once

namespace ostrel {

// The two clocks the lifecycle's time rules read: the system uptime (seconds, CLOCK_MONOTONIC, which
// stands still while the computer sleeps) and the wall clock (seconds since 1970). Tests put in their
// own to run the 60, 120 and 300 second rules at once. Safe on any thread.
class LifecycleClock {
public:
    virtual ~LifecycleClock() = default;
    virtual double uptime() const = 0;
    virtual double now() const = 0;

    // The real clocks; lives for the whole process.
    static LifecycleClock& system();
};

} // namespace ostrel
