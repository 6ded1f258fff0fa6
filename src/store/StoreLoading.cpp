#include "store/StoreInternal.h"

#include "store/NameOrder.h"

#include "platform/Log.h"

#include <QSettings>

#include <array>

#include <functional>

namespace ostrel {

namespace {

struct FetchedAssets {
    std::vector<AssetPtr> assets;
    int skipped = 0;
    QString firstError; // of the first skipped row
};

// A row that cannot be decoded (an unreadable date, a wrong type) is skipped and counted; the others
// still show.
FetchedAssets fetchAssets(sql::Connection& c, const QString& sqlText, const std::vector<sql::Value>& args) {
    sql::Statement statement = c.prepare(sqlText);
    store_detail::bindValues(statement, args);
    FetchedAssets out;
    while (statement.step()) {
        try {
            out.assets.push_back(std::make_shared<const Asset>(Asset::fromRow(statement)));
        } catch (const sql::DatabaseError&) {
            throw; // the read itself failed
        } catch (const std::exception& error) {
            if (out.skipped++ == 0) out.firstError = store_detail::describe(error);
        }
    }
    return out;
}

QStringList readTexts(sql::Connection& c, const QString& sqlText) {
    sql::Statement statement = c.prepare(sqlText);
    QStringList out;
    while (statement.step())
        out.append(statement.isNull(0) ? QString() : statement.text(0));
    return out;
}

} // namespace

void LibraryStore::setAssets(std::vector<AssetPtr> assets) {
    assets_ = std::move(assets);
    QHash<QString, qsizetype> index;
    index.reserve(qsizetype(assets_.size()));
    for (size_t i = 0; i < assets_.size(); ++i)
        index.insert(assets_[i]->id, qsizetype(i));
    assetIndexById_ = std::move(index);
    shownMask_.assign(assets_.size(), 1);
    emit assetsChanged();
}

std::optional<std::vector<AssetPtr>> LibraryStore::fetchSourceList() {
    QString sqlText;
    std::vector<sql::Value> args;
    const Sel source = selection_.value_or(Sel::all());
    auto prefixArgs = [&](const QString& path) {
        QString prefix = sourceRootForRows(path);
        if (!prefix.endsWith(u'/')) prefix += u'/';
        args = {prefix, prefix};
    };
    switch (source.kind) {
    case Sel::Kind::all:
    case Sel::Kind::smart:
        sqlText = QStringLiteral("SELECT * FROM asset ORDER BY importedAt DESC");
        break;
    case Sel::Kind::folder: {
        const QStringList ids = descendantFolderIds(source.id);
        sqlText =
            QStringLiteral("SELECT DISTINCT a.* FROM asset a JOIN collectionItem c ON c.assetId = a.id\n"
                           "WHERE c.collectionId IN (") +
            sql::placeholders(ids.size()) + QStringLiteral(") ORDER BY a.importedAt DESC");
        for (const QString& id : ids)
            args.emplace_back(id);
        break;
    }
    case Sel::Kind::tag:
        sqlText = QStringLiteral("SELECT a.* FROM asset a JOIN assetTag t ON t.assetId = a.id\n"
                                 "WHERE t.tagId = ? ORDER BY a.importedAt DESC");
        args = {source.id};
        break;
    case Sel::Kind::watched: {
        auto it = std::find_if(watchFolders_.begin(), watchFolders_.end(),
                               [&](const WatchFolder& f) { return f.id == source.id; });
        if (it == watchFolders_.end()) return std::vector<AssetPtr>{};
        prefixArgs(it->path);
        sqlText = QStringLiteral(
            "SELECT * FROM asset WHERE substr(sourcePath, 1, length(?)) = ? ORDER BY importedAt DESC");
        break;
    }
    case Sel::Kind::live: {
        auto it = std::find_if(liveFolders_.begin(), liveFolders_.end(),
                               [&](const LiveFolder& f) { return f.id == source.id; });
        if (it == liveFolders_.end()) return std::vector<AssetPtr>{};
        prefixArgs(it->path);
        sqlText = QStringLiteral(
            "SELECT * FROM asset WHERE substr(sourcePath, 1, length(?)) = ? ORDER BY importedAt DESC");
        break;
    }
    case Sel::Kind::hotFolder:
    case Sel::Kind::duplicates:
        return std::vector<AssetPtr>{};
    case Sel::Kind::unsorted: {
        auto [clause, clauseArgs] = notWatchedClause(*this);
        sqlText = QStringLiteral("SELECT * FROM asset WHERE id NOT IN (SELECT assetId FROM collectionItem)") +
                  clause + QStringLiteral("\nORDER BY importedAt DESC");
        args = std::move(clauseArgs);
        break;
    }
    }
    auto list = readCatalog([&](sql::Connection& c) { return fetchAssets(c, sqlText, args); });
    if (!list) return std::nullopt;
    skippedRows_ = list->skipped;
    if (list->skipped > 0)
        logLine(QStringLiteral("skipped %1 unreadable item%2 of the library: %3")
                    .arg(list->skipped)
                    .arg(list->skipped == 1 ? QString() : QStringLiteral("s"))
                    .arg(list->firstError));
    return std::move(list->assets);
}

void LibraryStore::loadAssets() {
    auto count = readCatalog(
        [](sql::Connection& c) { return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")); });
    // A failed read keeps what was shown before, under the "Couldn’t read the library" state.
    if (!count) {
        setLibraryReadFailed(bool(db_));
        return;
    }
    std::optional<std::vector<AssetPtr>> list = fetchSourceList();
    if (!list) {
        setLibraryReadFailed(true);
        return;
    }
    setLibraryReadFailed(false);
    allCount_ = int(count->value_or(0));
    emit allCountChanged();
    const QString hadContent = QStringLiteral("ostrelLibraryHadContent");
    if (allCount_ > 0 && prefs_->value(hadContent).toString() != QLatin1String("true"))
        prefs_->setValue(hadContent, true);

    setAssets(std::move(*list));
    trimSelectionAfterLoad(assetIndexById_);
    loadFolderCounts();
    refreshDisplayed();
}

void LibraryStore::trimSelectionAfterLoad(const QHash<QString, qsizetype>& newIDs) {
    QSet<QString> extraKeep;
    if (loadedSelection_ && *loadedSelection_ == selection_) {
        QStringList candidates;
        auto consider = [&](const QString& id) {
            if (!newIDs.contains(id) && !loadedIDs_.contains(id) && !candidates.contains(id))
                candidates.append(id);
        };
        for (const QString& id : selectedIDs_)
            consider(id);
        if (selectedAssetID_) consider(*selectedAssetID_);
        sql::forEachChunk(candidates, sql::inListChunk, [&](const QStringList& chunk) {
            auto found = readCatalog([&](sql::Connection& c) {
                sql::Statement statement =
                    sql::prepareIn(c, QStringLiteral("SELECT id FROM asset WHERE id IN ("), chunk);
                QStringList ids;
                while (statement.step())
                    ids.append(statement.text(0));
                return ids;
            });
            if (found)
                for (const QString& id : *found)
                    extraKeep.insert(id);
        });
    }
    loadedSelection_ = selection_;
    loadedIDs_ = newIDs;

    auto keep = [&](const QString& id) { return newIDs.contains(id) || extraKeep.contains(id); };
    QSet<QString> kept;
    for (const QString& id : selectedIDs_)
        if (keep(id)) kept.insert(id);
    selectedIDs_ = std::move(kept);
    emit selectedIDsChanged();
    if (selectedAssetID_ && !keep(*selectedAssetID_)) {
        selectedAssetID_ =
            selectedIDs_.isEmpty() ? std::nullopt : std::optional<QString>(*selectedIDs_.cbegin());
        emit selectedAssetIDChanged();
        focusChanged();
    }
}

void LibraryStore::loadFolders() {
    auto rows = readCatalog(
        [](sql::Connection& c) { return fetchAll<Folder>(c, QStringLiteral("SELECT * FROM folder")); });
    if (!rows) return;
    folders_ = std::move(*rows);
    emit foldersChanged();
}

void LibraryStore::loadTags() {
    auto rows = readCatalog([](sql::Connection& c) {
        return std::make_pair(fetchAll<Tag>(c, QStringLiteral("SELECT * FROM tag")),
                              fetchAll<AssetTag>(c, QStringLiteral("SELECT * FROM assetTag")));
    });
    if (!rows) return;
    auto& [tags, taggings] = *rows;
    NameOrder::sort(tags, [](const Tag& t) -> QStringView { return t.name; });
    QHash<QString, qsizetype> byId;
    for (size_t i = 0; i < tags.size(); ++i)
        byId.insert(tags[i].id, qsizetype(i));
    QHash<QString, std::vector<Tag>> byAsset;
    QHash<QString, int> counts;
    for (const AssetTag& tagging : taggings) {
        auto it = byId.constFind(tagging.tagId);
        if (it == byId.constEnd()) continue;
        byAsset[tagging.assetId].push_back(tags[size_t(*it)]);
        counts[tagging.tagId] += 1;
    }
    for (auto& list : byAsset)
        NameOrder::sort(list, [](const Tag& t) -> QStringView { return t.name; });
    tags_ = std::move(tags);
    tagsByAsset_ = std::move(byAsset);
    tagCounts_ = std::move(counts);
    emit tagsChanged();
    if (!searchText_.isEmpty()) refreshDisplayed();
}

void LibraryStore::loadSmartFilters() {
    auto rows = readCatalog([](sql::Connection& c) {
        return fetchAll<SmartFilter>(c, QStringLiteral("SELECT * FROM smartFolder"));
    });
    if (!rows) return; // the previous list stays
    std::vector<SmartFilter> list = std::move(*rows);
    NameOrder::sort(list, [](const SmartFilter& f) -> QStringView { return f.name; });
    smartFilters_ = std::move(list);
    emit smartFiltersChanged();
}

void LibraryStore::loadFormats() {
    auto lists = readCatalog([](sql::Connection& c) {
        return std::array<QStringList, 3>{
            readTexts(c, QStringLiteral("SELECT DISTINCT format FROM asset ORDER BY format")),
            readTexts(c, QStringLiteral("SELECT DISTINCT genModel FROM asset WHERE genModel <> ''")),
            readTexts(c, QStringLiteral("SELECT DISTINCT genTool FROM asset WHERE genTool <> ''"))};
    });
    if (!lists) return; // the previous lists stay
    formatsAvailable_ = std::move((*lists)[0]);
    modelsAvailable_ = std::move((*lists)[1]);
    toolsAvailable_ = std::move((*lists)[2]);
    NameOrder::sort(modelsAvailable_);
    NameOrder::sort(toolsAvailable_);
    emit formatsChanged();
}

void LibraryStore::loadUnsortedCount() {
    auto [clause, args] = notWatchedClause(*this);
    const QString sqlText =
        QStringLiteral("SELECT COUNT(*) FROM asset WHERE id NOT IN (SELECT assetId FROM collectionItem)") +
        clause;
    auto count = readCatalog([&](sql::Connection& c) -> std::optional<qint64> {
        sql::Statement statement = c.prepare(sqlText);
        store_detail::bindValues(statement, args);
        if (!statement.step() || statement.isNull(0)) return std::nullopt;
        return statement.int64(0);
    });
    if (!count) return; // the previous count stays
    unsortedCount_ = *count ? int(**count) : 0;
    emit unsortedCountChanged();
}

void LibraryStore::loadFolderCounts() {
    auto rows = readCatalog([](sql::Connection& c) {
        std::vector<std::pair<QString, QString>> pairs;
        sql::Statement statement =
            c.prepare(QStringLiteral("SELECT collectionId, assetId FROM collectionItem"));
        while (statement.step())
            pairs.emplace_back(statement.text(0), statement.text(1));
        return pairs;
    });
    if (!rows) return; // the previous counts stay
    QHash<QString, int> counts;
    QHash<QString, QSet<QString>> members;
    for (const auto& [collection, asset] : *rows) {
        counts[collection] += 1;
        members[collection].insert(asset);
    }
    folderCounts_ = std::move(counts);

    QHash<QString, size_t> marks;
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        marks.insert(it.key(), qHash(it.value()));
    if (marks != folderMemberMarks_) {
        folderMemberMarks_ = std::move(marks);
        emit folderMemberMarksChanged();
    }
    cumulativeFolderCounts_ = computeCumulativeCounts(members);
    emit folderCountsChanged();
}

QHash<QString, QStringList> LibraryStore::childrenByParent() const {
    QHash<QString, QStringList> children;
    for (const Folder& folder : folders_)
        if (folder.parentId) children[*folder.parentId].append(folder.id);
    return children;
}

QHash<QString, int> LibraryStore::computeCumulativeCounts(const QHash<QString, QSet<QString>>& direct) const {
    const QHash<QString, QStringList> children = childrenByParent();
    QHash<QString, QSet<QString>> memo;
    QSet<QString> visiting;
    std::function<QSet<QString>(const QString&)> gather = [&](const QString& id) -> QSet<QString> {
        if (auto it = memo.constFind(id); it != memo.constEnd()) return *it;
        if (visiting.contains(id)) return direct.value(id); // parent links form a cycle
        visiting.insert(id);
        QSet<QString> result = direct.value(id);
        for (const QString& child : children.value(id))
            result.unite(gather(child));
        visiting.remove(id);
        memo.insert(id, result);
        return result;
    };
    QHash<QString, int> counts;
    for (const Folder& folder : folders_)
        counts.insert(folder.id, int(gather(folder.id).size()));
    return counts;
}

QStringList LibraryStore::descendantFolderIds(QString id) const {
    const QHash<QString, QStringList> children = childrenByParent();
    QStringList stack{id};
    QSet<QString> seen;
    QStringList result;
    while (!stack.isEmpty()) {
        QString current = stack.takeLast();
        if (seen.contains(current)) continue;
        seen.insert(current);
        result.append(current);
        stack.append(children.value(current));
    }
    return result;
}

QSet<QString> LibraryStore::collectionsContaining(QStringList ids) const {
    QSet<QString> result;
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        const QString marks = sql::placeholders(chunk.size());
        auto found = readCatalog([&](sql::Connection& c) {
            sql::Statement statement = c.prepare(
                QStringLiteral("SELECT collectionId FROM collectionItem WHERE assetId IN (") + marks +
                QStringLiteral(")\nUNION SELECT collectionId FROM canvasItem WHERE assetId IN (") + marks +
                QStringLiteral(")"));
            sql::bindIds(statement, chunk, sql::bindIds(statement, chunk));
            QStringList out;
            while (statement.step())
                out.append(statement.text(0));
            return out;
        });
        if (found)
            for (const QString& id : *found)
                result.insert(id);
    });
    return result;
}

AssetPtr LibraryStore::findAsset(QString id) const {
    if (auto it = assetIndexById_.constFind(id); it != assetIndexById_.constEnd())
        return assets_[size_t(*it)];
    auto row = readCatalog([&](sql::Connection& c) {
        return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
    });
    if (!row || !*row) return nullptr;
    return std::make_shared<const Asset>(std::move(**row));
}

} // namespace ostrel

namespace ostrel {

AssetPtr LibraryStore::loadedAsset(const QString& id) const {
    auto it = assetIndexById_.constFind(id);
    return it == assetIndexById_.constEnd() ? nullptr : assets_[size_t(*it)];
}

bool LibraryStore::patchLoadedAsset(QString id, const std::function<void(Asset&)>& patch) {
    auto it = assetIndexById_.constFind(id);
    if (it == assetIndexById_.constEnd()) return false;
    AssetPtr& slot = assets_[size_t(*it)];
    auto patched = std::make_shared<Asset>(*slot);
    patch(*patched);
    AssetPtr replacement = std::move(patched);
    for (AssetPtr& shown : displayedAssets_)
        if (shown == slot) shown = replacement;
    slot = std::move(replacement);
    emit assetsChanged();
    emit displayedAssetsChanged();
    return true;
}

} // namespace ostrel
