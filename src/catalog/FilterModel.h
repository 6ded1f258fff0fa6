#pragma once

#include "catalog/Records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace ostrel {

enum class Shape { any, portrait, landscape, square };
enum class SizeClass { any, small, medium, large };
enum class DateRange { any, week, month, year };

inline constexpr std::array<Shape, 4> allShapes{Shape::any, Shape::portrait, Shape::landscape, Shape::square};
inline constexpr std::array<SizeClass, 4> allSizeClasses{SizeClass::any, SizeClass::small, SizeClass::medium,
                                                         SizeClass::large};
inline constexpr std::array<DateRange, 4> allDateRanges{DateRange::any, DateRange::week, DateRange::month,
                                                        DateRange::year};

QString rawValue(Shape v);
QString rawValue(SizeClass v);
QString rawValue(DateRange v);
std::optional<Shape> shapeFromRaw(const QString& raw);
std::optional<SizeClass> sizeClassFromRaw(const QString& raw);
std::optional<DateRange> dateRangeFromRaw(const QString& raw);
// "Any Shape", "Portrait", "Landscape", "Square".
QString label(Shape shape);

// What narrows the main pane on top of the sidebar source and the search text. The value made with no
// arguments is the empty filter. Equality covers all eighteen fields (aspectTolerance included);
// isActive ignores aspectTolerance.
struct AssetFilter {
    Shape shape = Shape::any;
    QSet<QString> formats;
    qint64 minRating = 0;
    SizeClass sizeClass = SizeClass::any;
    DateRange dateRange = DateRange::any;
    std::optional<QString> color;
    std::optional<qint64> minWidth;
    std::optional<qint64> maxWidth;
    std::optional<qint64> minHeight;
    std::optional<qint64> maxHeight;
    std::optional<qint64> minLongEdge;
    std::optional<double> aspectRatio;
    double aspectTolerance = 0.05;
    std::optional<bool> aiOnly;
    std::optional<QSet<QString>> models;
    std::optional<QSet<QString>> tools;
    std::optional<bool> hasVariations;
    std::optional<bool> missingOnly;

    bool operator==(const AssetFilter&) const = default;

    bool isActive() const;
    bool passesDimensions(const Asset& asset) const;
    std::optional<QString> aspectLabel() const;

    QJsonObject toJson() const;
    // Every key optional; a present key of the wrong type or an unknown enum text throws sql::DecodingError.
    static AssetFilter fromJson(const QJsonObject& object);
};

// What a smart filter stores: the filter and the search text. Both JSON keys are required.
struct SmartRule {
    AssetFilter filter;
    QString search;

    bool operator==(const SmartRule&) const = default;

    QJsonObject toJson() const;
    // Compact JSON text, as stored in a smart filter's rule column.
    QByteArray toJsonText() const;
    static SmartRule fromJson(const QJsonObject& object);
    // Throws sql::DecodingError for text that is not a JSON object or not a valid rule.
    static SmartRule fromJsonText(const QByteArray& text);
};

size_t qHash(const AssetFilter& filter, size_t seed = 0);
size_t qHash(const SmartRule& rule, size_t seed = 0);

} // namespace ostrel
