#include "store/StoreInternal.h"

#include "store/BackgroundRelease.h"
#include "store/NameOrder.h"

#include "catalog/LibrarySnapshot.h"
#include "catalog/RecordRows.h"

#include "platform/Log.h"
#include "platform/Stripes.h"

#include <QSettings>
#include <QThread>

#include <QHashSeed>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <numeric>
#include <span>
#include <unordered_set>

namespace ostrel {

namespace {

// Threads a full read shares its work among: the machine's, at most eight.
int loadThreads() {
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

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

// The tag list in name order, and for each tag as read its rank in that order. Main thread (the
// name order's collator).
struct TagOrder {
    std::vector<Tag> tags;
    std::vector<int> rankOf;
};

TagOrder orderTags(const std::vector<Tag>& read) {
    std::vector<int> order(read.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return NameOrder::compare(read[size_t(a)].name, read[size_t(b)].name) < 0;
    });
    TagOrder out;
    out.rankOf.resize(read.size());
    out.tags.reserve(read.size());
    for (size_t r = 0; r < order.size(); ++r) {
        out.rankOf[size_t(order[r])] = int(r);
        out.tags.push_back(read[size_t(order[r])]);
    }
    return out;
}

// Each tag's items by handle, ascending.
QHash<QString, std::vector<int>> itemsByTagOf(const ItemTags& itemTags, const std::vector<Tag>& tags) {
    std::vector<std::vector<int>> bySlot(tags.size());
    for (size_t h = 0; h < itemTags.handleCount(); ++h)
        for (int rank : itemTags.ranks(int(h)))
            bySlot[size_t(rank)].push_back(int(h));
    QHash<QString, std::vector<int>> index;
    index.reserve(qsizetype(tags.size()));
    for (size_t r = 0; r < tags.size(); ++r)
        index.insert(tags[r].id, std::move(bySlot[r]));
    return index;
}

// Everything installTags sets, from the taggings read and the tag order; reads `recordIndex` only.
struct PreparedTags {
    std::vector<Tag> tags;
    ItemTags itemTags;
    QHash<QString, int> tagCounts;
    QHash<QString, std::vector<int>> itemsByTag;
};

// The number of an item that is not loaded, the same for every row that names it (a collection and
// its sub-collections count such an item once).
int strayKey(QHash<QString, int>& strays, const QString& id) {
    auto it = strays.constFind(id);
    if (it == strays.constEnd()) it = strays.insert(id, int(strays.size()));
    return *it;
}

// Rows of several parts looked at as one sequence and split among up to `threads` threads:
// work(part, first, last) runs for each stripe's share of each part. Below a few thousand rows a
// stripe, a thread costs more than it saves.
template <class Parts, class Work> void forRowStripes(const Parts& parts, int threads, Work&& work) {
    constexpr size_t rowsPerStripe = 8192;
    std::vector<size_t> offsets{0};
    for (const auto& part : parts)
        offsets.push_back(offsets.back() + part.rows.size());
    const size_t total = offsets.back();
    const size_t stripes = std::clamp<size_t>(total / rowsPerStripe, 1, size_t(std::max(1, threads)));
    runStripes(stripes, [&](size_t stripe, size_t all) {
        const size_t begin = total * stripe / all, end = total * (stripe + 1) / all;
        for (size_t p = 0; p < parts.size(); ++p) {
            const size_t first = std::max(begin, offsets[p]), last = std::min(end, offsets[p + 1]);
            if (first < last) work(p, first - offsets[p], last - offsets[p]);
        }
    });
}

PreparedTags prepareTags(TagOrder order, const std::vector<LibrarySnapshot::TaggingPart>& parts,
                         const IdIndex& recordIndex, const std::vector<AssetPtr>& records, int threads) {
    const size_t handles = records.size();
    PreparedTags out;
    // The handle of each row's item (-1: not loaded), looked up on several threads: the lookups are
    // most of the work. Taggings of one item come together and share its id bytes: one lookup per run.
    std::vector<std::vector<int>> handleOfRow(parts.size());
    for (size_t p = 0; p < parts.size(); ++p)
        handleOfRow[p].resize(parts[p].rows.size());
    forRowStripes(parts, threads, [&](size_t p, size_t first, size_t last) {
        const LibrarySnapshot::TaggingPart& part = parts[p];
        std::vector<size_t> runFirst; // the first row of each run
        std::vector<std::string_view> ids;
        std::optional<uint32_t> runStart;
        for (size_t i = first; i < last; ++i) {
            const LibrarySnapshot::TaggingPart::Row& row = part.rows[i];
            if (runStart == row.item.start) continue;
            runStart = row.item.start;
            runFirst.push_back(i);
            ids.push_back(part.itemId(row));
        }
        std::vector<IdIndex::Found> found(ids.size());
        recordIndex.findHashed(ids, records, found);
        for (size_t run = 0; run < runFirst.size(); ++run) {
            const size_t end = run + 1 < runFirst.size() ? runFirst[run + 1] : last;
            std::fill(handleOfRow[p].begin() + ptrdiff_t(runFirst[run]), handleOfRow[p].begin() + ptrdiff_t(end),
                      found[run].handle.value_or(-1));
        }
    });
    std::vector<int> counts(order.tags.size(), 0);
    std::vector<std::pair<int, int>> byHandle; // handle, rank
    size_t rows = 0;
    for (const auto& part : parts)
        rows += part.rows.size();
    byHandle.reserve(rows);
    QHash<QString, std::vector<int>> others;
    for (size_t p = 0; p < parts.size(); ++p) {
        const LibrarySnapshot::TaggingPart& part = parts[p];
        std::optional<uint32_t> runStart;
        std::vector<int>* runOther = nullptr;
        for (size_t i = 0; i < part.rows.size(); ++i) {
            const LibrarySnapshot::TaggingPart::Row& row = part.rows[i];
            const int rank = order.rankOf[size_t(row.tag)];
            counts[size_t(rank)] += 1;
            const int handle = handleOfRow[p][i];
            if (handle >= 0) {
                byHandle.emplace_back(handle, rank);
                continue;
            }
            if (runStart != row.item.start || !runOther) {
                runStart = row.item.start;
                const std::string_view id = part.itemId(row);
                runOther = &others[QString::fromUtf8(id.data(), qsizetype(id.size()))];
            }
            runOther->push_back(rank);
        }
    }
    for (auto it = others.begin(); it != others.end(); ++it) {
        std::sort(it.value().begin(), it.value().end());
        it.value().erase(std::unique(it.value().begin(), it.value().end()), it.value().end());
    }
    out.itemTags.assign(handles, byHandle, std::move(others));
    for (size_t r = 0; r < order.tags.size(); ++r)
        if (counts[r] > 0) out.tagCounts.insert(order.tags[r].id, counts[r]);
    out.itemsByTag = itemsByTagOf(out.itemTags, order.tags);
    out.tags = std::move(order.tags);
    return out;
}

} // namespace

// The formats, models and tools the records use. The short texts of a read share one copy per value,
// so a text already seen is recognised by its address before any hashing.
struct LibraryStore::FormatSets {
    QSet<QString> formats, models, tools;
};

LibraryStore::FormatSets LibraryStore::collectFormats(const std::vector<AssetPtr>& records) {
    FormatSets out;
    std::unordered_set<const void*> seenFormats, seenModels, seenTools;
    auto add = [](QSet<QString>& set, std::unordered_set<const void*>& seen, const QString& text) {
        if (seen.insert(text.constData()).second) set.insert(text);
    };
    for (const AssetPtr& a : records) {
        add(out.formats, seenFormats, a->format); // an empty format is listed too
        if (!a->genModel.isEmpty()) add(out.models, seenModels, a->genModel);
        if (!a->genTool.isEmpty()) add(out.tools, seenTools, a->genTool);
    }
    return out;
}

void LibraryStore::noteLibraryRead(int count, int skipped, const QString& firstError) {
    setLibraryReadFailed(false);
    allCount_ = count;
    emit allCountChanged();
    const QString hadContent = QStringLiteral("ostrelLibraryHadContent");
    if (allCount_ > 0 && prefs_->value(hadContent).toString() != QLatin1String("true"))
        prefs_->setValue(hadContent, true);
    skippedRows_ = skipped;
    if (skipped > 0)
        logLine(QStringLiteral("skipped %1 unreadable item%2 of the library: %3")
                    .arg(skipped)
                    .arg(skipped == 1 ? QString() : QStringLiteral("s"))
                    .arg(firstError));
}

void LibraryStore::installRecords(std::vector<AssetPtr> records) {
    records_ = RecordList(std::move(records));
    const int threads = loadThreads();
    recordIndex_.assign(records_, threads);
    searchIndex_.assign(records_, threads);
    membershipCount_.assign(records_.size(), 0);
    inDiskFolder_ = diskFolderFlags(records_.all(), diskFolderRoots_, threads);
    unsortedStale_ = true;
    membersByCollection_.clear();
    itemsByTag_.clear();
    lastSearch_ = {};
}

std::optional<int> LibraryStore::handleOf(const QString& id) const {
    return recordIndex_.find(id, records_);
}

bool LibraryStore::sourceLists(int handle) const {
    return std::binary_search(sourceHandles_.begin(), sourceHandles_.end(), handle);
}

QSet<QString> LibraryStore::selectedInShownList() const {
    QSet<QString> listed;
    auto consider = [&](const QString& id) {
        if (auto h = handleOf(id); h && sourceLists(*h)) listed.insert(id);
    };
    for (const QString& id : selectedIDs())
        consider(id);
    if (selectedAssetID()) consider(*selectedAssetID());
    return listed;
}

std::vector<QByteArray> LibraryStore::watchedRoots() {
    std::vector<QByteArray> roots;
    auto add = [&](const QString& path) {
        QString root = sourceRootForRows(path);
        if (!root.endsWith(u'/')) root += u'/';
        roots.push_back(root.toUtf8());
    };
    for (const WatchFolder& folder : watchFolders_)
        add(folder.path);
    for (const LiveFolder& folder : liveFolders_)
        add(folder.path);
    return roots;
}

namespace {

bool startsWithAny(const Utf8Text& path, const std::vector<QByteArray>& roots) {
    for (const QByteArray& root : roots)
        if (path.startsWith(std::string_view(root.constData(), size_t(root.size())))) return true;
    return false;
}

} // namespace

std::vector<quint8> LibraryStore::diskFolderFlags(const std::vector<AssetPtr>& records,
                                                  const std::vector<QByteArray>& roots, int threads) {
    std::vector<quint8> flags(records.size(), 0);
    if (roots.empty() || records.empty()) return flags;
    // Each record is visited for its path: shared among threads on a large library (they only read).
    const size_t stripes = records.size() < 50'000 ? 1 : size_t(std::max(threads, 1));
    runStripes(stripes, [&](size_t stripe, size_t all) {
        const size_t end = records.size() * (stripe + 1) / all;
        for (size_t h = records.size() * stripe / all; h < end; ++h)
            flags[h] = startsWithAny(records[h]->sourcePath, roots);
    });
    return flags;
}

bool LibraryStore::underDiskFolder(const Asset& record) const {
    return startsWithAny(record.sourcePath, diskFolderRoots_);
}

void LibraryStore::noteDiskFolderRoots() {
    std::vector<QByteArray> roots = watchedRoots();
    if (roots == diskFolderRoots_ && inDiskFolder_.size() == records_.size()) return;
    diskFolderRoots_ = std::move(roots);
    inDiskFolder_ = diskFolderFlags(records_.all(), diskFolderRoots_, loadThreads());
    unsortedStale_ = true;
    if (!loadedSelection_) return; // nothing counted yet
    const int count = countUnsorted();
    if (count == unsortedCount_) return;
    unsortedCount_ = count;
    emit unsortedCountChanged();
}

int LibraryStore::countUnsorted() const {
    if (!unsortedStale_) return int(unsortedHandles_.size());
    size_t count = 0;
    for (size_t h = 0; h < membershipCount_.size(); ++h)
        count += membershipCount_[h] == 0 && !inDiskFolder_[h];
    return int(count);
}

const HandleList& LibraryStore::unsortedHandles() {
    if (!unsortedStale_) return unsortedHandles_;
    // Two compact arrays, read in order: a few milliseconds at a million items, no record visited.
    std::vector<int> handles;
    handles.reserve(size_t(std::max(unsortedCount_, 0)));
    for (size_t h = 0; h < membershipCount_.size(); ++h)
        if (membershipCount_[h] == 0 && !inDiskFolder_[h]) handles.push_back(int(h));
    unsortedHandles_ = HandleList(std::move(handles));
    unsortedStale_ = false;
    return unsortedHandles_;
}

HandleList LibraryStore::sourceHandlesFor(const std::optional<Sel>& selection) {
    const Sel source = selection.value_or(Sel::all());
    if (source.kind == Sel::Kind::all || source.kind == Sel::Kind::smart) {
        // Every handle, whatever the records hold: the one list is kept while their number stays.
        if (allHandles_.size() != records_.size()) {
            std::vector<int> every(records_.size());
            std::iota(every.begin(), every.end(), 0);
            allHandles_ = HandleList(std::move(every));
        }
        return allHandles_;
    }
    std::vector<int> handles;
    auto underFolder = [&](const QString& path) {
        QString root = sourceRootForRows(path);
        if (!root.endsWith(u'/')) root += u'/';
        const QByteArray utf8 = root.toUtf8();
        const std::string_view prefix(utf8.constData(), size_t(utf8.size()));
        for (size_t h = 0; h < records_.size(); ++h)
            if (records_[h]->sourcePath.startsWith(prefix)) handles.push_back(int(h));
    };
    switch (source.kind) {
    case Sel::Kind::all:
    case Sel::Kind::smart:
        break; // answered above
    case Sel::Kind::folder: {
        // An item in several collections below the chosen one is listed once. One collection's own list
        // is already ascending and has each item once.
        int lists = 0;
        for (const QString& id : descendantFolderIds(source.id)) {
            auto it = membersByCollection_.constFind(id);
            if (it == membersByCollection_.constEnd() || it->empty()) continue;
            handles.insert(handles.end(), it->begin(), it->end());
            ++lists;
        }
        if (lists > 1) {
            std::sort(handles.begin(), handles.end());
            handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
        }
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
    case Sel::Kind::unsorted:
        return unsortedHandles(); // shared with the index, like "All Items"
    }
    return handles;
}

void LibraryStore::showSource(const QSet<QString>& previouslyListed) {
    sourceHandles_ = sourceHandlesFor(selection_);
    // The list replaced may hold the last reference to records read before: dropped off the main thread.
    auto replaced = std::make_shared<ItemList>(std::move(assets_));
    assets_ = ItemList(records_.share(), sourceHandles_);
    emit assetsChanged();
    if (replaced->size() > 10000) releaseInBackground(std::move(replaced));
    trimSelectionAfterLoad(
        [this](const QString& id) {
            auto h = handleOf(id);
            return h && sourceLists(*h);
        },
        previouslyListed);
    refreshDisplayed();
}

void LibraryStore::publishLists() {
    auto replaced = std::make_shared<std::pair<ItemList, ItemList>>(std::move(assets_), std::move(displayedAssets_));
    assets_ = ItemList(records_.share(), sourceHandles_);
    displayedAssets_ = ItemList(records_.share(), displayedHandles_);
    releaseInBackground(std::move(replaced));
}

struct LibraryStore::MembershipRead {
    QHash<QString, std::vector<int>> members; // handles; ids not loaded get keys past the records
    QHash<QString, int> counts;
    QHash<QString, size_t> marks;
};

struct LibraryStore::TagRead : LibrarySnapshot::TagTable {};

struct LibraryStore::MembershipInstall {
    QHash<QString, std::vector<int>> members; // loaded handles only
    std::vector<quint16> membershipCount;
    QHash<QString, int> counts;
    QHash<QString, size_t> marks;
    QHash<QString, int> cumulative;
};

struct LibraryStore::Released {
    std::shared_ptr<const std::vector<AssetPtr>> records = std::make_shared<std::vector<AssetPtr>>();
    ItemList assets;
    ItemList displayed;
    IdIndex recordIndex;
    ItemTags itemTags;
    QHash<QString, std::vector<int>> itemsByTag;
    QHash<QString, std::vector<int>> membersByCollection;
    SearchIndex searchIndex;
};

std::shared_ptr<LibraryStore::Released> LibraryStore::takeLoadedForRelease() {
    auto released = std::make_shared<Released>();
    released->records = records_.take();
    released->assets = std::move(assets_);
    released->displayed = std::move(displayedAssets_);
    released->recordIndex = std::move(recordIndex_);
    released->itemTags = std::move(itemTags_);
    released->itemsByTag = std::move(itemsByTag_);
    released->membersByCollection = std::move(membersByCollection_);
    released->searchIndex = std::move(searchIndex_);
    return released;
}

void LibraryStore::loadAssets() {
    loadContents(false);
}

LibraryStore::MembershipRead
LibraryStore::membershipsFromRows(const std::vector<LibrarySnapshot::MembershipRows>& parts) const {
    // Items not loaded get keys past the records' handles.
    const int loaded = int(records_.size());
    // Each row's item looked up, with the hash of its id, on several threads: the lookups are most
    // of the work, and the rest is a pass that only appends and adds.
    std::vector<std::vector<IdIndex::Found>> found(parts.size());
    for (size_t p = 0; p < parts.size(); ++p)
        found[p].resize(parts[p].rows.size());
    forRowStripes(parts, loadThreads(), [&](size_t p, size_t first, size_t last) {
        const LibrarySnapshot::MembershipRows& part = parts[p];
        constexpr size_t chunk = 256;
        std::array<std::string_view, chunk> ids;
        for (size_t from = first; from < last; from += chunk) {
            const size_t n = std::min(chunk, last - from);
            for (size_t i = 0; i < n; ++i)
                ids[i] = part.itemId(part.rows[from + i]);
            recordIndex_.findHashed(std::span(ids.data(), n), records_, std::span(found[p]).subspan(from, n));
        }
    });
    MembershipRead read;
    QHash<QString, int> strays;
    for (size_t p = 0; p < parts.size(); ++p) {
        const LibrarySnapshot::MembershipRows& part = parts[p];
        std::vector<std::vector<int>*> members;
        std::vector<int*> counts;
        std::vector<size_t*> marks;
        // Every key first: a map that grows moves its values, so the pointers are taken after.
        for (const QString& collection : part.collections) {
            read.members[collection];
            read.counts[collection];
            read.marks[collection];
        }
        for (const QString& collection : part.collections) {
            members.push_back(&*read.members.find(collection));
            counts.push_back(&*read.counts.find(collection));
            marks.push_back(&*read.marks.find(collection));
        }
        for (size_t i = 0; i < part.rows.size(); ++i) {
            const LibrarySnapshot::MembershipRows::Row& row = part.rows[i];
            const IdIndex::Found& item = found[p][i];
            int key;
            if (item.handle) {
                key = *item.handle;
            } else {
                const std::string_view id = part.itemId(row);
                const QString stray = QString::fromUtf8(id.data(), qsizetype(id.size()));
                key = loaded + strayKey(strays, stray);
            }
            members[size_t(row.collection)]->push_back(key);
            *counts[size_t(row.collection)] += 1;
            // Order-free fingerprint of the member set: the sum of the members' hashes (of the id
            // text, as the edits add them).
            *marks[size_t(row.collection)] += item.hash;
        }
    }
    return read;
}

void LibraryStore::loadContents(bool withTags) {
    // The previous records stay referenced here until the new ones are shown, so the last reference
    // to each is dropped on the release thread, not while the views wait. (The shown lists that also
    // refer to them are dropped there too when they are replaced.)
    auto previous = std::make_shared<Released>();
    previous->itemsByTag = itemsByTag_;
    previous->membersByCollection = membersByCollection_;

    std::optional<LibrarySnapshot::Snapshot> snapshot;
    const int threads = loadThreads();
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
        // A failed read keeps the records: a copy goes with the previous state.
        previous->records = records_.share();
        loadAssetsSerially(*previous->records);
        if (withTags) {
            loadTags();
            loadFormats();
        }
        releaseInBackground(std::move(previous));
        return;
    }

    noteLibraryRead(int(snapshot->count), snapshot->skipped, snapshot->firstError);

    const QSet<QString> previouslyListed = selectedInShownList();
    previous->records = records_.take();
    records_ = RecordList(std::move(snapshot->items));
    lastSearch_ = {};
    // Then at once, each from the loaded records and the rows read, none changing the store: the
    // search text beside the id index, and once the id index is there (memberships and taggings name
    // their items by id) the memberships, the taggings and the formats in use.
    const bool tagsRead = withTags && snapshot->tags;
    std::optional<TagOrder> tagOrder;
    if (tagsRead) tagOrder = orderTags(snapshot->tags->tags);
    std::optional<MembershipInstall> memberships;
    std::optional<PreparedTags> preparedTags;
    std::optional<ItemTags> rehandled;
    std::optional<FormatSets> formats;
    std::vector<quint8> inDiskFolder;
    runStripes(2, [&](size_t stripe, size_t) {
        if (stripe == 0) {
            searchIndex_.assign(records_, std::max(1, threads - 3));
            return;
        }
        recordIndex_.assign(records_, threads);
        runStripes(4, [&](size_t part, size_t) {
            switch (part) {
            case 0:
                if (snapshot->memberships)
                    memberships = prepareMemberships(membershipsFromRows(*snapshot->memberships));
                break;
            case 1:
                if (tagsRead) {
                    preparedTags = prepareTags(std::move(*tagOrder), snapshot->tags->parts, recordIndex_,
                                               records_, threads);
                } else {
                    // The tags were kept: their taggings follow the items to the new handles.
                    rehandled = rehandledTaggings(*previous->records);
                }
                break;
            case 2:
                if (withTags) formats = collectFormats(records_);
                break;
            case 3:
                inDiskFolder = diskFolderFlags(records_.all(), diskFolderRoots_, 1);
                break;
            }
        });
    });
    membershipCount_.assign(records_.size(), 0);
    inDiskFolder_ = std::move(inDiskFolder);
    unsortedStale_ = true;
    membersByCollection_.clear();
    itemsByTag_.clear();
    if (memberships)
        installMemberships(std::move(*memberships));
    else
        loadFolderCounts();
    // With the tags read in the same snapshot, the display pass already sees them.
    if (preparedTags) {
        tags_ = std::move(preparedTags->tags);
        itemTags_ = std::move(preparedTags->itemTags);
        tagCounts_ = std::move(preparedTags->tagCounts);
        itemsByTag_ = std::move(preparedTags->itemsByTag);
    } else if (rehandled) {
        itemTags_ = std::move(*rehandled);
        itemsByTag_ = itemsByTagOf(itemTags_, tags_);
    }
    if (formats) installFormats(std::move(*formats));
    unsortedCount_ = countUnsorted();
    emit unsortedCountChanged();
    showSource(previouslyListed);
    if (tagsRead)
        emit tagsChanged();
    else if (withTags)
        loadTags();
    releaseInBackground(std::move(previous));
}

void LibraryStore::loadAssetsSerially(const std::vector<AssetPtr>& oldRecords) {
    auto count = readCatalog(
        [](sql::Connection& c) { return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")); });
    // A failed read keeps what was shown before, under the "Couldn’t read the library" state.
    if (!count) {
        setLibraryReadFailed(bool(db_));
        return;
    }
    auto list = readCatalog([](sql::Connection& c) {
        return fetchAssets(
            c, QStringLiteral("SELECT * FROM asset ORDER BY importedAt DESC, importOrder DESC"), {});
    });
    if (!list) {
        setLibraryReadFailed(true);
        return;
    }
    noteLibraryRead(int(count->value_or(0)), list->skipped, list->firstError);

    const QSet<QString> previouslyListed = selectedInShownList();
    installRecords(std::move(list->assets));
    loadFolderCounts();
    reindexTaggings(oldRecords);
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
        for (const QString& id : selectedIDs())
            consider(id);
        if (selectedAssetID()) consider(*selectedAssetID());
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

    itemSelection_->keepAfterLoad(
        [&](const QString& id) { return listed(id) || extraKeep.contains(id); });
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
    PreparedTags prepared = prepareTags(orderTags(table.tags), table.parts, recordIndex_, records_,
                                        loadThreads());
    tags_ = std::move(prepared.tags);
    itemTags_ = std::move(prepared.itemTags);
    tagCounts_ = std::move(prepared.tagCounts);
    itemsByTag_ = std::move(prepared.itemsByTag);
}

ItemTags LibraryStore::rehandledTaggings(const std::vector<AssetPtr>& oldRecords) const {
    static const QString none; // no item: its taggings are dropped
    ItemTags moved = itemTags_;
    moved.rehandle(
        [&](size_t h) -> const QString& { return h < oldRecords.size() ? oldRecords[h]->id : none; },
        records_.size(), [&](const QString& id) { return handleOf(id); });
    return moved;
}

void LibraryStore::reindexTaggings(const std::vector<AssetPtr>& oldRecords) {
    itemTags_ = rehandledTaggings(oldRecords);
    itemsByTag_ = itemsByTagOf(itemTags_, tags_);
}

std::vector<Tag> LibraryStore::tagsOf(const QString& id) const {
    const std::optional<int> h = handleOf(id);
    const std::span<const int> ranks = h ? itemTags_.ranks(*h) : itemTags_.ranksOfOther(id);
    std::vector<Tag> out;
    out.reserve(ranks.size());
    for (int rank : ranks)
        out.push_back(tags_[size_t(rank)]);
    return out;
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
    installFormats(collectFormats(records_));
}

void LibraryStore::installFormats(FormatSets sets) {
    const QSet<QString>& formats = sets.formats;
    const QSet<QString>& models = sets.models;
    const QSet<QString>& tools = sets.tools;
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
            if (auto h = handleOf(item))
                key = *h;
            else
                key = loaded + strayKey(strays, item);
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
    installMemberships(prepareMemberships(std::move(read)));
}

LibraryStore::MembershipInstall LibraryStore::prepareMemberships(MembershipRead read) const {
    const int loaded = int(records_.size());
    // A million memberships take a while to sort: the lists are shared out among threads, the
    // longest first, each thread taking the next list when it is done with one.
    std::vector<std::vector<int>*> lists;
    for (auto& list : read.members)
        lists.push_back(&list);
    std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
    size_t rows = 0;
    for (const std::vector<int>* list : lists)
        rows += list->size();
    std::atomic<size_t> nextList{0};
    runStripes(std::clamp<size_t>(rows / 65536 + 1, 1, size_t(loadThreads())), [&](size_t, size_t) {
        for (size_t i = nextList++; i < lists.size(); i = nextList++)
            std::sort(lists[i]->begin(), lists[i]->end());
    });
    MembershipInstall out;
    out.cumulative = computeCumulativeCounts(read.members);
    out.membershipCount.assign(records_.size(), 0);
    out.members.reserve(read.members.size());
    for (auto it = read.members.begin(); it != read.members.end(); ++it) {
        std::vector<int>& list = it.value();
        list.erase(std::lower_bound(list.begin(), list.end(), loaded), list.end());
        for (int h : list)
            out.membershipCount[size_t(h)] += 1;
        out.members.insert(it.key(), std::move(list));
    }
    out.counts = std::move(read.counts);
    out.marks = std::move(read.marks);
    return out;
}

void LibraryStore::installMemberships(MembershipInstall install) {
    cumulativeFolderCounts_ = std::move(install.cumulative);
    membersByCollection_ = std::move(install.members);
    membershipCount_ = std::move(install.membershipCount);
    unsortedStale_ = true;
    folderCounts_ = std::move(install.counts);
    if (install.marks != folderMemberMarks_) {
        folderMemberMarks_ = std::move(install.marks);
        emit folderMemberMarksChanged();
    }
    emit folderCountsChanged();
}

bool LibraryStore::subtreeHolds(const QHash<QString, QStringList>& children, const QString& root,
                                int handle) const {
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
    int unsortedDelta = 0;
    for (const QString& id : ids) {
        const std::optional<int> h = handleOf(id);
        if (!h) continue;
        const AssetPtr& slot = records_[size_t(*h)];
        auto copy = std::make_shared<Asset>(*slot);
        change(*copy);
        const bool textChanged =
            copy->name != slot->name || copy->prompt != slot->prompt || copy->negPrompt != slot->negPrompt;
        if (textChanged) {
            searchIndex_.update(*h, *copy);
            lastSearch_ = {};
        }
        if (copy->sourcePath != slot->sourcePath) {
            // A path moved into or out of a watched or live folder moves the item out of or into Unsorted.
            const bool wasUnsorted = unsortedAt(*h);
            inDiskFolder_[size_t(*h)] = underDiskFolder(*copy);
            unsortedStale_ = true;
            unsortedDelta += int(unsortedAt(*h)) - int(wasUnsorted);
        }
        // The shown lists name the slot, so they show the patched record; views holding the old
        // pointer keep a consistent snapshot.
        records_.replace(size_t(*h), std::move(copy));
        patched = true;
    }
    if (unsortedDelta != 0) {
        unsortedCount_ += unsortedDelta;
        emit unsortedCountChanged();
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
    auto inSubtree = [&](const QString& root, int handle) { return subtreeHolds(children, root, handle); };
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
        const bool wasUnsorted = unsortedAt(*h);
        membershipCount_[size_t(*h)] += 1;
        unsortedStale_ = true;
        if (wasUnsorted) {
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
    // The taggings hold ranks in the name order: the order of the renamed list maps old ranks to new.
    std::vector<int> order(tags_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return NameOrder::compare(tags_[size_t(a)].name, tags_[size_t(b)].name) < 0;
    });
    std::vector<int> newRank(tags_.size());
    std::vector<Tag> sorted;
    sorted.reserve(tags_.size());
    for (size_t r = 0; r < order.size(); ++r) {
        newRank[size_t(order[r])] = int(r);
        sorted.push_back(std::move(tags_[size_t(order[r])]));
    }
    tags_ = std::move(sorted);
    itemTags_.remapRanks(newRank);
    emit tagsChanged();
    if (!searchText_.isEmpty()) refreshDisplayed();
}

} // namespace ostrel
