/*
 * Reads optional typed values from a JSON object by handing each key to an ObjectReader and
 * turning its failure mark into an exception. The public functions differ only in the reader
 * method they pass to the shared template.
 */
#include "catalog/sql/JsonValues.h"

#include "catalog/LibraryJson.h"

namespace ostrel::json {

namespace {

// The throwing form of ObjectReader's optional reads: one reader, one set of type rules for every JSON
// the library reads.
template <class Read>
auto readOrThrow(const QJsonObject& o, const char* key, Read read) {
    // A fresh reader for each call, so a failure on one key cannot carry over to the next read.
    ObjectReader reader(o);
    auto value = read(reader, QLatin1String(key));
    // Must follow the read, which is what sets the mark. Without this check a value of the wrong
    // type would be returned to the caller as if it had been read properly.
    if (!reader.ok())
        throw sql::DecodingError(
            QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(reader.wanted())));
    return value;
}

} // namespace

std::optional<QString> string(const QJsonObject& o, const char* key) {
    return readOrThrow(o, key, [](ObjectReader& r, const QString& k) { return r.optionalString(k); });
}

std::optional<bool> boolean(const QJsonObject& o, const char* key) {
    return readOrThrow(o, key, [](ObjectReader& r, const QString& k) { return r.optionalBoolean(k); });
}

std::optional<qint64> integer(const QJsonObject& o, const char* key) {
    return readOrThrow(o, key, [](ObjectReader& r, const QString& k) { return r.optionalInteger(k); });
}

std::optional<double> number(const QJsonObject& o, const char* key) {
    return readOrThrow(o, key, [](ObjectReader& r, const QString& k) { return r.optionalNumber(k); });
}

std::optional<QStringList> stringArray(const QJsonObject& o, const char* key) {
    return readOrThrow(o, key, [](ObjectReader& r, const QString& k) { return r.optionalStringArray(k); });
}

std::optional<QMap<QString, QString>> stringMap(const QJsonObject& o, const char* key) {
    return readOrThrow(o, key, [](ObjectReader& r, const QString& k) { return r.optionalStringMap(k); });
}

} // namespace ostrel::json
