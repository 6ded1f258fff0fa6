#pragma once

#include "catalog/FilterModel.h"
#include "catalog/Records.h"
#include "store/HandleList.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

// Loaded items are shared between `assets` and `displayedAssets`, so a display pass copies pointers,
// not records. An edit replaces the pointer with a patched copy.
using AssetPtr = std::shared_ptr<const Asset>;

// The in-memory matching of the display pass: search text and active filter over a list of items.
// Pure functions; the store supplies the catalog-derived inputs (tags by item, the parent-id set).
namespace Display {

// Removes Unicode space separators and tabs from both ends; line breaks stay.
QString trimSearch(const QString& text);
// The search's case fold (CaseFold::fold): Unicode default lower-casing followed by canonical
// composition, so equivalent sequences compare equal.
QString foldForSearch(QStringView text);

// A prepared search text. `matches` lower-cases the candidate on the fly: texts made only of
// characters below U+0300 (ASCII and the Latin blocks, which neither compose nor need more than a
// one-to-one lower-case mapping, İ aside) are compared character by character without allocating;
// anything else is folded in full.
class SearchNeedle {
public:
    explicit SearchNeedle(const QString& searchText);
    bool isEmpty() const { return folded_.isEmpty(); }
    const QString& folded() const { return folded_; }
    bool matches(QStringView text) const;

private:
    // 1 found, 0 not found, -1 the text needs the full fold.
    int simpleFind(QStringView text) const;

    QString folded_;
};

Shape shapeOf(const Asset& asset);
SizeClass sizeClassOf(const Asset& asset);
// Milliseconds since 1970 of the oldest import a date range keeps; nothing for `any`.
std::optional<qint64> cutoffMSecs(DateRange range, qint64 nowMSecs);

// The numeric facts the filter tests read, kept in one compact array so a pass over many items reads
// them sequentially instead of visiting every record.
struct ItemKeys {
    qint64 width = 0;
    qint64 height = 0;
    qint64 rating = 0;
    qint64 importedAtMSecs = 0;
    bool missing = false;
    bool ai = false;
    bool hasParent = false;
    bool hasPrompt = false;
    bool hasNegPrompt = false;
    QString name; // shares the record's text; the search reads it without visiting the record
};

ItemKeys keysOf(const Asset& asset);

// ItemKeys of a list of items, kept from one pass to the next. A slot is recomputed whenever its
// record pointer changed (an edit replaces the pointer); the cache holds the records it describes, so
// a freed record's address cannot come back under a stale entry. Main thread only.
class KeyCache {
public:
    void sync(const std::vector<AssetPtr>& assets);
    // After new records were placed among those described (see HandleShift: `before` ascending):
    // the kept entries move with their records, the new slots are computed at the next sync.
    void insert(const std::vector<int>& before);
    // After records were taken out of those described (`removed`: their indexes, ascending): the kept
    // entries move with their records.
    void remove(const std::vector<int>& removed);
    const ItemKeys& operator[](size_t i) const { return keys_[i]; }

private:
    std::vector<AssetPtr> owners_;
    std::vector<ItemKeys> keys_;
};

struct PassInput {
    QString searchText; // as typed; trimmed and folded by the pass
    AssetFilter filter;
    // An item's tags by id; without it the search does not test tag names.
    std::function<std::vector<Tag>(const QString& id)> tagsOf;
    // Every tag, when known: the pass then tests each tag name once instead of once per tagging.
    const std::vector<Tag>* allTags = nullptr;
    QSet<QString> parents; // ids that are some item's parent; read only when hasVariations is on
    qint64 nowMSecs = 0;
    KeyCache* keyCache = nullptr; // optional: the caller's cache, brought up to date by the pass
};

// The items of `assets`, in order, that pass the search and every filter test. When `shown` is given it
// receives one flag per item of `assets`.
std::vector<AssetPtr> filterAssets(const std::vector<AssetPtr>& assets, const PassInput& input,
                                   std::vector<char>* shown = nullptr);

// The handles (ascending indexes into `records`) of `handles` that pass. With `searchHits` (one flag per
// record) the search test reads the flag instead of the texts; without it the texts are searched.
// `input.keyCache` is required: it describes `records` by handle and survives source switches.
// When nothing is searched or filtered the result shares `handles`.
HandleList filterHandles(const std::vector<AssetPtr>& records, const HandleList& handles, const PassInput& input,
                         const std::vector<char>* searchHits);

// Sets the flag of every handle of `lists` (each ascending, every handle below hits.size()): the items
// of the tags whose names a search matched.
void markItems(const std::vector<const std::vector<int>*>& lists, std::vector<char>& hits);

} // namespace Display
} // namespace ostrel
