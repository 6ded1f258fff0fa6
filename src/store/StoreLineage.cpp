#include "store/StoreInternal.h"

#include "catalog/LineageCycles.h"

namespace ostrel {

namespace {

constexpr int maxAncestors = 64;

QHash<QString, QString> readLinks(sql::Connection& c) {
    sql::Statement s = c.prepare(QStringLiteral("SELECT id, parentId FROM asset WHERE parentId <> ''"));
    QHash<QString, QString> links;
    while (s.step())
        links.insert(s.text(0), s.text(1));
    return links;
}

} // namespace

AssetPtr LibraryStore::parentAsset(const Asset& of) const {
    if (of.parentId.isEmpty()) return nullptr;
    auto row = readCatalog([&](sql::Connection& c) {
        return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {of.parentId});
    });
    if (!row || !*row) return nullptr;
    return std::make_shared<const Asset>(std::move(**row));
}

std::vector<AssetPtr> LibraryStore::children(QString of) const {
    auto rows = readCatalog([&](sql::Connection& c) {
        return fetchAll<Asset>(
            c, QStringLiteral("SELECT * FROM asset WHERE parentId = ? ORDER BY importedAt"), {of});
    });
    std::vector<AssetPtr> out;
    if (!rows) return out;
    for (Asset& a : *rows)
        out.push_back(std::make_shared<const Asset>(std::move(a)));
    return out;
}

QHash<QString, std::vector<AssetPtr>> LibraryStore::childrenOfMany(const QStringList& parents) const {
    auto rows = readCatalog([&](sql::Connection& c) {
        std::vector<Asset> found;
        sql::forEachChunk(parents, sql::inListChunk, [&](const QStringList& chunk) {
            sql::Statement s = sql::prepareIn(c, QStringLiteral("SELECT * FROM asset WHERE parentId IN ("), chunk,
                                              QStringLiteral(") ORDER BY importedAt"));
            while (s.step())
                found.push_back(Asset::fromRow(s));
        });
        return found;
    });
    QHash<QString, std::vector<AssetPtr>> out;
    if (!rows) return out;
    for (Asset& a : *rows) {
        const QString parent = a.parentId;
        out[parent].push_back(std::make_shared<const Asset>(std::move(a)));
    }
    return out;
}

bool LibraryStore::isLinked(const Asset& asset) const {
    return !asset.parentId.isEmpty() || !children(asset.id).empty();
}

QSet<QString> LibraryStore::ancestorIDs(QString of) const {
    QSet<QString> found;
    readCatalog([&](sql::Connection& c) {
        sql::Statement s = c.prepare(QStringLiteral("SELECT parentId FROM asset WHERE id = ?"));
        QString current = of;
        while (found.size() < maxAncestors) {
            s.reset();
            s.bind(1, current);
            if (!s.step() || s.isNull(0)) break;
            const QString parent = s.text(0);
            if (parent.isEmpty() || found.contains(parent)) break;
            found.insert(parent);
            current = parent;
        }
        return true;
    });
    return found;
}

int LibraryStore::setParent(QStringList ids, std::optional<QString> to) {
    if (!ensureWritable()) return 0;
    const QString parent = to.value_or(QString());
    const bool linking = !parent.isEmpty();
    QStringList targets;
    for (const QString& id : ids)
        if (id != parent) targets.append(id);
    const qsizetype n = targets.size();
    int done = 0;
    int failed = 0;
    QStringList patched;
    for (const QString& target : targets) {
        if (linking && ancestorIDs(parent).contains(target)) continue; // would close a cycle
        try {
            db_->dbQueue().write([&](sql::Connection& c) {
                c.execute(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"), {parent, target});
            });
        } catch (const std::exception&) {
            ++failed; // lineage failures are told by the toast alone
            continue;
        }
        patchLocal({target}, [&parent](Asset& a) { a.parentId = parent; });
        refreshSidecar(target);
        ++done;
    }
    refreshDisplayed();

    const QString items = QStringLiteral(" of %1 items").arg(n);
    if (linking) {
        if (done > 0 && done == n)
            showToast(QStringLiteral("Set “Derived from”"));
        else if (done > 0)
            showToast(QStringLiteral("Set “Derived from” on %1").arg(done) + items);
        else if (failed == 0)
            showToast(QStringLiteral("Can’t link — that image is already derived from this one"));
        else
            showToast(QStringLiteral("Couldn’t link — try again"));
    } else {
        if (failed == 0)
            showToast(QStringLiteral("Removed “Derived from”"));
        else if (done > 0)
            showToast(QStringLiteral("Removed “Derived from” from %1").arg(done) + items);
        else
            showToast(QStringLiteral("Couldn’t remove “Derived from” — try again"));
    }
    return done;
}

void LibraryStore::groupAsVariations(QStringList ids) {
    if (!ensureWritable()) return;
    if (ids.size() < 2) return;
    std::optional<QString> parent;
    if (selectionFirstID_ && ids.contains(*selectionFirstID_) && selectedIDs_.contains(*selectionFirstID_))
        parent = selectionFirstID_;
    if (!parent) {
        const QSet<QString> wanted(ids.begin(), ids.end());
        for (const AssetPtr& asset : displayedAssets_)
            if (wanted.contains(asset->id)) {
                parent = asset->id;
                break;
            }
    }
    if (!parent) parent = ids.first();
    QStringList others;
    for (const QString& id : ids)
        if (id != *parent) others.append(id);
    setParent(others, parent);
}

QString LibraryStore::normalizedPrompt(QString text) {
    // Every Unicode white space separates words, not only ASCII's.
    const QString lower = text.toLower();
    QString out(lower.size(), Qt::Uninitialized);
    QChar* write = out.data();
    QChar* const begin = write;
    bool pendingSpace = false;
    for (QChar c : lower) {
        if (c.isSpace()) {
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

void LibraryStore::groupByPrompt(QStringList ids) {
    if (!ensureWritable()) return;
    QHash<QString, std::vector<AssetPtr>> groups;
    QStringList keys; // first-seen order; any order of groups would do
    for (const QString& id : ids) {
        AssetPtr asset = assetByID(id);
        if (!asset) continue;
        const QString key = normalizedPrompt(asset->prompt);
        if (key.isEmpty()) continue;
        auto& group = groups[key];
        if (group.empty()) keys.append(key);
        group.push_back(std::move(asset));
    }

    QHash<QString, QString> links =
        readCatalog([](sql::Connection& c) { return readLinks(c); }).value_or(QHash<QString, QString>{});
    std::vector<std::pair<QString, QString>> planned; // (child, root)
    for (const QString& key : keys) {
        std::vector<AssetPtr>& group = groups[key];
        if (group.size() < 2) continue;
        std::stable_sort(group.begin(), group.end(),
                         [](const AssetPtr& a, const AssetPtr& b) { return a->importedAt < b->importedAt; });
        const QString root = group.front()->id;
        for (size_t i = 1; i < group.size(); ++i) {
            const Asset& item = *group[i];
            if (!item.parentId.isEmpty() || item.id == root) continue;
            // Linking must not close a cycle: the item may not lie above the root.
            // Short chains are walked without a visited set; a long one (or a cycle from elsewhere)
            // switches to one, so the walk stays linear in the chain's length.
            bool closesCycle = false;
            QString current = root;
            QSet<QString> visited;
            for (int steps = 0;; ++steps) {
                if (current == item.id) {
                    closesCycle = true;
                    break;
                }
                auto next = links.constFind(current);
                if (next == links.constEnd() || *next == root) break;
                if (steps >= maxAncestors) {
                    if (visited.contains(*next)) break;
                    visited.insert(*next);
                }
                current = *next;
            }
            if (closesCycle) continue;
            planned.emplace_back(item.id, root);
            links.insert(item.id, root);
        }
    }
    if (planned.empty()) {
        showToast(QStringLiteral("No shared prompts to group"));
        return;
    }
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            sql::Statement update = c.prepare(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"));
            for (const auto& [child, root] : planned) {
                update.reset();
                update.bindAll({root, child});
                update.step();
            }
        });
    } catch (const std::exception&) {
        showToast(QStringLiteral("Couldn’t link — try again"));
        return;
    }
    QHash<QString, QString> parentOf;
    QStringList linked;
    for (const auto& [child, root] : planned) {
        parentOf.insert(child, root);
        linked.append(child);
    }
    patchLocal(linked, [&parentOf](Asset& a) { a.parentId = parentOf.value(a.id); });
    for (const QString& child : linked)
        refreshSidecar(child);
    refreshDisplayed();
    const qsizetype count = planned.size();
    showToast(QStringLiteral("Linked %1 variation%2 by prompt").arg(count).arg(count == 1 ? "" : "s"));
}

void LibraryStore::breakLineageCycles() {
    const QHash<QString, QString> links =
        readCatalog([](sql::Connection& c) { return readLinks(c); }).value_or(QHash<QString, QString>{});
    const QStringList onCycle = itemsOnParentCycles(links);
    if (onCycle.isEmpty() || !db_) return;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            sql::Statement clear = c.prepare(QStringLiteral("UPDATE asset SET parentId = '' WHERE id = ?"));
            for (const QString& id : onCycle) {
                clear.reset();
                clear.bind(1, id);
                clear.step();
            }
        });
    } catch (const std::exception&) {
        // Dropped: the rebuild that calls this reloads everything afterwards.
    }
}

void LibraryStore::setLineageAssetID(std::optional<QString> id) {
    if (lineageAssetID_ == id) return;
    lineageAssetID_ = id;
    emit lineageAssetIDChanged();
}

} // namespace ostrel
