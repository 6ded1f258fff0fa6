/*
 * Turns a Value tree into UTF-8 JSON text, and reads dates and typed fields back out of decoded
 * JSON. Writing runs from serialize through a recursive visitor that appends to one shared buffer
 * and passes a failure up as false, after which the partial text is dropped. Reading goes through
 * ObjectReader, which does not stop at a bad field: it returns a default or nothing, and the
 * caller can check ok() once after the last field. The reader holds a reference to its object, so
 * that object has to outlive it.
 */
#include "catalog/LibraryJson.h"

#include <QJsonArray>

#include <charconv>
#include <cmath>

namespace ostrel::json {

// Finds the first differing UTF-16 unit and ranks surrogates above the other units. U+1F600 starts
// with unit 0xD83D, which as a plain number is below U+FF01; adding 0x10000 makes it 0x1D83D and
// puts it after, as code-point order asks. Two surrogates are shifted alike, so their own order
// holds.
bool CodePointLess::operator()(const QString& a, const QString& b) const {
    // UTF-16 order differs from code-point order only where surrogates meet U+E000..U+FFFF.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char32_t ca = a[i].unicode();
        char32_t cb = b[i].unicode();
        if (ca == cb) continue;
        auto rank = [](char32_t c) -> char32_t { return (c >= 0xD800 && c <= 0xDFFF) ? c + 0x10000 : c; };
        return rank(ca) < rank(cb);
    }
    // One string is a prefix of the other here, so the shorter sorts first; equal strings answer
    // false, which std::map needs to see them as the same key.
    return a.size() < b.size();
}

namespace {

void writeString(QByteArray& out, const QString& text) {
    out.append('"');
    // Walking bytes instead of characters is enough: every byte of a multi-byte UTF-8 sequence is
    // 0x80 or above, so none matches a case below and they are copied through unchanged.
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        // Unsigned matters where char is signed: a byte such as 0xC3 would be negative, fall under
        // 0x20 and be escaped as a control character.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out.append(buffer);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

bool writeDouble(QByteArray& out, double v) {
    if (!std::isfinite(v)) return false;
    if (v == 0) v = 0; // "-0" reads back as 0 anyway; keep the text plain
    char buffer[32];
    // Without a precision argument to_chars gives the shortest round-trip text and ignores the
    // locale, so the decimal sign stays a point. That text has at most 24 characters, so the
    // buffer cannot run out. A whole double loses its fraction: 5.0 becomes 5.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr - buffer);
    return true;
}

void newline(QByteArray& out, Style style, int depth) {
    if (style != Style::pretty) return;
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

// `depth` is the nesting level of the value itself; children are written at depth + 1. False means
// a double somewhere inside was not finite, and `out` then holds half a document to be thrown
// away.
bool write(QByteArray& out, const Value& value, Style style, int depth) {
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out.append("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, qint64>) {
                out.append(QByteArray::number(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return writeDouble(out, v);
            } else if constexpr (std::is_same_v<T, QString>) {
                writeString(out, v);
            } else if constexpr (std::is_same_v<T, Array>) {
                out.append('[');
                // An empty array returns before any line break, so pretty output keeps [] on one
                // line; the empty object below does the same.
                if (v.empty()) {
                    out.append(']');
                    return true;
                }
                bool first = true;
                for (const Value& element : v) {
                    if (!first) out.append(',');
                    first = false;
                    newline(out, style, depth + 1);
                    if (!write(out, element, style, depth + 1)) return false;
                }
                newline(out, style, depth);
                out.append(']');
            } else {
                out.append('{');
                if (v.empty()) {
                    out.append('}');
                    return true;
                }
                bool first = true;
                for (const auto& [key, element] : v) {
                    if (!first) out.append(',');
                    first = false;
                    newline(out, style, depth + 1);
                    writeString(out, key);
                    out.append(style == Style::pretty ? " : " : ":");
                    if (!write(out, element, style, depth + 1)) return false;
                }
                newline(out, style, depth);
                out.append('}');
            }
            return true;
        },
        value.data);
}

// Reads `count` ASCII digits starting at `at`. `ok` is set to false on a bad character and never
// back to true, so one flag can collect the result of several calls. The range must lie inside
// `text`; parseIsoDate checks the length first.
int digits(const QString& text, qsizetype at, int count, bool* ok) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[at + i];
        if (c < u'0' || c > u'9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

std::optional<QByteArray> serialize(const Value& value, Style style) {
    QByteArray out;
    if (!write(out, value, style, 0)) return std::nullopt;
    return out;
}

QString formatIsoDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

std::optional<QDateTime> parseIsoDate(const QString& text) {
    // yyyy-MM-ddTHH:mm:ss (19) + "Z" (20) or "+HH:MM" (25)
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    bool ok = true;
    const int year = digits(text, 0, 4, &ok);
    const int month = digits(text, 5, 2, &ok);
    const int day = digits(text, 8, 2, &ok);
    const int hour = digits(text, 11, 2, &ok);
    const int minute = digits(text, 14, 2, &ok);
    const int second = digits(text, 17, 2, &ok);
    if (!ok) return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z') return std::nullopt;
    } else {
        const QChar sign = text[19];
        if ((sign != u'+' && sign != u'-') || text[22] != u':') return std::nullopt;
        const int oh = digits(text, 20, 2, &ok);
        const int om = digits(text, 23, 2, &ok);
        if (!ok || oh > 23 || om > 59) return std::nullopt;
        // A plus sign means local time is ahead of UTC, hence the subtraction at the end:
        // 2024-03-01T01:30:00+02:00 gives 7200 seconds and ends as 2024-02-29T23:30:00Z.
        offsetSeconds = (oh * 3600 + om * 60) * (sign == u'-' ? -1 : 1);
    }
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    QDateTime result(date, QTime(hour, minute, second), Qt::UTC);
    return result.addSecs(-offsetSeconds);
}

// ---- ObjectReader

std::optional<qint64> ObjectReader::asInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // toInteger hands back its argument when the value is not a whole number in range, so two
    // different defaults tell failure from a real 0 or 1: 5.5 gives 0 and 1, while 1 gives 1
    // twice.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b) return std::nullopt; // not a whole number in range
    return a;
}

// A missing key reads as undefined, which is not a string, so absent, null and wrongly typed
// values take the same failing path. The other required getters work the same way.
QString ObjectReader::string(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (!v.isString()) {
        fail(key, "a string");
        return {};
    }
    return v.toString();
}

qint64 ObjectReader::integer(const QString& key) {
    const auto v = asInteger(object_.value(key));
    if (!v) fail(key, "an integer");
    return v.value_or(0);
}

double ObjectReader::number(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (!v.isDouble()) {
        fail(key, "a number");
        return 0;
    }
    return v.toDouble();
}

bool ObjectReader::boolean(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (!v.isBool()) {
        fail(key, "a boolean");
        return false;
    }
    return v.toBool();
}

QDateTime ObjectReader::date(const QString& key) {
    const QString text = string(key);
    if (!ok_) return {};
    auto date = parseIsoDate(text);
    if (!date) {
        fail(key, "an ISO 8601 date");
        return {};
    }
    return *date;
}

QJsonArray ObjectReader::array(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (!v.isArray()) {
        fail(key, "an array");
        return {};
    }
    return v.toArray();
}

QJsonObject ObjectReader::object(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (!v.isObject()) {
        fail(key, "an object");
        return {};
    }
    return v.toObject();
}

std::vector<QString> ObjectReader::stringArray(const QString& key) {
    std::vector<QString> result;
    const QJsonArray values = array(key);
    result.reserve(values.size());
    for (const QJsonValue& v : values) {
        if (!v.isString()) {
            fail(key, "an array of strings");
            return {};
        }
        result.push_back(v.toString());
    }
    return result;
}

std::optional<QString> ObjectReader::optionalString(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) {
        fail(key, "a string");
        return std::nullopt;
    }
    return v.toString();
}

std::optional<qint64> ObjectReader::optionalInteger(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    const auto i = asInteger(v);
    // An empty result means either absent or wrong; ok() tells the two apart.
    if (!i) fail(key, "an integer");
    return i;
}

std::optional<double> ObjectReader::optionalNumber(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) {
        fail(key, "a number");
        return std::nullopt;
    }
    return v.toDouble();
}

std::optional<bool> ObjectReader::optionalBoolean(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) {
        fail(key, "a boolean");
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QStringList> ObjectReader::optionalStringArray(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    QStringList out;
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray()) {
            // Stopping early leaves `out` shorter than the array, which the size comparison below
            // turns into a failure: ["a", 1, "b"] gives 1 against 3. An empty array matches at 0
            // and is a valid result.
            if (!item.isString()) break;
            out << item.toString();
        }
        if (out.size() == v.toArray().size()) return out;
    }
    fail(key, "an array of strings");
    return std::nullopt;
}

std::optional<QMap<QString, QString>> ObjectReader::optionalStringMap(const QString& key) {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isObject()) {
        fail(key, "an object of strings");
        return std::nullopt;
    }
    QMap<QString, QString> out;
    const QJsonObject object = v.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            fail(key, "an object of strings");
            return std::nullopt;
        }
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

// Later failures leave the recorded key alone. `wanted` is kept as a bare pointer, so it must be a
// string literal or live as long as the reader.
void ObjectReader::fail(const QString& key, const char* wanted) {
    if (ok_) {
        failedKey_ = key;
        wanted_ = wanted;
    }
    ok_ = false;
}

} // namespace ostrel::json
