#pragma once

#include <QStringView>

#include <optional>

// Reading stored palette colours back and comparing them; shared by the import's palette and the
// store's colour filter so both read a colour the same way. Pure.
namespace ostrel::ColorMatch {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#" characters are removed from both ends; what remains must be exactly six characters that read as
// one base-16 integer (a leading sign counts as one of them).
std::optional<Rgb> rgb(QStringView text);

// CIE 1976 L*a*b* of an sRGB colour, D65 white.
struct Lab {
    double l = 0;
    double a = 0;
    double b = 0;
    double chroma() const;
};

Lab toLab(Rgb colour);

// Both grey (chroma below 8) or both coloured, and a CIE 1976 difference of at most 22.
bool matches(const Lab& x, const Lab& y);

} // namespace ostrel::ColorMatch
