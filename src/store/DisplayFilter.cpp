/*
 * Decides which items a list shows, from a search text and a filter. Both filtering functions
 * prepare the tests once from a PassInput, bring the compact per-item keys up to date, and then
 * run each candidate through the tests, keeping the order of the input. Keys are found by
 * position, so a cache has to be synced with the same record list before it is indexed. A search
 * can also arrive as one flag per record, which markItems can fill from lists of handles; the
 * texts are then not read.
 */
#include "store/DisplayFilter.h"

#include "catalog/ColorMatch.h"
#include "catalog/TextTrim.h"
#include "platform/Stripes.h"
#include "store/CaseFold.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

namespace ostrel::Display {

namespace {

// Both bounds are exclusive: 1150 by 1000 is still square, 1151 by 1000 is landscape.
constexpr double landscapeAbove = 1.15;
constexpr double portraitBelow = 0.87;
constexpr qint64 smallBelow = 800;
constexpr qint64 largeAbove = 2000;
constexpr qint64 msPerDay = 86'400'000;

Shape shapeOfSize(qint64 width, qint64 height);
SizeClass sizeClassOfSize(qint64 width, qint64 height);

// A filter colour ready for comparison. `parsed` stays false when the filter's text is no colour,
// and then no item matches.
struct ColourTarget {
    bool parsed = false;
    ColorMatch::Lab lab;
};

bool colourMatches(const Asset& asset, const ColourTarget& target) {
    if (!target.parsed) return false;
    // Read from the stored UTF-8 without making a text per item and pass. A colour is ASCII; a byte of
    // any other character fails the parse just as that character would.
    const std::string_view colors = asset.colors.utf8();
    size_t start = 0;
    // The bound includes the end so that the last piece, which has no comma after it, is handled
    // like the others. With "ff0000,00ff00" the pieces start at 0 and 7, and the next start, 14,
    // is past the size of 13 and ends the loop. Empty pieces are skipped.
    while (start <= colors.size()) {
        size_t comma = colors.find(',', start);
        if (comma == std::string_view::npos) comma = colors.size();
        const std::string_view piece = colors.substr(start, comma - start);
        if (!piece.empty()) {
            std::optional<ColorMatch::Rgb> rgb;
            // A piece of up to 32 bytes is widened on the stack, which spares an allocation; a
            // longer one takes the slower way through a QString.
            char16_t wide[32];
            if (piece.size() <= std::size(wide)) {
                // The cast through unsigned char keeps a byte of 0x80 or more from being
                // sign-extended into an unrelated character.
                for (size_t i = 0; i < piece.size(); ++i)
                    wide[i] = char16_t(static_cast<unsigned char>(piece[i]));
                rgb = ColorMatch::rgb(QStringView(wide, qsizetype(piece.size())));
            } else {
                rgb = ColorMatch::rgb(QString::fromUtf8(piece.data(), qsizetype(piece.size())));
            }
            if (rgb && ColorMatch::matches(ColorMatch::toLab(*rgb), target.lab)) return true;
        }
        start = comma + 1;
    }
    return false;
}

} // namespace

QString trimSearch(const QString& text) {
    return trimSpacesAndTabs(text);
}

QString foldForSearch(QStringView text) {
    return CaseFold::fold(text);
}

// Trimming comes before folding, so a text of spaces alone gives an empty needle, which matches
// everything.
SearchNeedle::SearchNeedle(const QString& searchText) : folded_(foldForSearch(trimSearch(searchText))) {}

// Needs a needle that is not empty, which `matches` ensures. The needle is already folded, so only
// the text goes through the table. A character that is not simple gives the answer up to the full
// fold as soon as it is met.
int SearchNeedle::simpleFind(QStringView text) const {
    using CaseFold::isSimple;
    const char16_t* table = CaseFold::simpleLowerTable();
    const char16_t* hay = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* needle = reinterpret_cast<const char16_t*>(folded_.utf16());
    const qsizetype n = text.size();
    const qsizetype m = folded_.size();
    const char16_t first = needle[0];
    qsizetype i = 0;
    // The sizes are signed, so a needle longer than the text skips this loop and leaves the whole
    // text to the check below. For "blue" in "Sky Blue", i runs from 0 to 4 and the match is found
    // at 4.
    for (; i + m <= n; ++i) {
        char16_t c = hay[i];
        if (!isSimple(c)) return -1;
        if (table[c] != first) continue;
        qsizetype j = 1;
        for (; j < m; ++j) {
            char16_t h = hay[i + j];
            if (!isSimple(h)) return -1;
            if (table[h] != needle[j]) break;
        }
        if (j == m) {
            // A combining mark right after the match could compose with its last character.
            if (i + m < n && hay[i + m] >= CaseFold::simpleLimit) return -1;
            return 1;
        }
    }
    // Lower-casing a later character can produce letters of the needle (the Kelvin sign gives "k").
    for (; i < n; ++i)
        if (!isSimple(hay[i])) return -1;
    return 0;
}

// The full fold allocates, so it runs only when the quick comparison could not decide.
bool SearchNeedle::matches(QStringView text) const {
    if (folded_.isEmpty()) return true;
    int fast = simpleFind(text);
    if (fast >= 0) return fast == 1;
    return foldForSearch(text).contains(folded_);
}

Shape shapeOf(const Asset& asset) {
    return shapeOfSize(asset.width, asset.height);
}

SizeClass sizeClassOf(const Asset& asset) {
    return sizeClassOfSize(asset.width, asset.height);
}

// The ranges are fixed spans counted back from `nowMSecs`, not calendar units: a month is 30 days
// and a year 365, whatever the date.
std::optional<qint64> cutoffMSecs(DateRange range, qint64 nowMSecs) {
    switch (range) {
    case DateRange::any:
        return std::nullopt;
    case DateRange::week:
        return nowMSecs - 7 * msPerDay;
    case DateRange::month:
        return nowMSecs - 30 * msPerDay;
    case DateRange::year:
        return nowMSecs - 365 * msPerDay;
    }
    return std::nullopt;
}

ItemKeys keysOf(const Asset& asset) {
    ItemKeys k;
    k.width = asset.width;
    k.height = asset.height;
    k.rating = asset.rating;
    // An item without a valid import date counts as imported at the start of 1970, so a date range
    // whose cutoff lies later drops it.
    k.importedAtMSecs = asset.importedAt.isValid() ? asset.importedAt.toMSecsSinceEpoch() : 0;
    k.missing = asset.missing;
    k.ai = asset.isAI();
    k.hasParent = !asset.parentId.isEmpty();
    k.hasPrompt = !asset.prompt.isEmpty();
    k.hasNegPrompt = !asset.negPrompt.isEmpty();
    k.name = asset.name;
    return k;
}

// Compares pointers only, so an unchanged slot costs one comparison. Records that moved to another
// index without `insert` or `remove` being called still get correct keys, but each shifted slot is
// computed again.
void KeyCache::sync(const std::vector<AssetPtr>& assets) {
    owners_.resize(assets.size());
    keys_.resize(assets.size());
    for (size_t i = 0; i < assets.size(); ++i) {
        if (owners_[i] == assets[i]) continue;
        owners_[i] = assets[i];
        keys_[i] = keysOf(*assets[i]);
    }
}

// The indexes in `before` refer to the list as it was, and one may repeat to place several records
// at the same spot. With entries A B C and `before` 1, 1, 3 the result is A _ _ B C _.
void KeyCache::insert(const std::vector<int>& before) {
    if (before.empty() || owners_.empty()) return;
    std::vector<AssetPtr> owners;
    std::vector<ItemKeys> keys;
    owners.reserve(owners_.size() + before.size());
    keys.reserve(keys_.size() + before.size());
    size_t next = 0;
    // Runs one step past the last entry so that records appended at the end get their slots too.
    for (size_t i = 0; i <= owners_.size(); ++i) {
        while (next < before.size() && size_t(before[next]) == i) {
            // The empty owner differs from any real record, which is what makes the next sync
            // compute this slot.
            owners.emplace_back();
            keys.emplace_back();
            ++next;
        }
        if (i == owners_.size()) break;
        owners.push_back(std::move(owners_[i]));
        keys.push_back(std::move(keys_[i]));
    }
    owners_ = std::move(owners);
    keys_ = std::move(keys);
}

// Closes the gaps in place, in one pass: A B C D with 1 and 2 removed becomes A D. An index out of
// ascending order would stop the later ones from being recognised.
void KeyCache::remove(const std::vector<int>& removed) {
    if (removed.empty() || owners_.empty()) return;
    size_t out = 0, next = 0;
    for (size_t i = 0; i < owners_.size(); ++i) {
        if (next < removed.size() && size_t(removed[next]) == i) {
            ++next;
            continue;
        }
        // Entries before the first gap are already in place and are not moved onto themselves.
        if (out != i) {
            owners_[out] = std::move(owners_[i]);
            keys_[out] = std::move(keys_[i]);
        }
        ++out;
    }
    owners_.resize(out);
    keys_.resize(out);
}

namespace {

// A height below 1 gives no usable ratio and would allow a division by zero; such an item counts
// as square.
Shape shapeOfSize(qint64 width, qint64 height) {
    if (height < 1) return Shape::square;
    double r = double(width) / double(height);
    if (r > landscapeAbove) return Shape::landscape;
    if (r < portraitBelow) return Shape::portrait;
    return Shape::square;
}

// The longer edge decides: 799 is small, 800 to 2000 is medium, 2001 is large.
SizeClass sizeClassOfSize(qint64 width, qint64 height) {
    qint64 edge = std::max(width, height);
    if (edge < smallBelow) return SizeClass::small;
    if (edge <= largeAbove) return SizeClass::medium;
    return SizeClass::large;
}

} // namespace

namespace {

// The tests of one pass, prepared once: `passes` answers for one item given its record and keys.
class PassTests {
public:
    // Keeps references to `input` and its filter, so the input has to outlive this object.
    // `searchGiven` says that the caller already has the search's answer, and turns the text
    // search off here.
    PassTests(const PassInput& input, bool searchGiven)
        : input_(input), f_(input.filter), needle_(input.searchText) {
        searching_ = !searchGiven && !needle_.isEmpty();
        // With the tag list at hand each tag name is tested once; no matching tag means no lookups.
        if (searching_ && input.allTags) {
            for (const Tag& tag : *input.allTags)
                if (needle_.matches(tag.name)) matchingTags_.insert(tag.id);
            checkTags_ = !matchingTags_.isEmpty();
        }
        // A switch that is not set in the filter counts as off.
        aiOnly_ = f_.aiOnly.value_or(false);
        variations_ = f_.hasVariations.value_or(false);
        missingOnly_ = f_.missingOnly.value_or(false);
        byModels_ = f_.models && !f_.models->isEmpty();
        byTools_ = f_.tools && !f_.tools->isEmpty();
        cutoff_ = cutoffMSecs(f_.dateRange, input.nowMSecs);
        if (f_.color) {
            // When the text does not parse, `colour_` stays unparsed and the colour test rejects
            // each item instead of being skipped.
            if (auto rgb = ColorMatch::rgb(*f_.color)) colour_ = {true, ColorMatch::toLab(*rgb)};
        }
        // An aspect ratio of zero or less does not count as a dimension test.
        byDimensions_ = f_.minWidth || f_.maxWidth || f_.minHeight || f_.maxHeight || f_.minLongEdge ||
                        (f_.aspectRatio && *f_.aspectRatio > 0);
    }

    // Every test must pass, so their order changes nothing but the cost: the compact numeric facts
    // first, then the tests that read the record, the search, and the colour last.
    bool passes(const Asset& a, const ItemKeys& k) const {
        if (aiOnly_ && !k.ai) return false;
        if (missingOnly_ && !k.missing) return false;
        if (f_.shape != Shape::any && shapeOfSize(k.width, k.height) != f_.shape) return false;
        if (f_.minRating > 0 && k.rating < f_.minRating) return false;
        if (f_.sizeClass != SizeClass::any && sizeClassOfSize(k.width, k.height) != f_.sizeClass)
            return false;
        // An item imported exactly at the cutoff is kept.
        if (cutoff_ && k.importedAtMSecs < *cutoff_) return false;
        // An item passes as a variation from either side: it has a parent, or it is the parent of
        // another item.
        if (variations_ && !k.hasParent && !input_.parents.contains(a.id)) return false;
        if (byModels_ && !f_.models->contains(a.genModel)) return false;
        if (byTools_ && !f_.tools->contains(a.genTool)) return false;
        if (!f_.formats.isEmpty() && !f_.formats.contains(a.format)) return false;
        if (byDimensions_ && !f_.passesDimensions(a)) return false;
        if (searching_ && !searchMatches(a, k)) return false;
        if (f_.color && !colourMatches(a, colour_)) return false;
        return true;
    }

private:
    // Tries the name first because it lies in the keys, while tags need a lookup for the item.
    // With the full tag list only ids are compared; without it each tag's name is searched.
    bool searchMatches(const Asset& a, const ItemKeys& k) const {
        if (needle_.matches(k.name)) return true;
        if (input_.tagsOf && checkTags_) {
            for (const Tag& tag : input_.tagsOf(a.id))
                if (input_.allTags ? matchingTags_.contains(tag.id) : needle_.matches(tag.name)) return true;
        }
        if (k.hasPrompt && needle_.matches(a.prompt.text())) return true;
        return k.hasNegPrompt && needle_.matches(a.negPrompt.text());
    }

    const PassInput& input_;
    const AssetFilter& f_;
    const SearchNeedle needle_;
    bool searching_ = false;
    QSet<QString> matchingTags_;
    // Stays true when no full tag list is given, as each item's own tags then have to be looked
    // up.
    bool checkTags_ = true;
    bool aiOnly_ = false;
    bool variations_ = false;
    bool missingOnly_ = false;
    bool byModels_ = false;
    bool byTools_ = false;
    bool byDimensions_ = false;
    std::optional<qint64> cutoff_;
    ColourTarget colour_;
};

} // namespace

// Searches the texts themselves, never given flags. No pointer in `assets` may be null, as its
// record is read without a check.
std::vector<AssetPtr> filterAssets(const std::vector<AssetPtr>& assets, const PassInput& input,
                                   std::vector<char>* shown) {
    const PassTests tests(input, false);
    std::vector<ItemKeys> localKeys;
    // The caller's cache saves computing keys again on the next pass; without one, they are built
    // for this call and dropped.
    if (input.keyCache) {
        input.keyCache->sync(assets);
    } else {
        localKeys.reserve(assets.size());
        for (const AssetPtr& a : assets)
            localKeys.push_back(keysOf(*a));
    }
    std::vector<AssetPtr> out;
    out.reserve(assets.size());
    if (shown) shown->assign(assets.size(), 0);
    for (size_t i = 0; i < assets.size(); ++i) {
        const ItemKeys& k = input.keyCache ? (*input.keyCache)[i] : localKeys[i];
        if (!tests.passes(*assets[i], k)) continue;
        out.push_back(assets[i]);
        if (shown) (*shown)[i] = 1;
    }
    return out;
}

namespace {

// The handles whose flag is set, in order. A search over "All Items" of a large library reads a
// million flags: ranges of handles run on threads of their own, first counting their hits and then
// writing them straight to their place in the result, so no part is gathered apart and copied after.
std::vector<int> keepHits(const std::vector<int>& handles, const std::vector<char>& hits) {
    const size_t count = handles.size();
    // One stripe, plus one for each full 131072 handles, up to eight: 300000 handles give three.
    const size_t stripes = std::clamp<size_t>(count / 131072 + 1, 1, 8);
    // Neighbouring ranges meet exactly, without gap or overlap: 10 handles in three stripes split
    // at 3 and 6. Both runs below use it, so a stripe writes just the handles it counted.
    const auto range = [count](size_t stripe, size_t all) {
        return std::pair{count * stripe / all, count * (stripe + 1) / all};
    };
    std::vector<size_t> starts(stripes + 1, 0);
    runStripes(stripes, [&](size_t stripe, size_t all) {
        const auto [first, last] = range(stripe, all);
        size_t kept = 0;
        for (size_t i = first; i < last; ++i)
            kept += hits[size_t(handles[i])] != 0;
        // Each stripe writes only its own slot, one further on, which leaves slot 0 at zero for
        // the sums.
        starts[stripe + 1] = kept;
    });
    // Turns counts into start positions: counts of 3, 0 and 2 become 0, 3, 3, 5, the last being
    // the size of the result.
    for (size_t stripe = 0; stripe < stripes; ++stripe)
        starts[stripe + 1] += starts[stripe];
    std::vector<int> out(starts[stripes]);
    runStripes(stripes, [&](size_t stripe, size_t all) {
        const auto [first, last] = range(stripe, all);
        int* to = out.data() + starts[stripe];
        for (size_t i = first; i < last; ++i)
            if (hits[size_t(handles[i])]) *to++ = handles[i];
    });
    return out;
}

} // namespace

// Only sets flags and clears none, so marks already in `hits` remain.
void markItems(const std::vector<const std::vector<int>*>& lists, std::vector<char>& hits) {
    size_t marks = 0;
    for (const std::vector<int>* items : lists)
        marks += items->size();
    if (marks == 0) return;
    // A short text matches most tag names, a few million taggings at a million items: ranges of
    // handles run on threads of their own, each finding its range in every list, so they write apart.
    const size_t count = hits.size();
    const size_t stripes = std::clamp<size_t>(marks / 131072 + 1, 1, 8);
    runStripes(stripes, [&](size_t stripe, size_t all) {
        // The split is by handle value, not by place in a list, so a handle found in several lists
        // is written by one stripe only.
        const int first = int(count * stripe / all), last = int(count * (stripe + 1) / all);
        for (const std::vector<int>* items : lists) {
            // The binary search depends on each list being ascending.
            auto it = std::lower_bound(items->begin(), items->end(), first);
            for (; it != items->end() && *it < last; ++it)
                hits[size_t(*it)] = 1;
        }
    });
}

// With no filter and no text to search, the answer is the handles themselves or those flagged in
// `searchHits`, and no record is read. Otherwise the tests run on each handle, in order.
HandleList filterHandles(const std::vector<AssetPtr>& records, const HandleList& handles, const PassInput& input,
                         const std::vector<char>* searchHits) {
    const bool filtering = input.filter.isActive();
    // Asks the prepared needle, not the typed text, so a search of spaces alone counts as none.
    const bool searchByRecord = !searchHits && !SearchNeedle(input.searchText).isEmpty();
    if (!filtering && !searchByRecord) {
        if (!searchHits) return handles;
        return keepHits(handles.all(), *searchHits);
    }
    std::vector<int> out;
    out.reserve(handles.size());
    // The whole record list is synced, not just the given handles, because keys are looked up by
    // handle.
    input.keyCache->sync(records);
    const PassTests tests(input, searchHits != nullptr);
    for (int h : handles) {
        // The flag is read first, so an item the search missed costs no filter tests.
        if (searchHits && !(*searchHits)[size_t(h)]) continue;
        if (tests.passes(*records[size_t(h)], (*input.keyCache)[size_t(h)])) out.push_back(h);
    }
    return out;
}

} // namespace ostrel::Display
