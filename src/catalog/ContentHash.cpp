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

char16_t unit(char c) {
    return char16_t(static_cast<unsigned char>(c));
}
char16_t unit(QChar c) {
    return c.unicode();
}

// Packs 64 lower-case hex digits; false for any other text.
template <typename Text> bool pack(const Text& text, std::array<uint8_t, 32>& digest) {
    if (text.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
        const int high = lowerHexValue(unit(text[2 * i]));
        const int low = lowerHexValue(unit(text[2 * i + 1]));
        if (high < 0 || low < 0) return false;
        digest[i] = uint8_t(high << 4 | low);
    }
    return true;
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
    hash.packed_ = pack(text, hash.digest_);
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
