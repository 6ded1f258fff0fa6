#include "catalog/sql/JsonValues.h"

#include <QJsonArray>

#include <cmath>

namespace ostrel::json {

namespace {

std::optional<QJsonValue> present(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return v;
}

[[noreturn]] void wrongType(const char* key, const char* wanted) {
    throw sql::DecodingError(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(wanted)));
}

} // namespace

std::optional<QString> string(const QJsonObject& o, const char* key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isString()) wrongType(key, "a string");
    return v->toString();
}

std::optional<bool> boolean(const QJsonObject& o, const char* key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isBool()) wrongType(key, "a boolean");
    return v->toBool();
}

std::optional<qint64> integer(const QJsonObject& o, const char* key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isDouble()) wrongType(key, "an integer");
    const double d = v->toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) wrongType(key, "an integer");
    // Large integers lose precision through double; take Qt's own integer when it kept one.
    return v->toInteger(static_cast<qint64>(d));
}

std::optional<double> number(const QJsonObject& o, const char* key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isDouble()) wrongType(key, "a number");
    return v->toDouble();
}

std::optional<QStringList> stringArray(const QJsonObject& o, const char* key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isArray()) wrongType(key, "an array of strings");
    QStringList out;
    for (const QJsonValue& item : v->toArray()) {
        if (!item.isString()) wrongType(key, "an array of strings");
        out << item.toString();
    }
    return out;
}

std::optional<QMap<QString, QString>> stringMap(const QJsonObject& o, const char* key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isObject()) wrongType(key, "an object of strings");
    QMap<QString, QString> out;
    const QJsonObject object = v->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) wrongType(key, "an object of strings");
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

} // namespace ostrel::json
