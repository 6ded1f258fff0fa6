#pragma once

#include <QString>
#include <QStringView>

#include <string_view>
#include <vector>

namespace ostrel {

// The one case fold of the search: the Unicode default full lower-case mapping (no locale), then
// canonical composition, so canonically equivalent texts fold alike. The display pass folds needles
// and the texts it tests with it, and the search index the texts it keeps, so both find the same.
namespace CaseFold {

// Below U+0300 a character lower-cases one to one (U+0130 aside, whose full lower-case form is two
// characters) and never composes with its neighbours: a text made only of such characters folds
// character by character through `simpleLower`.
constexpr char16_t simpleLimit = 0x300;
constexpr bool isSimple(char16_t c) {
    return c < simpleLimit && c != 0x130;
}
// The lower case of a character for which isSimple holds.
char16_t simpleLower(char16_t c);
// The table behind simpleLower, indexed by character below simpleLimit.
const char16_t* simpleLowerTable();

QString fold(QStringView text);
// Appends the fold of `text` as UTF-8, character by character when every character is simple, else in
// full: what the search index keeps, half the bytes of UTF-16 for the Latin texts most libraries hold.
// A needle folded by `fold` and encoded by QString::toUtf8 is found in it exactly where the UTF-16 fold
// would find it, as UTF-8 never matches mid-character.
void appendFoldedUtf8(std::vector<char>& out, QStringView text);
// As appendFoldedUtf8, for a text held as UTF-8: ASCII texts fold byte by byte without decoding.
void appendFoldedFromUtf8(std::vector<char>& out, std::string_view utf8);

} // namespace CaseFold
} // namespace ostrel
