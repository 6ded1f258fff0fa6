#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace ostrel {

// Decides from the first bytes of some data whether it is an SVG document. Pure.
namespace SVGSniff {
bool looksLikeSVG(const QByteArray& data);
}

// Finds references to remote resources in SVG or HTML text, allowing only an anchor's href. Pure; the
// one shared regular expression is built once and only read afterwards.
namespace SVGSafety {

// Private-use stand-ins for markup characters written as numeric references.
inline constexpr char16_t quoteSentinel = 0xE022;
inline constexpr char16_t ampersandSentinel = 0xE026;
inline constexpr char16_t apostropheSentinel = 0xE027;
inline constexpr char16_t lessThanSentinel = 0xE03C;
inline constexpr char16_t greaterThanSentinel = 0xE03E;

QString decodeNumericEntities(const QString& text, bool markupSentinels);
bool referencesRemote(const QString& text);
// CSS escapes decoded: a backslash and one to six hexadecimal digits (with one white space after them)
// stand for that code point, a backslash before a line break vanishes with it, and a backslash before
// any other character stands for that character.
QString decodeCssEscapes(const QString& text);

// The state of one scan: which tag the last match sat in and how far its attributes were parsed.
struct AnchorHrefScanner {
    std::vector<char16_t> u; // the lower-cased, decoded text
    qsizetype ltScan = 0;
    qsizetype lastLt = -1;
    qsizetype tagLt = -1;
    qsizetype parsePos = 0;
    bool tagOK = false;

    bool has(const QString& text, qsizetype at) const;
    // Whether the pattern match at `p` is the href (or xlink:href) attribute of an anchor element.
    bool isAnchorHref(qsizetype p);
};

} // namespace SVGSafety
} // namespace ostrel
