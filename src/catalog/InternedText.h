#pragma once

#include <QHashFunctions>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string_view>

namespace ostrel {

// A text of few distinct values (extensions, formats, kinds, storage, generator names) held as one
// pointer to a single immutable copy shared by every record that holds it: a loaded item keeps eight
// bytes per such field instead of a QString's twenty-four, and its block once. Interned copies live
// until the program ends; past a bound on their number (a column another program filled with
// distinct values) a text keeps a copy of its own instead, freed with it. Construction is
// thread-safe (loading decodes rows on several threads); reading never locks.
class InternedText {
public:
    InternedText() noexcept;
    // Implicit, so the records' writers assign texts as before.
    InternedText(const QString& text);
    InternedText(QStringView text);
    InternedText(QLatin1StringView text);
    static InternedText fromUtf8(std::string_view bytes);
    InternedText(const InternedText& other);
    InternedText(InternedText&& other) noexcept : bits_(other.bits_) { other.bits_ = emptyBits(); }
    InternedText& operator=(const InternedText& other);
    InternedText& operator=(InternedText&& other) noexcept;
    ~InternedText();

    const QString& text() const noexcept { return *reinterpret_cast<const QString*>(bits_ & ~ownedBit); }
    operator const QString&() const noexcept { return text(); }
    bool isEmpty() const noexcept { return text().isEmpty(); }
    qsizetype size() const noexcept { return text().size(); }
    QString toUpper() const { return text().toUpper(); }
    QString toLower() const { return text().toLower(); }
    void clear() noexcept { *this = InternedText(); }

    // Interned texts are equal exactly when they share their copy.
    friend bool operator==(const InternedText& a, const InternedText& b) noexcept {
        return a.bits_ == b.bits_ || (((a.bits_ | b.bits_) & ownedBit) && a.text() == b.text());
    }
    friend bool operator==(const InternedText& a, const QString& b) noexcept { return a.text() == b; }
    friend bool operator==(const InternedText& a, QStringView b) noexcept { return QStringView(a.text()) == b; }
    friend bool operator==(const InternedText& a, QLatin1StringView b) noexcept { return a.text() == b; }
    friend bool operator==(const InternedText& a, const char16_t* b) noexcept {
        return QStringView(a.text()) == QStringView(b);
    }
    friend size_t qHash(const InternedText& text, size_t seed = 0) noexcept { return qHash(text.text(), seed); }

    // Distinct texts interned at most; a library's kinds, formats and generators number far fewer.
    static constexpr size_t maxInterned = size_t(1) << 16;
    // How many texts are interned now.
    static size_t internedCount();
    // Whether this text is an interned copy (else it holds a copy of its own).
    bool isInterned() const noexcept { return !(bits_ & ownedBit); }

private:
    static constexpr uintptr_t ownedBit = 1;
    static uintptr_t emptyBits() noexcept;
    static uintptr_t make(const QString& text);

    // The address of an interned QString, or of an owned one with ownedBit set.
    uintptr_t bits_;
};

} // namespace ostrel
