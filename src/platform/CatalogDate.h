#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

namespace ostrel {

// The catalog's date text: UTC "yyyy-MM-dd HH:mm:ss.SSS" (Gregorian, 24-hour, milliseconds).
// Hand-written because a library load parses two dates per item row.
QString formatCatalogDate(const QDateTime& date);
// Writes the 23 characters into `out` and returns the count written.
int formatCatalogDate(qint64 msecsSinceEpoch, char out[24]);

// Reads the catalog text (also "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "…:ss", any number of fraction digits,
// "T" for the space, a trailing "Z"); nothing when the text is not such a date.
std::optional<QDateTime> parseCatalogDate(std::string_view text);
std::optional<QDateTime> parseCatalogDate(const QString& text);
std::optional<qint64> parseCatalogDateMSecs(std::string_view text);

// A number of seconds since 1970-01-01 00:00:00 UTC, kept to the millisecond.
QDateTime dateFromUnixSeconds(double seconds);

} // namespace ostrel
