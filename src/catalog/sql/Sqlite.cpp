/*
 * Wraps SQLite connections, prepared statements and nested transactions, turning error codes into
 * DatabaseError. A connection shares one transaction state with the statements it prepares:
 * Transaction counts its depth there, and throwError() marks it abandoned when SQLite has ended
 * the transaction by itself. From then on exec, prepare and step refuse to run until the outermost
 * Transaction finishes and clears the mark. Values are bound before stepping, and columns are read
 * after a step that returned true.
 */
#include "catalog/sql/Sqlite.h"

#include "platform/CatalogDate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace ostrel::sql {

namespace {

// Once per process, before the first connection initialises SQLite: its memory statistics, on by
// default, take one process-wide lock on every allocation and free. Connections read side by side (a
// snapshot's readers, one each) queued on it: opening eight at once took 20 ms where one takes 0.3.
// Nothing here reads those statistics. Later calls (SQLite already initialised) change nothing.
void configureSqlite() {
    // The function-local static makes the call happen once, and threads that arrive together wait
    // for it to finish.
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}

QString errorMessage(sqlite3* db, int code) {
    // SQLite keeps only the latest error of a handle, so this has to be read before another call
    // on the same connection. Without a handle only the general text for the code is available.
    if (db) return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(code));
}

QString abandonedText(const QString& message) {
    return QStringLiteral("the transaction was rolled back after an earlier error (%1)").arg(message);
}

// The one place an error met inside a transaction is turned into an exception. SQLite answers some
// errors (I/O errors, a full disk, running out of memory) by rolling back the whole transaction; the
// statements after it would then each commit on their own. Noting that here, before anything else can
// run, lets every later statement of the transaction be refused instead.
[[noreturn]] void throwError(sqlite3* db, detail::TransactionState* state, int code, const QString& message,
                             const QString& sql) {
    // The extended code is the more precise one; the plain code steps in when the handle reports 0
    // or does not exist.
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    const int reported = extended ? extended : code;
    // Autocommit switched back on while a Transaction is still counted means SQLite has rolled
    // back by itself. Only the first such error is recorded, so later refusals keep naming the
    // original cause.
    if (state && state->depth > 0 && !state->abandoned && db && sqlite3_get_autocommit(db)) {
        state->abandoned = true;
        state->abandonedCode = reported;
        state->abandonedMessage = message;
    }
    throw DatabaseError(reported, message, sql, state && state->abandoned);
}

void refuseIfAbandoned(const detail::TransactionState* state, const QString& sql) {
    // Repeats the code of the error that ended the transaction, so a caller that tests the code
    // sees the cause and not a generic refusal.
    if (state && state->abandoned)
        throw DatabaseError(state->abandonedCode, abandonedText(state->abandonedMessage), sql, true);
}

} // namespace

DatabaseError::DatabaseError(int extendedCode, const QString& message, const QString& sql,
                             bool transactionAbandoned)
    : std::runtime_error(QStringLiteral("SQLite error %1: %2").arg(extendedCode).arg(message).toStdString()),
      extendedCode_(extendedCode), message_(message), sql_(sql), transactionAbandoned_(transactionAbandoned) {
}

QString DatabaseError::description() const {
    return QStringLiteral("SQLite error %1: %2").arg(extendedCode_).arg(message_);
}

Value::Value(const QDateTime& v) {
    // Dates are stored as catalog date text, formatted from the instant in milliseconds, so the
    // time zone of the QDateTime is not kept.
    char buffer[24];
    const int n = formatCatalogDate(v.toMSecsSinceEpoch(), buffer);
    v_ = QString::fromLatin1(buffer, n);
}

// ---- Statement

Statement::Statement(sqlite3* db, const QString& sql) : db_(db), sql_(sql) {
    const QByteArray utf8 = sql.toUtf8();
    // Compiles only the first statement of the text, as no tail pointer is passed; scripts of
    // several statements go through Connection::exec().
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(db);
        throw DatabaseError(code ? code : rc, errorMessage(db, rc), sql);
    }
    // Blank or comment-only SQL prepares without an error but yields no statement, which the later
    // calls could not work on.
    if (!stmt_) throw DatabaseError(SQLITE_MISUSE, QStringLiteral("empty statement"), sql);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : state_(std::move(other.state_)), db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_)),
      nameMap_(std::move(other.nameMap_)), indexCache_(std::move(other.indexCache_)),
      recentText_(std::move(other.recentText_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far must be finalized before its handle is overwritten, or it
        // would leak and keep its connection from closing fully.
        if (stmt_) sqlite3_finalize(stmt_);
        state_ = std::move(other.state_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        sql_ = std::move(other.sql_);
        nameMap_ = std::move(other.nameMap_);
        indexCache_ = std::move(other.indexCache_);
        recentText_ = std::move(other.recentText_);
    }
    return *this;
}

// Parameter indexes start at 1, while column indexes start at 0. The type held in the value picks
// the SQLite call; an error such as an index out of range throws.
void Statement::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                rc = sqlite3_bind_null(stmt_, index);
            } else if constexpr (std::is_same_v<T, qint64>) {
                rc = sqlite3_bind_int64(stmt_, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite3_bind_double(stmt_, index, v);
            } else if constexpr (std::is_same_v<T, QString>) {
                const QByteArray utf8 = v.toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the converted
                // buffer is gone when this branch ends, long before the statement is stepped.
                rc = sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                rc = sqlite3_bind_blob64(stmt_, index, v.constData(), static_cast<sqlite3_uint64>(v.size()),
                                         SQLITE_TRANSIENT);
            }
        },
        value.storage());
    if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindAll(std::initializer_list<Value> values) {
    bindAll(std::span<const Value>(values.begin(), values.size()));
}

void Statement::bindAll(std::span<const Value> values) {
    // Binds by position: the first value goes to parameter 1, and parameters beyond the last value
    // keep what they had, NULL on a fresh statement.
    int index = 1;
    for (const Value& v : values) bind(index++, v);
}

bool Statement::step() {
    // A statement prepared before the transaction was lost would otherwise run in autocommit mode
    // and commit by itself. Any result but a row or the end throws, a busy database included.
    if (state_ && state_->abandoned) ostrel::sql::refuseIfAbandoned(state_.get(), sql_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

void Statement::fail(int code) const {
    throwError(db_, state_.get(), code, errorMessage(db_, code), sql_);
}

void Statement::reset() {
    // The result is ignored because it only repeats the error of the last step, which has already
    // been thrown. Clearing the bindings sets the parameters to NULL, so bind them all again
    // before the next step.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

int Statement::columnIndex(std::string_view name) const {
    // The name table is built on first use and sorted for binary search. Names compare exactly,
    // case included, and an unknown name gives -1, which the row readers take as a missing column.
    if (nameMap_.empty()) {
        const int n = columnCount();
        nameMap_.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* colName = sqlite3_column_name(stmt_, i);
            // The first column of a name wins, as in a join that selects "a.*, b.*".
            std::string key = colName ? colName : "";
            if (std::none_of(nameMap_.begin(), nameMap_.end(), [&](const auto& e) { return e.first == key; }))
                nameMap_.emplace_back(std::move(key), i);
        }
        std::sort(nameMap_.begin(), nameMap_.end());
    }
    const auto it = std::lower_bound(nameMap_.begin(), nameMap_.end(), name,
                                     [](const auto& e, std::string_view n) { return e.first < n; });
    return it != nameMap_.end() && it->first == name ? it->second : -1;
}

const std::vector<int>& Statement::columnIndices(std::span<const char* const> names) const {
    // The cache key is the address of the name array, not its contents. Pass an array that stays
    // in place and unchanged for the statement's lifetime, such as a static one; a different list
    // at the same address would get the earlier list's indexes.
    const void* key = names.data();
    for (const auto& [k, indices] : indexCache_)
        if (k == key) return indices;
    std::vector<int> indices;
    indices.reserve(names.size());
    for (const char* name : names) indices.push_back(columnIndex(name));
    indexCache_.emplace_back(key, std::move(indices));
    return indexCache_.back().second;
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int Statement::columnType(int column) const { return sqlite3_column_type(stmt_, column); }
qint64 Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

QString Statement::text(int column) const {
    // The text is fetched before its size: fetching may convert the value to UTF-8, and the byte
    // count has to describe the converted form. A NULL column gives a null string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return data ? QString::fromUtf8(data, n) : QString();
}

std::string_view Statement::textView(int column) const {
    // The view points into SQLite's own buffer, so it ends with the next step, reset or finalize;
    // copy the bytes to keep them longer.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return data ? std::string_view(data, static_cast<size_t>(n)) : std::string_view();
}

QString Statement::sharedText(int column) const { return sharedText(column, textView(column)); }

QString Statement::sharedText(int column, std::string_view bytes) const {
    // Texts too long for a slot are converted afresh each time. Shorter ones are looked up among
    // the column's recent values, so repeated values share one QString instead of allocating
    // again.
    if (bytes.size() > sizeof(RecentText::bytes)) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // Each column owns a run of recentPerColumn slots. With 4 slots per column, for example,
    // column 2 would use slots 8 to 11, and the table grows to 12 when that column is first read.
    const size_t first = size_t(column) * recentPerColumn;
    if (recentText_.size() < first + recentPerColumn) recentText_.resize(first + recentPerColumn);
    RecentText* recent = recentText_.data() + first;
    for (size_t i = 0; i < recentPerColumn; ++i)
        if (recent[i].size == bytes.size() && std::memcmp(recent[i].bytes, bytes.data(), bytes.size()) == 0)
            return recent[i].text;
    // The slot least recently filled gives way: a column alternating among a few values (kinds,
    // formats, models) keeps all of them.
    RecentText& slot = recent[recent[0].next % recentPerColumn];
    // The first slot's counter serves the whole run. It advances only when a slot is filled, so
    // hits do not change which slot is replaced next.
    recent[0].next += 1;
    slot.size = static_cast<unsigned char>(bytes.size());
    std::memcpy(slot.bytes, bytes.data(), bytes.size());
    slot.text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return slot.text;
}

QByteArray Statement::blob(int column) const {
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
    // as an empty array; isNull() tells them apart.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return data ? QByteArray(static_cast<const char*>(data), n) : QByteArray();
}

QString Statement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

// ---- Connection

Connection::Connection(const QString& path, OpenMode mode) { open(path, mode, ConnectionOptions()); }

Connection::Connection(const QString& path, OpenMode mode, const ConnectionOptions& options) {
    open(path, mode, options);
}

void Connection::open(const QString& path, OpenMode mode, const ConnectionOptions& options) {
    configureSqlite();
    path_ = path;
    // NOMUTEX leaves out SQLite's own locking of the connection, so the connection and its
    // statements must be used by one thread at a time.
    const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                                  : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    const QByteArray utf8 = path.toUtf8();
    const int rc = sqlite3_open_v2(utf8.constData(), &db_, flags,
                                   options.vfs.isEmpty() ? nullptr : options.vfs.constData());
    // A failed open usually still leaves a handle, which carries the error. Code and message are
    // read from it first, and then it has to be closed, or it would leak.
    if (rc != SQLITE_OK) {
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        const QString message = errorMessage(db_, rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(code, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    // Opening is lazy: read the schema now so a file that is not a catalog fails here, not later. A
    // constructor that throws runs no destructor, so the handle is closed here.
    try {
        exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (...) {
        close();
        throw;
    }
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), state_(std::move(other.state_)) {
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Closes the current handle first; the source is left without one, so its destructor
        // closes nothing.
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        state_ = std::move(other.state_);
    }
    return *this;
}

void Connection::close() {
    if (db_) {
        // With close_v2 a connection that still has unfinalized statements stays alive inside
        // SQLite until the last of them is finalized, so statements may outlive this object.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Connection::check(int code, const QString& sql) const {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
    fail(code, errorMessage(db_, code), sql);
}

void Connection::fail(int code, const QString& message, const QString& sql) const {
    throwError(db_, state_.get(), code, message, sql);
}

void Connection::throwIfAbandoned(const QString& sql) const {
    ostrel::sql::refuseIfAbandoned(state_.get(), sql);
}

void Connection::exec(const QString& sql) {
    if (!db_) throw DatabaseError(SQLITE_MISUSE, QStringLiteral("the catalog is closed"), sql);
    // Refused here, before SQLite sees the text: after a lost transaction even a harmless-looking
    // write would commit on its own.
    throwIfAbandoned(sql);
    const QByteArray utf8 = sql.toUtf8();
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, utf8.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The message is copied before sqlite3_free() releases it, and the release comes before
        // fail(), which throws. When a script fails midway, its earlier statements have already
        // run.
        const QString message = error ? QString::fromUtf8(error) : errorMessage(db_, rc);
        sqlite3_free(error);
        fail(rc, message, sql);
    }
}

int Connection::execute(const QString& sql, std::initializer_list<Value> args) {
    return execute(sql, std::span<const Value>(args.begin(), args.size()));
}

int Connection::execute(const QString& sql, std::span<const Value> args) {
    Statement statement = prepare(sql);
    statement.bindAll(args);
    // Steps to the end, because a statement that returns rows is complete only after the last one.
    while (statement.step()) {
    }
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE, so after another kind of
    // statement this is still the earlier count.
    return changes();
}

Statement Connection::prepare(const QString& sql) {
    if (!db_) throw DatabaseError(SQLITE_MISUSE, QStringLiteral("the catalog is closed"), sql);
    throwIfAbandoned(sql);
    try {
        Statement statement(db_, sql);
        // Attached only once the statement exists, so an error in its constructor bypasses
        // throwError(); the handler below makes up for that by going through fail() when the
        // transaction has ended.
        statement.state_ = state_;
        return statement;
    } catch (const DatabaseError& error) {
        // Preparing can read the schema, and an I/O error there can end the transaction too.
        if (!error.transactionAbandoned() && state_ && state_->depth > 0 && sqlite3_get_autocommit(db_))
            fail(error.extendedCode(), error.message(), sql);
        throw;
    }
}

std::optional<qint64> Connection::scalarInt(const QString& sql, std::initializer_list<Value> args) {
    Statement statement = prepare(sql);
    statement.bindAll(args);
    // No row and a NULL first column both give nothing, so a caller cannot tell the two apart.
    if (!statement.step() || statement.isNull(0)) return std::nullopt;
    return statement.int64(0);
}

std::optional<QString> Connection::scalarText(const QString& sql, std::initializer_list<Value> args) {
    Statement statement = prepare(sql);
    statement.bindAll(args);
    if (!statement.step() || statement.isNull(0)) return std::nullopt;
    return statement.text(0);
}

int Connection::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

// SQLite turns autocommit off between BEGIN and the end of the transaction, so this also sees
// transactions begun with plain SQL, which the depth counter does not.
bool Connection::inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

bool Connection::isReadOnly() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

bool Connection::tableExists(const QString& name) {
    // The name is compared with its case, although SQLite itself ignores case in table names:
    // looking for "Tag" does not find "tag".
    return scalarInt(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {name})
        .has_value();
}

// ---- Transaction

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
    if (!connection_.isOpen())
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("the catalog is closed"), QStringLiteral("BEGIN"));
    // The state is used only after the check for an open connection, as a moved-from connection
    // has given its state away.
    detail::TransactionState& state = *connection_.state_;
    // A transaction begun with plain SQL counts as enclosing too.
    if (state.depth > 0 || connection_.inTransaction()) {
        // Also refuses to start anything when the enclosing transaction was abandoned.
        savepoint_ = QStringLiteral("ostrel_savepoint_%1").arg(++state.savepointSerial);
        // The serial is not lowered when a savepoint ends, so names stay distinct within the
        // outermost transaction: after savepoints 1 and 2 have been released, the next one is 3.
        // The requested kind has no effect here.
        connection_.exec(QStringLiteral("SAVEPOINT ") + savepoint_);
    } else {
        // IMMEDIATE takes the write lock now, so a conflict with another writer shows up before
        // the body runs; DEFERRED takes no lock until the first statement needs one.
        connection_.exec(kind == Kind::Immediate ? QStringLiteral("BEGIN IMMEDIATE")
                                                 : QStringLiteral("BEGIN DEFERRED"));
    }
    // Raised only after BEGIN or SAVEPOINT has succeeded. If that throws, no destructor runs, and
    // a depth raised earlier would never come down.
    ++state.depth;
}

Transaction::~Transaction() {
    if (open_) {
        // A destructor must not throw, least of all while another exception is unwinding the
        // stack, so an error from the rollback is dropped.
        try {
            rollback();
        } catch (...) {
        }
    }
}

void Transaction::finish() {
    open_ = false;
    detail::TransactionState& state = *connection_.state_;
    // Copied before the shared state is cleared, so this object still knows how its transaction
    // ended. Inner levels leave the mark set; only the outermost one, bringing the depth to 0,
    // lets the connection be used again.
    abandoned_ = state.abandoned;
    if (--state.depth == 0) {
        state.abandoned = false;
        state.abandonedCode = 0;
        state.abandonedMessage.clear();
        state.savepointSerial = 0;
    }
}

void Transaction::commit() {
    if (!open_) return;
    const QString sql = isSavepoint() ? QStringLiteral("RELEASE ") + savepoint_ : QStringLiteral("COMMIT");
    try {
        // If releasing a savepoint fails, the transaction object stays open, and its destructor
        // then undoes the savepoint's part.
        connection_.exec(sql); // refused when the transaction was abandoned
    } catch (const DatabaseError& error) {
        // A COMMIT that SQLite answered by rolling back (I/O error, full disk) ended the transaction;
        // a busy one left it open for rollback() (the destructor) to end.
        if (!isSavepoint() && !connection_.inTransaction()) finish();
        throw;
    }
    finish();
}

void Transaction::rollback() {
    if (!open_) return;
    // Once SQLite abandoned the transaction there is nothing left to undo, at any level; a failed
    // statement may also have ended a plain transaction without an error in scope.
    if (!connection_.transactionAbandoned() && connection_.inTransaction()) {
        try {
            if (isSavepoint()) {
                // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack; the
                // RELEASE after it takes it off.
                connection_.exec(QStringLiteral("ROLLBACK TO ") + savepoint_);
                connection_.exec(QStringLiteral("RELEASE ") + savepoint_);
            } else {
                connection_.exec(QStringLiteral("ROLLBACK"));
            }
        } catch (...) {
            // The depth has to come down even when the rollback fails, or later transactions on
            // this connection would be taken for nested ones.
            finish();
            throw;
        }
    }
    finish();
}

// Builds the list for an IN clause: 3 gives "?,?,?" and 0 gives an empty text, which SQLite
// accepts as an empty list that matches nothing.
QString placeholders(qsizetype count) {
    QString out;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i) out += QLatin1Char(',');
        out += QLatin1Char('?');
    }
    return out;
}

int bindIds(Statement& statement, const QStringList& ids, int first) {
    int index = first;
    for (const QString& id : ids)
        statement.bind(index++, id);
    // Returns the next free parameter index: three ids bound from 1 take 1 to 3 and give 4, where
    // the caller can go on binding.
    return index;
}

Statement prepareIn(Connection& connection, const QString& before, const QStringList& ids,
                    const QString& after) {
    // Only the placeholders come from the ids, whose values are bound. `before` and `after` enter
    // the SQL as they are, and parameters in `after` stay NULL until the caller binds them.
    Statement statement = connection.prepare(before + placeholders(ids.size()) + after);
    bindIds(statement, ids);
    return statement;
}

} // namespace ostrel::sql
