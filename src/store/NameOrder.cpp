#include "store/NameOrder.h"

#include <QCollator>
#include <QLocale>

namespace ostrel::NameOrder {

namespace {

// Full-width ASCII forms and the ideographic space fold to their narrow forms before collation, so the
// order does not depend on the collation engine's strength handling of width.
QString foldWidth(QStringView s) {
    QString out;
    out.reserve(s.size());
    bool changed = false;
    for (QChar c : s) {
        char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E) {
            out.append(QChar(char16_t(u - 0xFF01 + 0x21)));
            changed = true;
        } else if (u == 0x3000) {
            out.append(QChar(u' '));
            changed = true;
        } else {
            out.append(c);
        }
    }
    return changed ? out : s.toString();
}

QCollator& collator() {
    thread_local QCollator instance = [] {
        // The "C" locale (no LANG set) collates by plain code units and ignores numeric mode; the
        // root collation of English keeps the stated rules there.
        QLocale locale;
        if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c{locale};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return instance;
}

} // namespace

int compareCodePoints(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = a[i].unicode();
        char32_t cb = b[j].unicode();
        if (QChar::isHighSurrogate(ca) && i + 1 < a.size() && a[i + 1].isLowSurrogate()) {
            ca = QChar::surrogateToUcs4(a[i], a[i + 1]);
            ++i;
        }
        if (QChar::isHighSurrogate(cb) && j + 1 < b.size() && b[j + 1].isLowSurrogate()) {
            cb = QChar::surrogateToUcs4(b[j], b[j + 1]);
            ++j;
        }
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

QCollatorSortKey sortKey(QStringView name) {
    return collator().sortKey(foldWidth(name));
}

int compare(QStringView a, QStringView b) {
    int c = collator().compare(foldWidth(a), foldWidth(b));
    if (c != 0) return c < 0 ? -1 : 1;
    return compareCodePoints(a, b);
}

} // namespace ostrel::NameOrder
