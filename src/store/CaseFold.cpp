/*
 * Folds text for search by one of two routes, chosen for the whole text: simple characters go
 * through a table of one-to-one lower cases, anything else through Qt's full lower-casing and
 * composition. The appending functions add to the end of the caller's buffer and keep what it
 * already holds.
 */
#include "store/CaseFold.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace ostrel::CaseFold {

const char16_t* simpleLowerTable() {
    // Built on the first call; initialisation of a local static is thread-safe, and the table is
    // only read afterwards.
    static const std::array<char16_t, simpleLimit> table = [] {
        std::array<char16_t, simpleLimit> t{};
        for (char16_t c = 0; c < simpleLimit; ++c)
            t[c] = QChar::toLower(c);
        return t;
    }();
    return table.data();
}

char16_t simpleLower(char16_t c) {
    // There is no range check: a character at or above simpleLimit would read past the table.
    return simpleLowerTable()[c];
}

QString fold(QStringView text) {
    // Composing comes last so both spellings meet: E followed by U+0301 becomes e with U+0301,
    // then U+00E9, the same as from U+00C9.
    return text.toString().toLower().normalized(QString::NormalizationForm_C);
}

void appendFoldedUtf8(std::vector<char>& out, QStringView text) {
    const auto* begin = reinterpret_cast<const char16_t*>(text.utf16());
    const auto* end = begin + text.size();
    if (std::all_of(begin, end, [](char16_t c) { return isSimple(c); })) {
        const char16_t* table = simpleLowerTable();
        const size_t at = out.size();
        // A simple character lower-cases to one character of the basic plane: three bytes at most
        // (a few Latin capitals below U+0300 lower-case above U+0800, as U+023A to U+2C65).
        out.resize(at + 3 * size_t(end - begin));
        auto* to = reinterpret_cast<unsigned char*>(out.data() + at);
        for (const char16_t* p = begin; p != end; ++p) {
            const char16_t c = table[*p];
            // U+00C9 lower-cases to U+00E9 and takes the two-byte branch: 0xC3, 0xA9.
            if (c < 0x80) {
                *to++ = static_cast<unsigned char>(c);
            } else if (c < 0x800) {
                *to++ = static_cast<unsigned char>(0xC0 | (c >> 6));
                *to++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else {
                *to++ = static_cast<unsigned char>(0xE0 | (c >> 12));
                *to++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *to++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            }
        }
        // Cuts off the part of the worst-case space that was not written.
        out.resize(size_t(reinterpret_cast<char*>(to) - out.data()));
        return;
    }
    const QByteArray folded = fold(text).toUtf8();
    out.insert(out.end(), folded.constData(), folded.constData() + folded.size());
}

void appendFoldedFromUtf8(std::vector<char>& out, std::string_view utf8) {
    // ASCII lower-cases to ASCII, so the output has exactly the input's length.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        const char16_t* table = simpleLowerTable();
        const size_t at = out.size();
        out.resize(at + utf8.size());
        char* to = out.data() + at;
        for (char c : utf8)
            *to++ = char(table[static_cast<unsigned char>(c)]);
        return;
    }
    appendFoldedUtf8(out, QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

} // namespace ostrel::CaseFold
