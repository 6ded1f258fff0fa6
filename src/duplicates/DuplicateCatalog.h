#pragma once

#include "duplicates/DuplicateRules.h"
#include "import/FeaturePrint.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace ostrel {

class LibraryDatabase;

// The catalog side of duplicate finding: the reads behind the groups and counts, the feature print scan
// of one item, and the one write that merges a group into its keeper. Every read that fails counts as
// empty (as the screen has nothing to say about it); writes report failure to the caller. Any thread:
// everything goes through the catalog's serialized connection.
namespace DuplicateCatalog {

// Above this many copied items no visual matching is done.
inline constexpr qint64 visualLimit = 6000;

std::vector<DuplicateGrouping::HashRow> hashRows(LibraryDatabase& db);
// The exact groups of the copied items and the count of extra copies.
std::vector<QStringList> exactGroups(LibraryDatabase& db);
// The extra copies of the exact groups (each group's items but one), counted along the index on the
// content hash a step of rows per read: nothing of the library is held, and the catalog is free
// between steps. 0 when a read fails.
qint64 extraCopyCount(LibraryDatabase& db, int rowsPerStep = 8192);

// What the stored prints of the copied items say.
struct StoredPrints {
    std::vector<std::optional<FeaturePrint>> byRow; // usable prints, by hash row
    QStringList stale;                              // our prints of another revision
};
// Reads every print row once; rows of other items, empty markers and blobs that are not ours (or that
// are damaged) give no print; placeholder thumbnails at 800 × 600 are left out.
StoredPrints storedPrints(LibraryDatabase& db, const std::vector<DuplicateGrouping::HashRow>& rows);

// Whether two prints lie within the threshold: the print distance compared with the threshold, with
// partial sums that stop once past it (the same answer as the full distance).
class PrintMatcher {
public:
    explicit PrintMatcher(float threshold);
    bool within(const FeaturePrint& a, const FeaturePrint& b) const;
    qint64 bound() const { return bound_; }

private:
    qint64 bound_; // the largest sum of squared differences whose distance is within the threshold
};

struct Clusters {
    std::vector<DuplicateGroup> groups; // newest keeper first
    bool overCap = false;
    QStringList stale; // stale prints found (deleted when `writesOpen` allowed it)
};
// The groups the duplicates screen lists: exact groups, joined by prints within `threshold` when it is
// above 0 and the library holds at most visualLimit copied items; members ranked, groups of fewer than
// two members dropped. Stale prints are deleted while `writesOpen` says so.
Clusters computeDuplicateClusters(LibraryDatabase& db, float threshold, const std::atomic<bool>* writesOpen);

// Tag rows plus collection memberships of an item.
qint64 metadataScore(LibraryDatabase& db, const QString& id);
std::vector<Asset> rankDuplicates(LibraryDatabase& db, std::vector<Asset> members);

struct Backlog {
    bool enabled = false; // the library has at least one print row
    int backlog = 0;      // copied images without a print row
    bool overCap = false; // more than visualLimit copied items
};
Backlog computeBacklog(LibraryDatabase& db);
// Copied items; nothing when the read fails.
std::optional<qint64> copiedCount(LibraryDatabase& db);
// Copied images without a print row.
QStringList idsToScan(LibraryDatabase& db);

// Makes the stored form of one thumbnail's print; nothing when the picture yields none.
using PrintMaker = std::function<std::optional<QByteArray>(const QString& thumbnailPath)>;
// The print of a thumbnail file, archived.
std::optional<QByteArray> makePrint(const QString& thumbnailPath);
// Computes and stores one item's print (an empty marker for a placeholder or a picture without one),
// only while the item still has the content hash read first. Nothing stored when the thumbnail is
// missing: the item stays in the backlog.
void scanItem(LibraryDatabase& db, const QString& id, const PrintMaker& maker);

// The outcome of merging one group into its keeper in one catalog write.
struct Merge {
    bool ok = false;   // false: nothing merged, nothing may be removed
    QString error;     // why, when not ok
    QStringList remove;   // merged ids that may now be removed
    QStringList changed;  // ids kept because their content (or the keeper's) changed
    QStringList children; // items whose parent link now points elsewhere
    QSet<QString> boards; // collections holding the keeper or a removal
};
// Copies the relations, lineage, rating, notes and missing generation data of `ids` into `keeper`.
// A keeper whose library copy is missing or unreadable is never merged into: its group stays whole.
// `beforeWrite`, when given, learns the boards the merge touches right before its catalog write.
Merge mergeGroup(LibraryDatabase& db, const QStringList& ids, const QString& keeper,
                 const std::optional<QHash<QString, QString>>& expected,
                 const std::function<void(const QSet<QString>& boards)>& beforeWrite = {});

} // namespace DuplicateCatalog
} // namespace ostrel
