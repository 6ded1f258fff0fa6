#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::sql {

// Every failure of the catalog layer. `extendedCode` is SQLite's extended result code (its low eight
// bits are the primary code), so callers can tell a read-only or moved catalog from other errors.
// `transactionAbandoned` says SQLite rolled back the whole enclosing transaction (an I/O error or a
// full disk does that): nothing written in it since BEGIN is kept, and the code is the original
// failure's, also on the errors of statements refused afterwards.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int extendedCode, const QString& message, const QString& sql = {},
                  bool transactionAbandoned = false);
    int extendedCode() const { return extendedCode_; }
    int primaryCode() const { return extendedCode_ & 0xFF; }
    const QString& message() const { return message_; }
    const QString& sql() const { return sql_; }
    bool transactionAbandoned() const { return transactionAbandoned_; }
    // "SQLite error 8: attempt to write a readonly database" (the form logged and shown in details).
    QString description() const;

private:
    int extendedCode_;
    QString message_;
    QString sql_;
    bool transactionAbandoned_ = false;
};

namespace detail {
// What a connection knows about the transactions open on it; shared with its statements so a statement
// refuses to run in a transaction SQLite has already rolled back.
struct TransactionState {
    int depth = 0;           // Transaction objects open on the connection (outermost and savepoints)
    int savepointSerial = 0; // names each savepoint uniquely
    bool abandoned = false;  // SQLite rolled the outermost transaction back after an error
    int abandonedCode = 0;   // the extended code of that error
    QString abandonedMessage;
};
} // namespace detail

// A row that cannot be read as the record asked for (missing column, NULL or wrong type in a required
// one) or JSON that cannot be decoded as the value asked for.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

// One positional argument of a statement. Booleans bind as 0/1, dates as the catalog's UTC text.
class Value {
public:
    Value(std::nullptr_t = nullptr) {}
    Value(bool v) : v_(qint64(v ? 1 : 0)) {}
    Value(int v) : v_(qint64(v)) {}
    Value(qint64 v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(const QString& v) : v_(v) {}
    Value(const char* v) : v_(QString::fromUtf8(v)) {}
    Value(const QByteArray& v) : v_(v) {}
    Value(const QDateTime& v);
    Value(const std::optional<QString>& v) {
        if (v) v_ = *v;
    }
    using Storage = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;
    const Storage& storage() const { return v_; }

private:
    Storage v_;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const Value& value); // 1-based, as SQLite counts
    void bindAll(std::initializer_list<Value> values);
    void bindAll(std::span<const Value> values);
    // Steps once; true while a row is ready, false when done. Throws DatabaseError.
    bool step();
    void reset();

    int columnCount() const;
    // Index of the result column with that name, -1 when the statement has none. Built once per statement.
    int columnIndex(std::string_view name) const;
    // Indices of `names` in this statement's result, -1 where missing; resolved once per name table
    // (keyed by the table's address), so record readers pay the lookup once per statement, not per row.
    const std::vector<int>& columnIndices(std::span<const char* const> names) const;

    bool isNull(int column) const;
    int columnType(int column) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::string_view textView(int column) const;
    // Like text(), but a short value equal to one of this column's last few values shares that
    // QString instead of allocating: kinds, formats and extensions repeat down a whole table.
    QString sharedText(int column) const;
    // The same for `bytes` the caller already read from this column of the current row.
    QString sharedText(int column, std::string_view bytes) const;
    QByteArray blob(int column) const;
    QString columnName(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }
    const QString& sql() const { return sql_; }

private:
    friend class Connection;
    [[noreturn]] void fail(int code) const;

    std::shared_ptr<detail::TransactionState> state_; // null for statements made without a Connection
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    QString sql_;
    mutable std::vector<std::pair<std::string, int>> nameMap_;
    mutable std::vector<std::pair<const void*, std::vector<int>>> indexCache_;
    struct RecentText {
        unsigned char size = 0xFF; // 0xFF: nothing cached
        unsigned char next = 0;    // in a column's first slot: the slot to fill next
        char bytes[22];
        QString text;
    };
    static constexpr size_t recentPerColumn = 8;
    mutable std::vector<RecentText> recentText_;
};

enum class OpenMode { ReadOnly, ReadWriteCreate };

// How a connection is opened beyond its mode. `vfs` names a registered SQLite VFS (empty: the default
// one); tests use it to open a catalog through a fault-injecting VFS.
struct ConnectionOptions {
    QByteArray vfs;
    int busyTimeoutMs = 5000;
};

// One SQLite connection: busy timeout 5 s, extended result codes on, default rollback journal (no WAL:
// libraries live on network and cloud folders where WAL's shared memory is unsafe). Not thread-safe by
// itself; DatabaseQueue serialises access.
class Connection {
public:
    Connection() = default;
    Connection(const QString& path, OpenMode mode);
    Connection(const QString& path, OpenMode mode, const ConnectionOptions& options);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // Runs one or more statements without arguments.
    void exec(const QString& sql);
    // Runs one statement with positional arguments; returns the number of rows changed.
    int execute(const QString& sql, std::initializer_list<Value> args = {});
    int execute(const QString& sql, std::span<const Value> args);
    Statement prepare(const QString& sql);
    // The first column of the first row, or nothing when there is no row or it is NULL.
    std::optional<qint64> scalarInt(const QString& sql, std::initializer_list<Value> args = {});
    std::optional<QString> scalarText(const QString& sql, std::initializer_list<Value> args = {});
    int changes() const;
    // True while SQLite holds a transaction open on this connection (false once it rolled one back).
    bool inTransaction() const;
    // True while a Transaction object is open on this connection, also after SQLite abandoned it.
    bool inTransactionScope() const { return state_ && state_->depth > 0; }
    // SQLite rolled back the whole transaction still open in scope after an error: every statement run
    // before the outermost Transaction ends fails with a DatabaseError whose transactionAbandoned() is
    // true, and nothing written since its BEGIN is in the catalog. Cleared when that Transaction ends.
    bool transactionAbandoned() const { return state_ && state_->abandoned; }
    // The extended code of the error that made SQLite abandon the transaction (0 when none did).
    int abandonedCode() const { return transactionAbandoned() ? state_->abandonedCode : 0; }
    // Throws that DatabaseError when SQLite abandoned the transaction in scope; does nothing otherwise.
    void throwIfAbandoned(const QString& sql = {}) const;
    // SQLite's own judgement of whether the main database can be written through this connection.
    bool isReadOnly() const;
    bool tableExists(const QString& name);
    QString path() const { return path_; }
    sqlite3* handle() const { return db_; }
    void close();

    // Throws DatabaseError for `code` when it is not SQLITE_OK/ROW/DONE.
    void check(int code, const QString& sql = {}) const;

private:
    friend class Transaction;
    // Throws the error for `code`, first noting whether it made SQLite abandon the open transaction.
    [[noreturn]] void fail(int code, const QString& message, const QString& sql) const;
    void open(const QString& path, OpenMode mode, const ConnectionOptions& options);

    sqlite3* db_ = nullptr;
    QString path_;
    std::shared_ptr<detail::TransactionState> state_ = std::make_shared<detail::TransactionState>();
};

// RAII transaction: BEGIN IMMEDIATE for writes (so a busy catalog fails at the start, not mid-way),
// BEGIN DEFERRED for reads. Rolls back unless committed.
//
// Inside another transaction on the same connection it is a SAVEPOINT instead: commit() releases it into
// the enclosing transaction and rollback (or destruction) undoes only what ran since it began. When SQLite
// abandoned the enclosing transaction (see Connection::transactionAbandoned), opening or committing any
// level throws a DatabaseError with transactionAbandoned() set; rolling back is then a no-op.
class Transaction {
public:
    enum class Kind { Deferred, Immediate };
    Transaction(Connection& connection, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();
    bool isSavepoint() const { return !savepoint_.isEmpty(); }
    // SQLite rolled back the whole transaction this one belongs to.
    // SQLite rolled back the whole transaction this one belongs to (also known after it ended).
    bool abandoned() const { return abandoned_ || connection_.transactionAbandoned(); }

private:
    void finish();

    Connection& connection_;
    QString savepoint_; // empty for the outermost transaction
    bool open_ = true;
    bool abandoned_ = false;
};

// Joins `count` question marks with ",", for "IN (?,?,…)" lists.
QString placeholders(qsizetype count);

// Ids bound into one "IN (?,?,…)" list: chunks of this many keep a statement under the limit on bound
// variables of any SQLite build (999 before 3.32).
inline constexpr qsizetype inListChunk = 900;

// Calls `fn(chunk)` with each run of at most `size` consecutive ids, in order (not at all when empty).
template <class Fn> void forEachChunk(const QStringList& ids, qsizetype size, Fn&& fn) {
    for (qsizetype start = 0; start < ids.size(); start += size)
        fn(ids.mid(start, size));
}

// Binds `ids` to consecutive parameters from `first` (1-based); answers the index after the last.
int bindIds(Statement& statement, const QStringList& ids, int first = 1);

// Prepares `before` + one "?" per id + `after` with the ids bound from parameter 1,
// e.g. prepareIn(c, "SELECT id FROM asset WHERE id IN (", chunk).
Statement prepareIn(Connection& connection, const QString& before, const QStringList& ids,
                    const QString& after = QStringLiteral(")"));

} // namespace ostrel::sql
