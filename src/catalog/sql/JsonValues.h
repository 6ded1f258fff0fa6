#pragma once

#include "catalog/sql/Sqlite.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <optional>

// Strict typed reads of optional JSON keys for the small JSON values kept in catalog columns. A key that
// is missing or null gives nothing; a present key of another type throws sql::DecodingError. These are
// json::ObjectReader's reads (LibraryJson.h), throwing instead of marking the read failed, so the
// catalog's columns, the sidecars and the lock file share one set of type rules.
namespace ostrel::json {

std::optional<QString> string(const QJsonObject& o, const char* key);
std::optional<bool> boolean(const QJsonObject& o, const char* key);
// A whole number within 64 bits (ObjectReader::asInteger): 5 and 5.0 yes, 5.5 no.
std::optional<qint64> integer(const QJsonObject& o, const char* key);
std::optional<double> number(const QJsonObject& o, const char* key);
std::optional<QStringList> stringArray(const QJsonObject& o, const char* key);
std::optional<QMap<QString, QString>> stringMap(const QJsonObject& o, const char* key);

} // namespace ostrel::json
