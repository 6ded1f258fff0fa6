// The in-memory matching of the display pass, the colour distance and the name order.
#include "catalog/ColorMatch.h"
#include "store/DisplayFilter.h"
#include "store/NameOrder.h"
#include "support/TestLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace ostrel;

namespace {

// A fixed clock in milliseconds since the epoch, handed to the filter as its current time, so the
// date tests give the same result on any day.
constexpr qint64 now = 1'800'000'000'000;

// The name doubles as the id, which lets the tests key tags and parents by the names they expect
// back. The edit runs before the asset is sealed as const, since it cannot be changed afterwards.
AssetPtr item(const QString& name, std::function<void(Asset&)> edit = {}) {
    Asset a = test::makeAsset(name, name);
    if (edit) edit(a);
    return std::make_shared<const Asset>(a);
}

// Returns the names in the order the filter gives them, so comparisons check order too. Without a
// tag table the lookup function stays unset, and the filter has to cope with that. An id missing
// from the table yields an empty list. Parents cannot be passed here, so the variations test
// builds its own input.
QStringList namesPassing(const std::vector<AssetPtr>& items, const AssetFilter& filter,
                         const QString& search = {}, const QHash<QString, std::vector<Tag>>* tags = nullptr) {
    Display::PassInput input;
    input.filter = filter;
    input.searchText = search;
    if (tags) input.tagsOf = [tags](const QString& id) { return tags->value(id); };
    input.nowMSecs = now;
    QStringList out;
    for (const AssetPtr& a : Display::filterAssets(items, input))
        out.append(a->name);
    return out;
}

} // namespace

TEST(DisplayFilter, ShapeAndSizeClassBoundaries) {
    struct Case {
        qint64 w, h;
        Shape shape;
    };
    // The shape follows from width divided by height: 0.87 and 1.15 still count as square, 0.86 is
    // portrait and 1.16 is landscape. A height of zero cannot be divided by and gives square,
    // while a width of zero is simply a ratio of 0 and gives portrait.
    for (const Case& c :
         {Case{1600, 0, Shape::square}, Case{0, 100, Shape::portrait}, Case{115, 100, Shape::square},
          Case{87, 100, Shape::square}, Case{116, 100, Shape::landscape}, Case{86, 100, Shape::portrait}}) {
        Asset a = test::makeAsset(QStringLiteral("x"));
        a.width = c.w;
        a.height = c.h;
        EXPECT_EQ(Display::shapeOf(a), c.shape) << c.w << "x" << c.h;
    }
    struct SizeCase {
        qint64 edge;
        SizeClass size;
    };
    // Both limits belong to the middle class: 800 and 2000 are medium, 799 is small and 2001 is
    // large. The width stays at 10, so the longer side has to decide.
    for (const SizeCase& c : {SizeCase{799, SizeClass::small}, SizeCase{800, SizeClass::medium},
                              SizeCase{2000, SizeClass::medium}, SizeCase{2001, SizeClass::large}}) {
        Asset a = test::makeAsset(QStringLiteral("x"));
        a.width = 10;
        a.height = c.edge;
        EXPECT_EQ(Display::sizeClassOf(a), c.size) << c.edge;
    }
}

TEST(DisplayFilter, SearchMatchesNameTagsAndPromptsOnly) {
    // Each of the first four items holds "cat" in a different searched place. The last one holds
    // it in its notes, format and source address, none of which may match.
    std::vector<AssetPtr> items{
        item(QStringLiteral("Black cat")),
        item(QStringLiteral("tagged")),
        item(QStringLiteral("prompted"), [](Asset& a) { a.prompt = QStringLiteral("A CAT on a mat"); }),
        item(QStringLiteral("negative"), [](Asset& a) { a.negPrompt = QStringLiteral("no cats"); }),
        item(QStringLiteral("notes only"),
             [](Asset& a) {
                 a.notes = QStringLiteral("cat");
                 a.format = QStringLiteral("cat");
                 a.sourceURL = QStringLiteral("https://cat.example");
             }),
    };
    QHash<QString, std::vector<Tag>> tags;
    tags[QStringLiteral("tagged")] = {Tag{QStringLiteral("t1"), QStringLiteral("Cats")}};
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("CAT"), &tags),
              (QStringList{"Black cat", "tagged", "prompted", "negative"}));
    // Spaces and tabs only: no search at all.
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral(" \t\u00A0 "), &tags).size(), 5);
    // A trailing line break is kept and must be found.
    EXPECT_TRUE(namesPassing(items, {}, QStringLiteral("cat\n"), &tags).isEmpty());
}

TEST(DisplayFilter, SearchFoldsUnicodeOnBothSides) {
    std::vector<AssetPtr> items{
        item(QStringLiteral("Caf\u00E9 Noir")),   // precomposed é
        item(QStringLiteral("cafe\u0301 blanc")), // e + combining acute
        item(QStringLiteral("cafe")),             // plain
        item(QStringLiteral("\u212Aelvin")),      // Kelvin sign lower-cases to "k"
        item(QStringLiteral("STRASSE")),
        item(QStringLiteral("\u00C9COLE Stra\u00DFe")),
        item(QStringLiteral("\u0130stanbul")), // full lower case: i + combining dot above
    };
    // Composed and combining forms of the accented letter are equal on both sides, but the accent
    // itself still counts: the plain "cafe" matches neither accented name, and the accented search
    // does not find the plain one.
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("CAF\u00C9")),
              (QStringList{"Caf\u00E9 Noir", "cafe\u0301 blanc"}));
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("cafe")), (QStringList{"cafe"}));
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("kelvin")), (QStringList{"\u212Aelvin"}));
    // Only lower-casing is applied, not full case folding, so "ss" does not find the name spelled
    // with a sharp s.
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("strasse")), (QStringList{"STRASSE"}));
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("\u00E9cole stra\u00DF")),
              (QStringList{"\u00C9COLE Stra\u00DFe"}));
    EXPECT_EQ(namesPassing(items, {}, QStringLiteral("i\u0307stan")), (QStringList{"\u0130stanbul"}));
    // The combining dot stays between "i" and "s" after lower-casing, so the plain letters are not
    // found next to each other.
    EXPECT_TRUE(namesPassing(items, {}, QStringLiteral("istan")).isEmpty());
}

TEST(DisplayFilter, FlagsAndListsApplyOnlyWhenSet) {
    std::vector<AssetPtr> items{
        item(QStringLiteral("ai"),
             [](Asset& a) {
                 a.genTool = QStringLiteral("Comfy");
                 a.genModel = QStringLiteral("SDXL");
                 a.rating = 3;
             }),
        item(QStringLiteral("child"), [](Asset& a) { a.parentId = QStringLiteral("parent"); }),
        item(QStringLiteral("parent")),
        item(QStringLiteral("missing"), [](Asset& a) { a.missing = true; }),
    };
    // A flag set to false and an empty set both mean no restriction, the same as leaving them
    // unset. In particular, false does not ask for the opposite: the AI item and the missing item
    // still pass.
    AssetFilter f;
    f.aiOnly = false;
    f.hasVariations = false;
    f.missingOnly = false;
    f.models = QSet<QString>{};
    EXPECT_EQ(namesPassing(items, f).size(), 4);
    f.aiOnly = true;
    EXPECT_EQ(namesPassing(items, f), (QStringList{"ai"}));
    f = {};
    f.models = QSet<QString>{QStringLiteral("SDXL")};
    f.tools = QSet<QString>{QStringLiteral("Comfy")};
    EXPECT_EQ(namesPassing(items, f), (QStringList{"ai"}));
    f = {};
    f.missingOnly = true;
    EXPECT_EQ(namesPassing(items, f), (QStringList{"missing"}));
    f = {};
    // The minimum is inclusive: an item rated exactly 3 passes.
    f.minRating = 3;
    EXPECT_EQ(namesPassing(items, f), (QStringList{"ai"}));

    f = {};
    f.hasVariations = true;
    Display::PassInput input;
    input.filter = f;
    // The ids of items that have children are handed in by the caller. "child" passes through its
    // own parentId, "parent" because its id is in this set.
    input.parents = {QStringLiteral("parent")};
    QStringList names;
    for (const AssetPtr& a : Display::filterAssets(items, input))
        names.append(a->name);
    EXPECT_EQ(names, (QStringList{"child", "parent"}));
}

TEST(DisplayFilter, DateCutoffKeepsAnItemImportedExactlyAtIt) {
    // Seven days are 604,800,000 milliseconds. An import exactly that long ago is kept, and one a
    // single millisecond older is dropped.
    const qint64 week = 7LL * 86'400'000;
    std::vector<AssetPtr> items{
        item(QStringLiteral("at"),
             [&](Asset& a) { a.importedAt = QDateTime::fromMSecsSinceEpoch(now - week, Qt::UTC); }),
        item(QStringLiteral("before"),
             [&](Asset& a) { a.importedAt = QDateTime::fromMSecsSinceEpoch(now - week - 1, Qt::UTC); }),
    };
    AssetFilter f;
    f.dateRange = DateRange::week;
    EXPECT_EQ(namesPassing(items, f), (QStringList{"at"}));
    // Months and years are fixed spans of 30 and 365 days, not calendar steps, so a cutoff does
    // not depend on the month or on leap years.
    EXPECT_EQ(Display::cutoffMSecs(DateRange::month, now), now - 30LL * 86'400'000);
    EXPECT_EQ(Display::cutoffMSecs(DateRange::year, now), now - 365LL * 86'400'000);
    EXPECT_FALSE(Display::cutoffMSecs(DateRange::any, now));
}

TEST(DisplayFilter, ColourMatchSeparatesGreysFromColours) {
    using namespace ColorMatch;
    // Number signs are stripped from both ends, and what is left must be six characters that read
    // as one hexadecimal number. A blank inside is not skipped.
    EXPECT_EQ(rgb(u"#FF8000#"), (Rgb{255, 128, 0}));
    EXPECT_FALSE(rgb(u"FF800"));
    EXPECT_FALSE(rgb(u"GG8000"));
    EXPECT_FALSE(rgb(u"FF 800"));
    // A sign is read as part of the number, as the import's reader does.
    EXPECT_EQ(rgb(u"+0F0F0"), (Rgb{0, 240, 240}));
    // Minus one keeps only its low 24 bits, FFFFFF, which is white.
    EXPECT_EQ(rgb(u"-00001"), (Rgb{255, 255, 255}));
    EXPECT_FALSE(rgb(u"+-1234"));
    // Lab of pure white and a known red.
    Lab white = toLab({255, 255, 255});
    EXPECT_NEAR(white.l, 100.0, 0.01);
    EXPECT_NEAR(white.chroma(), 0.0, 0.02);
    Lab red = toLab({255, 0, 0});
    EXPECT_NEAR(red.l, 53.24, 0.05);
    EXPECT_NEAR(red.a, 80.09, 0.1);
    EXPECT_NEAR(red.b, 67.20, 0.1);
    // Grey vs. a barely saturated colour within 22: still no match across the chroma line.
    Lab grey = toLab({128, 128, 128});
    Lab tinted = toLab({140, 120, 120});
    // These two checks guard the ones that follow: if the colours did not lie on opposite sides of
    // chroma 8, a failed match would prove nothing about that line. The match is then tried in
    // both orders, since it must be symmetric.
    ASSERT_LT(grey.chroma(), 8);
    ASSERT_GE(tinted.chroma(), 8);
    EXPECT_FALSE(matches(grey, tinted));
    EXPECT_FALSE(matches(tinted, grey));
    EXPECT_TRUE(matches(grey, toLab({140, 140, 140})));
    EXPECT_TRUE(matches(red, toLab({240, 10, 10})));
    EXPECT_FALSE(matches(red, toLab({0, 0, 255})));

    // One close colour anywhere in an item's list is enough. For "reddish" the unreadable first
    // entry, the empty second and the distant blue are passed over until F00A0A matches. Each
    // entry of "accented" has six characters once stripped but seven UTF-8 bytes, and neither may
    // be read as a colour.
    std::vector<AssetPtr> items{
        item(QStringLiteral("reddish"), [](Asset& a) { a.colors = QStringLiteral("zzz,,0000FF,F00A0A"); }),
        item(QStringLiteral("blue"), [](Asset& a) { a.colors = QStringLiteral("0000FF"); }),
        item(QStringLiteral("none")),
        // Stored colours are read from their UTF-8 bytes: padding short and long, and a non-ASCII
        // character where a digit should be.
        item(QStringLiteral("padded"), [](Asset& a) { a.colors = QStringLiteral("0000FF,##F00A0A#"); }),
        item(QStringLiteral("longPadded"),
             [](Asset& a) { a.colors = QString(40, u'#') + QStringLiteral("F00A0A"); }),
        item(QStringLiteral("accented"), [](Asset& a) { a.colors = QStringLiteral("F00A0\u00E9,#F\u00E90A0A"); }),
    };
    AssetFilter f;
    f.color = QStringLiteral("FF0000");
    EXPECT_EQ(namesPassing(items, f), (QStringList{"reddish", "padded", "longPadded"}));
    // A filter colour that cannot be read matches nothing; it is not treated as if no colour had
    // been set.
    f.color = QStringLiteral("red");
    EXPECT_TRUE(namesPassing(items, f).isEmpty());
}

// The items of matching tags are marked, and the shown handles kept, in ranges of handles on several
// threads once a library is large: what they give is what one pass over every handle gives, also for
// handles right at the edges of the ranges, the first and the last handle, and lists that overlap.
TEST(DisplayFilter, MarksAndKeptHitsInStripesMatchOnePass) {
    // A fixed seed keeps the random lists the same from run to run with a given standard library.
    // All lists draw from this one generator, so adding or reordering cases changes the later
    // ones.
    std::mt19937 random(35);
    // Collects the handles around every place where a split into 2 to 8 equal ranges would cut.
    // With 300001 handles and two ranges the cut is at 150000, so 149999, 150000 and 150001 are
    // taken.
    auto edgesOf = [](int count) {
        std::vector<int> edges;
        for (int all : {2, 3, 4, 5, 6, 7, 8})
            for (int stripe = 1; stripe < all; ++stripe)
                for (int near : {-1, 0, 1}) {
                    const int h = int(size_t(count) * size_t(stripe) / size_t(all)) + near;
                    // In a small library a neighbour of a cut could fall outside the valid
                    // handles, which would index past the end of the marks later.
                    if (h >= 0 && h < count) edges.push_back(h);
                }
        edges.push_back(0);
        edges.push_back(count - 1);
        // Different splits share cuts, such as one half and two quarters, so repeats are removed.
        // Sorting first is required, because std::unique only drops equal neighbours.
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        return edges;
    };
    auto every = [](int count, int step, int from = 0) {
        std::vector<int> out;
        for (int h = from; h < count; h += step)
            out.push_back(h);
        return out;
    };
    // Each handle is kept with probability p on its own, and the result is ascending without
    // repeats, like that of the other two helpers.
    auto share = [&](int count, double p) {
        std::bernoulli_distribution keep(p);
        std::vector<int> out;
        for (int h = 0; h < count; ++h)
            if (keep(random)) out.push_back(h);
        return out;
    };
    struct Case {
        const char* what;
        int count;
        std::vector<std::vector<int>> lists;
    };
    // The counts run from 12 handles to several hundred thousand, to cover small and large
    // libraries. 300001 is not divisible by any number from 2 to 8, so equal ranges cannot come
    // out even. The last case also has handles that appear in several lists.
    const Case cases[] = {
        {"no list", 12, {}},
        {"empty lists", 12, {{}, {}}},
        {"a small library", 12, {{0, 11}, {}, {3, 4, 5}, {4}}},
        {"one list of every item", 140000, {every(140000, 1)}},
        {"the range edges", 300001, {edgesOf(300001)}},
        {"dense, sparse and random lists overlapping", 300001,
         {every(300001, 2), every(300001, 997, 5), share(300001, 0.4), edgesOf(300001), {299999, 300000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const std::vector<int>*> lists;
        // One char per handle, not std::vector<bool>: packed bits share bytes, so threads marking
        // neighbouring handles would race, while separate chars may be written at the same time.
        std::vector<char> expected(size_t(c.count), 0);
        for (const std::vector<int>& list : c.lists) {
            // The address is that of the list inside the case, which outlives the call. Looping by
            // value here would leave dangling pointers.
            lists.push_back(&list);
            for (int h : list)
                expected[size_t(h)] = 1;
        }
        // The marks are sized to the library and zeroed before the call; handles found in no list
        // have to remain zero.
        std::vector<char> hits(size_t(c.count), 0);
        Display::markItems(lists, hits);
        EXPECT_TRUE(hits == expected);

        // The shown handles of a source holding every item, and of one holding some, from those hits.
        const std::vector<AssetPtr> records(size_t(c.count));
        // The records are all null pointers, so with an empty filter the handles must be chosen
        // from the marks alone, without reading a record. The three sources hold every handle,
        // about half of them, and those at the range edges.
        for (const std::vector<int>& source : {every(c.count, 1), share(c.count, 0.5), edgesOf(c.count)}) {
            std::vector<int> kept;
            for (int h : source)
                if (hits[size_t(h)]) kept.push_back(h);
            // Compared as whole lists, so the kept handles must also come out in the order of the
            // source, even if the parts were filtered separately.
            EXPECT_EQ(Display::filterHandles(records, source, Display::PassInput{}, &hits), kept);
        }
    }
}

TEST(NameOrder, CaseWidthDigitsThenCodePoints) {
    QStringList names{"item10", "Item2", "item1", "\uFF41pple", "apple", "Apple", "banana"};
    // Case and character width are ignored at first, and digit runs compare by value, so "item10"
    // comes after "Item2" although "1" sorts before "2".
    NameOrder::sort(names);
    // "Apple" < "apple" < "ａpple" by code points once the rules call them equal.
    EXPECT_EQ(names, (QStringList{"Apple", "apple", "\uFF41pple", "banana", "item1", "Item2", "item10"}));
    // In UTF-16 the emoji starts with the unit D83D, which is below FFFF, yet its code point 1F600
    // is above it. Comparing unit by unit would turn the order round.
    EXPECT_LT(NameOrder::compareCodePoints(u"\uFFFF", u"\U0001F600"), 0); // UTF-16 order would say otherwise
}
