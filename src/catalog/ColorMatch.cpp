/*
 * Turns a stored hex colour into L*a*b* and decides whether two such colours count as alike. Text
 * goes through rgb, its result through toLab, and a pair of Lab values into matches. The only
 * shared state is the table of linear values, filled on the first conversion and constant after
 * that.
 */
#include "catalog/ColorMatch.h"

#include <array>
#include <cmath>

namespace ostrel::ColorMatch {

namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The sRGB transfer function of every 8-bit component, computed once with the exact formula.
const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

// A cube root with a straight line near zero, where the root is too steep; the two pieces meet at
// about 0.2069 for t = 0.008856.
double g(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

constexpr double chromaThreshold = 8;
constexpr double maxDifference = 22;

} // namespace

std::optional<Rgb> rgb(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u'#')
        ++begin;
    while (end > begin && text[end - 1] == u'#')
        --end;
    if (end - begin != 6) return std::nullopt;
    // One base-16 integer as a plain integer parse reads it: a leading sign is one of the six.
    bool negative = false;
    if (text[begin] == u'+' || text[begin] == u'-') {
        negative = text[begin] == u'-';
        ++begin;
    }
    int value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        int d = hexDigit(text[i].unicode());
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
    }
    // The masks below then take the two's complement bytes: "-00001" becomes -1 and gives 255,
    // 255, 255.
    if (negative) value = -value;
    return Rgb{(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF};
}

double Lab::chroma() const {
    return std::sqrt(a * a + b * b);
}

// Components index the 256-entry table unchecked, so each must lie in 0 to 255, as rgb ensures.
// Dividing by the white point brings white to about l = 100, a = 0, b = 0.
Lab toLab(Rgb colour) {
    const auto& lin = linearTable();
    double r = lin[colour.r];
    double gr = lin[colour.g];
    double b = lin[colour.b];
    double x = (0.4124 * r + 0.3576 * gr + 0.1805 * b) / 0.95047;
    double y = 0.2126 * r + 0.7152 * gr + 0.0722 * b;
    double z = (0.0193 * r + 0.1192 * gr + 0.9505 * b) / 1.08883;
    double gx = g(x);
    double gy = g(y);
    double gz = g(z);
    return Lab{116 * gy - 16, 500 * (gx - gy), 200 * (gy - gz)};
}

bool matches(const Lab& x, const Lab& y) {
    bool greyX = x.chroma() < chromaThreshold;
    bool greyY = y.chroma() < chromaThreshold;
    // Chroma 7.9 against 8.1 is no match, however close the two colours are.
    if (greyX != greyY) return false;
    double dl = x.l - y.l;
    double da = x.a - y.a;
    double db = x.b - y.b;
    return std::sqrt(dl * dl + da * da + db * db) <= maxDifference;
}

} // namespace ostrel::ColorMatch
