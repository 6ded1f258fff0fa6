#include "store/DisplayFilter.h"

#include "catalog/ColorMatch.h"
#include "catalog/TextTrim.h"

#include <array>

namespace ostrel::Display {

namespace {

// Characters below U+0300 never compose with their neighbours and lower-case one to one, except
// U+0130, whose full lower-case form is two characters; the simple path leaves that one out.
constexpr char16_t simpleLimit = 0x300;

const std::array<char16_t, simpleLimit>& simpleLowerTable() {
    static const std::array<char16_t, simpleLimit> table = [] {
        std::array<char16_t, simpleLimit> t{};
        for (char16_t c = 0; c < simpleLimit; ++c)
            t[c] = QChar::toLower(c);
        return t;
    }();
    return table;
}

constexpr double landscapeAbove = 1.15;
constexpr double portraitBelow = 0.87;
constexpr qint64 smallBelow = 800;
constexpr qint64 largeAbove = 2000;
constexpr qint64 msPerDay = 86'400'000;

Shape shapeOfSize(qint64 width, qint64 height);
SizeClass sizeClassOfSize(qint64 width, qint64 height);

struct ColourTarget {
    bool parsed = false;
    ColorMatch::Lab lab;
};

bool colourMatches(const Asset& asset, const ColourTarget& target) {
    if (!target.parsed) return false;
    QStringView colors = asset.colors;
    qsizetype start = 0;
    while (start <= colors.size()) {
        qsizetype comma = colors.indexOf(u',', start);
        if (comma < 0) comma = colors.size();
        if (comma > start) {
            if (auto rgb = ColorMatch::rgb(colors.mid(start, comma - start))) {
                if (ColorMatch::matches(ColorMatch::toLab(*rgb), target.lab)) return true;
            }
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
    return text.toString().toLower().normalized(QString::NormalizationForm_C);
}

SearchNeedle::SearchNeedle(const QString& searchText) : folded_(foldForSearch(trimSearch(searchText))) {}

int SearchNeedle::simpleFind(QStringView text) const {
    const char16_t* table = simpleLowerTable().data();
    const char16_t* hay = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* needle = reinterpret_cast<const char16_t*>(folded_.utf16());
    const qsizetype n = text.size();
    const qsizetype m = folded_.size();
    const char16_t first = needle[0];
    qsizetype i = 0;
    for (; i + m <= n; ++i) {
        char16_t c = hay[i];
        if (c >= simpleLimit || c == 0x130) return -1;
        if (table[c] != first) continue;
        qsizetype j = 1;
        for (; j < m; ++j) {
            char16_t h = hay[i + j];
            if (h >= simpleLimit || h == 0x130) return -1;
            if (table[h] != needle[j]) break;
        }
        if (j == m) {
            // A combining mark right after the match could compose with its last character.
            if (i + m < n && hay[i + m] >= simpleLimit) return -1;
            return 1;
        }
    }
    // Lower-casing a later character can produce letters of the needle (the Kelvin sign gives "k").
    for (; i < n; ++i)
        if (hay[i] >= simpleLimit || hay[i] == 0x130) return -1;
    return 0;
}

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
    k.importedAtMSecs = asset.importedAt.isValid() ? asset.importedAt.toMSecsSinceEpoch() : 0;
    k.missing = asset.missing;
    k.ai = asset.isAI();
    k.hasParent = !asset.parentId.isEmpty();
    k.hasPrompt = !asset.prompt.isEmpty();
    k.hasNegPrompt = !asset.negPrompt.isEmpty();
    k.name = asset.name;
    return k;
}

void KeyCache::sync(const std::vector<AssetPtr>& assets) {
    owners_.resize(assets.size());
    keys_.resize(assets.size());
    for (size_t i = 0; i < assets.size(); ++i) {
        if (owners_[i] == assets[i]) continue;
        owners_[i] = assets[i];
        keys_[i] = keysOf(*assets[i]);
    }
}

namespace {

Shape shapeOfSize(qint64 width, qint64 height) {
    if (height < 1) return Shape::square;
    double r = double(width) / double(height);
    if (r > landscapeAbove) return Shape::landscape;
    if (r < portraitBelow) return Shape::portrait;
    return Shape::square;
}

SizeClass sizeClassOfSize(qint64 width, qint64 height) {
    qint64 edge = std::max(width, height);
    if (edge < smallBelow) return SizeClass::small;
    if (edge <= largeAbove) return SizeClass::medium;
    return SizeClass::large;
}

} // namespace

std::vector<AssetPtr> filterAssets(const std::vector<AssetPtr>& assets, const PassInput& input,
                                   std::vector<char>* shown) {
    const AssetFilter& f = input.filter;
    const SearchNeedle needle(input.searchText);
    const bool searching = !needle.isEmpty();
    // With the tag list at hand each tag name is tested once; no matching tag means no lookups.
    QSet<QString> matchingTags;
    bool checkTags = true;
    if (searching && input.allTags) {
        for (const Tag& tag : *input.allTags)
            if (needle.matches(tag.name)) matchingTags.insert(tag.id);
        checkTags = !matchingTags.isEmpty();
    }
    const bool aiOnly = f.aiOnly.value_or(false);
    const bool variations = f.hasVariations.value_or(false);
    const bool missingOnly = f.missingOnly.value_or(false);
    const bool byModels = f.models && !f.models->isEmpty();
    const bool byTools = f.tools && !f.tools->isEmpty();
    const std::optional<qint64> cutoff = cutoffMSecs(f.dateRange, input.nowMSecs);
    ColourTarget colour;
    if (f.color) {
        if (auto rgb = ColorMatch::rgb(*f.color)) colour = {true, ColorMatch::toLab(*rgb)};
    }

    const bool byDimensions = f.minWidth || f.maxWidth || f.minHeight || f.maxHeight || f.minLongEdge ||
                              (f.aspectRatio && *f.aspectRatio > 0);
    std::vector<ItemKeys> localKeys;
    if (input.keyCache) {
        input.keyCache->sync(assets);
    } else {
        localKeys.reserve(assets.size());
        for (const AssetPtr& a : assets)
            localKeys.push_back(keysOf(*a));
    }
    auto keysAt = [&](size_t i) -> const ItemKeys& {
        return input.keyCache ? (*input.keyCache)[i] : localKeys[i];
    };

    // Every test must pass, so their order changes nothing but the cost: the compact numeric facts
    // first, then the tests that read the record, the search, and the colour last.
    auto passes = [&](size_t i) {
        const ItemKeys& k = keysAt(i);
        if (aiOnly && !k.ai) return false;
        if (missingOnly && !k.missing) return false;
        if (f.shape != Shape::any && shapeOfSize(k.width, k.height) != f.shape) return false;
        if (f.minRating > 0 && k.rating < f.minRating) return false;
        if (f.sizeClass != SizeClass::any && sizeClassOfSize(k.width, k.height) != f.sizeClass) return false;
        if (cutoff && k.importedAtMSecs < *cutoff) return false;
        const Asset& a = *assets[i];
        if (variations && !k.hasParent && !input.parents.contains(a.id)) return false;
        if (byModels && !f.models->contains(a.genModel)) return false;
        if (byTools && !f.tools->contains(a.genTool)) return false;
        if (!f.formats.isEmpty() && !f.formats.contains(a.format)) return false;
        if (byDimensions && !f.passesDimensions(a)) return false;
        if (searching) {
            bool found = needle.matches(k.name);
            if (!found && input.tagsByAsset && checkTags) {
                auto it = input.tagsByAsset->constFind(a.id);
                if (it != input.tagsByAsset->constEnd()) {
                    for (const Tag& tag : *it) {
                        if (input.allTags ? matchingTags.contains(tag.id) : needle.matches(tag.name)) {
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found && k.hasPrompt) found = needle.matches(a.prompt);
            if (!found && k.hasNegPrompt) found = needle.matches(a.negPrompt);
            if (!found) return false;
        }
        if (f.color && !colourMatches(a, colour)) return false;
        return true;
    };

    std::vector<AssetPtr> out;
    out.reserve(assets.size());
    if (shown) shown->assign(assets.size(), 0);
    for (size_t i = 0; i < assets.size(); ++i) {
        if (!passes(i)) continue;
        out.push_back(assets[i]);
        if (shown) (*shown)[i] = 1;
    }
    return out;
}

} // namespace ostrel::Display
