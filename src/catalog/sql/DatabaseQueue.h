#pragma once

#include "catalog/sql/Sqlite.h"

#include <mutex>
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
        Transaction transaction(connection_, kind); // a savepoint when nested
        if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
            body(connection_);
            transaction.commit();
        } else {
            auto result = body(connection_);
            transaction.commit();
            return result;
        }
    }

    std::recursive_mutex mutex_;
    Connection connection_;
};

} // namespace ostrel::sql
