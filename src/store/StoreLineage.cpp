/*
 * Reads and edits the parent link that makes one item a variation of another. Reads go straight to
 * the catalog, and a failed read comes back as an empty result. A linking edit tests for a cycle,
 * writes the catalog, then patches the loaded records, refreshes the sidecars and redraws the
 * display, so nothing in memory changes for a link whose write threw. Manual grouping picks a
 * parent and hands over to setParent, while prompt grouping plans its links on an in-memory copy
 * and writes them together.
 */
#include "store/StoreLineage.h"

#include "store/StoreInternal.h"

#include "catalog/AssetQueries.h"
#include "catalog/LineageCycles.h"

namespace ostrel {

namespace {

// Handed to the ancestor query as its limit. In groupByPrompt it doesn't end the walk; it is the
// step count from which visited ids are remembered.
constexpr int maxAncestors = 64;

} // namespace

AssetPtr Lineage::parentAsset(const Asset& of) const {
    if (of.parentId.isEmpty()) return nullptr;
    auto row = s_.readCatalog([&](sql::Connection& c) { return AssetQueries::fetchAsset(c, of.parentId); });
    // The outer optional is empty when the read failed, the inner one when no such row exists;
    // callers get null for both.
    if (!row || !*row) return nullptr;
    return std::make_shared<const Asset>(std::move(**row));
}

std::vector<AssetPtr> Lineage::children(QString of) const {
    auto rows = s_.readCatalog([&](sql::Connection& c) { return AssetQueries::children(c, of); });
    std::vector<AssetPtr> out;
    if (!rows) return out;
    for (Asset& a : *rows)
        out.push_back(std::make_shared<const Asset>(std::move(a)));
    return out;
}

// Rows are sorted into lists by their own parentId, so a requested id without children has no key
// in the result.
QHash<QString, std::vector<AssetPtr>> Lineage::childrenOfMany(const QStringList& parents) const {
    auto rows = s_.readCatalog([&](sql::Connection& c) { return AssetQueries::childrenOfMany(c, parents); });
    QHash<QString, std::vector<AssetPtr>> out;
    if (!rows) return out;
    for (Asset& a : *rows) {
        const QString parent = a.parentId;
        out[parent].push_back(std::make_shared<const Asset>(std::move(a)));
    }
    return out;
}

bool Lineage::isLinked(const Asset& asset) const {
    // The loaded field is tested first, so the catalog is queried only for an item without a
    // parent.
    return !asset.parentId.isEmpty() || !children(asset.id).empty();
}

QSet<QString> Lineage::ancestorIDs(QString of) const {
    return s_.readCatalog([&](sql::Connection& c) { return AssetQueries::ancestorIDs(c, of, maxAncestors); })
        .value_or(QSet<QString>{});
}

// An absent or empty `to` removes the link. Targets are written one by one, so a failure on one
// leaves the others linked.
int Lineage::setParent(QStringList ids, std::optional<QString> to) {
    if (!s_.ensureWritable()) return 0;
    const QString parent = to.value_or(QString());
    const bool linking = !parent.isEmpty();
    QStringList targets;
    for (const QString& id : ids)
        if (id != parent) targets.append(id);
    // Counted after the parent itself is dropped: for A, B and C linked to B, n is 2, and a
    // skipped A gives "on 1 of 2 items".
    const qsizetype n = targets.size();
    int done = 0;
    int failed = 0;
    QStringList patched;
    for (const QString& target : targets) {
        // With B derived from A, linking A to B finds A among B's ancestors and skips it. A skip
        // counts as neither done nor failed, which lets the toast tell a refused link from a
        // failed write.
        if (linking && ancestorIDs(parent).contains(target)) continue; // would close a cycle
        try {
            s_.db()->dbQueue().write([&](sql::Connection& c) {
                AssetQueries::setParents(c, {{target, parent}});
            });
        } catch (const std::exception&) {
            ++failed; // lineage failures are told by the toast alone
            continue;
        }
        s_.patchLocal({target}, [&parent](Asset& a) { a.parentId = parent; });
        s_.boardFiles().refreshSidecar(target);
        ++done;
    }
    s_.refreshDisplayed();

    const QString items = QStringLiteral(" of %1 items").arg(n);
    if (linking) {
        if (done > 0 && done == n)
            s_.showToast(QStringLiteral("Set “Derived from”"));
        else if (done > 0)
            s_.showToast(QStringLiteral("Set “Derived from” on %1").arg(done) + items);
        else if (failed == 0)
            s_.showToast(QStringLiteral("Can’t link — that image is already derived from this one"));
        else
            s_.showToast(QStringLiteral("Couldn’t link — try again"));
    } else {
        // Removing a link never skips a target, so no failures means that all of them were
        // written.
        if (failed == 0)
            s_.showToast(QStringLiteral("Removed “Derived from”"));
        else if (done > 0)
            s_.showToast(QStringLiteral("Removed “Derived from” from %1").arg(done) + items);
        else
            s_.showToast(QStringLiteral("Couldn’t remove “Derived from” — try again"));
    }
    return done;
}

void Lineage::groupAsVariations(QStringList ids) {
    if (!s_.ensureWritable()) return;
    if (ids.size() < 2) return;
    std::optional<QString> parent;
    // The first selected item becomes the parent only if it is both in `ids` and still selected;
    // otherwise display order decides, then the order of `ids`.
    if (s_.selectionFirstID() && ids.contains(*s_.selectionFirstID()) &&
        s_.selectedIDs().contains(*s_.selectionFirstID()))
        parent = s_.selectionFirstID();
    if (!parent) {
        const QSet<QString> wanted(ids.begin(), ids.end());
        for (const AssetPtr& asset : s_.displayedAssets())
            if (wanted.contains(asset->id)) {
                parent = asset->id;
                break;
            }
    }
    if (!parent) parent = ids.first();
    QStringList others;
    for (const QString& id : ids)
        if (id != *parent) others.append(id);
    // Unlike groupByPrompt, this replaces a parent the others already have.
    setParent(others, parent);
}

QString LineageRules::normalizedPrompt(QString text) {
    // Every Unicode white space separates words, not only ASCII's.
    const QString lower = text.toLower();
    // Sized from the lowered text because lowering can change the length. The result always fits,
    // since each space written stands for at least one white space read.
    QString out(lower.size(), Qt::Uninitialized);
    QChar* write = out.data();
    QChar* const begin = write;
    bool pendingSpace = false;
    for (QChar c : lower) {
        if (c.isSpace()) {
            // Nothing is written yet at the start, so leading space is dropped, and trailing space
            // stays pending and is never written: "  Red\n\tFox " becomes "red fox".
            pendingSpace = write != begin;
            continue;
        }
        if (pendingSpace) *write++ = u' ';
        pendingSpace = false;
        *write++ = c;
    }
    out.truncate(write - begin);
    return out;
}

void Lineage::groupByPrompt(QStringList ids) {
    if (!s_.ensureWritable()) return;
    QHash<QString, std::vector<AssetPtr>> groups;
    QStringList keys; // first-seen order; any order of groups would do
    for (const QString& id : ids) {
        AssetPtr asset = s_.assetByID(id);
        if (!asset) continue;
        const QString key = LineageRules::normalizedPrompt(asset->prompt);
        // Without this, all items with a blank prompt would form one group.
        if (key.isEmpty()) continue;
        auto& group = groups[key];
        if (group.empty()) keys.append(key);
        group.push_back(std::move(asset));
    }

    QHash<QString, QString> links = s_.readCatalog([](sql::Connection& c) {
                                          return AssetQueries::parentLinks(c);
                                      }).value_or(QHash<QString, QString>{});
    std::vector<std::pair<QString, QString>> planned; // (child, root)
    for (const QString& key : keys) {
        std::vector<AssetPtr>& group = groups[key];
        if (group.size() < 2) continue;
        // The swapped arguments sort the oldest import first, making it the root; items that tie
        // keep the order of `ids`.
        std::stable_sort(group.begin(), group.end(),
                         [](const AssetPtr& a, const AssetPtr& b) { return importedAfter(*b, *a); });
        const QString root = group.front()->id;
        for (size_t i = 1; i < group.size(); ++i) {
            const Asset& item = *group[i];
            // An existing parent is kept, and an id given twice can't be linked to itself.
            if (!item.parentId.isEmpty() || item.id == root) continue;
            // Linking must not close a cycle: the item may not lie above the root.
            // Short chains are walked without a visited set; a long one (or a cycle from elsewhere)
            // switches to one, so the walk stays linear in the chain's length.
            bool closesCycle = false;
            // Climbs from the root towards its ancestors; meeting the item on the way means the
            // new link would close a loop.
            QString current = root;
            QSet<QString> visited;
            for (int steps = 0;; ++steps) {
                if (current == item.id) {
                    closesCycle = true;
                    break;
                }
                auto next = links.constFind(current);
                if (next == links.constEnd() || *next == root) break;
                // For a two-item cycle above the root, steps 64 and 65 store both ids and step 66
                // ends the walk.
                if (steps >= maxAncestors) {
                    if (visited.contains(*next)) break;
                    visited.insert(*next);
                }
                current = *next;
            }
            if (closesCycle) continue;
            planned.emplace_back(item.id, root);
            // Later groups must see links planned but not yet written. Say R derives from Y, X
            // from A, and A was just planned under R: linking Y to X is refused only because the
            // walk X, A, R, Y can pass through A's new link.
            links.insert(item.id, root);
        }
    }
    if (planned.empty()) {
        s_.showToast(QStringLiteral("No shared prompts to group"));
        return;
    }
    try {
        // One write covers the whole plan, and a throw returns before any record or sidecar is
        // touched.
        s_.db()->dbQueue().write([&](sql::Connection& c) { AssetQueries::setParents(c, planned); });
    } catch (const std::exception&) {
        s_.showToast(QStringLiteral("Couldn’t link — try again"));
        return;
    }
    // patchLocal takes one function for all ids, so this map gives each child its own root.
    QHash<QString, QString> parentOf;
    QStringList linked;
    for (const auto& [child, root] : planned) {
        parentOf.insert(child, root);
        linked.append(child);
    }
    s_.patchLocal(linked, [&parentOf](Asset& a) { a.parentId = parentOf.value(a.id); });
    for (const QString& child : linked)
        s_.boardFiles().refreshSidecar(child);
    s_.refreshDisplayed();
    const qsizetype count = planned.size();
    s_.showToast(QStringLiteral("Linked %1 variation%2 by prompt").arg(count).arg(count == 1 ? "" : "s"));
}

void Lineage::breakLineageCycles() {
    const QHash<QString, QString> links = s_.readCatalog([](sql::Connection& c) {
                                                return AssetQueries::parentLinks(c);
                                            }).value_or(QHash<QString, QString>{});
    const QStringList onCycle = itemsOnParentCycles(links);
    // A failed read gives no links, hence nothing on a cycle and no write.
    if (onCycle.isEmpty() || !s_.db()) return;
    std::vector<std::pair<QString, QString>> cleared;
    for (const QString& id : onCycle)
        cleared.emplace_back(id, QStringLiteral(""));
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { AssetQueries::setParents(c, cleared); });
    } catch (const std::exception&) {
        // Dropped: the rebuild that calls this reloads everything afterwards.
    }
}

void Lineage::setLineageAssetID(std::optional<QString> id) {
    // Setting the same id again emits nothing; otherwise the value is stored before the signal, so
    // a slot reads the new one.
    if (lineageAssetID_ == id) return;
    lineageAssetID_ = id;
    emit lineageAssetIDChanged();
}

} // namespace ostrel
