#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace ostrel {

class TextArena;

// A text a loaded record keeps but few readers need (notes, colours, EXIF, generation details), held
// as UTF-8 behind a single pointer: a loaded item holds these in about half the bytes of UTF-16 texts,
// and an empty one costs only the pointer. Reading it makes a QString, so a reader on a hot path keeps
// the copy it made. Copies are deep (records are copied only to patch). A text has a block of its own,
// or lies in its record's TextArena (one block for all of a record's texts, made when the row is read):
// such a text moves with its record and must not be moved out of it into something that outlives it.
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
        if (block_) __builtin_prefetch(bytes());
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
    // The block's address with the arena mark (the lowest bit) cleared.
    const char* bytes() const { return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(block_) & ~std::uintptr_t(1)); }
    bool borrowed() const { return reinterpret_cast<std::uintptr_t>(block_) & 1; }
    void release();
    friend class TextArena;

    // A 32-bit length, then the bytes; null when empty. Blocks in an arena start 4-byte aligned and
    // are marked by the lowest bit; they are freed with the arena.
    char* block_ = nullptr;
};

// One block holding the texts of one record, freed with it: reading a row makes one allocation for all
// of its texts instead of one per text. Copies are empty (a copied record copies its texts into blocks
// of their own); moving hands the block over with the texts that lie in it. A record declares it after
// its texts, so that its texts are assigned before its block is replaced.
class TextArena {
public:
    // Fills a new block: made with the room of every text it will hold (see `room`).
    class Writer {
    public:
        Writer(TextArena& arena, size_t bytes);
        // The text, in the block when it fits (else in a block of its own).
        Utf8Text text(std::string_view bytes);

    private:
        char* at_ = nullptr;
        char* end_ = nullptr;
    };

    TextArena() = default;
    TextArena(const TextArena&) : TextArena() {}
    TextArena& operator=(const TextArena&) { return *this; }
    TextArena(TextArena&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    TextArena& operator=(TextArena&& other) noexcept;
    ~TextArena();
    // The room one text of `bytes` bytes takes.
    static constexpr size_t room(size_t bytes) {
        return bytes == 0 ? 0 : (sizeof(uint32_t) + bytes + 3) & ~size_t(3);
    }
    // Records compare by their fields; where their texts lie is no part of that.
    friend bool operator==(const TextArena&, const TextArena&) { return true; }

private:
    char* block_ = nullptr;
};

} // namespace ostrel
