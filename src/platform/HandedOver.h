#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ostrel {

// A job handed to another thread through Qt's event queue (a queued invokeMethod). Qt orders the
// hand-over inside its own library, with its futex-based locks, which the thread sanitizer cannot see
// in a Qt not built with it: it would take every capture the sending thread made for a race with the
// receiving thread's reads. Built with the sanitizer, this wrapper tells it what Qt guarantees: the
// job's making (wherever Qt placed it) happens before its call and its destruction on the receiving
// thread. The job's own address is the token, so nothing of the job is read before the receiver
// acquires it. Without the sanitizer it is the job itself.
template <class Job> class HandedOver {
public:
    explicit HandedOver(Job job) : job_(std::move(job)) { released(); }
    HandedOver(HandedOver&& other) : job_(std::move(other.job_)) { released(); }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { acquired(); }

    void operator()() {
        acquired();
        job_();
    }

private:
    void released() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void acquired() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    Job job_;
};

} // namespace ostrel
