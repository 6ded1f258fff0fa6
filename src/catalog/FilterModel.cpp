/*
 * Decides whether a filter narrows anything, checks an item against its dimension limits, and
 * converts filters and smart rules to and from JSON. Enums are stored as their rawValue texts and
 * read back by searching the same texts, so there is no second table to keep in step. A rule nests
 * the filter's object beside the search text. Decoding errors are not caught here: they pass from
 * the field readers through both fromJson functions to the caller of fromJsonText.
 */
#include "catalog/FilterModel.h"

#include "catalog/sql/JsonValues.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Compares against rawValue of each listed case. An enumerator missing from its `all…` array could
// therefore be written but not read back.
template <class E, size_t N>
std::optional<E> enumFromRaw(const QString& raw, const std::array<E, N>& cases) {
    for (E e : cases)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

// A missing key gives the fallback, but an unknown text throws, so a filter is not quietly widened
// to "any" by a value this code does not know.
template <class E, size_t N>
E decodeEnum(const QJsonObject& o, const char* key, const std::array<E, N>& cases, E fallback) {
    const auto raw = json::string(o, key);
    if (!raw) return fallback;
    const auto value = enumFromRaw(*raw, cases);
    if (!value) throw sql::DecodingError(QStringLiteral("\"%1\" is not a known value").arg(QLatin1String(key)));
    return *value;
}

// A missing key and an empty list stay distinct: the first gives no value, the second a set with
// nothing in it. Repeated entries collapse into one.
std::optional<QSet<QString>> decodeSet(const QJsonObject& o, const char* key) {
    const auto list = json::stringArray(o, key);
    if (!list) return std::nullopt;
    return QSet<QString>(list->begin(), list->end());
}

// Sets have no order; write them sorted so the same filter always gives the same text.
QJsonArray encodeSet(const QSet<QString>& set) {
    QStringList sorted(set.begin(), set.end());
    sorted.sort();
    return QJsonArray::fromStringList(sorted);
}

// Equal sets may iterate in different orders, so the elements must be combined in a way that
// ignores order.
size_t hashSet(const QSet<QString>& set, size_t seed) { return qHashRangeCommutative(set.begin(), set.end(), seed); }

// Equality tells no value from false, 0 or an empty set, so the hash does too: an absent value
// mixes in a marker, a present one is hashed under a shifted seed.
template <class T>
size_t hashOptional(const std::optional<T>& v, size_t seed) {
    if (!v) return ::qHash(0x0ff, seed);
    if constexpr (std::is_same_v<T, QSet<QString>>)
        return hashSet(*v, seed + 1);
    else
        return ::qHash(*v, seed + 1);
}

} // namespace

QString rawValue(Shape v) {
    switch (v) {
    case Shape::any: return QStringLiteral("any");
    case Shape::portrait: return QStringLiteral("portrait");
    case Shape::landscape: return QStringLiteral("landscape");
    case Shape::square: return QStringLiteral("square");
    }
    return {};
}

QString rawValue(SizeClass v) {
    switch (v) {
    case SizeClass::any: return QStringLiteral("any");
    case SizeClass::small: return QStringLiteral("small");
    case SizeClass::medium: return QStringLiteral("medium");
    case SizeClass::large: return QStringLiteral("large");
    }
    return {};
}

QString rawValue(DateRange v) {
    switch (v) {
    case DateRange::any: return QStringLiteral("any");
    case DateRange::week: return QStringLiteral("week");
    case DateRange::month: return QStringLiteral("month");
    case DateRange::year: return QStringLiteral("year");
    }
    return {};
}

std::optional<Shape> shapeFromRaw(const QString& raw) { return enumFromRaw(raw, allShapes); }
std::optional<SizeClass> sizeClassFromRaw(const QString& raw) { return enumFromRaw(raw, allSizeClasses); }
std::optional<DateRange> dateRangeFromRaw(const QString& raw) { return enumFromRaw(raw, allDateRanges); }

QString label(Shape shape) {
    if (shape == Shape::any) return QStringLiteral("Any Shape");
    QString raw = rawValue(shape);
    // Indexing the first character needs a non-empty text, which rawValue gives for each
    // enumerator.
    raw[0] = raw[0].toUpper();
    return raw;
}

// Three tests are used for the optional fields. A limit, ratio or colour counts as soon as it is
// present, so a minWidth of 0 makes the filter active; a flag counts only when true; a set counts
// only when it has entries.
bool AssetFilter::isActive() const {
    return shape != Shape::any || !formats.isEmpty() || minRating > 0 || sizeClass != SizeClass::any ||
           dateRange != DateRange::any || color.has_value() || minWidth || maxWidth || minHeight || maxHeight ||
           minLongEdge || aspectRatio || aiOnly.value_or(false) || hasVariations.value_or(false) ||
           (models && !models->isEmpty()) || (tools && !tools->isEmpty()) || missingOnly.value_or(false);
}

// Limits are inclusive and an absent one is skipped. An item with width 0 fails a minWidth of 1
// but passes any maxWidth of 0 or more.
bool AssetFilter::passesDimensions(const Asset& asset) const {
    const qint64 w = asset.width, h = asset.height;
    if (minWidth && w < *minWidth) return false;
    if (maxWidth && w > *maxWidth) return false;
    if (minHeight && h < *minHeight) return false;
    if (maxHeight && h > *maxHeight) return false;
    // Orientation does not matter here: 1200 x 1800 and 1800 x 1200 both pass a limit of 1600.
    if (minLongEdge && std::max(w, h) < *minLongEdge) return false;
    // A ratio of zero or less is not tested, although isActive still counts it as set.
    if (aspectRatio && *aspectRatio > 0) {
        // A height of zero is treated as square, which avoids the division and lets such an item
        // pass a 1:1 filter.
        const double ratio = h > 0 ? double(w) / double(h) : 1.0;
        // The tolerance is a share of the wanted ratio. For 1.5 and 0.05 the allowed gap is 0.075,
        // so 1.425 to 1.575 pass and 1600 x 1000 (1.6) does not. The floor leaves room for rounded
        // pixel sizes even at tolerance 0: 1366 x 768 is about 0.0009 from 16:9, within the 0.0018
        // allowed.
        const double tolerance = std::max(aspectTolerance, 0.001);
        if (std::fabs(ratio - *aspectRatio) > tolerance * *aspectRatio) return false;
    }
    return true;
}

std::optional<QString> AssetFilter::aspectLabel() const {
    if (!aspectRatio) return std::nullopt;
    struct Known {
        double ratio;
        int w, h;
    };
    static const Known known[] = {{1.0, 1, 1},       {1.5, 3, 2},       {2.0 / 3.0, 2, 3},
                                  {4.0 / 3.0, 4, 3}, {0.75, 3, 4},      {16.0 / 9.0, 16, 9},
                                  {9.0 / 16.0, 9, 16}, {1.6, 16, 10},   {7.0 / 3.0, 21, 9}};
    // The known ratios lie more than 0.08 apart, so at most one can be within 0.01 and their order
    // is free. 1.78 gives "16:9", while 2.35 is too far from 21:9 (2.333) and is shown as "2.35".
    for (const Known& k : known)
        if (std::fabs(k.ratio - *aspectRatio) < 0.01) return QStringLiteral("%1:%2").arg(k.w).arg(k.h);
    return QString::asprintf("%.2f", *aspectRatio);
}

QJsonObject AssetFilter::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("shape"), rawValue(shape));
    o.insert(QStringLiteral("formats"), encodeSet(formats));
    o.insert(QStringLiteral("minRating"), minRating);
    o.insert(QStringLiteral("sizeClass"), rawValue(sizeClass));
    o.insert(QStringLiteral("dateRange"), rawValue(dateRange));
    // From here on, an optional field without a value leaves its key out, so it reads back as no
    // value. A flag set to false is written, since equality tells it from an absent one.
    if (color) o.insert(QStringLiteral("color"), *color);
    if (minWidth) o.insert(QStringLiteral("minWidth"), *minWidth);
    if (maxWidth) o.insert(QStringLiteral("maxWidth"), *maxWidth);
    if (minHeight) o.insert(QStringLiteral("minHeight"), *minHeight);
    if (maxHeight) o.insert(QStringLiteral("maxHeight"), *maxHeight);
    if (minLongEdge) o.insert(QStringLiteral("minLongEdge"), *minLongEdge);
    if (aspectRatio) o.insert(QStringLiteral("aspectRatio"), *aspectRatio);
    o.insert(QStringLiteral("aspectTolerance"), aspectTolerance);
    if (aiOnly) o.insert(QStringLiteral("aiOnly"), *aiOnly);
    if (models) o.insert(QStringLiteral("models"), encodeSet(*models));
    if (tools) o.insert(QStringLiteral("tools"), encodeSet(*tools));
    if (hasVariations) o.insert(QStringLiteral("hasVariations"), *hasVariations);
    if (missingOnly) o.insert(QStringLiteral("missingOnly"), *missingOnly);
    return o;
}

AssetFilter AssetFilter::fromJson(const QJsonObject& o) {
    AssetFilter f;
    f.shape = decodeEnum(o, "shape", allShapes, Shape::any);
    f.formats = decodeSet(o, "formats").value_or(QSet<QString>());
    f.minRating = json::integer(o, "minRating").value_or(0);
    f.sizeClass = decodeEnum(o, "sizeClass", allSizeClasses, SizeClass::any);
    f.dateRange = decodeEnum(o, "dateRange", allDateRanges, DateRange::any);
    f.color = json::string(o, "color");
    f.minWidth = json::integer(o, "minWidth");
    f.maxWidth = json::integer(o, "maxWidth");
    f.minHeight = json::integer(o, "minHeight");
    f.maxHeight = json::integer(o, "maxHeight");
    f.minLongEdge = json::integer(o, "minLongEdge");
    f.aspectRatio = json::number(o, "aspectRatio");
    // Repeats the member's default; if the two differed, a filter read from an object without this
    // key would not equal a newly made one.
    f.aspectTolerance = json::number(o, "aspectTolerance").value_or(0.05);
    f.aiOnly = json::boolean(o, "aiOnly");
    f.models = decodeSet(o, "models");
    f.tools = decodeSet(o, "tools");
    f.hasVariations = json::boolean(o, "hasVariations");
    f.missingOnly = json::boolean(o, "missingOnly");
    return f;
}

QJsonObject SmartRule::toJson() const {
    return {{QStringLiteral("filter"), filter.toJson()}, {QStringLiteral("search"), search}};
}

QByteArray SmartRule::toJsonText() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

// Unlike the filter's own keys, these two must be present, but they may be empty: an empty filter
// object with an empty search text is a valid rule.
SmartRule SmartRule::fromJson(const QJsonObject& o) {
    const QJsonValue filter = o.value(QStringLiteral("filter"));
    const QJsonValue search = o.value(QStringLiteral("search"));
    if (!filter.isObject()) throw sql::DecodingError(QStringLiteral("smart rule without a filter object"));
    if (!search.isString()) throw sql::DecodingError(QStringLiteral("smart rule without a search text"));
    return {AssetFilter::fromJson(filter.toObject()), search.toString()};
}

SmartRule SmartRule::fromJsonText(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // An array parses without error, so the object check is needed as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw sql::DecodingError(QStringLiteral("smart rule is not a JSON object"));
    return fromJson(doc.object());
}

size_t qHash(const AssetFilter& f, size_t seed) {
    // The tolerance is included because equality compares it, even though isActive ignores it.
    seed = qHashMulti(seed, int(f.shape), f.minRating, int(f.sizeClass), int(f.dateRange), f.aspectTolerance);
    seed = hashSet(f.formats, seed);
    seed = hashOptional(f.color, seed);
    // Each result seeds the next call, so a field's place in the sequence matters and the same
    // number as minWidth or as maxWidth normally gives different hashes.
    for (const auto& v : {f.minWidth, f.maxWidth, f.minHeight, f.maxHeight, f.minLongEdge}) seed = hashOptional(v, seed);
    seed = hashOptional(f.aspectRatio, seed);
    seed = hashOptional(f.aiOnly, seed);
    seed = hashOptional(f.models, seed);
    seed = hashOptional(f.tools, seed);
    seed = hashOptional(f.hasVariations, seed);
    return hashOptional(f.missingOnly, seed);
}

// The filter is hashed with its default seed; the caller's seed enters through qHashMulti.
size_t qHash(const SmartRule& rule, size_t seed) { return qHashMulti(seed, qHash(rule.filter), rule.search); }

} // namespace ostrel
