/*
 * Decides whether web content may be shown as it is, shown rewritten, or replaced by the
 * unavailable page. sanitized() is the way in: it hands web archives to WebArchive, decodes UTF-16
 * that carries a byte-order mark, and scans other input as raw bytes. Where the content may be
 * read as XML, the entity check runs first and refuses the whole document; after that hintEdits
 * lists the replacements and applyEdits copies them into a new buffer. The scanners are templates
 * over the code unit, so bytes and UTF-16 follow the same rules.
 */
#include "offlineweb/WebSanitizer.h"

#include "offlineweb/WebArchive.h"
#include "platform/TypeDatabase.h"

#include <QMimeDatabase>
#include <QStringDecoder>

#include <cstring>
#include <vector>

namespace ostrel {

namespace {

// Character classes by code-unit value; bytes are scanned as units 0 to 255.
constexpr bool isTagNameUnit(char32_t c) {
    // Units from 128 up count as part of a name, so a non-ASCII namespace prefix, or the bytes of
    // its UTF-8 form, does not end the scan before the ":" is reached.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_' || c >= 128;
}
constexpr bool isBlank(char32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
constexpr bool isTagEnd(char32_t c) {
    return isBlank(c) || c == '/' || c == '>';
}
// A slash between attributes separates them just as a blank does, so "link/rel=preload" still
// yields the attribute "rel".
constexpr bool isAttributeSeparator(char32_t c) {
    return isBlank(c) || c == '/';
}
constexpr bool isAttributeNameEnd(char32_t c) {
    return isBlank(c) || c == '/' || c == '=' || c == '>';
}
// Unlike a name, an unquoted value may contain "/", as in href=a/b.
constexpr bool isUnquotedValueEnd(char32_t c) {
    return isBlank(c) || c == '>';
}
// XML's own set of blanks, which has no form feed; the set for tags above includes it.
constexpr bool isEntityBlank(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
constexpr bool isEntityNameEnd(char32_t c) {
    return isEntityBlank(c) || c == '"' || c == '\'' || c == '>';
}
constexpr char32_t asciiLower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Only `u` is lowered, so `word` must already be in lower case.
template <typename Unit>
bool equalsLowered(const Unit* u, size_t length, std::string_view word) {
    if (length != word.size()) return false;
    for (size_t k = 0; k < length; ++k)
        if (asciiLower(u[k]) != static_cast<unsigned char>(word[k])) return false;
    return true;
}

// The next "<" at or after `from`, or `n`. memchr for bytes: the hot loop of a large file.
inline size_t nextLt(const unsigned char* u, size_t from, size_t n) {
    if (from >= n) return n;
    const void* hit = std::memchr(u + from, '<', n - from);
    return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - u) : n;
}
inline size_t nextLt(const char16_t* u, size_t from, size_t n) {
    while (from < n && u[from] != u'<')
        ++from;
    return from;
}

// Offsets of a link tag: its "<", and the local name without a namespace prefix. For "svg:link"
// the name range covers just "link".
struct FoundTag {
    size_t lt;
    size_t nameBegin;
    size_t nameEnd;
};

// Replaces the input range [begin, end) by `with`. The view is not owned; the edits made here
// point at the constants of ResourceHints.
struct Edit {
    size_t begin;
    size_t end;
    std::string_view with;
};

// Looks for the hint words anywhere in the value, not as whole tokens, so "stylesheet preload"
// counts as a hint, and so does a longer word that contains one.
template <typename Unit>
bool relValueIsHint(const Unit* value, size_t length) {
    // Each of the hint words contains "pre", so a value without it is dismissed before a string is
    // built. A new hint word without "pre" would never be found unless this filter changes too.
    bool hasPre = false;
    for (size_t k = 0; k + 2 < length + 0 && !hasPre; ++k)
        hasPre = asciiLower(value[k]) == 'p' && asciiLower(value[k + 1]) == 'r' && asciiLower(value[k + 2]) == 'e';
    if (!hasPre) return false;
    QString text;
    // Latin-1 maps each byte to one character, so bytes in any encoding convert without failing
    // and the ASCII words stay recognisable.
    if constexpr (sizeof(Unit) == 1)
        text = QString::fromLatin1(reinterpret_cast<const char*>(value), static_cast<qsizetype>(length));
    else
        text = QString::fromUtf16(value, static_cast<qsizetype>(length));
    text = text.toLower();
    for (std::string_view word : ResourceHints::hintWords)
        if (text.contains(QLatin1String(word.data(), static_cast<qsizetype>(word.size())))) return true;
    return false;
}

// Works in two passes: the first finds the link tags, the second walks the attributes of each, no
// further than the "<" of the next one. Comments and quoted text are not recognised as such, so a
// link tag written inside them counts too. The edits come out in ascending order and never
// overlap, which applyEdits relies on.
template <typename Unit>
std::vector<Edit> hintEdits(const Unit* u, size_t n) {
    std::vector<FoundTag> tags;
    size_t i = nextLt(u, 0, n);
    while (i < n) {
        size_t begin = i + 1;
        size_t end = begin;
        while (end < n && isTagNameUnit(u[end]))
            ++end;
        // One prefix is skipped, since in XML "svg:link" or "h:link" may name the same element as
        // "link". The name then starts after the colon.
        if (end > begin && end < n && u[end] == ':') {
            begin = end + 1;
            end = begin;
            while (end < n && isTagNameUnit(u[end]))
                ++end;
        }
        // The name must end here, so "linker" does not match. A closing tag does not either: its
        // "/" leaves the name empty.
        if (equalsLowered(u + begin, end - begin, "link") && (end == n || isTagEnd(u[end])))
            tags.push_back({i, begin, end});
        i = nextLt(u, std::max(i + 1, end), n);
    }
    std::vector<Edit> edits;
    if (tags.empty()) return edits;

    std::vector<std::pair<size_t, size_t>> relNames;
    for (size_t t = 0; t < tags.size(); ++t) {
        const FoundTag& tag = tags[t];
        const bool last = t + 1 == tags.size();
        // Stopping at the next link tag keeps the second pass linear: an unclosed quote is
        // searched for up to there, not to the end of the input for every tag.
        const size_t limit = last ? n : tags[t + 1].lt;
        relNames.clear();
        bool hint = false;
        enum class Ending { Closed, RanOut, Unterminated } ending = Ending::RanOut;
        size_t pos = tag.nameEnd;
        if (pos >= limit) {
            if (!last) edits.push_back({tag.nameBegin, tag.nameEnd, ResourceHints::blockedLinkName});
            continue;
        }
        while (true) {
            while (pos < limit && isAttributeSeparator(u[pos]))
                ++pos;
            if (pos >= limit) {
                ending = Ending::RanOut;
                break;
            }
            if (u[pos] == '>') {
                ending = Ending::Closed;
                break;
            }
            // The first unit is taken whatever it is, even "=", so the loop always moves forward.
            const size_t nameBegin = pos++;
            while (pos < limit && !isAttributeNameEnd(u[pos]))
                ++pos;
            const size_t nameEnd = pos;
            // An attribute without "=" keeps this empty range as its value.
            size_t valueBegin = pos;
            size_t valueEnd = pos;
            while (pos < limit && isBlank(u[pos]))
                ++pos;
            if (pos < limit && u[pos] == '=') {
                ++pos;
                while (pos < limit && isBlank(u[pos]))
                    ++pos;
                if (pos < limit) {
                    if (u[pos] == '"' || u[pos] == '\'') {
                        const auto quote = u[pos];
                        size_t close = pos + 1;
                        while (close < limit && u[close] != quote)
                            ++close;
                        // The quote does not close before the limit. Example: a link tag has
                        // title=" with the quote at offset 12, and a second link tag starts at 13,
                        // inside the value. The search stops at 13, so the first tag gets its name
                        // replaced, while the second is examined on its own.
                        if (close >= limit) {
                            ending = Ending::Unterminated;
                            break;
                        }
                        valueBegin = pos + 1;
                        valueEnd = close;
                        pos = close + 1;
                    } else {
                        valueBegin = pos;
                        while (pos < limit && !isUnquotedValueEnd(u[pos]))
                            ++pos;
                        valueEnd = pos;
                    }
                }
            }
            if (equalsLowered(u + nameBegin, nameEnd - nameBegin, "rel")) {
                // Names are kept even when their value is empty or harmless: if one "rel" of the
                // tag is a hint, all of them are replaced, so no duplicate can take its place.
                relNames.emplace_back(nameBegin, nameEnd);
                if (valueEnd > valueBegin) {
                    bool ampersand = false;
                    for (size_t k = valueBegin; k < valueEnd && !ampersand; ++k)
                        ampersand = u[k] == '&';
                    // A character reference can spell a hint word, as "&#112;reload" spells
                    // "preload". References are not decoded here; any "&" in the value counts as a
                    // hint.
                    if (ampersand)
                        hint = true;
                    else if (!hint)
                        hint = relValueIsHint(u + valueBegin, valueEnd - valueBegin);
                }
            }
        }
        // A closed tag has been read completely, so replacing its "rel" names is enough. The last
        // tag had the whole rest of the input to close in; if it did not, only the attributes read
        // so far matter. Any other unclosed tag has uncertain bounds and loses its element name
        // instead.
        const bool keepsName = ending == Ending::Closed || last;
        if (keepsName) {
            if (hint)
                for (const auto& [b, e] : relNames)
                    edits.push_back({b, e, ResourceHints::blockedRelName});
        } else {
            edits.push_back({tag.nameBegin, tag.nameEnd, ResourceHints::blockedLinkName});
        }
    }
    return edits;
}

// The input with the edits applied, written once into a buffer of the final size.
template <typename Out, typename Unit>
Out applyEdits(const Unit* u, size_t n, const std::vector<Edit>& edits) {
    // The removed ranges are disjoint parts of the input, so the unsigned size cannot drop below
    // zero. Replacing "rel" by its 23-character substitute, for example, adds 20 units.
    size_t size = n;
    for (const Edit& edit : edits)
        size = size - (edit.end - edit.begin) + edit.with.size();
    Out out;
    out.resize(static_cast<decltype(out.size())>(size));
    auto* to = reinterpret_cast<Unit*>(out.data());
    size_t at = 0;
    const auto copy = [&to](const Unit* from, size_t count) {
        std::memcpy(to, from, count * sizeof(Unit));
        to += count;
    };
    // Copies the stretch before each edit, then its replacement, and continues after the replaced
    // range. An edit out of order would make the count passed to copy wrap around. The
    // replacements are ASCII, so one character is one unit in either width.
    for (const Edit& edit : edits) {
        copy(u + at, edit.begin - at);
        for (char c : edit.with)
            *to++ = static_cast<Unit>(c);
        at = edit.end;
    }
    copy(u + at, n - at);
    return out;
}

// Accepts a declaration only in the shape: blank, name, blanks, quoted value. A declaration with
// SYSTEM or PUBLIC fails because a letter stands where the quote is expected; a parameter entity
// fails at its "%". Whatever does not fit, or ends too early, counts as harmful.
template <typename Unit>
bool harmfulEntity(const Unit* u, size_t n) {
    if (n < 8) return false;
    size_t i = nextLt(u, 0, n);
    while (i + 8 <= n) {
        if (!equalsLowered(u + i, 8, "<!entity")) {
            i = nextLt(u, i + 1, n);
            continue;
        }
        size_t j = i + 8;
        if (j >= n || !isEntityBlank(u[j])) return true;
        while (j < n && isEntityBlank(u[j]))
            ++j;
        if (j >= n || u[j] == '%') return true;
        while (j < n && !isEntityNameEnd(u[j]))
            ++j;
        if (j >= n) return true;
        while (j < n && isEntityBlank(u[j]))
            ++j;
        if (j >= n || (u[j] != '"' && u[j] != '\'')) return true;
        const auto quote = u[j++];
        while (j < n && u[j] != quote) {
            // A value free of these three characters can bring in neither another entity nor
            // markup when it is expanded.
            if (u[j] == '%' || u[j] == '&' || u[j] == '<') return true;
            ++j;
        }
        if (j >= n) return true;
        i = nextLt(u, j + 1, n);
    }
    return false;
}

// Unsigned, so the bytes are units 0 to 255 and the memchr overload of nextLt is chosen.
const unsigned char* bytesOf(QByteArrayView bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

} // namespace

namespace ResourceHints {

// Finds markup only where "<" and the letters are single ASCII bytes, as in UTF-8 or Latin-1.
// UTF-16 has to be decoded and given to neutralizeUnits.
std::optional<QByteArray> neutralize(QByteArrayView bytes) {
    const auto* u = bytesOf(bytes);
    const auto n = static_cast<size_t>(bytes.size());
    const std::vector<Edit> edits = hintEdits(u, n);
    if (edits.empty()) return std::nullopt;
    return applyEdits<QByteArray>(u, n, edits);
}

std::optional<std::u16string> neutralizeUnits(std::u16string_view units) {
    const std::vector<Edit> edits = hintEdits(units.data(), units.size());
    if (edits.empty()) return std::nullopt;
    return applyEdits<std::u16string>(units.data(), units.size(), edits);
}

bool hasMarkupEntity(QByteArrayView bytes) {
    return harmfulEntity(bytesOf(bytes), static_cast<size_t>(bytes.size()));
}

bool markupEntityUnits(std::u16string_view units) {
    return harmfulEntity(units.data(), units.size());
}

} // namespace ResourceHints

namespace WebSanitizer {

SanitizedContent unavailable() {
    return {QByteArray(unavailablePage.data(), static_cast<qsizetype>(unavailablePage.size())),
            QStringLiteral("text/html"), QStringLiteral("utf-8")};
}

bool looksLikeUtf16WithoutMark(QByteArrayView bytes) {
    // Markup starts with ASCII ("<", blanks), which UTF-16 writes with a zero high byte: a NUL at
    // every odd (little-endian) or even (big-endian) offset of the first bytes.
    const qsizetype sample = std::min<qsizetype>(bytes.size(), 16);
    // At least two whole pairs are required, as one NUL proves little. The bytes 3C 00 3F 00 ("<?"
    // in little-endian) pass; a pair of two NULs rules out both orders.
    if (sample < 4) return false;
    bool evenNuls = true;
    bool oddNuls = true;
    for (qsizetype k = 0; k + 1 < sample; k += 2) {
        evenNuls = evenNuls && bytes[k] == 0 && bytes[k + 1] != 0;
        oddNuls = oddNuls && bytes[k + 1] == 0 && bytes[k] != 0;
    }
    return evenNuls || oddNuls;
}

// Goes by the extension alone; the made-up name "x." plus the extension is never opened. What is
// neither SVG nor XHTML, an empty or unknown extension included, becomes text/html.
QString mimeForExtension(const QString& ext) {
    static const QMimeDatabase database;
    if (ext == u"svg") return QStringLiteral("image/svg+xml");
    const QMimeType type = ext.isEmpty() ? QMimeType() : database.mimeTypeForFile(QStringLiteral("x.") + ext,
                                                                                   QMimeDatabase::MatchExtension);
    if (type.isValid() && type.inherits(QStringLiteral("image/svg+xml"))) return QStringLiteral("image/svg+xml");
    if (ext == u"xhtml" || ext == u"xht") return QStringLiteral("application/xhtml+xml");
    if (type.isValid() && type.inherits(QStringLiteral("application/xhtml+xml")))
        return QStringLiteral("application/xhtml+xml");
    return QStringLiteral("text/html");
}

std::optional<SanitizedContent> sanitized(QByteArrayView bytes, const QString& ext) {
    const auto type = TypeDatabase::typeForExtension(ext);
    const bool archiveType = type && type->conformsTo(TypeDatabase::Family::WebArchive);
    // The signature of a binary property list sends the content to the archive path whatever its
    // extension says.
    if (archiveType || bytes.startsWith("bplist00")) {
        const WebArchive::Rewrite rewrite = WebArchive::sanitizedWebArchive(bytes);
        if (rewrite.refused) return unavailable();
        if (!rewrite.bytes) return std::nullopt;
        return SanitizedContent{*rewrite.bytes, QStringLiteral("application/x-webarchive"), QString()};
    }

    const QString mime = mimeForExtension(ext);
    // "xml" is named separately because mimeForExtension answers text/html for it, which would
    // otherwise switch the entity checks off.
    const bool entityCheck = mime != u"text/html" || ext == u"xml";

    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    if (littleEndian || bytes.startsWith("\xFE\xFF")) {
        // Decoded leniently, as the engine decodes it: an odd last byte or a lone surrogate becomes a
        // replacement character and the markup around it still counts.
        auto decoder = QStringDecoder(littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                                      QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes.sliced(2));
        // The view points into `text`, which must stay alive and unchanged until the scans are
        // done.
        const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                        static_cast<size_t>(text.size()));
        if (entityCheck && ResourceHints::markupEntityUnits(units)) return unavailable();
        const auto rewritten = ResourceHints::neutralizeUnits(units);
        if (!rewritten) return std::nullopt;
        const QString out = QString::fromUtf16(rewritten->data(), static_cast<qsizetype>(rewritten->size()));
        // The rewritten text leaves as UTF-8, so the encoding is stated rather than left to a
        // declaration in the document, which may still name UTF-16.
        return SanitizedContent{out.toUtf8(), mime, QStringLiteral("utf-8")};
    }

    // XML in UTF-16 without a mark would pass both byte scans unseen, and an XML parser reads it.
    if (entityCheck && looksLikeUtf16WithoutMark(bytes)) return unavailable();
    if (entityCheck && ResourceHints::hasMarkupEntity(bytes)) return unavailable();
    auto rewritten = ResourceHints::neutralize(bytes);
    if (!rewritten) return std::nullopt;
    // Only ASCII was inserted and the other bytes are as they were, so the document's own encoding
    // still holds and none is given here.
    return SanitizedContent{std::move(*rewritten), mime, QString()};
}

} // namespace WebSanitizer
} // namespace ostrel
