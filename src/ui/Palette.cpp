/*
 * Holds the light and dark colour sets and the arithmetic on colours. Colour text is read by
 * colorFromHex, which the sets, the theme overrides and the near-black ink go through, so a change
 * to its reading reaches them all. The sets are built once, on first use, and handed out as
 * constants; windowPalette and contentSurfacePalette work on copies, so one window's theme does
 * not leak into another.
 */
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel {

namespace {

int hexValue(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isScannerSpace(char16_t c) {
    return QChar::isSpace(c);
}

// The values fill Palette in the order its fields are declared. They are all QColor, so a
// reordered field would still compile and silently swap colours.
Palette makeSet(QColor ground, QColor surface, const char* surface2, const char* ink, const char* muted,
                const char* faint, const char* line, const char* lineStrong, const char* accent,
                const char* native, const char* embed, const char* binary, const char* hard) {
    const auto c = [](const char* hex) { return colorFromHex(QString::fromLatin1(hex)); };
    return Palette{ground,        surface,   c(surface2), c(ink),   c(muted),  c(faint), c(line),
                   c(lineStrong), c(accent), c(native),   c(embed), c(binary), c(hard)};
}

} // namespace

const Palette& Palette::light() {
    static const Palette set =
        makeSet(QColor(Qt::white), QColor(Qt::white), "f0f2f5", "171b21", "5a6472", "8a94a3", "e2e6ec",
                "cdd3dc", "4285F4", "2e7d5b", "3a6ea5", "a9761b", "b0485a");
    return set;
}

const Palette& Palette::dark() {
    static const Palette set =
        makeSet(colorFromHex(u"12151a"), colorFromHex(u"1a1e25"), "22272f", "e9edf2", "a3adbb", "727d8c",
                "2b313a", "3a424d", "6db2dc", "5fc38f", "6fa8dc", "dcae5a", "e07d8f");
    return set;
}

Palette Palette::withGround(const std::optional<QString>& hex) const {
    Palette copy = *this;
    // Only an absent or empty text keeps the old ground; "#" is not empty and gives black.
    if (hex && !hex->isEmpty()) copy.ground = colorFromHex(*hex);
    return copy;
}

Palette Palette::withAccent(const std::optional<QString>& hex) const {
    Palette copy = *this;
    if (hex && !hex->isEmpty()) copy.accent = colorFromHex(*hex);
    return copy;
}

QString hexString(const QColor& color) {
    QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::white);
    if (!rgb.isValid()) rgb = Qt::white;
    // QColor keeps 16 bits per channel; the float reading rounds from the colour as given.
    float r = 0, g = 0, b = 0;
    rgb.getRgbF(&r, &g, &b);
    auto channel = [](float v) {
        // 0.5 gives 127.5, rounded to 128 and written "80". The zero padding writes 5 as "05", so
        // the text stays six digits long.
        const long n = std::lround(double(std::clamp(v, 0.0f, 1.0f)) * 255.0);
        return QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
    };
    return channel(r) + channel(g) + channel(b);
}

QColor colorFromHex(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u'#')
        ++begin;
    while (end > begin && text[end - 1] == u'#')
        --end;
    QStringView rest = text.mid(begin, end - begin);

    // The signs are stripped before the white space, so " #ff" keeps its "#", stops there at once
    // and reads as black.
    qsizetype i = 0;
    while (i < rest.size() && isScannerSpace(rest[i].unicode()))
        ++i;
    // "0x" counts as a prefix only when a hex digit follows; "0xg" reads as the number 0.
    if (i + 2 < rest.size() && rest[i] == u'0' && (rest[i + 1] == u'x' || rest[i + 1] == u'X') &&
        hexValue(rest[i + 2].unicode()) >= 0)
        i += 2;

    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < rest.size(); ++i) {
        const int d = hexValue(rest[i].unicode());
        if (d < 0) break;
        // Tested before the shift, which would push the top four bits out unnoticed. An
        // overflowing number ends up all ones, hence white.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    if (overflow) value = std::numeric_limits<std::uint64_t>::max();

    // "4285F4" gives 66, 133 and 244. Short forms are not expanded: "fff" is the number 0x000FFF,
    // so 0, 15 and 255.
    const auto rgb = static_cast<std::uint32_t>(value & 0xFFFFFFu);
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QColor readableForeground(const QColor& fill) {
    static const QColor nearBlack = colorFromHex(u"101216");
    if (!fill.isValid()) return nearBlack;
    const QColor rgb = fill.toRgb();
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance =
        0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    // The light set's accent 4285F4 has a luminance of about 0.24 and gets white; the dark set's
    // 6db2dc lies above 0.3 and gets near-black.
    return luminance < 0.3 ? QColor(Qt::white) : nearBlack;
}

Palette windowPalette(bool dark, const std::optional<QString>& lightBackgroundHex,
                      const std::optional<QString>& accentHex) {
    const Palette base = dark ? Palette::dark() : Palette::light().withGround(lightBackgroundHex);
    return base.withAccent(accentHex);
}

Palette contentSurfacePalette(bool dark, const std::optional<QString>& accentHex) {
    Palette base = dark ? Palette::dark() : Palette::light();
    if (!dark) base.ground = colorFromHex(u"FFFFFF");
    return base.withAccent(accentHex);
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// Each channel moves from base towards over by the share opacity: 0.2 under 1.0 at 0.25 gives 0.4.
// The alpha of both colours is ignored.
QColor overlaid(const QColor& base, const QColor& over, double opacity) {
    return QColor::fromRgbF(float(base.redF() + (over.redF() - base.redF()) * opacity),
                            float(base.greenF() + (over.greenF() - base.greenF()) * opacity),
                            float(base.blueF() + (over.blueF() - base.blueF()) * opacity));
}

} // namespace ostrel
