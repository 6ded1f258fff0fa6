#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>

namespace ostrel {

// The thirteen named colours every view draws with. Two fixed sets (light and dark); a window root
// replaces the accent (both schemes) and the ground (light scheme only) from the user's theme texts.
struct Palette {
    QColor ground;     // background of windows and panes
    QColor surface;    // raised areas: bars, capsules, cards
    QColor surface2;   // a second surface tone
    QColor ink;        // primary text and symbols
    QColor muted;      // secondary text
    QColor faint;      // tertiary text, disabled symbols
    QColor line;       // hairlines
    QColor lineStrong; // a stronger line
    QColor accent;     // selection, primary buttons, control tint
    QColor native;     // signal green
    QColor embed;      // signal blue
    QColor binary;     // signal amber
    QColor hard;       // signal rose

    static const Palette& light();
    static const Palette& dark();

    // A copy whose ground (accent) is colorFromHex(hex) when hex is present and not empty; otherwise an
    // unchanged copy.
    Palette withGround(const std::optional<QString>& hex) const;
    Palette withAccent(const std::optional<QString>& hex) const;

    bool operator==(const Palette&) const = default;
};

// The one reader of colours stored as text. "#" signs are removed from both ends; the rest is read as
// an unsigned hexadecimal number (leading white space skipped, optional "0x", stops at the first
// non-digit, saturating at the largest 64-bit value) and its low 24 bits give red, green and blue.
// Never fails: unreadable text is black. Always opaque.
QColor colorFromHex(QStringView text);

// The inverse, as colours are stored: the colour in sRGB (white when it cannot be converted), each of
// red, green and blue times 255 rounded half away from zero, as six upper-case hex digits without "#".
// Alpha is dropped.
QString hexString(const QColor& color);

// White on fills whose relative luminance is below 0.3, else the near-black "101216". The threshold
// favours white on mid-tone accents. An invalid colour counts as white (near-black is chosen).
QColor readableForeground(const QColor& fill);

// The palette of a window root: the scheme's set, the user's light background as ground in the light
// scheme only, then the user's accent in both.
Palette windowPalette(bool dark, const std::optional<QString>& lightBackgroundHex,
                      const std::optional<QString>& accentHex);

// The palette of the large content panes: pure white ground in the light scheme (the user's light
// background stays on the bars and sidebar around them), the dark set's ground in the dark one, and the
// user's accent.
Palette contentSurfacePalette(bool dark, const std::optional<QString>& accentHex);

// `color` with its alpha multiplied by `opacity` (0…1): the "ink at 65 %" of the drawing rules.
QColor withOpacity(QColor color, double opacity);

// Opaque `base` under a wash of `over` at `opacity` (0…1): the colour a translucent layer leaves.
QColor overlaid(const QColor& base, const QColor& over, double opacity);

} // namespace ostrel
