/*
 * Caps the bytes of decoded pictures held at once by blocking callers in reserve until their share
 * fits. The Reservation handed out returns its bytes through give when it is released, overwritten
 * or destroyed, which wakes the waiters. One mutex guards the counters. A Reservation keeps a bare
 * pointer to its budget, so the budget must outlive it.
 */
#include "import/DecodeBudget.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace ostrel {

DecodeBudget::DecodeBudget(qint64 bytes) : limit_(std::max<qint64>(bytes, 1)) {}

DecodeBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

DecodeBudget::Reservation::~Reservation() {
    release();
}

void DecodeBudget::Reservation::release() {
    // Clearing the pointer first makes a second release, or one on a moved-from object, do
    // nothing.
    if (DecodeBudget* budget = std::exchange(budget_, nullptr)) budget->give(std::exchange(bytes_, 0));
}

DecodeBudget::Reservation DecodeBudget::reserve(qint64 bytes) {
    bytes = std::max<qint64>(bytes, 0);
    std::unique_lock lock(mutex_);
    // With a limit of 100 and 60 held, a request for 40 goes ahead and one for 41 waits.
    freed_.wait(lock, [&] { return holders_ == 0 || held_ + bytes <= limit_; });
    held_ += bytes;
    ++holders_;
    peakBytes_ = std::max(peakBytes_, held_);
    peakHolders_ = std::max(peakHolders_, holders_);
    return Reservation(this, bytes);
}

void DecodeBudget::give(qint64 bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        --holders_;
    }
    // Waiters want different sizes, so waking just one could pick a request that still does not
    // fit.
    freed_.notify_all();
}

qint64 DecodeBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

qint64 DecodeBudget::peakBytes() const {
    std::lock_guard lock(mutex_);
    return peakBytes_;
}

int DecodeBudget::peakHolders() const {
    std::lock_guard lock(mutex_);
    return peakHolders_;
}

qint64 DecodeBudget::defaultBytes() {
    constexpr qint64 mib = qint64(1) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 1024 * mib;
    return std::clamp(physical / 8, 128 * mib, 1024 * mib);
}

} // namespace ostrel
