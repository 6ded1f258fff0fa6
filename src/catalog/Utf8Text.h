#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string_view>
#include <utility>

namespace ostrel {

// A text a loaded record keeps but few readers need (notes, colours, EXIF, generation details), held
// as UTF-8 in one block of its own behind a single pointer: a loaded item holds these in about half
// the bytes of UTF-16 texts, and an empty one costs only the pointer. Reading it makes a QString, so
// a reader on a hot path keeps the copy it made. Copies are deep (records are copied only to patch).
class Utf8Text {
public:
    Utf8Text() = default;
    // Implicit both ways, so the records' readers and writers read and assign texts as before.
    Utf8Text(const QString& text);
    Utf8Text(QStringView text);
    static Utf8Text fromUtf8(std::string_view bytes);
    Utf8Text(const Utf8Text& other);
    Utf8Text(Utf8Text&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Utf8Text& operator=(const Utf8Text& other);
    Utf8Text& operator=(Utf8Text&& other) noexcept;
    ~Utf8Text();

    QString text() const;
    operator QString() const { return text(); }
    std::string_view utf8() const;
    bool isEmpty() const { return block_ == nullptr; }
    // A prefix test on the bytes, for readers that scan many records: encode the prefix once.
    bool startsWith(std::string_view utf8Prefix) const { return utf8().starts_with(utf8Prefix); }
    void clear() { *this = Utf8Text(); }
    // Asks for the text's bytes ahead of a read, for passes over many records.
    void prefetch() const {
        if (block_) __builtin_prefetch(block_);
    }

    friend bool operator==(const Utf8Text& a, const Utf8Text& b) { return a.utf8() == b.utf8(); }
    friend bool operator==(const Utf8Text& a, const QString& b) { return a.text() == b; }
    friend bool operator==(const Utf8Text& a, QStringView b) { return a.text() == b; }
    friend bool operator==(const Utf8Text& a, QLatin1StringView b) { return a.text() == b; }
    friend size_t qHash(const Utf8Text& text, size_t seed = 0) {
        const std::string_view bytes = text.utf8();
        return qHashBits(bytes.data(), bytes.size(), seed);
    }

private:
    // A 32-bit length, then the bytes; null when empty.
    char* block_ = nullptr;
};

} // namespace ostrel
