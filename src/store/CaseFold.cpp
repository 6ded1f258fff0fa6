#include "store/CaseFold.h"

#include <algorithm>
#include <array>

namespace ostrel::CaseFold {

const char16_t* simpleLowerTable() {
    static const std::array<char16_t, simpleLimit> table = [] {
        std::array<char16_t, simpleLimit> t{};
        for (char16_t c = 0; c < simpleLimit; ++c)
            t[c] = QChar::toLower(c);
        return t;
    }();
    return table.data();
}

char16_t simpleLower(char16_t c) {
    return simpleLowerTable()[c];
}

QString fold(QStringView text) {
    return text.toString().toLower().normalized(QString::NormalizationForm_C);
}

void appendFolded(std::vector<char16_t>& out, QStringView text) {
    const auto* begin = reinterpret_cast<const char16_t*>(text.utf16());
    const auto* end = begin + text.size();
    if (std::all_of(begin, end, [](char16_t c) { return isSimple(c); })) {
        const char16_t* table = simpleLowerTable();
        const size_t at = out.size();
        out.resize(at + size_t(end - begin));
        char16_t* to = out.data() + at;
        for (const char16_t* p = begin; p != end; ++p)
            *to++ = table[*p];
        return;
    }
    const QString folded = fold(text);
    const auto* f = reinterpret_cast<const char16_t*>(folded.utf16());
    out.insert(out.end(), f, f + folded.size());
}

} // namespace ostrel::CaseFold
