/*
 * Recognises importable picture data and finds remote references in SVG text.
 * referencesRemoteResource() reads the head of a file as text and hands it to referencesRemote(),
 * which decodes numeric references, lower-cases the result and runs two patterns over it. Hits of
 * the first pattern go in ascending order to one AnchorHrefScanner, which can excuse a hit as an
 * anchor's link; hits of the second are never excused. A file that cannot be read, or a tag the
 * scanner cannot follow, counts as remote. looksLikeSVG() works apart from this and judges by the
 * first element.
 */
#include "import/SvgSafety.h"

#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/RegularFile.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <string>

namespace ostrel {
namespace {

// The four white-space characters of XML. This is narrower than \s in the patterns, and the form
// feed is left to isCssWhitespace().
bool isWhitespace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r';
}

char32_t lower(char32_t c) {
    return QChar::toLower(c);
}

// Whether the scalars at `at` spell `word` (given in lower case), compared lower-cased.
bool matchesAt(const std::u32string& s, size_t at, std::u32string_view word) {
    if (at + word.size() > s.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (lower(s[at + k]) != word[k]) return false;
    return true;
}

// Index just past the next occurrence of `word` from `from`, or npos.
size_t skipPast(const std::u32string& s, size_t from, std::u32string_view word) {
    for (size_t at = from; at + word.size() <= s.size(); ++at)
        if (matchesAt(s, at, word)) return at + word.size();
    return std::u32string::npos;
}

// The first alternative needs an attribute name and "=", the second a CSS url( or @import. Both
// accept an address that starts with just "//". E022 and E027 are quoteSentinel and
// apostropheSentinel, so a quote written as a numeric reference still matches. The possessive
// quantifiers keep long runs of white space from being tried again and again.
const QRegularExpression& remoteRef() {
    static const QRegularExpression re(
        QStringLiteral(
            "\\b(?:href|src|srcset|data|poster|background)\\s*+=\\s*+[\"'\\x{E022}\\x{E027}]?+\\s*+"
            "(?:https?://|ftp://|//)|(?:url\\(|@import\\s++)[\"'\\x{E022}\\x{E027}]?+\\s*+"
            "(?:https?://|ftp://|//)"),
        // Unicode properties give \s and \b the meaning they have in ICU's engine (any Unicode
        // white space and letter), which the scan is defined by.
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The CSS forms of a remote reference, over text whose CSS escapes are decoded: CSS allows white space
// between "url(" and the address, and any white space (or none) between "@import" and its address,
// which the first pattern does not see.
const QRegularExpression& cssRemoteRef() {
    static const QRegularExpression re(
        QStringLiteral("(?:url\\(\\s*+|@import\\s*+)[\"'\\x{E022}\\x{E027}]?+\\s*+(?:https?://|ftp://|//)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool isCssWhitespace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f';
}

int hexDigit(char32_t c) {
    if (c >= U'0' && c <= U'9') return int(c - U'0');
    if (c >= U'a' && c <= U'f') return int(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return int(c - U'A' + 10);
    return -1;
}

} // namespace

QString SVGSafety::decodeCssEscapes(const QString& text) {
    if (!text.contains(u'\\')) return text;
    const std::u32string s = text.toStdU32String();
    const size_t n = s.size();
    std::u32string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (s[i] != U'\\' || i + 1 >= n) {
            out += s[i++];
            continue;
        }
        size_t j = i + 1;
        char32_t value = 0;
        int digits = 0;
        // Six digits at most keep the value within 0xFFFFFF, so it cannot overflow. In "\75rl("
        // the digits 7 and 5 give 0x75, which is "u", and the "r" stops the loop: the result is
        // "url(".
        for (; j < n && digits < 6 && hexDigit(s[j]) >= 0; ++j, ++digits)
            value = value * 16 + char32_t(hexDigit(s[j]));
        if (digits > 0) {
            // Zero, surrogates and values beyond Unicode are not usable characters and become
            // U+FFFD.
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
            out += value;
            // One white space after the digits only ends the escape and is swallowed with it; a CR
            // LF pair counts as one.
            if (j + 1 < n && s[j] == U'\r' && s[j + 1] == U'\n')
                j += 2;
            else if (j < n && isCssWhitespace(s[j]))
                ++j;
            i = j;
        } else if (s[j] == U'\r') {
            // A line continuation inside a string: both the backslash and the line break vanish.
            i = j + 1 + (j + 1 < n && s[j + 1] == U'\n' ? 1 : 0);
        } else if (s[j] == U'\n' || s[j] == U'\f') {
            i = j + 1;
        } else {
            out += s[j];
            i = j + 1;
        }
    }
    return QString::fromStdU32String(out);
}

// Skips white space, byte order marks, processing instructions, comments and the doctype, then
// lets the name of the first element decide. Text before that element means no. When the examined
// head ends before an element is reached, the answer is whether "<svg" occurs anywhere in it.
bool SVGSniff::looksLikeSVG(const QByteArray& data) {
    if (data.isEmpty()) return false;
    const QString decoded = QString::fromUtf8(data.left(8192));
    const bool fallback = decoded.toLower().contains(QStringLiteral("<svg"));
    const std::u32string s = decoded.toStdU32String();
    const size_t n = s.size();
    size_t i = 0;
    for (;;) {
        while (i < n && (isWhitespace(s[i]) || s[i] == 0xFEFF))
            ++i;
        if (i >= n) return fallback;
        if (s[i] != U'<') return false;
        if (matchesAt(s, i, U"<?")) {
            i = skipPast(s, i + 2, U"?>");
        } else if (matchesAt(s, i, U"<!--")) {
            i = skipPast(s, i + 4, U"-->");
        } else if (matchesAt(s, i, U"<!doctype")) {
            // Nine is the length of "<!doctype". A ">" ends the declaration only outside quotes
            // and outside the bracketed subset: that of an entity declared within the brackets
            // comes at depth 1 and is passed over, the one after the closing bracket comes at
            // depth 0.
            size_t j = i + 9;
            char32_t quote = 0;
            int depth = 0;
            for (; j < n; ++j) {
                const char32_t c = s[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == U'"' || c == U'\'') {
                    quote = c;
                } else if (c == U'[') {
                    ++depth;
                } else if (c == U']') {
                    depth = depth > 0 ? depth - 1 : 0;
                } else if (c == U'>' && depth == 0) {
                    break;
                }
            }
            i = j < n ? j + 1 : std::u32string::npos;
        } else {
            auto isStop = [](char32_t c, bool colonStops) {
                return isWhitespace(c) || c == U'/' || c == U'>' || c == 0xFEFF || (colonStops && c == U':');
            };
            // A namespace prefix is dropped, so "svg:svg" is read as "svg". Only the first colon
            // separates: "a:b:svg" leaves "b:svg" and is refused.
            size_t start = i + 1;
            size_t end = start;
            while (end < n && !isStop(s[end], true))
                ++end;
            if (end < n && s[end] == U':') {
                start = end + 1;
                end = start;
                while (end < n && !isStop(s[end], false))
                    ++end;
            }
            std::u32string name;
            for (size_t k = start; k < end; ++k)
                name += lower(s[k]);
            return name == U"svg";
        }
        // The construct was never closed, perhaps because the head was cut inside it.
        if (i == std::u32string::npos) return fallback;
    }
}

// Decodes decimal and hexadecimal references in a single pass and copies everything else, named
// entities included. What was decoded is not read again: without sentinels "&#38;#60;" becomes
// "&#60;" and stays so. With sentinels, the five markup characters become private-use characters,
// so that the scanner does not take an escaped "<" or quote for real markup.
QString SVGSafety::decodeNumericEntities(const QString& text, bool markupSentinels) {
    if (!text.contains(QStringLiteral("&#"))) return text;
    const std::u32string s = text.toStdU32String();
    const size_t n = s.size();
    std::u32string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        if (s[i] == U'&' && i + 1 < n && s[i + 1] == U'#') {
            size_t j = i + 2;
            const bool hex = j < n && (s[j] == U'x' || s[j] == U'X');
            if (hex) ++j;
            const size_t digitsStart = j;
            quint64 value = 0;
            bool overflow = false;
            for (; j < n; ++j) {
                const char32_t c = s[j];
                int digit = -1;
                if (c >= U'0' && c <= U'9')
                    digit = int(c - U'0');
                else if (hex && c >= U'a' && c <= U'f')
                    digit = int(c - U'a' + 10);
                else if (hex && c >= U'A' && c <= U'F')
                    digit = int(c - U'A' + 10);
                if (digit < 0) break;
                value = value * (hex ? 16 : 10) + quint64(digit);
                // Held just above 32 bits, the value can take another digit without overflowing 64
                // bits, however many digits follow; the flag remembers that it was too large.
                if (value > 0xFFFFFFFFull) overflow = true, value = 0x100000000ull;
            }
            // At least one digit, the closing semicolon and a Unicode scalar value are required;
            // otherwise the "&" is copied as it stands and the scan goes on behind it.
            const bool valid = j > digitsStart && j < n && s[j] == U';' && !overflow && value <= 0x10FFFF &&
                               !(value >= 0xD800 && value <= 0xDFFF);
            if (valid) {
                char32_t decoded = char32_t(value);
                if (markupSentinels) {
                    switch (value) {
                    case 34:
                        decoded = quoteSentinel;
                        break;
                    case 38:
                        decoded = ampersandSentinel;
                        break;
                    case 39:
                        decoded = apostropheSentinel;
                        break;
                    case 60:
                        decoded = lessThanSentinel;
                        break;
                    case 62:
                        decoded = greaterThanSentinel;
                        break;
                    default:
                        break;
                    }
                }
                out += decoded;
                i = j + 1;
                continue;
            }
        }
        out += s[i];
        ++i;
    }
    return QString::fromStdU32String(out);
}

bool SVGSafety::AnchorHrefScanner::has(const QString& text, qsizetype at) const {
    if (at < 0 || at + text.size() > qsizetype(u.size())) return false;
    for (qsizetype k = 0; k < text.size(); ++k)
        if (u[size_t(at + k)] != text[k].unicode()) return false;
    return true;
}

// Must be called with ascending positions on one text, because the fields carry over what earlier
// calls found. It finds the tag around `p` and parses its attributes from the last finished one up
// to `p`; the answer is yes only if an attribute name starts exactly there.
bool SVGSafety::AnchorHrefScanner::isAnchorHref(qsizetype p) {
    const qsizetype n = qsizetype(u.size());
    auto ws = [this, n](qsizetype at) { return at >= 0 && at < n && isWhitespace(u[size_t(at)]); };
    // Clearing tagOK refuses every later match in the same tag as well, without parsing it again.
    auto remote = [this] {
        tagOK = false;
        return false;
    };
    // The pattern also matches src, url( and others; only href can be excused.
    if (p < 0 || p >= n || !has(QStringLiteral("href"), p)) return false;

    // Only the text since the previous call is searched for the nearest "<" before `p`.
    for (qsizetype k = ltScan; k < p; ++k)
        if (u[size_t(k)] == u'<') lastLt = k;
    if (p > ltScan) ltScan = p;
    if (lastLt < 0) return false;

    if (lastLt != tagLt) {
        tagLt = lastLt;
        parsePos = lastLt + 2;
        // The element name must be exactly "a" followed by white space, so "animate" or a prefixed
        // "svg:a" does not qualify.
        tagOK = lastLt + 1 < n && u[size_t(lastLt + 1)] == u'a' && ws(lastLt + 2);
        if (!tagOK) return false;
    } else if (!tagOK) {
        return false;
    }

    // Take a tag with "<" at 0 that goes on as a id="x" href. The match is at 10 and parsing
    // starts at 2. The name id spans 3 and 4, "=" is at 5 and the quotes are at 6 and 8. parsePos
    // becomes 9, the space is skipped, and 10 equals `p`.
    qsizetype pos = parsePos;
    for (;;) {
        while (ws(pos))
            ++pos;
        if (pos == p && ws(p - 1)) return true;
        if (pos > p || pos >= n) return remote();
        const qsizetype nameStart = pos;
        auto endsName = [this](qsizetype at) {
            const char16_t c = u[size_t(at)];
            return isWhitespace(c) || c == u'"' || c == u'\'' || c == u'/' || c == u'<' || c == u'=' ||
                   c == u'>';
        };
        while (pos < n && pos < p && !endsName(pos))
            ++pos;
        // "xlink:" is six characters long. A name such as "data-href" also matches the pattern at
        // its "href", but has five characters before it and is refused.
        if (pos == p && nameStart < p) {
            // The name runs into the match: only "xlink:" followed by the matched href is allowed.
            return p - nameStart == 6 && has(QStringLiteral("xlink:"), nameStart) ? true : remote();
        }
        // No name can start here, for instance at a ">" that closed the tag before the match.
        if (pos == nameStart) return remote();
        while (ws(pos))
            ++pos;
        if (pos >= n || u[size_t(pos)] != u'=') return remote();
        ++pos;
        while (ws(pos))
            ++pos;
        if (pos >= n || (u[size_t(pos)] != u'"' && u[size_t(pos)] != u'\'')) return remote();
        const char16_t quote = u[size_t(pos)];
        qsizetype close = pos + 1;
        while (close < p && u[size_t(close)] != quote)
            ++close;
        // A value that has not closed before `p` means that the match lies inside another
        // attribute's value, such as a title that quotes an href.
        if (close >= p || close + 1 >= p || !ws(close + 1)) return remote();
        parsePos = close + 1;
        pos = parsePos;
    }
}

bool SVGSafety::referencesRemote(const QString& text) {
    // Decoding comes before lower-casing, so that a capital written as a numeric reference is
    // lowered too.
    const QString lowered = decodeNumericEntities(text, true).toLower();
    AnchorHrefScanner scanner;
    scanner.u.assign(reinterpret_cast<const char16_t*>(lowered.utf16()),
                     reinterpret_cast<const char16_t*>(lowered.utf16()) + lowered.size());
    QRegularExpressionMatchIterator it = remoteRef().globalMatch(lowered);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // capturedStart() counts UTF-16 units, as scanner.u does; both must come from `lowered`
        // for the positions to agree.
        if (!scanner.isAnchorHref(match.capturedStart())) return true;
    }
    // Style sheets inside the drawing are read as CSS reads them: escapes decoded, white space allowed.
    if (!lowered.contains(u'\\') && !lowered.contains(QStringLiteral("url(")) &&
        !lowered.contains(QStringLiteral("@import")))
        return false;
    // Decoding the escapes first lets an escaped spelling of url( or @import be found.
    return cssRemoteRef().match(decodeCssEscapes(lowered)).hasMatch();
}

namespace ImportService {

// Answers yes when the file cannot be opened or read, and also when the text holds a script
// element, whether or not that names an address.
bool referencesRemoteResource(const QString& path) {
    const std::optional<RegularFile> file = RegularFile::open(path);
    if (!file) return true;
    const QByteArray head = file->readHead(2 * 1024 * 1024);
    if (head.isNull()) return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(head);
    // Text that is not UTF-8 is read as Latin-1, which accepts every byte.
    if (decoder.hasError()) text = QString::fromLatin1(head);
    if (SVGSafety::referencesRemote(text)) return true;
    // Decoded without sentinels this time, so that a "<" written as a numeric reference also
    // counts as the start of a script tag.
    return SVGSafety::decodeNumericEntities(text, false)
        .contains(QStringLiteral("<script"), Qt::CaseInsensitive);
}

// Data under 32 bytes is refused before anything looks at it, even a tiny SVG. The SVG test is the
// last resort, for data in which ImageSource finds no type or no image.
bool isImportableImage(const QByteArray& data) {
    if (data.size() < 32) return false;
    if (const std::optional<ImageSource> source = ImageSource::fromData(data))
        if (!source->type().isEmpty() && source->count() >= 1) return true;
    return SVGSniff::looksLikeSVG(data);
}

} // namespace ImportService
} // namespace ostrel
