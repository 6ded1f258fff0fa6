#pragma once

#include "catalog/sql/Sqlite.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>

namespace ostrel::sql {

// The catalog's one serialized connection, usable from any thread. `read` and `write` hold one mutex for
// the whole transaction and block the caller until the closure is done, returning its result or
// rethrowing its error; a failed write is rolled back, so it changes nothing. A closure that calls back
// into the queue on the same thread runs inside the transaction already open: a nested write runs in a
// savepoint of it, so when the nested closure throws only its own part is undone (the outer closure may
// catch and go on), and a nested read simply joins. Once SQLite has abandoned the outer transaction (I/O
// error, full disk) nested calls and every statement fail with DatabaseError::transactionAbandoned().
class DatabaseQueue {
public:
    explicit DatabaseQueue(Connection connection) : connection_(std::move(connection)) {}

    template <class F>
    auto read(F&& body) -> std::invoke_result_t<F, Connection&> {
        return run(std::forward<F>(body), Transaction::Kind::Deferred);
    }

    template <class F>
    auto write(F&& body) -> std::invoke_result_t<F, Connection&> {
        return run(std::forward<F>(body), Transaction::Kind::Immediate);
    }

    // Runs without a transaction (pragmas, VACUUM, statements that manage their own transactions).
    template <class F>
    auto withConnection(F&& body) -> std::invoke_result_t<F, Connection&> {
        std::lock_guard lock(mutex_);
        return body(connection_);
    }

    // Closes the queue to writes for good: a write that starts later throws at once, one still running
    // is rolled back instead of committed. Waits at most `bound` for a transaction still running to end;
    // true when none was running by then. Must not be called inside a transaction of this queue.
    bool closeWrites(std::chrono::milliseconds bound) {
        writesClosed_ = true;
        // Polled with try_lock: a timed lock of the standard library is invisible to ThreadSanitizer.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (mutex_.try_lock()) {
                mutex_.unlock();
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool writesClosed() const { return writesClosed_.load(); }

    bool isReadOnly() {
        std::lock_guard lock(mutex_);
        return connection_.isReadOnly();
    }
    QString path() const { return connection_.path(); }

private:
    template <class F>
    auto run(F&& body, Transaction::Kind kind) -> std::invoke_result_t<F, Connection&> {
        std::lock_guard lock(mutex_);
        const bool nested = connection_.inTransactionScope() || connection_.inTransaction();
        if (nested && kind == Transaction::Kind::Deferred) {
            connection_.throwIfAbandoned();
            return body(connection_);
        }
        if (kind == Transaction::Kind::Immediate && !nested) refuseClosed();
        Transaction transaction(connection_, kind); // a savepoint when nested
        if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
            body(connection_);
            if (kind == Transaction::Kind::Immediate && !nested) refuseClosed();
            transaction.commit();
        } else {
            auto result = body(connection_);
            if (kind == Transaction::Kind::Immediate && !nested) refuseClosed();
            transaction.commit();
            return result;
        }
    }

    // The library was closed (its lock released or about to be): nothing more may reach the catalog.
    void refuseClosed() const {
        if (writesClosed_)
            throw DatabaseError(4 /* SQLITE_ABORT */,
                                QStringLiteral("the library was closed before this change was saved"));
    }

    std::recursive_mutex mutex_;
    std::atomic<bool> writesClosed_{false};
    Connection connection_;
};

} // namespace ostrel::sql
