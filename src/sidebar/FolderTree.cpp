/*
 * Links a flat list of collection records into sorted child lists and answers tree questions from
 * them. The constructor does all the linking and sorting; flatten, childIds and find only read the
 * result. Links are positions in folders_ rather than pointers, so folders_ must keep its order
 * once the lists are built. The colour functions at the end need no tree: they work from a single
 * record or id.
 */
#include "sidebar/FolderTree.h"

#include "store/NameOrder.h"

#include <QCollatorSortKey>

#include <algorithm>

namespace ostrel::sidebar {

FolderTree::FolderTree(std::vector<Folder> folders) : folders_(std::move(folders)) {
    indexById_.reserve(qsizetype(folders_.size()));
    // A repeated id keeps its last position, so find and any children go to the last record with
    // that id.
    for (int i = 0; i < int(folders_.size()); ++i)
        indexById_.insert(folders_[size_t(i)].id, i);

    // A second pass, because a child may stand before its parent in the list and the index must be
    // complete first.
    for (int i = 0; i < int(folders_.size()); ++i) {
        const std::optional<QString>& parent = folders_[size_t(i)].parentId;
        if (!parent) {
            children_[-1].push_back(i);
            continue;
        }
        auto it = indexById_.constFind(*parent);
        if (it != indexById_.constEnd()) children_[*it].push_back(i); // a missing parent: no row
    }

    // Collation keys only where sortOrder ties, each made once.
    std::vector<std::optional<QCollatorSortKey>> keys(folders_.size());
    // The returned reference stays valid while a second key is made, because keys has its full
    // size from the start and never reallocates.
    auto keyOf = [&](int i) -> const QCollatorSortKey& {
        if (!keys[size_t(i)]) keys[size_t(i)] = NameOrder::sortKey(folders_[size_t(i)].name);
        return *keys[size_t(i)];
    };
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        std::vector<int>& list = it.value();
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
            const Folder& fa = folders_[size_t(a)];
            const Folder& fb = folders_[size_t(b)];
            if (fa.sortOrder != fb.sortOrder) return fa.sortOrder < fb.sortOrder;
            const int c = keyOf(a).compare(keyOf(b));
            if (c != 0) return c < 0;
            // Names that collate as equal still get a fixed order here; records equal even in this
            // keep their input order through the stable sort.
            return NameOrder::compareCodePoints(fa.name, fb.name) < 0;
        });
    }
}

std::vector<FolderNode> FolderTree::flatten(const QSet<QString>& collapsed) const {
    std::vector<FolderNode> out;
    out.reserve(folders_.size());
    // An explicit stack: (child list, position, depth). Only nodes reached from the top level are
    // visited, and each is reached through its one parent, so loops of parents cannot be entered.
    struct Frame {
        const std::vector<int>* list;
        size_t next;
        int depth;
    };
    std::vector<Frame> stack;
    auto top = children_.constFind(-1);
    if (top == children_.constEnd()) return out;
    stack.push_back({&*top, 0, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before any push, so the walk resumes at the next sibling once the
        // children are done. The push may move the frames, so the frame reference must not be used
        // after it.
        const int index = (*frame.list)[frame.next++];
        const int depth = frame.depth;
        const Folder& folder = folders_[size_t(index)];
        auto kids = children_.constFind(index);
        const bool hasChildren = kids != children_.constEnd() && !kids->empty();
        out.push_back({&folder, depth, hasChildren});
        if (hasChildren && !collapsed.contains(folder.id)) stack.push_back({&*kids, 0, depth + 1});
    }
    return out;
}

QStringList FolderTree::childIds(const std::optional<QString>& parent) const {
    int key = -1;
    if (parent) {
        auto it = indexById_.constFind(*parent);
        // An unknown parent gives an empty list, not the top level.
        if (it == indexById_.constEnd()) return {};
        key = *it;
    }
    QStringList out;
    auto it = children_.constFind(key);
    if (it == children_.constEnd()) return out;
    for (int i : *it)
        out.append(folders_[size_t(i)].id);
    return out;
}

// The pointer is null for an unknown id and otherwise lives only as long as this tree's records.
const Folder* FolderTree::find(const QString& id) const {
    auto it = indexById_.constFind(id);
    return it == indexById_.constEnd() ? nullptr : &folders_[size_t(*it)];
}

const std::vector<NamedColor>& collectionPalette() {
    static const std::vector<NamedColor> table = {
        {"Blue", "5B8DEF"}, {"Sky", "3FA6D9"},  {"Teal", "2FA8A0"},   {"Green", "4FA85B"},
        {"Lime", "8FB246"}, {"Gold", "C9973B"}, {"Orange", "E08B4C"}, {"Brown", "9C6B4A"},
        {"Red", "D9534F"},  {"Pink", "C86A9E"}, {"Violet", "6D5CC6"}, {"Gray", "9E958A"},
    };
    return table;
}

const std::vector<NamedColor>& autoPalette() {
    static const std::vector<NamedColor> table = [] {
        std::vector<NamedColor> out;
        for (const NamedColor& c : collectionPalette())
            if (QLatin1String(c.hex) != QLatin1String("9E958A")) out.push_back(c);
        return out;
    }();
    return table;
}

int autoColorIndex(const QString& id) {
    quint64 h = 5381; // wraps modulo 2^64 like the signed arithmetic it stands for
    for (char32_t scalar : id.toUcs4())
        h = h * 33 + quint64(scalar);
    h &= 0x7FFF'FFFF'FFFF'FFFFULL;
    // For the id "a", h is 5381 * 33 + 97 = 177670, and modulo the 11 colours that gives 9, Pink.
    // Changing the size or order of the palette recolours existing collections.
    return int(h % quint64(autoPalette().size()));
}

QString dotColorHex(const Folder& folder) {
    if (!folder.color.isEmpty()) return folder.color;
    if (folder.parentId && !folder.parentId->isEmpty()) return QStringLiteral("9E958A");
    return QString::fromLatin1(autoPalette()[size_t(autoColorIndex(folder.id))].hex);
}

} // namespace ostrel::sidebar
