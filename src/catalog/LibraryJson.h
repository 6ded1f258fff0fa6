#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace ostrel::json {

// Orders object keys by Unicode code point (the order of their UTF-8 bytes), the same at every level.
struct CodePointLess {
    bool operator()(const QString& a, const QString& b) const;
};

struct Value;
using Array = std::vector<Value>;
using Object = std::map<QString, Value, CodePointLess>;

// A JSON value as the library's files write it: integers and doubles are kept apart so an integer
// never comes out as "5.0" and a double keeps its shortest round-trip form.
struct Value {
    std::variant<std::nullptr_t, bool, qint64, double, QString, Array, Object> data;

    Value() : data(nullptr) {}
    Value(std::nullptr_t) : data(nullptr) {}
    Value(bool v) : data(v) {}
    Value(int v) : data(qint64(v)) {}
    Value(qint64 v) : data(v) {}
    Value(double v) : data(v) {}
    Value(const QString& v) : data(v) {}
    Value(const char* v) : data(QString::fromUtf8(v)) {}
    Value(Array v) : data(std::move(v)) {}
    Value(Object v) : data(std::move(v)) {}
};

enum class Style { compact, pretty };

// UTF-8 JSON with keys sorted at every level, "/" written as "\/", doubles in their shortest form that
// reads back as the same value. Pretty output indents by two spaces and writes `"key" : value`.
// Nothing when a double is not finite (JSON has no form for it).
std::optional<QByteArray> serialize(const Value& value, Style style);

// "yyyy-MM-ddTHH:mm:ssZ" in UTC; the fraction of a second is dropped.
QString formatIsoDate(const QDateTime& date);
// Strict ISO 8601 internet date-time with whole seconds: "yyyy-MM-ddTHH:mm:ss" then "Z" or an offset
// "+HH:MM"/"-HH:MM". A fraction of a second, a missing zone or any other form gives nothing.
std::optional<QDateTime> parseIsoDate(const QString& text);

// Typed access to a decoded JSON object for readers that require keys: a missing required key or a
// value of the wrong type marks the read as failed (`ok()` false) and yields a default. Optional keys
// may be absent or null; present with the wrong type they fail the read too.
class ObjectReader {
public:
    explicit ObjectReader(const QJsonObject& object) : object_(object) {}
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    QString string(const QString& key);
    qint64 integer(const QString& key);
    double number(const QString& key);
    bool boolean(const QString& key);
    QDateTime date(const QString& key);
    QJsonArray array(const QString& key);
    QJsonObject object(const QString& key);
    std::vector<QString> stringArray(const QString& key);

    std::optional<QString> optionalString(const QString& key);
    std::optional<qint64> optionalInteger(const QString& key);
    std::optional<double> optionalNumber(const QString& key);
    std::optional<bool> optionalBoolean(const QString& key);
    std::optional<QStringList> optionalStringArray(const QString& key);
    std::optional<QMap<QString, QString>> optionalStringMap(const QString& key);

    // The first key that failed the read, and what it should have held ("an integer"); empty while ok().
    const QString& failedKey() const { return failedKey_; }
    const char* wanted() const { return wanted_; }

    // The one integer rule of every JSON the library reads: a JSON number that is a whole number within
    // the 64-bit range (5 and 5.0 yes, 5.5 and 1e19 no).
    static std::optional<qint64> asInteger(const QJsonValue& value);

private:
    void fail(const QString& key, const char* wanted);

    const QJsonObject& object_;
    bool ok_ = true;
    QString failedKey_;
    const char* wanted_ = "";
};

} // namespace ostrel::json
