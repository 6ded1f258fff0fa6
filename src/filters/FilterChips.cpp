/*
 * Turns filter fields into the words and icons that chips and popovers show, and typed text back
 * into filter values. Apart from two constant tables the code keeps no state, so its functions can
 * be called in whatever order. Text that can't be read comes back as none, and the caller decides
 * whether that clears a field or changes nothing. Popover buttons are matched to the tables by
 * index, so table order matters.
 */
#include "filters/FilterChips.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::FilterChips {

namespace {

QString capitalised(QString raw) {
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

} // namespace

bool hasActive(const AssetFilter& filter, const QString& search) {
    return filter.isActive() || !search.isEmpty();
}

QString shapeIcon(Shape shape) {
    switch (shape) {
    case Shape::any:
        return QStringLiteral("square.on.square.dashed");
    case Shape::portrait:
        return QStringLiteral("rectangle.portrait");
    case Shape::landscape:
        return QStringLiteral("rectangle");
    case Shape::square:
        return QStringLiteral("square");
    }
    return {};
}

QString shapeText(Shape shape) {
    return shape == Shape::any ? QStringLiteral("Shape") : label(shape);
}

QString formatText(const QSet<QString>& formats) {
    if (formats.isEmpty()) return QStringLiteral("Format");
    if (formats.size() == 1) return formatLabel(*formats.begin());
    return QString::number(formats.size()) + QStringLiteral(" formats");
}

QString formatLabel(const QString& format) {
    return format.isEmpty() ? QStringLiteral("No Extension") : format;
}

QString ratingText(qint64 minRating) {
    return minRating == 0 ? QStringLiteral("Rating") : QString::number(minRating) + QStringLiteral("★+");
}

QString sizeText(SizeClass size) {
    return size == SizeClass::any ? QStringLiteral("Resolution") : capitalised(rawValue(size));
}

QString sizeEntry(SizeClass size) {
    switch (size) {
    case SizeClass::any:
        return QStringLiteral("Any Resolution");
    case SizeClass::small:
        return QStringLiteral("Small (<800px)");
    case SizeClass::medium:
        return QStringLiteral("Medium (800–2000px)");
    case SizeClass::large:
        return QStringLiteral("Large (>2000px)");
    }
    return {};
}

QString dateText(DateRange range) {
    return range == DateRange::any ? QStringLiteral("Date Added") : dateEntry(range);
}

QString dateEntry(DateRange range) {
    switch (range) {
    case DateRange::any:
        return QStringLiteral("Any Date");
    case DateRange::week:
        return QStringLiteral("Past Week");
    case DateRange::month:
        return QStringLiteral("Past Month");
    case DateRange::year:
        return QStringLiteral("Past Year");
    }
    return {};
}

QString setText(const std::optional<QSet<QString>>& values, const QString& title, const QString& noun) {
    if (!values || values->isEmpty()) return title;
    if (values->size() == 1) return *values->begin();
    return QString::number(values->size()) + u' ' + noun + u's';
}

QString ratingEntry(int stars) {
    return QString(stars, QChar(0x2605)) + QStringLiteral(" & up");
}

QStringList choices(const QStringList& available, const std::optional<QSet<QString>>& selected) {
    if (!selected || selected->isEmpty()) return available;
    // QSet has no fixed order, so without the sort the added entries could change places between
    // two openings of a menu. Available [b, a] with {a, d, c} selected gives [b, a, c, d].
    const QSet<QString> offered(available.begin(), available.end());
    QStringList extra;
    for (const QString& v : *selected)
        if (!offered.contains(v)) extra.append(v);
    if (extra.isEmpty()) return available;
    std::sort(extra.begin(), extra.end());
    return available + extra;
}

QSet<QString> toggled(const QSet<QString>& values, const QString& value, bool on) {
    QSet<QString> out = values;
    if (on)
        out.insert(value);
    else
        out.remove(value);
    return out;
}

std::optional<QSet<QString>> toggled(const std::optional<QSet<QString>>& values, const QString& value,
                                     bool on) {
    // None is treated as an empty set and the QSet overload makes the change. Removing the last
    // value gives none again, so an empty choice is stored in one way.
    QSet<QString> out = toggled(values.value_or(QSet<QString>{}), value, on);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

QString dimensionsText(const AssetFilter& f) {
    // These test whether a bound is present, not its size, so a bound of 0 counts. A mix of kinds,
    // such as a width and a ratio, falls through to the plain title.
    const bool bounds = f.minWidth || f.maxWidth || f.minHeight || f.maxHeight;
    if (!bounds && !f.minLongEdge && f.aspectRatio)
        return f.aspectLabel().value_or(QStringLiteral("Dimensions"));
    if (!bounds && f.minLongEdge && !f.aspectRatio)
        return QStringLiteral("Long edge ≥ ") + QString::number(*f.minLongEdge);
    return QStringLiteral("Dimensions");
}

bool dimensionsActive(const AssetFilter& f) {
    // The tolerance is not tested, so changing it alone doesn't make the dimensions active.
    return f.minWidth || f.maxWidth || f.minHeight || f.maxHeight || f.minLongEdge || f.aspectRatio;
}

const std::vector<NamedColor>& presetColors() {
    // The digits are upper-case without "#", the form hexFromColor returns, so a picked or typed
    // colour can be matched to a swatch by plain string comparison.
    static const std::vector<NamedColor> table = {
        {"Red", "E23B3B"},   {"Orange", "E8833A"}, {"Yellow", "E8C13A"}, {"Green", "4FA85B"},
        {"Teal", "3FA6A6"},  {"Blue", "3A6EA5"},   {"Purple", "6D5CC6"}, {"Pink", "C86A9E"},
        {"Brown", "8A5A3C"}, {"Black", "1A1A1A"},  {"Gray", "888888"},   {"White", "F2F2F2"},
    };
    return table;
}

std::optional<QString> cleanHex(const QString& input) {
    qsizetype from = 0;
    qsizetype to = input.size();
    // "#" and blanks go in whatever mix they come: "# 3a6ea5 " leaves six characters and becomes
    // "3A6EA5", while "#3a6" leaves three and gives none.
    auto trimmed = [](QChar c) { return c == u'#' || c.isSpace(); };
    while (from < to && trimmed(input[from]))
        ++from;
    while (to > from && trimmed(input[to - 1]))
        --to;
    if (to - from != 6) return std::nullopt;
    const QString hex = input.mid(from, 6).toUpper();
    for (QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    return hex;
}

QString hexFromColor(const QColor& color) {
    // HSV, CMYK and other specs are brought to RGB first. An invalid colour becomes 0.5 per
    // channel, and 0.5 × 255 = 127.5 rounds to 128, so the result is "808080".
    QColor rgb = color.isValid() ? color.toRgb() : QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    if (!rgb.isValid()) rgb = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    auto channel = [](float v) { return int(std::lround(std::clamp(double(v), 0.0, 1.0) * 255.0)); };
    return QString::asprintf("%02X%02X%02X", channel(rgb.redF()), channel(rgb.greenF()),
                             channel(rgb.blueF()));
}

std::optional<qint64> boundFromText(const QString& text) {
    qint64 value = 0;
    bool any = false;
    for (QChar c : text) {
        // Other characters are skipped rather than refused, so "1,200 px" reads as 1200.
        if (c < u'0' || c > u'9') continue;
        any = true;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, because signed overflow is undefined. 922337203685477580
        // followed by 7 is exactly the maximum and passes; followed by 8 it gives none.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (!any) return std::nullopt;
    return value;
}

QString decimalText(const QString& text, QChar localeDecimal) {
    QString s = text;
    s.replace(u',', u'.');
    if (!localeDecimal.isNull() && localeDecimal != u'.') s.replace(localeDecimal, u'.');
    QString out;
    bool point = false;
    for (QChar c : s) {
        if (c >= u'0' && c <= u'9') {
            out.append(c);
        } else if (c == u'.' && !point) {
            point = true;
            out.append(c);
        }
        if (out.size() == 6) break;
    }
    return out;
}

std::optional<double> customRatio(const QString& width, const QString& height) {
    bool okW = false;
    bool okH = false;
    const double w = decimalText(width, {}).toDouble(&okW);
    const double h = decimalText(height, {}).toDouble(&okH);
    // Empty text or a lone point fails to parse, and requiring values above 0 also rules out a
    // division by zero.
    if (!okW || !okH || !(w > 0) || !(h > 0)) return std::nullopt;
    return w / h;
}

const std::vector<RatioPreset>& ratioPresets() {
    // DimensionsPopover builds its preset buttons in this order and its refresh looks them up by
    // the same index.
    static const std::vector<RatioPreset> presets = {{1, 1},  {3, 2},  {2, 3}, {4, 3},
                                                     {16, 9}, {9, 16}, {21, 9}};
    return presets;
}

bool presetSelected(const std::optional<double>& ratio, const RatioPreset& preset) {
    // The margin lets a typed 1.77:1 mark 16:9 (1.7778), while 1.76:1 doesn't. The presets lie
    // further than 0.02 apart, so at most one matches.
    return ratio && std::fabs(*ratio - double(preset.w) / double(preset.h)) < 0.01;
}

} // namespace ostrel::FilterChips
