#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace ostrel {

// The bytes of decoded pictures that files being imported side by side may hold at once. A file asks
// for its decode's size before it decodes and waits while the others hold too much; a file larger than
// the whole budget still runs, alone, so nothing waits for good. Any thread.
class DecodeBudget {
public:
    explicit DecodeBudget(qint64 bytes);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Holds `bytes` of the budget until it goes out of scope (or is released).
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        void release();
        qint64 bytes() const { return bytes_; }

    private:
        friend class DecodeBudget;
        Reservation(DecodeBudget* budget, qint64 bytes) : budget_(budget), bytes_(bytes) {}
        DecodeBudget* budget_ = nullptr;
        qint64 bytes_ = 0;
    };

    // Waits until `bytes` fit beside what is held (or nothing is held) and takes them.
    Reservation reserve(qint64 bytes);

    qint64 limit() const { return limit_; }
    qint64 held() const;
    // The most bytes held at once, and the most reservations held at once, since construction.
    qint64 peakBytes() const;
    int peakHolders() const;

    // A budget for one import: an eighth of the memory of the computer, between 128 MiB and 1 GiB.
    static qint64 defaultBytes();

private:
    void give(qint64 bytes);

    const qint64 limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    qint64 held_ = 0;
    int holders_ = 0;
    qint64 peakBytes_ = 0;
    int peakHolders_ = 0;
};

} // namespace ostrel
