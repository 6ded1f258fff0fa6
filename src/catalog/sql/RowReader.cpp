#include "catalog/sql/RowReader.h"

#include "platform/CatalogDate.h"

#include <sqlite3.h>

#include <cmath>

namespace ostrel::sql::row {

namespace {

[[noreturn]] void fail(const Statement& row, int column, const char* field, const char* problem) {
    Q_UNUSED(column);
    throw DecodingError(QStringLiteral("column %1 %2 (%3)")
                            .arg(QString::fromLatin1(field), QString::fromLatin1(problem), row.sql().left(80)));
}

// A column read through its value: one lookup of the column, then plain reads of the value, instead of
// the column check and the statement's error bookkeeping again on every sqlite3_column_* call. A
// library load reads thirty columns of every item row this way. The value is unprotected, which is
// safe here: a connection is opened without SQLite's mutex and used by one thread at a time, so nothing
// else touches the statement while a record is decoded.
struct Cell {
    sqlite3_value* value;
    int type;

    std::string_view text() const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const int n = sqlite3_value_bytes(value);
        return data ? std::string_view(data, static_cast<size_t>(n)) : std::string_view();
    }
};

Cell presentCell(const Statement& row, int column, const char* field) {
    if (column < 0) fail(row, column, field, "is missing");
    sqlite3_value* value = sqlite3_column_value(row.handle(), column);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) fail(row, column, field, "is NULL");
    return {value, type};
}

Cell textCell(const Statement& row, int column, const char* field) {
    const Cell cell = presentCell(row, column, field);
    if (cell.type != SQLITE_TEXT) fail(row, column, field, "is not text");
    return cell;
}

} // namespace

QString requireText(const Statement& row, int column, const char* field) {
    return row.sharedText(column, textCell(row, column, field).text());
}

std::string_view requireTextView(const Statement& row, int column, const char* field) {
    return textCell(row, column, field).text();
}

std::optional<QString> optionalText(const Statement& row, int column) {
    const std::optional<std::string_view> bytes = optionalTextView(row, column);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(bytes->data(), qsizetype(bytes->size()));
}

std::optional<std::string_view> optionalTextView(const Statement& row, int column) {
    if (column < 0) return std::nullopt;
    sqlite3_value* value = sqlite3_column_value(row.handle(), column);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw DecodingError(QStringLiteral("optional text column holds a non-text value"));
    return Cell{value, type}.text();
}

qint64 requireInt(const Statement& row, int column, const char* field) {
    const Cell cell = presentCell(row, column, field);
    if (cell.type == SQLITE_INTEGER) return sqlite3_value_int64(cell.value);
    if (cell.type == SQLITE_FLOAT) {
        const double v = sqlite3_value_double(cell.value);
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.2e18) return static_cast<qint64>(v);
    }
    fail(row, column, field, "is not an integer");
}

double requireDouble(const Statement& row, int column, const char* field) {
    const Cell cell = presentCell(row, column, field);
    if (cell.type == SQLITE_INTEGER || cell.type == SQLITE_FLOAT) return sqlite3_value_double(cell.value);
    fail(row, column, field, "is not a number");
}

bool requireBool(const Statement& row, int column, const char* field) {
    const Cell cell = presentCell(row, column, field);
    if (cell.type == SQLITE_INTEGER) return sqlite3_value_int64(cell.value) != 0;
    if (cell.type == SQLITE_FLOAT) return sqlite3_value_double(cell.value) != 0.0;
    fail(row, column, field, "is not a boolean");
}

QDateTime requireDate(const Statement& row, int column, const char* field) {
    const Cell cell = presentCell(row, column, field);
    if (cell.type == SQLITE_TEXT) {
        if (const auto ms = parseCatalogDateMSecs(cell.text()))
            return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        fail(row, column, field, "is not a date");
    }
    if (cell.type == SQLITE_INTEGER || cell.type == SQLITE_FLOAT)
        return dateFromUnixSeconds(sqlite3_value_double(cell.value));
    fail(row, column, field, "is not a date");
}

} // namespace ostrel::sql::row
