#pragma once

#include "catalog/Utf8Text.h"

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel {

// An item's SHA-256 as the catalog holds it. The usual stored text, 64 lower-case hex digits, is kept
// as its 32 bytes (a loaded million items hold 160 MB less than as UTF-16 text); any other text (none,
// upper case, another length, another writer's form) is kept as it stands, so what is written back
// is byte for byte what was read. Two hashes are equal when their stored texts are.
class ContentHash {
public:
    ContentHash() = default;
    // Implicit: the hashing code and the sidecars produce the text.
    ContentHash(const QString& text);
    static ContentHash fromUtf8(std::string_view text);

    // The stored text (an empty one for none).
    QString hex() const;
    bool isEmpty() const { return !packed_ && other_.isEmpty(); }
    void clear() { *this = ContentHash(); }

    friend bool operator==(const ContentHash&, const ContentHash&) = default;
    friend size_t qHash(const ContentHash& hash, size_t seed = 0) {
        return hash.packed_ ? qHashBits(hash.digest_.data(), hash.digest_.size(), seed) : qHash(hash.other_, seed);
    }

private:
    std::array<uint8_t, 32> digest_{};
    bool packed_ = false;
    Utf8Text other_; // the stored text when it is not packed (rare: one pointer, not a 24-byte text)
};

} // namespace ostrel
