/*
 * Keeps texts as length-prefixed UTF-8 blocks, each either allocated for one text or carved out of
 * a record's arena. The lowest pointer bit tells the two apart: release() frees unmarked blocks
 * and leaves marked ones to the arena.
 */
#include "catalog/Utf8Text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ostrel {

namespace {

char* makeBlock(std::string_view bytes) {
    // Empty input must give null, because isEmpty() tests only the pointer.
    if (bytes.empty()) return nullptr;
    const auto size = uint32_t(bytes.size());
    char* block = static_cast<char*>(std::malloc(sizeof size + bytes.size()));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, bytes.data(), bytes.size());
    return block;
}

} // namespace

Utf8Text::Utf8Text(const QString& text) : Utf8Text(QStringView(text)) {}

Utf8Text::Utf8Text(QStringView text) {
    if (text.isEmpty()) return;
    const QByteArray utf8 = text.toUtf8();
    block_ = makeBlock(std::string_view(utf8.constData(), size_t(utf8.size())));
}

Utf8Text Utf8Text::fromUtf8(std::string_view bytes) {
    Utf8Text out;
    out.block_ = makeBlock(bytes);
    return out;
}

void Utf8Text::release() {
    if (!borrowed()) std::free(block_);
}

Utf8Text::Utf8Text(const Utf8Text& other) : block_(makeBlock(other.utf8())) {}

Utf8Text& Utf8Text::operator=(const Utf8Text& other) {
    if (this != &other) {
        // Copied before the old block is released, so a failed allocation leaves this text as it
        // was.
        char* copy = makeBlock(other.utf8());
        release();
        block_ = copy;
    }
    return *this;
}

Utf8Text& Utf8Text::operator=(Utf8Text&& other) noexcept {
    if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

Utf8Text::~Utf8Text() {
    release();
}

std::string_view Utf8Text::utf8() const {
    if (!block_) return {};
    const char* at = bytes();
    uint32_t size = 0;
    std::memcpy(&size, at, sizeof size);
    return {at + sizeof size, size};
}

QString Utf8Text::text() const {
    const std::string_view bytes = utf8();
    return bytes.empty() ? QString() : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

TextArena::Writer::Writer(TextArena& arena, size_t bytes) {
    if (bytes == 0) return;
    char* block = static_cast<char*>(std::malloc(bytes));
    if (!block) throw std::bad_alloc();
    // Frees the arena's previous block, so older texts lying in it must not be read from here on.
    // Dropping them is still fine, as release() looks only at their mark.
    std::free(std::exchange(arena.block_, block));
    at_ = block;
    end_ = block + bytes;
}

Utf8Text TextArena::Writer::text(std::string_view bytes) {
    if (bytes.empty()) return {};
    // The room is rounded up to 4 bytes: 5 bytes of text take 4 + 5 = 9, so 12. That keeps the
    // next start aligned and its lowest bit free for the mark.
    const size_t room = TextArena::room(bytes.size());
    if (size_t(end_ - at_) < room) return Utf8Text::fromUtf8(bytes);
    const auto size = uint32_t(bytes.size());
    std::memcpy(at_, &size, sizeof size);
    std::memcpy(at_ + sizeof size, bytes.data(), bytes.size());
    Utf8Text out;
    out.block_ = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(at_) | 1);
    at_ += room;
    return out;
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
    // The inner exchange empties the source before the old block is freed, so each block keeps one
    // owner.
    if (this != &other) std::free(std::exchange(block_, std::exchange(other.block_, nullptr)));
    return *this;
}

TextArena::~TextArena() {
    std::free(block_);
}

} // namespace ostrel
