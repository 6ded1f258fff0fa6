#include "store/StoreInternal.h"

#include "store/BackgroundRelease.h"
#include "store/NameOrder.h"

#include "catalog/LibrarySnapshot.h"

#include "platform/Log.h"

#include <QSettings>
#include <QThread>

#include <QHashSeed>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <numeric>
#include <thread>
#include <unordered_map>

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

std::optional<std::vector<AssetPtr>> LibraryStore::fetchAllRecords() {
    auto list = readCatalog([](sql::Connection& c) {
        return fetchAssets(c, QStringLiteral("SELECT * FROM asset ORDER BY importedAt DESC"), {});
    });
    if (!list) return std::nullopt;
    skippedRows_ = list->skipped;
    if (list->skipped > 0)
        logLine(QStringLiteral("skipped %1 unreadable item%2 of the library: %3")
                    .arg(list->skipped)
                    .arg(list->skipped == 1 ? QString() : QStringLiteral("s"))
                    .arg(list->firstError));
    return std::move(list->assets);
}

void LibraryStore::installRecords(std::vector<AssetPtr> records) {
    records_ = std::move(records);
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    // The id index on one thread while the search text folds on the others.
    QHash<QString, int> index;
    auto buildIndex = [&] {
        index.reserve(qsizetype(records_.size()));
        for (size_t i = 0; i < records_.size(); ++i)
            index.insert(records_[i]->id, int(i));
    };
    if (threads > 1 && records_.size() > 5000) {
        std::thread indexer(buildIndex);
        searchIndex_.assign(records_, threads - 1);
        indexer.join();
    } else {
        buildIndex();
        searchIndex_.assign(records_);
    }
    recordIndex_ = std::move(index);
    membershipCount_.assign(records_.size(), 0);
    membersByCollection_.clear();
    itemsByTag_.clear();
    lastSearch_ = {};
}

std::optional<int> LibraryStore::handleOf(const QString& id) const {
    auto it = recordIndex_.constFind(id);
    if (it == recordIndex_.constEnd()) return std::nullopt;
    return *it;
}

bool LibraryStore::sourceLists(int handle) const {
    return std::binary_search(sourceHandles_.begin(), sourceHandles_.end(), handle);
}

QSet<QString> LibraryStore::selectedInShownList() const {
    QSet<QString> listed;
    auto consider = [&](const QString& id) {
        if (auto h = handleOf(id); h && sourceLists(*h)) listed.insert(id);
    };
    for (const QString& id : selectedIDs_)
        consider(id);
    if (selectedAssetID_) consider(*selectedAssetID_);
    return listed;
}

QStringList LibraryStore::watchedRoots() {
    QStringList roots;
    auto add = [&](const QString& path) {
        QString root = sourceRootForRows(path);
        if (!root.endsWith(u'/')) root += u'/';
        roots.append(root);
    };
    for (const WatchFolder& folder : watchFolders_)
        add(folder.path);
    for (const LiveFolder& folder : liveFolders_)
        add(folder.path);
    return roots;
}

bool LibraryStore::underRoots(const QStringList& roots, int handle) const {
    const QString& path = records_[size_t(handle)]->sourcePath;
    for (const QString& root : roots)
        if (path.startsWith(root)) return true;
    return false;
}

int LibraryStore::countUnsorted() {
    const QStringList roots = watchedRoots();
    int count = 0;
    for (size_t h = 0; h < records_.size(); ++h)
        if (membershipCount_[h] == 0 && (roots.isEmpty() || !underRoots(roots, int(h)))) ++count;
    return count;
}

std::vector<int> LibraryStore::sourceHandlesFor(const std::optional<Sel>& selection) {
    std::vector<int> handles;
    const Sel source = selection.value_or(Sel::all());
    auto underFolder = [&](const QString& path) {
        QString root = sourceRootForRows(path);
        if (!root.endsWith(u'/')) root += u'/';
        for (size_t h = 0; h < records_.size(); ++h)
            if (records_[h]->sourcePath.startsWith(root)) handles.push_back(int(h));
    };
    switch (source.kind) {
    case Sel::Kind::all:
    case Sel::Kind::smart:
        handles.resize(records_.size());
        std::iota(handles.begin(), handles.end(), 0);
        break;
    case Sel::Kind::folder: {
        // An item in several collections below the chosen one is listed once.
        for (const QString& id : descendantFolderIds(source.id)) {
            auto it = membersByCollection_.constFind(id);
            if (it != membersByCollection_.constEnd()) handles.insert(handles.end(), it->begin(), it->end());
        }
        std::sort(handles.begin(), handles.end());
        handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
        break;
    }
    case Sel::Kind::tag:
        handles = itemsByTag_.value(source.id);
        break;
    case Sel::Kind::watched: {
        auto it = std::find_if(watchFolders_.begin(), watchFolders_.end(),
                               [&](const WatchFolder& f) { return f.id == source.id; });
        if (it != watchFolders_.end()) underFolder(it->path);
        break;
    }
    case Sel::Kind::live: {
        auto it = std::find_if(liveFolders_.begin(), liveFolders_.end(),
                               [&](const LiveFolder& f) { return f.id == source.id; });
        if (it != liveFolders_.end()) underFolder(it->path);
        break;
    }
    case Sel::Kind::hotFolder:
    case Sel::Kind::duplicates:
        break;
    case Sel::Kind::unsorted: {
        const QStringList roots = watchedRoots();
        for (size_t h = 0; h < records_.size(); ++h)
            if (membershipCount_[h] == 0 && (roots.isEmpty() || !underRoots(roots, int(h))))
                handles.push_back(int(h));
        break;
    }
    }
    return handles;
}

void LibraryStore::showSource(const QSet<QString>& previouslyListed) {
    sourceHandles_ = sourceHandlesFor(selection_);
    std::vector<AssetPtr> list;
    list.reserve(sourceHandles_.size());
    for (int h : sourceHandles_)
        list.push_back(records_[size_t(h)]);
    assets_ = std::move(list);
    emit assetsChanged();
    trimSelectionAfterLoad(
        [this](const QString& id) {
            auto h = handleOf(id);
            return h && sourceLists(*h);
        },
        previouslyListed);
    refreshDisplayed();
}

struct LibraryStore::MembershipRead {
    QHash<QString, std::vector<int>> members; // handles; ids not loaded get keys past the records
    QHash<QString, int> counts;
    QHash<QString, size_t> marks;
};

struct LibraryStore::TagRead : LibrarySnapshot::TagTable {};

struct LibraryStore::Released {
    std::vector<AssetPtr> records;
    std::vector<AssetPtr> assets;
    std::vector<AssetPtr> displayed;
    QHash<QString, int> recordIndex;
    QHash<QString, std::vector<Tag>> tagsByAsset;
    QHash<QString, std::vector<int>> itemsByTag;
    QHash<QString, std::vector<int>> membersByCollection;
    SearchIndex searchIndex;
};

std::shared_ptr<LibraryStore::Released> LibraryStore::takeLoadedForRelease() {
    auto released = std::make_shared<Released>();
    released->records = std::move(records_);
    released->assets = std::move(assets_);
    released->displayed = std::move(displayedAssets_);
    released->recordIndex = std::move(recordIndex_);
    released->tagsByAsset = std::move(tagsByAsset_);
    released->itemsByTag = std::move(itemsByTag_);
    released->membersByCollection = std::move(membersByCollection_);
    released->searchIndex = std::move(searchIndex_);
    return released;
}

void LibraryStore::loadAssets() {
    loadContents(false);
}

void LibraryStore::loadContents(bool withTags) {
    // The previous records stay referenced here until the new ones are shown, so the last reference
    // to each is dropped on the release thread, not while the views wait.
    auto previous = std::make_shared<Released>();
    previous->records = records_;
    previous->assets = assets_;
    previous->displayed = displayedAssets_;
    previous->recordIndex = recordIndex_;
    previous->tagsByAsset = tagsByAsset_;
    previous->itemsByTag = itemsByTag_;
    previous->membersByCollection = membersByCollection_;

    std::optional<LibrarySnapshot::Snapshot> snapshot;
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    const QString path = db_ ? db_->dbQueue().path() : QString();
    if (threads > 1 && !path.isEmpty() && path != QLatin1String(":memory:")) {
        try {
            snapshot = db_->dbQueue().withConnection([&](sql::Connection& held) {
                std::optional<LibrarySnapshot::Snapshot> read;
                // Inside a transaction of this thread the other connections would not see its writes.
                if (held.inTransactionScope() || held.inTransaction()) return read;
                LibrarySnapshot::Request request;
                request.threads = threads;
                request.tags = withTags;
                read = db_->dbQueue().read(
                    [&](sql::Connection& c) { return LibrarySnapshot::read(c, request); });
                return read;
            });
        } catch (const std::exception&) {
            // The one-connection reads below meet the same failure and report it.
            snapshot.reset();
        }
    }
    if (!snapshot) {
        loadAssetsSerially();
        if (withTags) loadTags();
        releaseInBackground(std::move(previous));
        return;
    }

    setLibraryReadFailed(false);
    allCount_ = int(snapshot->count);
    emit allCountChanged();
    const QString hadContent = QStringLiteral("ostrelLibraryHadContent");
    if (allCount_ > 0 && prefs_->value(hadContent).toString() != QLatin1String("true"))
        prefs_->setValue(hadContent, true);
    skippedRows_ = snapshot->skipped;
    if (snapshot->skipped > 0)
        logLine(QStringLiteral("skipped %1 unreadable item%2 of the library: %3")
                    .arg(snapshot->skipped)
                    .arg(snapshot->skipped == 1 ? QString() : QStringLiteral("s"))
                    .arg(snapshot->firstError));

    const QSet<QString> previouslyListed = selectedInShownList();
    installRecords(std::move(snapshot->items));
    if (snapshot->memberships) {
        const LibrarySnapshot::MembershipRows& rows = *snapshot->memberships;
        const int loaded = int(records_.size());
        const size_t collections = rows.collections.size();
        std::vector<std::vector<int>> members(collections);
        std::vector<int> counts(collections, 0);
        std::vector<size_t> marks(collections, 0);
        QHash<QString, int> strays;
        for (const LibrarySnapshot::MembershipRows::Row& row : rows.rows) {
            const QString item = rows.itemId(row);
            const size_t hash = qHash(item, QHashSeed::globalSeed());
            int key;
            if (auto it = recordIndex_.constFind(item); it != recordIndex_.constEnd())
                key = *it;
            else
                key = loaded + int(strays.insert(item, int(strays.size())).value());
            members[size_t(row.collection)].push_back(key);
            counts[size_t(row.collection)] += 1;
            // Order-free fingerprint of the member set: the sum of the members' hashes.
            marks[size_t(row.collection)] += hash;
        }
        MembershipRead read;
        read.members.reserve(qsizetype(collections));
        read.counts.reserve(qsizetype(collections));
        read.marks.reserve(qsizetype(collections));
        for (size_t c = 0; c < collections; ++c) {
            read.members.insert(rows.collections[c], std::move(members[c]));
            read.counts.insert(rows.collections[c], counts[c]);
            read.marks.insert(rows.collections[c], marks[c]);
        }
        applyMemberships(std::move(read));
    } else {
        loadFolderCounts();
    }
    // With the tags read in the same snapshot, the display pass already sees them.
    const bool tagsRead = withTags && snapshot->tags;
    if (tagsRead) {
        TagRead read;
        static_cast<LibrarySnapshot::TagTable&>(read) = std::move(*snapshot->tags);
        installTags(std::move(read));
    } else {
        indexTaggings();
    }
    unsortedCount_ = countUnsorted();
    emit unsortedCountChanged();
    showSource(previouslyListed);
    if (tagsRead)
        emit tagsChanged();
    else if (withTags)
        loadTags();
    releaseInBackground(std::move(previous));
}

void LibraryStore::loadAssetsSerially() {
    auto count = readCatalog(
        [](sql::Connection& c) { return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")); });
    // A failed read keeps what was shown before, under the "Couldn’t read the library" state.
    if (!count) {
        setLibraryReadFailed(bool(db_));
        return;
    }
    std::optional<std::vector<AssetPtr>> list = fetchAllRecords();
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

    const QSet<QString> previouslyListed = selectedInShownList();
    installRecords(std::move(*list));
    loadFolderCounts();
    indexTaggings();
    unsortedCount_ = countUnsorted();
    emit unsortedCountChanged();
    showSource(previouslyListed);
}

void LibraryStore::trimSelectionAfterLoad(const std::function<bool(const QString&)>& listed,
                                          const QSet<QString>& previouslyListed) {
    QSet<QString> extraKeep;
    if (loadedSelection_ && *loadedSelection_ == selection_) {
        QStringList candidates;
        auto consider = [&](const QString& id) {
            if (!listed(id) && !previouslyListed.contains(id) && !candidates.contains(id))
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

    auto keep = [&](const QString& id) { return listed(id) || extraKeep.contains(id); };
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
    auto rows = readCatalog([](sql::Connection& c) { return LibrarySnapshot::readTagTable(c); });
    if (!rows) return;
    TagRead read;
    static_cast<LibrarySnapshot::TagTable&>(read) = std::move(*rows);
    applyTags(std::move(read));
}

void LibraryStore::applyTags(TagRead table) {
    installTags(std::move(table));
    emit tagsChanged();
    if (!searchText_.isEmpty()) refreshDisplayed();
}

void LibraryStore::installTags(TagRead table) {
    std::vector<Tag>& read = table.tags;
    std::vector<int> order(read.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return NameOrder::compare(read[size_t(a)].name, read[size_t(b)].name) < 0;
    });
    std::vector<int> rankOf(read.size());
    std::vector<Tag> tags;
    tags.reserve(read.size());
    for (size_t r = 0; r < order.size(); ++r) {
        rankOf[size_t(order[r])] = int(r);
        tags.push_back(read[size_t(order[r])]);
    }

    // Each item's tags in name order: the ranks of the sorted list, so no names are compared here.
    // Loaded items are gathered by handle (one id lookup per run of an item's taggings), the taggings
    // of items not loaded by id.
    std::vector<int> counts(tags.size(), 0);
    std::vector<std::pair<int, int>> byHandle; // handle, rank
    byHandle.reserve(table.taggings.size());
    QHash<QString, std::vector<int>> ranksOfOthers;
    const QString* runItem = nullptr;
    std::optional<int> runHandle;
    std::vector<int>* runOther = nullptr;
    for (const auto& [item, index] : table.taggings) {
        const int rank = rankOf[size_t(index)];
        counts[size_t(rank)] += 1;
        if (!runItem || runItem->constData() != item.constData()) {
            runItem = &item;
            runHandle = handleOf(item);
            runOther = runHandle ? nullptr : &ranksOfOthers[item];
        }
        if (runHandle)
            byHandle.emplace_back(*runHandle, rank);
        else
            runOther->push_back(rank);
    }
    std::sort(byHandle.begin(), byHandle.end());

    QHash<QString, std::vector<Tag>> byAsset;
    byAsset.reserve(qsizetype(byHandle.size() / 2 + size_t(ranksOfOthers.size())));
    std::vector<std::vector<int>> bySlot(tags.size());
    for (size_t i = 0; i < byHandle.size();) {
        const int handle = byHandle[i].first;
        std::vector<Tag> list;
        size_t j = i;
        for (; j < byHandle.size() && byHandle[j].first == handle; ++j) {
            list.push_back(tags[size_t(byHandle[j].second)]);
            // Handles come ascending, so each tag's list is built sorted.
            bySlot[size_t(byHandle[j].second)].push_back(handle);
        }
        // The loaded record's id text serves as the key, so no second copy of it is kept.
        byAsset.insert(records_[size_t(handle)]->id, std::move(list));
        i = j;
    }
    for (auto it = ranksOfOthers.begin(); it != ranksOfOthers.end(); ++it) {
        std::vector<int>& ranks = it.value();
        std::sort(ranks.begin(), ranks.end());
        std::vector<Tag> list;
        list.reserve(ranks.size());
        for (int rank : ranks)
            list.push_back(tags[size_t(rank)]);
        byAsset.insert(it.key(), std::move(list));
    }
    QHash<QString, int> tagCounts;
    QHash<QString, std::vector<int>> itemsByTag;
    itemsByTag.reserve(qsizetype(tags.size()));
    for (size_t r = 0; r < tags.size(); ++r) {
        if (counts[r] > 0) tagCounts.insert(tags[r].id, counts[r]);
        itemsByTag.insert(tags[r].id, std::move(bySlot[r]));
    }
    tags_ = std::move(tags);
    tagsByAsset_ = std::move(byAsset);
    tagCounts_ = std::move(tagCounts);
    itemsByTag_ = std::move(itemsByTag);
}

void LibraryStore::indexTaggings() {
    // The tags in tagsByAsset share their id text with tags_, so the text's address finds the slot
    // without hashing 36 characters per tagging; a copy that does not share it is looked up by value.
    std::unordered_map<const QChar*, int> slotByText;
    QHash<QString, int> slotOf;
    for (size_t i = 0; i < tags_.size(); ++i) {
        slotByText.emplace(tags_[i].id.constData(), int(i));
        slotOf.insert(tags_[i].id, int(i));
    }
    std::vector<std::vector<int>> bySlot(tags_.size());
    for (auto it = tagsByAsset_.cbegin(); it != tagsByAsset_.cend(); ++it) {
        const std::optional<int> handle = handleOf(it.key());
        if (!handle) continue;
        for (const Tag& tag : it.value()) {
            if (auto slot = slotByText.find(tag.id.constData()); slot != slotByText.end())
                bySlot[size_t(slot->second)].push_back(*handle);
            else if (auto byValue = slotOf.constFind(tag.id); byValue != slotOf.constEnd())
                bySlot[size_t(*byValue)].push_back(*handle);
        }
    }
    QHash<QString, std::vector<int>> index;
    index.reserve(qsizetype(tags_.size()));
    for (size_t i = 0; i < tags_.size(); ++i) {
        std::sort(bySlot[i].begin(), bySlot[i].end());
        index.insert(tags_[i].id, std::move(bySlot[i]));
    }
    itemsByTag_ = std::move(index);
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

// From the loaded records, in one pass: every edit that changes a format, model or tool reloads them.
void LibraryStore::loadFormats() {
    QSet<QString> formats, models, tools;
    for (const AssetPtr& a : records_) {
        formats.insert(a->format);
        if (!a->genModel.isEmpty()) models.insert(a->genModel);
        if (!a->genTool.isEmpty()) tools.insert(a->genTool);
    }
    formatsAvailable_ = QStringList(formats.begin(), formats.end());
    // The catalog's text order: UTF-8 bytes.
    std::sort(formatsAvailable_.begin(), formatsAvailable_.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    modelsAvailable_ = QStringList(models.begin(), models.end());
    toolsAvailable_ = QStringList(tools.begin(), tools.end());
    NameOrder::sort(modelsAvailable_);
    NameOrder::sort(toolsAvailable_);
    emit formatsChanged();
}

// From the loaded memberships, which every membership edit brings up to date before it calls this.
void LibraryStore::loadUnsortedCount() {
    unsortedCount_ = countUnsorted();
    emit unsortedCountChanged();
}

void LibraryStore::loadFolderCounts() {
    using Read = MembershipRead;
    const int loaded = int(records_.size());
    auto rows = readCatalog([&](sql::Connection& c) {
        Read read;
        QHash<QString, int> strays;
        sql::Statement statement =
            c.prepare(QStringLiteral("SELECT collectionId, assetId FROM collectionItem"));
        std::string previous;
        std::vector<int>* members = nullptr;
        int* count = nullptr;
        size_t* mark = nullptr;
        while (statement.step()) {
            const std::string_view collection = statement.textView(0);
            if (!members || collection != previous) {
                previous.assign(collection);
                const QString id = QString::fromUtf8(collection.data(), qsizetype(collection.size()));
                members = &read.members[id];
                count = &read.counts[id];
                mark = &read.marks[id];
                // The three maps only grow on a new collection, after these were taken.
            }
            const std::string_view itemView = statement.textView(1);
            const QString item = QString::fromUtf8(itemView.data(), qsizetype(itemView.size()));
            int key;
            if (auto it = recordIndex_.constFind(item); it != recordIndex_.constEnd())
                key = *it;
            else
                key = loaded + int(strays.insert(item, int(strays.size())).value());
            members->push_back(key);
            *count += 1;
            // Order-free fingerprint of the member set: the sum of the members' hashes.
            *mark += qHash(item, QHashSeed::globalSeed());
        }
        return read;
    });
    if (!rows) return; // the previous counts stay
    applyMemberships(std::move(*rows));
}

void LibraryStore::applyMemberships(MembershipRead read) {
    const int loaded = int(records_.size());
    MembershipRead* rows = &read;
    for (auto& list : rows->members)
        std::sort(list.begin(), list.end());
    cumulativeFolderCounts_ = computeCumulativeCounts(rows->members);

    QHash<QString, std::vector<int>> loadedMembers;
    std::vector<quint16> membershipCount(records_.size(), 0);
    for (auto it = rows->members.begin(); it != rows->members.end(); ++it) {
        std::vector<int>& list = it.value();
        list.erase(std::lower_bound(list.begin(), list.end(), loaded), list.end());
        for (int h : list)
            membershipCount[size_t(h)] += 1;
        loadedMembers.insert(it.key(), std::move(list));
    }
    membersByCollection_ = std::move(loadedMembers);
    membershipCount_ = std::move(membershipCount);
    folderCounts_ = std::move(rows->counts);
    if (rows->marks != folderMemberMarks_) {
        folderMemberMarks_ = std::move(rows->marks);
        emit folderMemberMarksChanged();
    }
    emit folderCountsChanged();
}

QHash<QString, QStringList> LibraryStore::childrenByParent() const {
    QHash<QString, QStringList> children;
    for (const Folder& folder : folders_)
        if (folder.parentId) children[*folder.parentId].append(folder.id);
    return children;
}

QHash<QString, int>
LibraryStore::computeCumulativeCounts(const QHash<QString, std::vector<int>>& direct) const {
    const QHash<QString, QStringList> children = childrenByParent();
    QHash<QString, std::vector<int>> memo;
    QSet<QString> visiting;
    static const std::vector<int> none;
    auto directOf = [&](const QString& id) -> const std::vector<int>& {
        auto it = direct.constFind(id);
        return it == direct.constEnd() ? none : *it;
    };
    // Member keys of a collection and everything below it, ascending and distinct.
    std::function<std::vector<int>(const QString&)> gather = [&](const QString& id) -> std::vector<int> {
        if (auto it = memo.constFind(id); it != memo.constEnd()) return *it;
        if (visiting.contains(id)) return directOf(id); // parent links form a cycle
        visiting.insert(id);
        std::vector<int> result = directOf(id);
        for (const QString& child : children.value(id)) {
            const std::vector<int> below = gather(child);
            std::vector<int> merged;
            merged.reserve(result.size() + below.size());
            std::set_union(result.begin(), result.end(), below.begin(), below.end(),
                           std::back_inserter(merged));
            result = std::move(merged);
        }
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
    if (auto h = handleOf(id)) return records_[size_t(*h)];
    auto row = readCatalog([&](sql::Connection& c) {
        return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
    });
    if (!row || !*row) return nullptr;
    return std::make_shared<const Asset>(std::move(**row));
}

bool LibraryStore::patchRecords(const QStringList& ids, const std::function<void(Asset&)>& change) {
    bool patched = false;
    for (const QString& id : ids) {
        const std::optional<int> h = handleOf(id);
        if (!h) continue;
        AssetPtr& slot = records_[size_t(*h)];
        auto copy = std::make_shared<Asset>(*slot);
        change(*copy);
        const bool textChanged =
            copy->name != slot->name || copy->prompt != slot->prompt || copy->negPrompt != slot->negPrompt;
        AssetPtr replacement = std::move(copy);
        if (textChanged) {
            searchIndex_.update(*h, *replacement);
            lastSearch_ = {};
        }
        // Views holding the old pointer keep a consistent snapshot.
        auto at = std::lower_bound(sourceHandles_.begin(), sourceHandles_.end(), *h);
        if (at != sourceHandles_.end() && *at == *h)
            assets_[size_t(at - sourceHandles_.begin())] = replacement;
        at = std::lower_bound(displayedHandles_.begin(), displayedHandles_.end(), *h);
        if (at != displayedHandles_.end() && *at == *h &&
            size_t(at - displayedHandles_.begin()) < displayedAssets_.size())
            displayedAssets_[size_t(at - displayedHandles_.begin())] = replacement;
        slot = std::move(replacement);
        patched = true;
    }
    if (patched) emit assetsChanged();
    return patched;
}

AssetPtr LibraryStore::loadedAsset(const QString& id) const {
    const std::optional<int> h = handleOf(id);
    return h ? records_[size_t(*h)] : nullptr;
}

bool LibraryStore::patchLoadedAsset(QString id, const std::function<void(Asset&)>& patch) {
    if (!patchRecords({id}, patch)) return false;
    emit displayedAssetsChanged();
    return true;
}

// ---- Incremental updates after edits -------------------------------------------------------------

void LibraryStore::membershipsAdded(const QStringList& ids, const QString& collectionId) {
    // The catalog write adds a row only for a known item and collection not yet paired; the same tests
    // here keep the loaded memberships equal to the rows.
    // An item or collection this store has not loaded (written by other work since the last load):
    // read everything the membership touches again.
    const bool collectionLoaded =
        std::any_of(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.id == collectionId; });
    if (!collectionLoaded ||
        !std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return handleOf(id).has_value(); })) {
        loadFolderCounts();
        loadAssets();
        loadUnsortedCount();
        return;
    }
    // The collection and every collection above it, each once even on a parent cycle.
    QStringList above;
    QHash<QString, QString> parentOf;
    for (const Folder& folder : folders_)
        if (folder.parentId) parentOf.insert(folder.id, *folder.parentId);
    for (std::optional<QString> at = collectionId; at && !above.contains(*at);) {
        above.append(*at);
        auto it = parentOf.constFind(*at);
        at = it == parentOf.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    const QHash<QString, QStringList> children = childrenByParent();
    auto inSubtree = [&](const QString& root, int handle) {
        QStringList stack{root};
        QSet<QString> seen;
        while (!stack.isEmpty()) {
            const QString id = stack.takeLast();
            if (seen.contains(id)) continue;
            seen.insert(id);
            auto members = membersByCollection_.constFind(id);
            if (members != membersByCollection_.constEnd() &&
                std::binary_search(members->begin(), members->end(), handle))
                return true;
            stack.append(children.value(id));
        }
        return false;
    };
    const QStringList roots = watchedRoots();
    bool added = false;
    bool unsortedChanged = false;
    for (const QString& id : ids) {
        const std::optional<int> h = handleOf(id);
        if (!h) continue;
        if (inSubtree(collectionId, *h) && std::binary_search(membersByCollection_[collectionId].begin(),
                                                              membersByCollection_[collectionId].end(), *h))
            continue;
        for (const QString& holder : above)
            if (!inSubtree(holder, *h)) cumulativeFolderCounts_[holder] += 1;
        std::vector<int>& members = membersByCollection_[collectionId];
        members.insert(std::lower_bound(members.begin(), members.end(), *h), *h);
        folderCounts_[collectionId] += 1;
        folderMemberMarks_[collectionId] += qHash(id, QHashSeed::globalSeed());
        if (membershipCount_[size_t(*h)]++ == 0 && (roots.isEmpty() || !underRoots(roots, *h))) {
            unsortedCount_ -= 1;
            unsortedChanged = true;
        }
        added = true;
    }
    if (!added) return;
    emit folderMemberMarksChanged();
    emit folderCountsChanged();
    if (unsortedChanged) emit unsortedCountChanged();
    // Only a collection source or the unsorted items list by membership.
    if (selection_ && (selection_->kind == Sel::Kind::folder || selection_->kind == Sel::Kind::unsorted))
        showSource(selectedInShownList());
}

void LibraryStore::tagRenamed(const QString& tagId, const QString& name) {
    auto tag = std::find_if(tags_.begin(), tags_.end(), [&](const Tag& t) { return t.id == tagId; });
    const std::vector<int>& tagged = itemsByTag_.value(tagId);
    // Taggings of items that are not loaded cannot be patched here; read everything again then.
    if (tag == tags_.end() || int(tagged.size()) != tagCounts_.value(tagId)) {
        loadTags();
        return;
    }
    tag->name = name;
    NameOrder::sort(tags_, [](const Tag& t) -> QStringView { return t.name; });
    QHash<QString, int> rank;
    for (size_t i = 0; i < tags_.size(); ++i)
        rank.insert(tags_[i].id, int(i));
    for (int h : tagged) {
        auto it = tagsByAsset_.find(records_[size_t(h)]->id);
        if (it == tagsByAsset_.end()) continue;
        for (Tag& held : *it)
            if (held.id == tagId) held.name = name;
        std::sort(it->begin(), it->end(),
                  [&](const Tag& a, const Tag& b) { return rank.value(a.id) < rank.value(b.id); });
    }
    emit tagsChanged();
    if (!searchText_.isEmpty()) refreshDisplayed();
}

} // namespace ostrel
