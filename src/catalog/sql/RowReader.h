#pragma once

#include "catalog/sql/Sqlite.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

// Typed reads of one result column for record decoding. `column` is -1 when the statement has no
// column of that name. Every reader throws sql::DecodingError naming the field when the column is
// missing, NULL (for required fields) or of a type the field cannot take.
namespace ostrel::sql::row {

QString requireText(const Statement& row, int column, const char* field);
// The same, as the statement's UTF-8 bytes (valid until the next step).
std::string_view requireTextView(const Statement& row, int column, const char* field);
std::optional<QString> optionalText(const Statement& row, int column);
// The same, as the statement's UTF-8 bytes (valid until the next step).
std::optional<std::string_view> optionalTextView(const Statement& row, int column);
qint64 requireInt(const Statement& row, int column, const char* field);
double requireDouble(const Statement& row, int column, const char* field);
bool requireBool(const Statement& row, int column, const char* field);
// Catalog date text, or a number of seconds since 1970.
QDateTime requireDate(const Statement& row, int column, const char* field);

} // namespace ostrel::sql::row
