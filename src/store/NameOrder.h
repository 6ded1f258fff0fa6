#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace ostrel::NameOrder {

// Name order of tags, smart filters, model and tool lists: case- and width-insensitive, digit runs by
// numeric value, in the user's current locale; names equal under those rules are ordered by Unicode
// scalar values. Main thread (the collator is per thread).
int compare(QStringView a, QStringView b);
inline bool less(QStringView a, QStringView b) {
    return compare(a, b) < 0;
}

// A key that orders like compare() up to the final plain-order tie-break: build it once per name when
// many names are sorted, then break ties of equal keys with compareCodePoints. Main thread.
QCollatorSortKey sortKey(QStringView name);

// Plain string order by Unicode scalar values (UTF-16 order differs above the surrogates).
int compareCodePoints(QStringView a, QStringView b);

// Stable sort of `items` by the name `key(item)` gives.
template <class Container, class Key> void sort(Container& items, Key key) {
    using T = typename Container::value_type;
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return compare(key(a), key(b)) < 0; });
}

template <class Container> void sort(Container& names) {
    sort(names, [](const QString& s) -> QStringView { return s; });
}

} // namespace ostrel::NameOrder
