// The rules of duplicate finding without a catalog: keeper order, exact and leader grouping, the print
// comparison with an early exit, and the screen's plan, counts and texts.
#include "duplicates/DuplicateCatalog.h"
#include "duplicates/DuplicateRules.h"
#include "support/TestLibrary.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace ostrel;
using namespace ostrel::DuplicateScreen;

namespace {

// Counts from a fixed UTC instant, so import times differ only by the given seconds and the result
// doesn't depend on the clock or the machine's time zone.
QDateTime at(int seconds) {
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC);
}

// The defaults make the later criteria equal, so a case spells out its values only as far as the
// one that decides. The order is width, height, bytes, rating, metadata count, import second.
DuplicateRankInput input(qint64 w, qint64 h, qint64 bytes = 0, qint64 rating = 0, qint64 meta = 0, int when = 0) {
    return {w, h, bytes, rating, meta, at(when)};
}

// Keeps the order of the list, which the grouping tests rely on: their expected groups name
// members in row order, and other tables refer to rows by index.
std::vector<DuplicateGrouping::HashRow> rowsOf(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::vector<DuplicateGrouping::HashRow> out;
    for (const auto& [id, hash] : rows)
        out.push_back({QLatin1String(id), QLatin1String(hash)});
    return out;
}

// Gives each id its own hash, so members never look like exact copies by hash. The kind is simply
// what the caller passes, even where it disagrees with the hashes, which lets the screen tests
// choose it freely.
DuplicateGroup group(std::initializer_list<const char*> ids, DuplicateGroup::Kind kind = DuplicateGroup::Kind::identical) {
    DuplicateGroup g;
    for (const char* id : ids) {
        Asset a = test::makeAsset(QLatin1String(id));
        a.contentHash = QStringLiteral("hash-") + QLatin1String(id);
        g.members.push_back(a);
    }
    // The first id becomes the keeper, so the list must not be empty: front() on an empty vector
    // is undefined.
    g.keeperID = g.members.front().id;
    g.id = DuplicateGrouping::groupId(g.members);
    g.kind = kind;
    return g;
}

} // namespace

// Most cases hold the earlier criteria equal so that the named one decides. A case where neither
// input comes first is a tie, which leaves both in the order they came.
TEST(DuplicateRank, OrdersByAreaThenSizeRatingMetadataAndImport) {
    // Half the maximum is 2^62 - 1, and four times that is about 2^64, beyond the range of qint64.
    // The area therefore has to stop at the maximum: big × 4 and 4 × big then tie, and the file
    // sizes 1 and 2 decide.
    const qint64 big = std::numeric_limits<qint64>::max() / 2;
    struct Case {
        const char* what;
        DuplicateRankInput a, b;
        bool aFirst, bFirst;
    } cases[] = {
        {"larger area wins over everything", input(4000, 3000), input(3000, 2000, 1 << 30, 5, 9), true, false},
        {"negative width is area 0", input(-1, 100), input(1, 1), false, true},
        {"negative width ties 0 × 0 (falls to size)", input(-5, 100, 10), input(0, 0, 20), false, true},
        {"equal area, larger file", input(10, 10, 200), input(10, 10, 100), true, false},
        {"then higher rating", input(10, 10, 100, 3), input(10, 10, 100, 4), false, true},
        {"then more tags and memberships", input(10, 10, 100, 3, 2), input(10, 10, 100, 3, 1), true, false},
        {"then earlier import", input(10, 10, 100, 3, 1, 5), input(10, 10, 100, 3, 1, 9), true, false},
        {"equal inputs: neither", input(10, 10, 100, 3, 1, 5), input(10, 10, 100, 3, 1, 5), false, false},
        {"overflowing areas tie", input(big, 4, 1), input(4, big, 2), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directions are asked because a comparison that said yes each way would pass a
        // one-sided check, yet would not be a valid ordering for a sort.
        EXPECT_EQ(DuplicateRank::before(c.a, c.b), c.aFirst);
        EXPECT_EQ(DuplicateRank::before(c.b, c.a), c.bFirst);
    }
    EXPECT_EQ(DuplicateRank::area(big, 4), std::numeric_limits<qint64>::max());
}

TEST(DuplicateRank, RankedIsStableForEqualInputs) {
    std::vector<Asset> items;
    for (const char* id : {"x", "y", "z"})
        items.push_back(test::makeAsset(QLatin1String(id)));
    items[2].width = 2000; // z is the largest
    // The second argument holds one metadata count per item, matched by index. With all three at
    // 0, x and y differ in nothing that ranks them and must keep their input order behind z.
    const std::vector<Asset> out = DuplicateRank::ranked(items, {0, 0, 0});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, "z");
    EXPECT_EQ(out[1].id, "x");
    EXPECT_EQ(out[2].id, "y");
    // Metadata breaks the tie between x and y.
    EXPECT_EQ(DuplicateRank::ranked(items, {0, 2, 0})[1].id, "y");
}

// Hashes that occur once form no group. Extra copies are the members beyond one per group: groups
// of three and two give 2 + 1 = 3.
TEST(DuplicateGrouping, ExactGroupsByContentHash) {
    struct Case {
        const char* what;
        std::vector<DuplicateGrouping::HashRow> rows;
        std::vector<QStringList> groups;
        qint64 extra;
    } cases[] = {
        {"nothing", {}, {}, 0},
        {"one item", rowsOf({{"a", "h"}}), {}, 0},
        {"empty hashes never group", rowsOf({{"a", ""}, {"b", ""}}), {}, 0},
        {"three and two", rowsOf({{"a", "h1"}, {"b", "h2"}, {"c", "h1"}, {"d", "h1"}, {"e", "h2"}, {"f", "h3"}}),
         {{"a", "c", "d"}, {"b", "e"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is taken from the groups just computed, not from the expected ones, so the two
        // functions are checked as a chain.
        const std::vector<QStringList> groups = DuplicateGrouping::exactGroups(c.rows);
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(DuplicateGrouping::extraCopies(groups), c.extra);
    }
}

TEST(DuplicateGrouping, OrderPreservingRemovals) {
    const QString k = QStringLiteral("k");
    // The keeper may occur more than once and still never lands among the removals; with only
    // blanks besides it the result is empty.
    EXPECT_EQ(DuplicateGrouping::orderPreservingRemovals({"k", "", "k"}, k), QStringList());
    // Walking the list, b is taken, k is the keeper, a is taken, the second b is a repeat, the
    // blank is dropped, the second a is a repeat and c is taken.
    EXPECT_EQ(DuplicateGrouping::orderPreservingRemovals({"b", "k", "a", "b", "", "a", "c"}, k),
              (QStringList{"b", "a", "c"}));
}

// An item is measured against the representative of each group, not against its other members, so
// matches can't chain. In the first case B and C are 0.9 apart, but C is 1.8 from A and stays out
// of A's group.
TEST(DuplicateGrouping, LeaderClusteringComparesOnlyWithRepresentatives) {
    // Positions on a line; the distance is the gap, within 1.0 matches.
    struct Case {
        const char* what;
        std::vector<DuplicateGrouping::HashRow> rows;
        std::vector<double> position; // NaN: no print
        std::vector<QStringList> groups;
        // An upper bound, not an exact count. Zero means the distance may not be asked for at all,
        // either because the hashes already settle the match or because a print is absent.
        int maxComparisons;
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    // In the last case C at 0.8 is within reach of both A at 0 and B at 1.5. It joins A, the
    // earlier representative, although B is nearer by 0.7 to 0.8.
    std::vector<Case> cases = {
        {"B joins A, C is near B but far from A and starts its own group",
         rowsOf({{"A", "1"}, {"B", "2"}, {"C", "3"}}), {0, 0.9, 1.8}, {{"A", "B"}}, 3},
        {"exact copies share a root: the second stops at the first's representative",
         rowsOf({{"A", "h"}, {"B", "h"}}), {0, 5}, {{"A", "B"}}, 0},
        {"a distance exactly at the threshold matches", rowsOf({{"A", "1"}, {"B", "2"}}), {0, 1.0}, {{"A", "B"}}, 1},
        {"no print, no visual join; exact still groups",
         rowsOf({{"A", "h"}, {"B", "2"}, {"C", "h"}}), {0, none, 0}, {{"A", "C"}}, 0},
        {"joins the first matching representative in list order",
         rowsOf({{"A", "1"}, {"B", "2"}, {"C", "3"}}), {0, 1.5, 0.8}, {{"A", "C"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> hasPrint;
        for (double p : c.position)
            hasPrint.push_back(!std::isnan(p));
        int comparisons = 0;
        // The callback receives row indexes, which also index the positions. A NaN position would
        // compare as false and go unnoticed in the groups, but the call would still be counted and
        // exceed a limit of 0.
        const auto groups = DuplicateGrouping::augmentedGroups(c.rows, hasPrint, [&](size_t a, size_t b) {
            ++comparisons;
            return std::abs(c.position[a] - c.position[b]) <= 1.0;
        });
        EXPECT_EQ(groups, c.groups);
        EXPECT_LE(comparisons, c.maxComparisons);
    }
}

TEST(DuplicateGrouping, GroupIdKindAndThreshold) {
    DuplicateGroup g = group({"b", "a"});
    // The id is built from the sorted member ids, so it stays the same when another member is
    // ranked first.
    EXPECT_EQ(DuplicateGrouping::groupId(g.members), "a|b");
    EXPECT_EQ(DuplicateGrouping::groupKind(g.members), DuplicateGroup::Kind::similar);
    for (Asset& a : g.members)
        a.contentHash = QStringLiteral("same");
    EXPECT_EQ(DuplicateGrouping::groupKind(g.members), DuplicateGroup::Kind::identical);
    // Blank hashes equal each other but say nothing about the content, so they must not make a
    // group identical.
    for (Asset& a : g.members)
        a.contentHash.clear();
    EXPECT_EQ(DuplicateGrouping::groupKind(g.members), DuplicateGroup::Kind::similar);
    // These are the two ends of the match setting: full looseness gives a distance of 0.9, and
    // zero leaves no tolerance.
    EXPECT_EQ(DuplicateGrouping::matchThreshold(1.0), 0.9f);
    EXPECT_EQ(DuplicateGrouping::matchThreshold(0.0), 0.0f);
}

// Holds the matcher, which may stop early, to the answer of the complete distance. The fixed seed
// repeats the same prints from run to run with the same standard library, so a failing pair can be
// found again by its threshold and index.
TEST(PrintMatcher, AgreesWithTheFullDistance) {
    std::mt19937 random(7);
    auto randomPrint = [&](int spread) {
        FeaturePrint p;
        p.revision = VisionSimilarity::pinnedRevision;
        std::uniform_int_distribution<int> value(-spread, spread);
        for (auto& v : p.values)
            v = qint16(value(random));
        return p;
    };
    int matched = 0, missed = 0;
    for (float threshold : {0.0f, 0.05f, 0.3f, 0.9f}) {
        const DuplicateCatalog::PrintMatcher matcher(threshold);
        for (int i = 0; i < 400; ++i) {
            const FeaturePrint a = randomPrint(200 + i);
            FeaturePrint b = a;
            // The noise grows with the index. At 0 the only possible nudge is 0, and later pairs
            // drift further apart, so the pairs fall on both sides of the thresholds.
            std::uniform_int_distribution<int> nudge(-i, i);
            for (auto& v : b.values)
                v = qint16(std::clamp(v + nudge(random), -FeaturePrint::scale, FeaturePrint::scale));
            // The distance is dereferenced without a check, so both prints must be comparable; b
            // is a copy of a and carries the same pinned revision.
            const bool full = *VisionSimilarity::distance(a, b) <= threshold;
            EXPECT_EQ(matcher.within(a, b), full) << threshold << " " << i;
            (full ? matched : missed)++;
        }
        // At the bound itself.
        const float atBound = float(double(matcher.bound()) / (double(FeaturePrint::scale) * FeaturePrint::scale));
        EXPECT_LE(atBound, threshold);
    }
    // Guards against an empty proof: if nearly all of the 1600 pairs fell on one side, a matcher
    // with a constant answer could agree almost everywhere.
    EXPECT_GT(matched, 50);
    EXPECT_GT(missed, 50);
    FeaturePrint other = randomPrint(10);
    other.revision = VisionSimilarity::pinnedRevision + 1;
    // A print compared with itself would match at any threshold, so only the foreign revision can
    // cause the refusal.
    EXPECT_FALSE(DuplicateCatalog::PrintMatcher(0.9f).within(other, other));
}

// A plan entry is a keeper followed by the members to remove. Groups with nothing left to remove
// drop out: sparing b and e leaves only c to go, so the second group vanishes and the counts are 1
// and 0.
TEST(DuplicateScreen, KeeperPlanCountsAndHashes) {
    const DuplicateGroup g1 = group({"a", "b", "c"});
    const DuplicateGroup g2 = group({"d", "e"}, DuplicateGroup::Kind::similar);
    const std::vector<DuplicateGroup> groups{g1, g2};
    struct Case {
        const char* what;
        // The first set holds chosen keepers, the second the spared members. Two choices within
        // one group cancel out, and the store's own keeper applies again.
        Picks picks;
        QString keeper1;
        std::vector<PlanEntry> plan;
        int identical, similar;
    } cases[] = {
        {"the store's keepers", {}, "a", {{"a", {"b", "c"}}, {"d", {"e"}}}, 2, 1},
        {"one chosen keeper", {{"c"}, {}}, "c", {{"c", {"a", "b"}}, {"d", {"e"}}}, 2, 1},
        {"two chosen in one group: the store's keeper again", {{"b", "c"}, {}}, "a", {{"a", {"b", "c"}}, {"d", {"e"}}}, 2, 1},
        {"spared members stay", {{}, {"b", "e"}}, "a", {{"a", {"c"}}}, 1, 0},
        {"everything spared: empty plan", {{}, {"b", "c", "e"}}, "a", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keeper(g1, c.picks), c.keeper1);
        EXPECT_EQ(buildPlan(groups, c.picks), c.plan);
        const PlanCounts counts = planCounts(groups, c.picks);
        EXPECT_EQ(counts.identical, c.identical);
        EXPECT_EQ(counts.similar, c.similar);
    }
    // Shares the id a with the first group under a different hash. Four distinct ids remain, a, b,
    // c and x, and the order of the groups decides which hash a gets.
    DuplicateGroup overlapping = group({"a", "x"});
    overlapping.members[0].contentHash = QStringLiteral("second");
    const QHash<QString, QString> hashes = shownHashes({g1, overlapping});
    EXPECT_EQ(hashes.size(), 4);
    EXPECT_EQ(hashes.value("a"), "hash-a"); // the first occurrence wins
}

TEST(DuplicateScreen, PicksFollowKeepThisTogglesAndRegrouping) {
    const DuplicateGroup g = group({"a", "b", "c"});
    Picks picks;
    // Sparing b leaves a as the keeper, so c is the only member still to be removed.
    toggleSpared("b", picks);
    EXPECT_EQ(removalIds(g, picks), QStringList{"c"});
    keepThis(g, "b", picks); // a spared member becomes the keeper, the former keeper goes
    EXPECT_EQ(keeper(g, picks), "b");
    EXPECT_FALSE(picks.keepExtra.contains("b"));
    EXPECT_EQ(removalIds(g, picks), (QStringList{"a", "c"}));
    // Two toggles cancel out, so the removals must be the same as before them.
    toggleSpared("c", picks);
    toggleSpared("c", picks);
    EXPECT_EQ(removalIds(g, picks), (QStringList{"a", "c"}));
    picks.keepExtra.insert("gone");
    // Regrouping has lost c, while b is still a member. The choice of b therefore survives, and an
    // id found in no group is dropped.
    trimPicks({group({"a", "b"})}, picks);
    EXPECT_EQ(picks.chosenKeepers, QSet<QString>{"b"});
    EXPECT_TRUE(picks.keepExtra.isEmpty());
}

TEST(DuplicateScreen, Texts) {
    // The limit note formats its number by locale, and the expected text has the English thousands
    // comma.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(headerTitle({}), "Duplicates");
    // The header counts keepers too, 3 + 2 = 5, unlike the removal questions below, which count
    // only the copies that go.
    EXPECT_EQ(headerTitle({group({"a", "b", "c"}), group({"d", "e"})}), "2 groups · 5 items");
    EXPECT_EQ(headerTitle({group({"a", "b"})}), "1 group · 2 items");
    EXPECT_EQ(scanButtonText(0), "Find Similar Images");
    EXPECT_EQ(scanButtonText(1), "Scan 1 New Image");
    EXPECT_EQ(scanButtonText(2), "Scan 2 New Images");
    EXPECT_EQ(scanProgressText(4, 10), "Scanning 4/10");
    EXPECT_EQ(limitNote(),
              "Finding similar images works for libraries of up to 6,000 items. This library finds exact copies only.");
    EXPECT_EQ(cardRemoveText(0), "Remove 0 others");
    EXPECT_EQ(cardRemoveText(1), "Remove 1 other");
    EXPECT_EQ(memberCountText(3), "3 copies");

    const QString trash = QStringLiteral("Removed copies go to the Trash.");
    const QString noTrash =
        QStringLiteral("removed copies will be permanently deleted (this library’s location has no Trash).");
    EXPECT_EQ(removeAllMessage({{"a", {"b"}}}, 0, true), "Remove 1 copy from 1 group? " + trash);
    // The copies are summed over the plan's entries, 2 + 1 = 3. The second argument says how many
    // of them are only similar, and the third whether a Trash is available.
    EXPECT_EQ(removeAllMessage({{"a", {"b", "c"}}, {"d", {"e"}}}, 1, true),
              "Remove 3 copies from 2 groups? 1 of them is only similar and may be a different image — Cancel "
              "and uncheck any you want to keep. " + trash);
    EXPECT_TRUE(removeAllMessage({{"a", {"b", "c", "d"}}}, 3, false)
                    .contains("3 of them are only similar and may be different images — Cancel"));
    // The shared text starts in lower case because it follows a semicolon in the group question.
    // Here it opens a sentence, so the first letter is replaced by a capital.
    EXPECT_TRUE(removeAllMessage({{"a", {"b"}}}, 0, false).endsWith("? R" + noTrash.mid(1)));
    EXPECT_EQ(removeGroupMessage(1, DuplicateGroup::Kind::identical, true),
              "Remove 1 copy from this group? Their tags and ratings are merged into the kept copy first; removed "
              "copies go to the Trash.");
    EXPECT_EQ(removeGroupMessage(2, DuplicateGroup::Kind::similar, false),
              "Remove 2 copies from this group? These were grouped by visual similarity and may be genuinely "
              "different images — Cancel and uncheck any you want to keep. Their tags and ratings are merged into "
              "the kept copy first; " + noTrash);
}
