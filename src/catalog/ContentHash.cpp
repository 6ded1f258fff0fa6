#include "catalog/ContentHash.h"

namespace ostrel {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The value of a lower-case hex digit, or -1: an upper-case digit would not round-trip.
int lowerHexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Packs 64 lower-case hex digits; false for any other text.
bool pack(QStringView text, std::array<uint8_t, 32>& digest) {
    if (text.size() != 64) return false;
    for (qsizetype i = 0; i < 32; ++i) {
        const int high = lowerHexValue(text[2 * i].unicode());
        const int low = lowerHexValue(text[2 * i + 1].unicode());
        if (high < 0 || low < 0) return false;
        digest[size_t(i)] = uint8_t(high << 4 | low);
    }
    return true;
}

// Each byte's value as a lower-case hex digit, or 0xFF for any other byte.
constexpr std::array<uint8_t, 256> hexValueOfByte = [] {
    std::array<uint8_t, 256> values{};
    values.fill(0xFF);
    for (int c = '0'; c <= '9'; ++c)
        values[size_t(c)] = uint8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        values[size_t(c)] = uint8_t(c - 'a' + 10);
    return values;
}();

// The same as pack for the catalog's UTF-8 bytes, without a branch per digit: every row of a load
// reads one, so it runs a library's worth of times at start-up.
bool packUtf8(std::string_view text, std::array<uint8_t, 32>& digest) {
    if (text.size() != 64) return false;
    uint8_t invalid = 0;
    for (size_t i = 0; i < 32; ++i) {
        const uint8_t high = hexValueOfByte[static_cast<unsigned char>(text[2 * i])];
        const uint8_t low = hexValueOfByte[static_cast<unsigned char>(text[2 * i + 1])];
        invalid |= high | low;
        digest[i] = uint8_t(high << 4 | (low & 15));
    }
    return (invalid & 0xF0) == 0;
}

} // namespace

ContentHash::ContentHash(const QString& text) {
    packed_ = pack(QStringView(text), digest_);
    if (!packed_) {
        digest_ = {};
        other_ = text;
    }
}

ContentHash ContentHash::fromUtf8(std::string_view text) {
    ContentHash hash;
    hash.packed_ = packUtf8(text, hash.digest_);
    if (!hash.packed_) {
        hash.digest_ = {};
        hash.other_ = Utf8Text::fromUtf8(text);
    }
    return hash;
}

QString ContentHash::hex() const {
    if (!packed_) return other_.text();
    QString text(64, Qt::Uninitialized);
    QChar* out = text.data();
    for (uint8_t byte : digest_) {
        *out++ = QLatin1Char(hexDigits[byte >> 4]);
        *out++ = QLatin1Char(hexDigits[byte & 15]);
    }
    return text;
}

} // namespace ostrel
