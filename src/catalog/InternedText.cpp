#include "catalog/InternedText.h"

#include <QHash>

#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {

// The one empty text, constant-initialised, so records built during static initialisation see it.
constinit const QString emptyText;

// Every interned copy, by text. Copies are never freed: records and the thread caches below point
// at them.
struct Table {
    std::mutex mutex;
    QHash<QString, const QString*> copies;
};

Table& table() {
    static Table* t = new Table; // never destroyed: records may still be read during exit
    return *t;
}

// The interned copy of `text`, or null when the table is full.
const QString* intern(const QString& text) {
    Table& t = table();
    const std::lock_guard lock(t.mutex);
    auto it = t.copies.constFind(text);
    if (it != t.copies.constEnd()) return *it;
    if (size_t(t.copies.size()) >= InternedText::maxInterned) return nullptr;
    // A copy of the characters of its own: the caller's block may be shared with a text it edits.
    auto* copy = new QString(text.constData(), text.size());
    t.copies.insert(*copy, copy);
    return copy;
}

// Rows decoded on a thread repeat the same few values: a small cache per thread, keyed by the UTF-8
// bytes, finds their copies without the table's lock or a decode.
struct RecentCopy {
    std::array<char, 30> bytes{};
    unsigned char size = 0;
    const QString* text = nullptr;
};
// Each text has two slots it may sit in, so that a library's extensions, formats, kinds and generator
// names together rarely evict each other.
constexpr size_t recentSlots = 256;
constexpr int recentSlotBits = std::countr_zero(recentSlots);
static_assert(std::has_single_bit(recentSlots));

// The two cache slots of a short text, from its first and last eight bytes and its length, mixed. A
// full hash of the bytes costs more than the rest of the lookup, and a collision only costs a miss (the
// bytes are compared before a slot is used).
std::pair<size_t, size_t> recentSlotPair(std::string_view bytes) noexcept {
    const size_t n = bytes.size();
    uint64_t head = 0, tail = 0;
    if (n >= sizeof head) {
        std::memcpy(&head, bytes.data(), sizeof head);
        std::memcpy(&tail, bytes.data() + n - sizeof tail, sizeof tail);
    } else {
        std::memcpy(&head, bytes.data(), n);
    }
    const uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
    return {size_t(mixed >> (64 - recentSlotBits)), size_t(mixed >> (64 - 2 * recentSlotBits)) % recentSlots};
}

bool holdsText(const RecentCopy& r, std::string_view bytes) noexcept {
    return r.text && r.size == bytes.size() && std::memcmp(r.bytes.data(), bytes.data(), bytes.size()) == 0;
}

} // namespace

uintptr_t InternedText::emptyBits() noexcept {
    return reinterpret_cast<uintptr_t>(&emptyText);
}

uintptr_t InternedText::make(const QString& text) {
    if (text.isEmpty()) return emptyBits();
    if (const QString* copy = intern(text)) return reinterpret_cast<uintptr_t>(copy);
    return reinterpret_cast<uintptr_t>(new QString(text)) | ownedBit;
}

InternedText::InternedText() noexcept : bits_(emptyBits()) {}

InternedText::InternedText(const QString& text) : bits_(make(text)) {}

InternedText::InternedText(QStringView text) : bits_(make(text.toString())) {}

InternedText::InternedText(QLatin1StringView text) : bits_(make(QString(text))) {}

InternedText::InternedText(const InternedText& other)
    : bits_(other.bits_ & ownedBit ? reinterpret_cast<uintptr_t>(new QString(other.text())) | ownedBit
                                   : other.bits_) {}

InternedText& InternedText::operator=(const InternedText& other) {
    if (this != &other) *this = InternedText(other);
    return *this;
}

InternedText& InternedText::operator=(InternedText&& other) noexcept {
    if (this != &other) {
        if (bits_ & ownedBit) delete &text();
        bits_ = other.bits_;
        other.bits_ = emptyBits();
    }
    return *this;
}

InternedText::~InternedText() {
    if (bits_ & ownedBit) delete &text();
}

InternedText InternedText::fromUtf8(std::string_view bytes) {
    InternedText out;
    if (bytes.empty()) return out;
    thread_local std::array<RecentCopy, recentSlots> recent;
    const auto decoded = [&] { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); };
    if (bytes.size() > sizeof(RecentCopy::bytes)) {
        out.bits_ = make(decoded());
        return out;
    }
    const auto [first, second] = recentSlotPair(bytes);
    for (const size_t slot : {first, second}) {
        if (holdsText(recent[slot], bytes)) {
            out.bits_ = reinterpret_cast<uintptr_t>(recent[slot].text);
            return out;
        }
    }
    out.bits_ = make(decoded());
    if (!(out.bits_ & ownedBit)) {
        // An empty slot of the two, else the first.
        RecentCopy& r = !recent[first].text || recent[second].text ? recent[first] : recent[second];
        r.text = &out.text();
        r.size = static_cast<unsigned char>(bytes.size());
        std::memcpy(r.bytes.data(), bytes.data(), bytes.size());
    }
    return out;
}

size_t InternedText::internedCount() {
    Table& t = table();
    const std::lock_guard lock(t.mutex);
    return size_t(t.copies.size());
}

} // namespace ostrel
