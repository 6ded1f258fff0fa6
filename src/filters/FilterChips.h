#pragma once

#include "catalog/FilterModel.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the filter bar's chips and popovers show and how their fields read typed text, without widgets.
namespace ostrel::FilterChips {

// Whether the bar offers "Clear" and "Save as Smart Filter": an active filter or any search text (not
// trimmed: a search of blanks counts).
bool hasActive(const AssetFilter& filter, const QString& search);

QString shapeIcon(Shape shape);
QString shapeText(Shape shape);
QString formatText(const QSet<QString>& formats);
// A format as the menu and the chip name it: the format itself, or "No Extension" for files without one.
QString formatLabel(const QString& format);
QString ratingText(qint64 minRating);
QString sizeText(SizeClass size);
QString sizeEntry(SizeClass size);
QString dateText(DateRange range);
QString dateEntry(DateRange range);
// "Model", the one model, or "<n> models"; the same for tools with `noun` "tool".
QString setText(const std::optional<QSet<QString>>& values, const QString& title, const QString& noun);
// "★★★ & up" for 3.
QString ratingEntry(int stars);

// The entries of a format, model or tool menu: the store's available values in its order, then the
// selected values missing from them in ascending order.
QStringList choices(const QStringList& available, const std::optional<QSet<QString>>& selected);
// A set with `value` switched on or off; an optional set that becomes empty is stored as none.
std::optional<QSet<QString>> toggled(const std::optional<QSet<QString>>& values, const QString& value,
                                     bool on);
QSet<QString> toggled(const QSet<QString>& values, const QString& value, bool on);

// The dimensions chip: "Dimensions", the aspect label alone, or "Long edge ≥ <n>" alone.
QString dimensionsText(const AssetFilter& filter);
bool dimensionsActive(const AssetFilter& filter);

struct NamedColor {
    const char* name;
    const char* hex;
};
// The twelve swatches of the colour popover.
const std::vector<NamedColor>& presetColors();
// The hex field's text as a colour: "#" and spaces trimmed from both ends, upper-cased, exactly six hex
// digits; nothing otherwise.
std::optional<QString> cleanHex(const QString& input);
// Six upper-case hex digits of a colour in sRGB, components rounded half away from zero; a colour
// that can't be converted counts as mid grey.
QString hexFromColor(const QColor& color);

// A whole-number bound from typed text: its ASCII digits only; none when there are none or the number
// does not fit a signed 64-bit integer.
std::optional<qint64> boundFromText(const QString& text);
// A ratio box's text: "," and the locale's decimal separator become ".", only digits and the first
// point stay, at most 6 characters.
QString decimalText(const QString& text, QChar localeDecimal);
// width ÷ height when both read as numbers above 0.
std::optional<double> customRatio(const QString& width, const QString& height);

struct RatioPreset {
    int w;
    int h;
};
const std::vector<RatioPreset>& ratioPresets();
bool presetSelected(const std::optional<double>& ratio, const RatioPreset& preset);

} // namespace ostrel::FilterChips
