#pragma once

#include "catalog/Records.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The rules of duplicate finding that need no catalog and no thread: the keeper order, the grouping of
// rows by content hash and by a distance under a threshold, and what the duplicates screen works out
// from the groups and the user's picks. Pure functions; any thread.
namespace ostrel {

// One group of duplicate items as the screen shows it.
struct DuplicateGroup {
    enum class Kind { identical, similar };
    QString id;                 // the member ids sorted ascending, joined by "|"
    std::vector<Asset> members; // best first, in keeper order
    QString keeperID;           // the store's choice: the first member
    Kind kind = Kind::similar;

    bool operator==(const DuplicateGroup&) const = default;
};

// The values that decide which copy is worth keeping.
struct DuplicateRankInput {
    qint64 width = 0;
    qint64 height = 0;
    qint64 byteSize = 0;
    qint64 rating = 0;
    qint64 metadataScore = 0; // tag rows plus collection memberships
    QDateTime importedAt;
};

namespace DuplicateRank {

// Pixel area: width × height when both are non-negative, saturating on overflow; 0 otherwise.
qint64 area(qint64 width, qint64 height);
// True when `a` is the better copy to keep: larger area, then larger file, higher rating, more tags
// and memberships, earlier import. Equal inputs: false.
bool before(const DuplicateRankInput& a, const DuplicateRankInput& b);
// A stable sort of `items` by `before` of their inputs (same order, same length).
std::vector<Asset> ranked(std::vector<Asset> items, const std::vector<qint64>& metadataScores);

} // namespace DuplicateRank

namespace DuplicateGrouping {

// One copied item's hash row.
struct HashRow {
    QString id;
    QString contentHash;
};

// The ids to merge into `keeper`: `ids` in order without the keeper, empty ids and repeats.
QStringList orderPreservingRemovals(const QStringList& ids, const QString& keeper);

// The groups of two or more ids that share a non-empty content hash, each in row order. Bucket order is
// that of each group's first row.
std::vector<QStringList> exactGroups(const std::vector<HashRow>& rows);
// The count shown beside "Duplicates": the sum over groups of (size − 1).
qint64 extraCopies(const std::vector<QStringList>& groups);

// Whether the distance between the prints of two rows (by index) is present and within the threshold.
using WithinThreshold = std::function<bool(size_t a, size_t b)>;
// Exact unions first, then the leader clustering: walking the rows in order, a row with a print is
// compared only with the representatives (earlier rows that started a group of their own) and joins the
// first within the threshold; a row already in a representative's group stops the walk. `hasPrint[i]`
// says whether row i takes part visually. Groups of two or more ids, each in row order.
std::vector<QStringList> augmentedGroups(const std::vector<HashRow>& rows, const std::vector<bool>& hasPrint,
                                         const WithinThreshold& within);

// The group's id (members sorted ascending, joined by "|") and kind (identical when all members share
// one non-empty content hash).
QString groupId(const std::vector<Asset>& members);
DuplicateGroup::Kind groupKind(const std::vector<Asset>& members);

// The slider value (0…1) as the distance threshold: single precision, times 0.9.
float matchThreshold(double sliderValue);

} // namespace DuplicateGrouping

// What the duplicates screen works out from the groups and the user's picks.
namespace DuplicateScreen {

struct Picks {
    QSet<QString> chosenKeepers; // made keeper with "Keep This"
    QSet<QString> keepExtra;     // non-keepers the user unchecked
};

struct PlanEntry {
    QString keeper;
    QStringList remove;
    bool operator==(const PlanEntry&) const = default;
};

struct PlanCounts {
    int identical = 0;
    int similar = 0;
};

// The keeper in force: the one member in `chosenKeepers`, else the group's keeperID.
QString keeper(const DuplicateGroup& group, const Picks& picks);
// The members other than the keeper in force and the spared ones, in member order.
QStringList removalIds(const DuplicateGroup& group, const Picks& picks);
std::vector<PlanEntry> buildPlan(const std::vector<DuplicateGroup>& groups, const Picks& picks);
PlanCounts planCounts(const std::vector<DuplicateGroup>& groups, const Picks& picks);
// Every member's content hash as displayed; the first occurrence of an id wins.
QHash<QString, QString> shownHashes(const std::vector<DuplicateGroup>& groups);
// "Keep This": the picked member becomes the group's only chosen keeper and is no longer spared.
void keepThis(const DuplicateGroup& group, const QString& id, Picks& picks);
// The check button: toggles the member in keepExtra.
void toggleSpared(const QString& id, Picks& picks);
// After the groups changed: picks of items no longer in any group are dropped.
void trimPicks(const std::vector<DuplicateGroup>& groups, Picks& picks);

// "Duplicates", or "2 groups · 5 items".
QString headerTitle(const std::vector<DuplicateGroup>& groups);
// "Find Similar Images" (backlog ≤ 0), else "Scan N New Image(s)".
QString scanButtonText(int backlog);
QString scanProgressText(int done, int total);
// "Removing 12/40 groups": the groups of a running Remove All Extras merged so far.
QString mergeProgressText(int done, int total);
// "Finding similar images works for libraries of up to 6,000 items. …" in the user's locale.
QString limitNote();
// "Remove N other(s)" on a card.
QString cardRemoveText(int count);
// "N copies" beside the kind chip.
QString memberCountText(int count);

// The message of "Remove Duplicates?" and of "Remove Copies?".
QString removeAllMessage(const std::vector<PlanEntry>& plan, int similar, bool libraryHasTrash);
QString removeGroupMessage(int count, DuplicateGroup::Kind kind, bool libraryHasTrash);

} // namespace DuplicateScreen

} // namespace ostrel
