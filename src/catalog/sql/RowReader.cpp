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

int presentType(const Statement& row, int column, const char* field) {
    if (column < 0) fail(row, column, field, "is missing");
    const int type = row.columnType(column);
    if (type == SQLITE_NULL) fail(row, column, field, "is NULL");
    return type;
}

} // namespace

QString requireText(const Statement& row, int column, const char* field) {
    const int type = presentType(row, column, field);
    if (type != SQLITE_TEXT) fail(row, column, field, "is not text");
    return row.sharedText(column);
}

std::string_view requireTextView(const Statement& row, int column, const char* field) {
    const int type = presentType(row, column, field);
    if (type != SQLITE_TEXT) fail(row, column, field, "is not text");
    return row.textView(column);
}

std::optional<QString> optionalText(const Statement& row, int column) {
    const std::optional<std::string_view> bytes = optionalTextView(row, column);
    if (!bytes) return std::nullopt;
    return row.text(column);
}

std::optional<std::string_view> optionalTextView(const Statement& row, int column) {
    if (column < 0) return std::nullopt;
    const int type = row.columnType(column);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw DecodingError(QStringLiteral("optional text column holds a non-text value"));
    return row.textView(column);
}

qint64 requireInt(const Statement& row, int column, const char* field) {
    const int type = presentType(row, column, field);
    if (type == SQLITE_INTEGER) return row.int64(column);
    if (type == SQLITE_FLOAT) {
        const double v = row.real(column);
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.2e18) return static_cast<qint64>(v);
    }
    fail(row, column, field, "is not an integer");
}

double requireDouble(const Statement& row, int column, const char* field) {
    const int type = presentType(row, column, field);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return row.real(column);
    fail(row, column, field, "is not a number");
}

bool requireBool(const Statement& row, int column, const char* field) {
    const int type = presentType(row, column, field);
    if (type == SQLITE_INTEGER) return row.int64(column) != 0;
    if (type == SQLITE_FLOAT) return row.real(column) != 0.0;
    fail(row, column, field, "is not a boolean");
}

QDateTime requireDate(const Statement& row, int column, const char* field) {
    const int type = presentType(row, column, field);
    if (type == SQLITE_TEXT) {
        if (const auto ms = parseCatalogDateMSecs(row.textView(column)))
            return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        fail(row, column, field, "is not a date");
    }
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return dateFromUnixSeconds(row.real(column));
    fail(row, column, field, "is not a date");
}

} // namespace ostrel::sql::row
