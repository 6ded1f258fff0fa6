/*
 * Turns catalog rows into duplicate groups, ranks a group's members, and derives from the user's
 * picks what would be removed and how that is worded. Grouping is a union-find over row indices:
 * equal content hashes are joined first, prints may then join more rows, and the finished trees
 * are read out as lists of ids. The screen functions keep no state of their own; picks are passed
 * in, and plan, counts and removals all rest on the same keeper rule, so they agree for the same
 * groups and picks. Nothing is deleted here.
 */
#include "duplicates/DuplicateRules.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <numeric>

namespace ostrel {

namespace {

// A parent list over row indices; `find` halves the path it walks.
struct RowForest {
    // A row that is its own parent is a root, and two rows share a group exactly when they share a
    // root.
    std::vector<int> parent;
    explicit RowForest(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x) {
        while (parent[size_t(x)] != x) {
            // Points x at its grandparent, so later walks are shorter. With the chain 3→2→1→0,
            // find(3) relinks 3 to 1, steps to 1 and returns 0.
            parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
            x = parent[size_t(x)];
        }
        return x;
    }
};

// Remembers the first row seen with each hash and links later rows with that hash to it, so one
// pass is enough. Row indices are held as int, which bounds the number of rows.
void unionExact(const std::vector<DuplicateGrouping::HashRow>& rows, RowForest& forest) {
    QHash<QString, int> first;
    first.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString& hash = rows[i].contentHash;
        // Rows without a hash stay alone; otherwise they would all fall into one group as if their
        // content were equal.
        if (hash.isEmpty()) continue;
        auto it = first.constFind(hash);
        if (it == first.cend()) {
            first.insert(hash, int(i));
            continue;
        }
        const int mine = forest.find(int(i));
        const int theirs = forest.find(*it);
        // Links root to root. Relinking a row that is not a root would cut it off from the rest of
        // its tree.
        if (mine != theirs) forest.parent[size_t(mine)] = theirs;
    }
}

// Counts the rows under each root first, then hands out buckets, so ids keep row order within a
// group. Rows a, b, c, d with hashes h1, h2, h1, h3 give one group: a, c.
std::vector<QStringList> bucketsOf(const std::vector<DuplicateGrouping::HashRow>& rows, RowForest& forest) {
    // Buckets by root, in the order of each bucket's first row.
    std::vector<int> bucketOfRoot(rows.size(), -1);
    std::vector<QStringList> buckets;
    std::vector<int> sizes(rows.size(), 0);
    for (size_t i = 0; i < rows.size(); ++i)
        ++sizes[size_t(forest.find(int(i)))];
    for (size_t i = 0; i < rows.size(); ++i) {
        const int root = forest.find(int(i));
        // A root with a single row is no duplicate and gets no bucket.
        if (sizes[size_t(root)] < 2) continue;
        int& bucket = bucketOfRoot[size_t(root)];
        if (bucket < 0) {
            bucket = int(buckets.size());
            buckets.emplace_back();
            buckets.back().reserve(sizes[size_t(root)]);
        }
        buckets[size_t(bucket)].append(rows[i].id);
    }
    return buckets;
}

QString plural(qint64 n, const char* singular, const char* pluralForm) {
    return QString::number(n) + QLatin1String(n == 1 ? singular : pluralForm);
}

} // namespace

// ---- Keeper order ---------------------------------------------------------------------------------

qint64 DuplicateRank::area(qint64 width, qint64 height) {
    // Without this check, two negative sides would multiply to a positive area.
    if (width < 0 || height < 0) return 0;
    qint64 out = 0;
    // An overflowing product counts as the largest area instead of wrapping around.
    if (__builtin_mul_overflow(width, height, &out)) return std::numeric_limits<qint64>::max();
    return out;
}

// Each criterion counts only when all earlier ones tie: 4000 × 3000 comes before 3000 × 3000
// whatever the file sizes. Last, the smaller importedAt wins. A full tie returns false both ways,
// as sorting requires.
bool DuplicateRank::before(const DuplicateRankInput& a, const DuplicateRankInput& b) {
    const qint64 areaA = area(a.width, a.height);
    const qint64 areaB = area(b.width, b.height);
    if (areaA != areaB) return areaA > areaB;
    if (a.byteSize != b.byteSize) return a.byteSize > b.byteSize;
    if (a.rating != b.rating) return a.rating > b.rating;
    if (a.metadataScore != b.metadataScore) return a.metadataScore > b.metadataScore;
    if (a.importedAt != b.importedAt) return a.importedAt < b.importedAt;
    return false;
}

// Scores match items by index; an item beyond the end of the score list gets 0.
std::vector<Asset> DuplicateRank::ranked(std::vector<Asset> items, const std::vector<qint64>& metadataScores) {
    std::vector<std::pair<DuplicateRankInput, size_t>> inputs;
    inputs.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const Asset& a = items[i];
        inputs.push_back({{a.width, a.height, a.byteSize, a.rating,
                           i < metadataScores.size() ? metadataScores[i] : 0, a.importedAt},
                          i});
    }
    // Sorts small keys with their indices rather than whole assets. Being stable, it leaves fully
    // tied items in the order they came in.
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const auto& x, const auto& y) { return before(x.first, y.first); });
    std::vector<Asset> out;
    out.reserve(items.size());
    for (const auto& [input, index] : inputs)
        out.push_back(std::move(items[index]));
    return out;
}

// ---- Grouping ---------------------------------------------------------------------------------------

QStringList DuplicateGrouping::orderPreservingRemovals(const QStringList& ids, const QString& keeper) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& id : ids) {
        // Ids b, k, b, a with keeper k give b, a.
        if (id.isEmpty() || id == keeper || seen.contains(id)) continue;
        seen.insert(id);
        out.append(id);
    }
    return out;
}

std::vector<QStringList> DuplicateGrouping::exactGroups(const std::vector<HashRow>& rows) {
    if (rows.size() < 2) return {};
    RowForest forest(rows.size());
    unionExact(rows, forest);
    return bucketsOf(rows, forest);
}

qint64 DuplicateGrouping::extraCopies(const std::vector<QStringList>& groups) {
    qint64 n = 0;
    // Groups of 3 and 2 items give 2 + 1 = 3; the lower bound keeps an empty group from
    // subtracting one.
    for (const QStringList& group : groups)
        n += std::max<qint64>(group.size() - 1, 0);
    return n;
}

// Compares each row that has a print with representatives only, not with every row, and joins the
// first match. The result therefore depends on row order: if 0 matches 1 and 1 matches 2, but 0
// does not match 2, row 2 becomes a representative of its own and the group is 0, 1.
std::vector<QStringList> DuplicateGrouping::augmentedGroups(const std::vector<HashRow>& rows,
                                                            const std::vector<bool>& hasPrint,
                                                            const WithinThreshold& within) {
    if (rows.size() < 2) return {};
    RowForest forest(rows.size());
    unionExact(rows, forest);
    std::vector<size_t> representatives;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows without a print, or beyond the end of hasPrint, keep just their exact matches.
        if (i >= hasPrint.size() || !hasPrint[i]) continue;
        bool placed = false;
        for (size_t rep : representatives) {
            const int root = forest.find(int(i));
            const int repRoot = forest.find(int(rep));
            if (root == repRoot) {
                placed = true; // already in that representative's group
                break;
            }
            if (within(i, rep)) {
                // Moves the row's whole tree, so its exact copies come along even when they have
                // no print.
                forest.parent[size_t(root)] = repRoot;
                placed = true;
                break;
            }
        }
        if (!placed) representatives.push_back(i);
    }
    return bucketsOf(rows, forest);
}

QString DuplicateGrouping::groupId(const std::vector<Asset>& members) {
    QStringList ids;
    ids.reserve(qsizetype(members.size()));
    for (const Asset& a : members)
        ids.append(a.id);
    // Sorting makes the id depend on the set of members, not their rank: b, a and a, b both give
    // "a|b".
    std::sort(ids.begin(), ids.end());
    return ids.join(u'|');
}

// Identical requires a non-empty hash shared by all members; an empty list, a missing hash or one
// differing hash gives similar.
DuplicateGroup::Kind DuplicateGrouping::groupKind(const std::vector<Asset>& members) {
    if (members.empty() || members.front().contentHash.isEmpty()) return DuplicateGroup::Kind::similar;
    for (const Asset& a : members)
        if (a.contentHash != members.front().contentHash) return DuplicateGroup::Kind::similar;
    return DuplicateGroup::Kind::identical;
}

float DuplicateGrouping::matchThreshold(double sliderValue) {
    // A slider at 0.5 gives 0.45; at 0 the threshold is 0, which turns print matching off in
    // computeDuplicateClusters.
    return float(sliderValue) * 0.9f;
}

// ---- The screen's rules -------------------------------------------------------------------------------

QString DuplicateScreen::keeper(const DuplicateGroup& group, const Picks& picks) {
    QString only;
    int chosen = 0;
    for (const Asset& a : group.members)
        if (picks.chosenKeepers.contains(a.id)) {
            only = a.id;
            ++chosen;
        }
    // With no choice, or several in one group, the group's own keeper stands. Several can arise
    // when groups that each had a choice are later joined.
    return chosen == 1 ? only : group.keeperID;
}

// Members a, b, c with keeper a and b spared give c.
QStringList DuplicateScreen::removalIds(const DuplicateGroup& group, const Picks& picks) {
    const QString k = keeper(group, picks);
    QStringList out;
    for (const Asset& a : group.members)
        if (a.id != k && !picks.keepExtra.contains(a.id)) out.append(a.id);
    return out;
}

std::vector<DuplicateScreen::PlanEntry> DuplicateScreen::buildPlan(const std::vector<DuplicateGroup>& groups,
                                                                   const Picks& picks) {
    std::vector<PlanEntry> plan;
    for (const DuplicateGroup& group : groups) {
        QStringList remove = removalIds(group, picks);
        // A group whose other members are all spared gets no entry, so the plan's size counts only
        // groups that lose something.
        if (!remove.isEmpty()) plan.push_back({keeper(group, picks), std::move(remove)});
    }
    return plan;
}

DuplicateScreen::PlanCounts DuplicateScreen::planCounts(const std::vector<DuplicateGroup>& groups,
                                                        const Picks& picks) {
    PlanCounts counts;
    for (const DuplicateGroup& group : groups) {
        // Counts items to be removed, not groups.
        const int n = int(removalIds(group, picks).size());
        (group.kind == DuplicateGroup::Kind::identical ? counts.identical : counts.similar) += n;
    }
    return counts;
}

// Records each member's hash in hex, in the map type that mergeGroup takes as its expected hashes.
QHash<QString, QString> DuplicateScreen::shownHashes(const std::vector<DuplicateGroup>& groups) {
    QHash<QString, QString> out;
    for (const DuplicateGroup& group : groups)
        for (const Asset& a : group.members)
            if (!out.contains(a.id)) out.insert(a.id, a.contentHash.hex());
    return out;
}

void DuplicateScreen::keepThis(const DuplicateGroup& group, const QString& id, Picks& picks) {
    // Clears the group's earlier choice before the new one goes in; two choices would make
    // keeper() ignore both.
    for (const Asset& a : group.members)
        picks.chosenKeepers.remove(a.id);
    picks.chosenKeepers.insert(id);
    // A leftover spare mark would still protect this item after another keeper is chosen.
    picks.keepExtra.remove(id);
}

void DuplicateScreen::toggleSpared(const QString& id, Picks& picks) {
    // remove() reports whether the id was present, so one call both tests and clears the mark.
    if (!picks.keepExtra.remove(id)) picks.keepExtra.insert(id);
}

// Drops picks for items in none of the given groups, so they cannot take effect again if such an
// item returns; picks for remaining members survive regrouping.
void DuplicateScreen::trimPicks(const std::vector<DuplicateGroup>& groups, Picks& picks) {
    QSet<QString> members;
    for (const DuplicateGroup& group : groups)
        for (const Asset& a : group.members)
            members.insert(a.id);
    picks.chosenKeepers.intersect(members);
    picks.keepExtra.intersect(members);
}

QString DuplicateScreen::headerTitle(const std::vector<DuplicateGroup>& groups) {
    if (groups.empty()) return QStringLiteral("Duplicates");
    qint64 items = 0;
    for (const DuplicateGroup& group : groups)
        items += qint64(group.members.size());
    return plural(qint64(groups.size()), " group", " groups") + QStringLiteral(" · ") + QString::number(items) +
           QStringLiteral(" items");
}

QString DuplicateScreen::scanButtonText(int backlog) {
    if (backlog <= 0) return QStringLiteral("Find Similar Images");
    return QStringLiteral("Scan ") + plural(backlog, " New Image", " New Images");
}

QString DuplicateScreen::scanProgressText(int done, int total) {
    return QStringLiteral("Scanning %1/%2").arg(done).arg(total);
}

QString DuplicateScreen::mergeProgressText(int done, int total) {
    return QStringLiteral("Removing %1/%2 group%3").arg(done).arg(total).arg(total == 1 ? QString() : QStringLiteral("s"));
}

QString DuplicateScreen::limitNote() {
    // The number repeats DuplicateCatalog::visualLimit and has to change along with it.
    return QStringLiteral("Finding similar images works for libraries of up to ") + QLocale().toString(6000) +
           QStringLiteral(" items. This library finds exact copies only.");
}

QString DuplicateScreen::cardRemoveText(int count) {
    return QStringLiteral("Remove ") + plural(count, " other", " others");
}

QString DuplicateScreen::memberCountText(int count) {
    return QString::number(count) + QStringLiteral(" copies");
}

namespace {

// Starts in lower case because removeGroupMessage places it after a semicolon.
QString trashSentence(bool libraryHasTrash) {
    return libraryHasTrash
               ? QStringLiteral("removed copies go to the Trash.")
               : QStringLiteral("removed copies will be permanently deleted (this library’s location has no Trash).");
}

QString copies(qint64 n) {
    return QString::number(n) + QLatin1String(n == 1 ? " copy" : " copies");
}

} // namespace

// Removals of 2 and 1 with one similar item read "Remove 3 copies from 2 groups?", then the
// warning, then the Trash sentence. The similar count is taken as given, not checked against the
// plan.
QString DuplicateScreen::removeAllMessage(const std::vector<PlanEntry>& plan, int similar, bool libraryHasTrash) {
    qint64 removals = 0;
    for (const PlanEntry& entry : plan)
        removals += entry.remove.size();
    QString s;
    if (similar == 1) s = QStringLiteral("1 of them is only similar and may be a different image");
    else if (similar > 1)
        s = QString::number(similar) + QStringLiteral(" of them are only similar and may be different images");
    if (!s.isEmpty()) s += QStringLiteral(" — Cancel and uncheck any you want to keep. ");
    QString t = trashSentence(libraryHasTrash);
    // Here the sentence stands on its own, so it gets a capital; both variants are non-empty, so
    // index 0 exists.
    t[0] = t[0].toUpper();
    return QStringLiteral("Remove ") + copies(removals) + QStringLiteral(" from ") +
           plural(qint64(plan.size()), " group", " groups") + QStringLiteral("? ") + s + t;
}

QString DuplicateScreen::removeGroupMessage(int count, DuplicateGroup::Kind kind, bool libraryHasTrash) {
    // The warning covers the group as a whole, since one differing hash already makes it similar.
    const QString similar =
        kind == DuplicateGroup::Kind::similar
            ? QStringLiteral("These were grouped by visual similarity and may be genuinely different images — "
                             "Cancel and uncheck any you want to keep. ")
            : QString();
    return QStringLiteral("Remove ") + copies(count) + QStringLiteral(" from this group? ") + similar +
           QStringLiteral("Their tags and ratings are merged into the kept copy first; ") +
           trashSentence(libraryHasTrash);
}

} // namespace ostrel
