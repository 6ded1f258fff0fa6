/*
 * Groups copied items that share a content hash or whose stored feature prints are close, and
 * prepares a group for merging. scanItem fills the featurePrint table, storedPrints loads it back,
 * and computeDuplicateClusters hands hashes and prints to DuplicateGrouping, then ranks each group
 * so that its first member is the keeper. mergeGroup copies links and metadata onto the keeper but
 * deletes no asset; it returns the ids that may go. Each database read is a separate queue call,
 * so rows can change in between, and the writing steps check hashes or existence again.
 */
#include "duplicates/DuplicateCatalog.h"

#include "catalog/AssetQueries.h"
#include "catalog/IdValidation.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "import/Thumbnails.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace ostrel::DuplicateCatalog {

namespace {

// Bounds the climb up parentId links in chainReaches, so a chain that loops back on itself still
// ends.
constexpr int maxLineageWalk = 128;
constexpr char printMagic[4] = {'O', 'F', 'P', 'R'};

QString thumbnailPath(const LibraryDatabase& db, const QString& id) {
    return db.assetsPath() + u'/' + id + QStringLiteral("/thumbnail.png");
}

// The fallback's type is taken from what the body returns, not deduced from the argument, so a
// caller can pass plain {}. A caller cannot tell a failed read from a real result equal to the
// fallback; where that matters the fallback is an empty optional. Whatever the body put into
// captured containers before it threw stays there.
template <class F> auto readOr(LibraryDatabase& db, F&& body, decltype(body(std::declval<sql::Connection&>())) fallback) {
    try {
        return db.dbQueue().read(std::forward<F>(body));
    } catch (const std::exception&) {
        return fallback;
    }
}

// Ours, of another revision: made by an earlier build, so it is thrown away and made again.
bool isStaleRevision(const QByteArray& data) {
    // The size test comes first so that neither memcmp nor data[4] reads past a short blob. The
    // cast matters where char is signed: a stored byte of 200 would otherwise compare as -56. Data
    // without the magic is not stale and goes on to unarchive.
    return data.size() >= 6 && std::memcmp(data.constData(), printMagic, 4) == 0 &&
           uchar(data[4]) != VisionSimilarity::pinnedRevision;
}

// scalarText gives nothing both for a missing row and for a NULL parentId, so a false `found` does
// not prove that the item is gone.
QString parentOf(sql::Connection& c, const QString& id, bool& found) {
    std::optional<QString> parent = c.scalarText(QStringLiteral("SELECT parentId FROM asset WHERE id = ?"), {id});
    found = parent.has_value();
    return parent.value_or(QString());
}

// Whether walking up from `from` reaches `target` within the walk limit. `unknownIsTrue`: what a chain
// still going after the limit counts as.
bool chainReaches(sql::Connection& c, const QString& from, const QString& target, bool unknownIsTrue) {
    QString at = from;
    // `from` itself is never compared with the target, only its ancestors. With A under B under C,
    // a walk from A to C finds B in step 0 and C in step 1, and answers true. An ancestor that has
    // no row or no parent ends the walk with false.
    for (int step = 0; step < maxLineageWalk; ++step) {
        bool found = false;
        const QString parent = parentOf(c, at, found);
        if (!found || parent.isEmpty()) return false;
        if (parent == target) return true;
        at = parent;
    }
    return unknownIsTrue;
}

} // namespace

// Only items with storage 'copied' take part. A NULL hash becomes a null string, and a failed read
// gives an empty list, which callers see as a catalog without copied items.
std::vector<DuplicateGrouping::HashRow> hashRows(LibraryDatabase& db) {
    return readOr(
        db,
        [](sql::Connection& c) {
            std::vector<DuplicateGrouping::HashRow> rows;
            sql::Statement s = c.prepare(QStringLiteral("SELECT id, contentHash FROM asset WHERE storage='copied'"));
            while (s.step()) {
                DuplicateGrouping::HashRow row;
                row.id = s.text(0);
                row.contentHash = s.isNull(1) ? QString() : s.text(1);
                rows.push_back(std::move(row));
            }
            return rows;
        },
        {});
}

std::vector<QStringList> exactGroups(LibraryDatabase& db) {
    return DuplicateGrouping::exactGroups(hashRows(db));
}

// Counts the copies beyond the first of each hash, reading hashes in sorted steps so that each
// queue call stays short. With hashes a a b b c and steps of 4, the first step reads a a b b, sets
// the b run aside, adds 1 and continues after a; the second reads b b c, adds 1 and ends, giving
// 2.
qint64 extraCopyCount(LibraryDatabase& db, int rowsPerStep) {
    // A limit of 0 would return no rows yet never look like a short last step, and hashes.back()
    // below would then be taken from an empty vector.
    rowsPerStep = std::max(rowsPerStep, 1);
    qint64 extra = 0;
    QString after; // every hash up to this one is counted; the empty hash groups nothing
    for (;;) {
        std::vector<QString> hashes;
        const bool read = readOr(
            db,
            [&](sql::Connection& c) {
                sql::Statement s = c.prepare(QStringLiteral("SELECT contentHash FROM asset WHERE storage='copied' "
                                                            "AND contentHash > ? ORDER BY contentHash LIMIT %1")
                                                 .arg(rowsPerStep));
                s.bindAll({after});
                while (s.step())
                    hashes.push_back(s.text(0));
                return true;
            },
            false);
        // A failure in any step discards the partial sum, so the answer is either a full count or
        // 0.
        if (!read) return 0;
        const bool last = hashes.size() < size_t(rowsPerStep);
        // A full step may end inside a run of one hash: that run is counted by the next step.
        size_t end = hashes.size();
        if (!last) {
            while (end > 0 && hashes[end - 1] == hashes.back())
                --end;
            // The run may be longer than the step, so it is counted in SQL instead. With steps of
            // 2 and hashes a a a, the step sees a a, COUNT gives 3 and 2 extras are added. Without
            // this branch `after` could not advance.
            if (end == 0) {
                // A step of one hash only: its run counted at once.
                const std::optional<qint64> n = readOr(
                    db,
                    [&](sql::Connection& c) {
                        return c.scalarInt(
                            QStringLiteral("SELECT COUNT(*) FROM asset WHERE storage='copied' AND contentHash = ?"),
                            {hashes.back()});
                    },
                    std::optional<qint64>());
                if (!n) return 0;
                extra += *n - 1;
                after = hashes.back();
                continue;
            }
        }
        for (size_t i = 1; i < end; ++i)
            if (hashes[i] == hashes[i - 1]) ++extra;
        if (last) return extra;
        // The last hash counted, not the last one read: the run set aside is greater than this
        // value and so is read again in full.
        after = hashes[end - 1];
    }
}

// byRow runs parallel to `rows`: entry i belongs to rows[i] and stays empty when that item has no
// usable print. The caller relies on this to address prints by row index.
StoredPrints storedPrints(LibraryDatabase& db, const std::vector<DuplicateGrouping::HashRow>& rows) {
    StoredPrints out;
    out.byRow.resize(rows.size());
    QHash<QString, size_t> rowOf;
    rowOf.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        rowOf.insert(rows[i].id, i);
    // The 0 returned and passed as fallback has no meaning; readOr needs a value, and the results
    // leave through `out`.
    readOr(
        db,
        [&](sql::Connection& c) {
            sql::Statement s = c.prepare(QStringLiteral("SELECT assetId, data FROM featurePrint"));
            while (s.step()) {
                auto it = rowOf.constFind(s.text(0));
                if (it == rowOf.cend()) continue;
                const QByteArray data = s.blob(1);
                // An empty blob is scanItem's marker for an item that was scanned but has nothing
                // to compare, so it is neither a print nor stale.
                if (data.isEmpty()) continue;
                if (isStaleRevision(data)) {
                    out.stale.append(s.text(0));
                    continue;
                }
                out.byRow[*it] = VisionSimilarity::unarchive(data);
            }
            return 0;
        },
        0);
    // The query narrows the thumbnail test to items of this one size that hold a print. Ids are
    // collected first and the thumbnails examined after the read has returned, so file access does
    // not hold up the queue.
    const QStringList placeholders = readOr(
        db,
        [](sql::Connection& c) {
            QStringList ids;
            sql::Statement s = c.prepare(
                QStringLiteral("SELECT f.assetId FROM featurePrint f JOIN asset a ON a.id = f.assetId "
                               "WHERE a.width = 800 AND a.height = 600 AND length(f.data) > 0"));
            while (s.step())
                ids.append(s.text(0));
            return ids;
        },
        QStringList());
    for (const QString& id : placeholders) {
        auto it = rowOf.constFind(id);
        if (it == rowOf.cend() || !out.byRow[*it]) continue;
        // Only ids that name a folder inside the library lead to a thumbnail; others never join.
        if (!IDValidation::isSafe(id) || ImportService::isPlaceholderThumbnail(thumbnailPath(db, id)))
            out.byRow[*it].reset();
    }
    // The loop above saw only one image size; this one drops the print of any remaining item whose
    // id fails the check. The item itself stays in `rows`, so its content hash still counts.
    for (size_t i = 0; i < rows.size(); ++i)
        if (out.byRow[i] && !IDValidation::isSafe(rows[i].id)) out.byRow[i].reset();
    return out;
}

PrintMatcher::PrintMatcher(float threshold) {
    // The distance is float(sum / scale²) for an integer sum; find the largest sum still within the
    // threshold, so comparing sums gives exactly the distance's answer.
    const double scale2 = double(FeaturePrint::scale) * FeaturePrint::scale;
    const qint64 maxSum = qint64(FeaturePrint::dimensions) * 4 * scale2;
    auto fits = [&](qint64 s) { return float(double(s) / scale2) <= threshold; };
    // Written as a negation so that a NaN threshold also lands here, since every comparison with
    // NaN is false. A bound of -1 makes within() refuse every pair.
    if (!(threshold >= 0) || !fits(0)) {
        bound_ = -1;
        return;
    }
    qint64 lo = 0, hi = maxSum;
    if (fits(hi)) {
        bound_ = hi;
        return;
    }
    // Throughout the search lo fits and hi does not, so when they are neighbours lo is the largest
    // sum that fits. If scale² were 100 and the threshold 0.25, sum 25 would fit and 26 would not,
    // leaving a bound of 25.
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    bound_ = lo;
}

bool PrintMatcher::within(const FeaturePrint& a, const FeaturePrint& b) const {
    if (bound_ < 0) return false;
    if (a.revision != VisionSimilarity::pinnedRevision || b.revision != VisionSimilarity::pinnedRevision)
        return false;
    qint64 sum = 0;
    constexpr int block = 48;
    static_assert(FeaturePrint::dimensions % block == 0);
    // Sums of squares only grow, so a pair is rejected as soon as a partial sum passes the bound,
    // without reading the remaining blocks. The assertion above keeps the last block from running
    // past the final dimension.
    for (int start = 0; start < FeaturePrint::dimensions; start += block) {
        sum += VisionSimilarity::squaredDifferences(a, b, start, start + block);
        if (sum > bound_) return false;
    }
    return true;
}

// Above visualLimit, or with a threshold that is not positive, only equal hashes form groups;
// overCap reports the first case alone. writesOpen may be null, which means that stale prints are
// listed but not deleted.
Clusters computeDuplicateClusters(LibraryDatabase& db, float threshold, const std::atomic<bool>* writesOpen) {
    Clusters out;
    const std::vector<DuplicateGrouping::HashRow> rows = hashRows(db);
    const bool visual = threshold > 0 && qint64(rows.size()) <= visualLimit;
    out.overCap = threshold > 0 && qint64(rows.size()) > visualLimit;
    if (rows.size() < 2) return out;

    std::vector<QStringList> idGroups;
    if (visual) {
        StoredPrints prints = storedPrints(db, rows);
        // Deleting the row is what queues the item again: idsToScan and computeBacklog look for
        // images without a featurePrint row. The flag is read once, just before the write is
        // requested.
        if (!prints.stale.isEmpty() && writesOpen && writesOpen->load()) {
            try {
                db.dbQueue().write([&](sql::Connection& c) {
                    for (const QString& id : prints.stale)
                        c.execute(QStringLiteral("DELETE FROM featurePrint WHERE assetId = ?"), {id});
                });
            } catch (const std::exception&) {
                // Found and deleted again by a later run.
            }
        }
        out.stale = prints.stale;
        std::vector<bool> hasPrint(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            hasPrint[i] = prints.byRow[i].has_value();
        const PrintMatcher matcher(threshold);
        // The callback dereferences both prints without a test, so it must be called only for rows
        // that hasPrint marks true.
        idGroups = DuplicateGrouping::augmentedGroups(rows, hasPrint, [&](size_t a, size_t b) {
            return matcher.within(*prints.byRow[a], *prints.byRow[b]);
        });
    } else {
        idGroups = DuplicateGrouping::exactGroups(rows);
    }
    if (idGroups.empty()) return out;

    // Full rows only for the items that ended in a group.
    QStringList wanted;
    for (const QStringList& group : idGroups)
        wanted += group;
    QHash<QString, Asset> byId;
    byId.reserve(wanted.size());
    readOr(
        db,
        [&](sql::Connection& c) {
            // Splits the ids to respect the bound-variable limit: 2000 ids run as three statements
            // of 900, 900 and 200. Storage is tested again because an item may have changed since
            // hashRows read it.
            sql::forEachChunk(wanted, sql::inListChunk, [&](const QStringList& chunk) {
                sql::Statement s = sql::prepareIn(
                    c, QStringLiteral("SELECT * FROM asset WHERE storage='copied' AND id IN ("), chunk);
                while (s.step()) {
                    try {
                        Asset a = Asset::fromRow(s);
                        byId.insert(a.id, std::move(a));
                    } catch (const std::exception&) {
                        // A row that cannot be read drops out of its group.
                    }
                }
            });
            return 0;
        },
        0);

    for (const QStringList& ids : idGroups) {
        std::vector<Asset> members;
        for (const QString& id : ids) {
            auto it = byId.constFind(id);
            if (it != byId.cend()) members.push_back(*it);
        }
        // Members whose row was gone or unreadable are already missing here. A group of three that
        // lost one goes on as a pair; a pair that lost one is no longer a duplicate and is
        // dropped.
        if (members.size() < 2) continue;
        members = rankDuplicates(db, std::move(members));
        if (members.size() < 2) continue;
        DuplicateGroup group;
        // Id, kind and keeper are taken from the ranked list before it is moved into the group,
        // which leaves `members` unspecified.
        group.id = DuplicateGrouping::groupId(members);
        group.kind = DuplicateGrouping::groupKind(members);
        group.keeperID = members.front().id;
        group.members = std::move(members);
        out.groups.push_back(std::move(group));
    }
    // Groups with the most recently imported keeper come first, and ties keep the order of
    // idGroups. front() is valid because groups with fewer than two members were skipped.
    std::stable_sort(out.groups.begin(), out.groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.members.front().importedAt > b.members.front().importedAt;
    });
    return out;
}

// Tags and collection memberships weigh the same: 3 tags and 2 collections score 5. A count that
// cannot be read adds 0 instead of stopping the ranking.
qint64 metadataScore(LibraryDatabase& db, const QString& id) {
    auto count = [&](const QString& sql) {
        return readOr(
            db, [&](sql::Connection& c) { return c.scalarInt(sql, {id}).value_or(0); }, qint64(0));
    };
    return count(QStringLiteral("SELECT COUNT(*) FROM assetTag WHERE assetId=?")) +
           count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId=?"));
}

// scores[i] belongs to members[i], so the scores must be complete before the members are handed
// over for reordering.
std::vector<Asset> rankDuplicates(LibraryDatabase& db, std::vector<Asset> members) {
    std::vector<qint64> scores;
    scores.reserve(members.size());
    for (const Asset& a : members)
        scores.push_back(metadataScore(db, a.id));
    return DuplicateRank::ranked(std::move(members), scores);
}

// Any featurePrint row, even an empty marker, counts as enabled. The backlog is the copied images
// without a row, so marked items are not counted again.
Backlog computeBacklog(LibraryDatabase& db) {
    Backlog out;
    out.enabled = readOr(
        db,
        [](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT EXISTS(SELECT 1 FROM featurePrint)")).value_or(0) > 0;
        },
        false);
    out.backlog = int(readOr(
        db,
        [](sql::Connection& c) {
            return c
                .scalarInt(QStringLiteral(
                    "SELECT COUNT(*) FROM asset a LEFT JOIN featurePrint fp ON fp.assetId = a.id\n"
                    "WHERE a.storage='copied' AND a.kind='image' AND fp.assetId IS NULL"))
                .value_or(0);
        },
        qint64(0)));
    out.overCap = copiedCount(db).value_or(0) > visualLimit;
    return out;
}

// An empty optional means that the count failed, which keeps it apart from a catalog with 0 copied
// items.
std::optional<qint64> copiedCount(LibraryDatabase& db) {
    return readOr(
        db,
        [](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE storage='copied'"));
        },
        std::optional<qint64>());
}

// Uses the same conditions as the backlog count in computeBacklog; the two must change together or
// the count would never match the work.
QStringList idsToScan(LibraryDatabase& db) {
    return readOr(
        db,
        [](sql::Connection& c) {
            QStringList ids;
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT id FROM asset WHERE storage='copied' AND kind='image' AND id NOT IN (SELECT assetId FROM "
                "featurePrint)"));
            while (s.step())
                ids.append(s.text(0));
            return ids;
        },
        QStringList());
}

std::optional<QByteArray> makePrint(const QString& thumbnailPath) {
    const std::optional<FeaturePrint> print = VisionSimilarity::featurePrint(thumbnailPath);
    if (!print) return std::nullopt;
    return VisionSimilarity::archive(*print);
}

// Reads the hash, makes the print outside the database queue, then stores it only if the item
// still has that hash. Three outcomes are possible: a print, an empty marker that ends scanning
// for the item, or no row, which leaves it in the backlog.
void scanItem(LibraryDatabase& db, const QString& id, const PrintMaker& maker) {
    const std::optional<QString> hash = readOr(
        db,
        [&](sql::Connection& c) {
            return c.scalarText(QStringLiteral("SELECT contentHash FROM asset WHERE id = ?"), {id});
        },
        std::optional<QString>());
    if (!hash) return;
    QByteArray data;
    // An id that could name a path outside the library gets the empty marker: scanned, never compared.
    if (IDValidation::isSafe(id)) {
        const QString thumbnail = thumbnailPath(db, id);
        if (!ImportService::isPlaceholderThumbnail(thumbnail)) {
            std::optional<QByteArray> made = maker(thumbnail);
            // When the maker yields nothing but the thumbnail file has content, `data` stays empty
            // and the marker is stored, so the same image is not tried on every scan. QFileInfo
            // gives size 0 for a missing file.
            if (made && !made->isEmpty()) {
                data = *made;
            } else if (QFileInfo(thumbnail).size() <= 0) {
                return; // no thumbnail yet: left in the backlog for a later scan
            }
        }
    }
    try {
        db.dbQueue().write([&](sql::Connection& c) {
            // The EXISTS test sits in the same statement as the insert, so an item deleted or
            // given new content while its print was being made gets no row from the old image.
            c.execute(QStringLiteral("INSERT OR REPLACE INTO featurePrint (assetId, data) SELECT ?, ? WHERE EXISTS "
                                     "(SELECT 1 FROM asset WHERE id = ? AND contentHash = ?)"),
                      {id, data, id, *hash});
        });
    } catch (const std::exception&) {
        // Tried again by a later scan.
    }
}

// On success `remove` lists the copies the caller may delete, `changed` those whose content no
// longer matches `expected`, and `children` the items given a new parent or none. `ok` can be true
// with nothing to remove, so callers must look at the lists too.
Merge mergeGroup(LibraryDatabase& db, const QStringList& ids, const QString& keeper,
                 const std::optional<QHash<QString, QString>>& expected,
                 const std::function<void(const QSet<QString>& boards)>& beforeWrite) {
    Merge out;
    const QStringList removals = DuplicateGrouping::orderPreservingRemovals(ids, keeper);
    if (removals.isEmpty()) {
        out.ok = true;
        return out;
    }
    std::optional<Asset> keeperRow;
    try {
        keeperRow = db.dbQueue().read([&](sql::Connection& c) { return AssetQueries::fetchAsset(c, keeper); });
    } catch (const std::exception& error) {
        out.error = QString::fromUtf8(error.what());
        return out;
    }
    if (!keeperRow) {
        out.error = QStringLiteral("the copy to keep is gone");
        return out;
    }
    // The kept copy must be there before any other is removed: a merge never costs the last copy.
    const std::optional<QString> original = db.originalURL(*keeperRow);
    QFile keeperFile(original.value_or(QString()));
    if (!original || !keeperFile.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("the copy to keep is missing or unreadable: ") + original.value_or(keeper);
        return out;
    }
    keeperFile.close();

    QStringList everyone{keeper};
    everyone += removals;
    // Collects the collections of the keeper and of all removals, since the merge may alter what
    // any of them shows.
    readOr(
        db,
        [&](sql::Connection& c) {
            sql::forEachChunk(everyone, sql::inListChunk, [&](const QStringList& chunk) {
                sql::Statement s =
                    sql::prepareIn(c, QStringLiteral("SELECT DISTINCT collectionId FROM collectionItem WHERE assetId IN ("),
                                   chunk);
                while (s.step())
                    out.boards.insert(s.text(0));
            });
            return 0;
        },
        0);

    const QSet<QString> removalSet(removals.begin(), removals.end());
    QStringList changed;
    QStringList children;
    QStringList vanished;
    // Runs before the write is requested, so it is also called for a merge that then fails or
    // finds changed content.
    if (beforeWrite) beforeWrite(out.boards);
    try {
        db.dbQueue().write([&](sql::Connection& c) {
            // The lists are captured from outside, so they are emptied to describe only the
            // current run of this body.
            changed.clear();
            children.clear();
            vanished.clear();
            Asset k = *keeperRow;
            // If the keeper's own content changed, the copies may no longer be duplicates of it.
            // All are reported as changed and the body returns before its first update.
            if (expected && expected->contains(keeper)) {
                const std::optional<QString> hash =
                    c.scalarText(QStringLiteral("SELECT contentHash FROM asset WHERE id = ?"), {keeper});
                if (!hash || *hash != expected->value(keeper)) {
                    changed = removals;
                    return;
                }
            }
            bool found = false;
            QString keeperParent = parentOf(c, keeper, found);
            QSet<QString> notes;
            notes.insert(k.notes.text().trimmed());
            for (const QString& id : removals) {
                const std::optional<Asset> r = AssetQueries::fetchAsset(c, id);
                if (!r) {
                    vanished.append(id);
                    continue;
                }
                if (expected && expected->contains(id) && r->contentHash != expected->value(id)) {
                    changed.append(id);
                    continue;
                }
                // In these three inserts OR IGNORE skips a row that would break a uniqueness
                // constraint, so a link or canvas position the keeper already has wins over the
                // copied one.
                c.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) SELECT ?, tagId FROM assetTag "
                                         "WHERE assetId = ?"),
                          {keeper, id});
                c.execute(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) SELECT "
                                         "collectionId, ? FROM collectionItem WHERE assetId = ?"),
                          {keeper, id});
                c.execute(QStringLiteral("INSERT OR IGNORE INTO canvasItem (collectionId, assetId, x, y, w, h, z)\n"
                                         "SELECT collectionId, ?, x, y, w, h, z FROM canvasItem WHERE assetId = ?"),
                          {keeper, id});

                // The ids are gathered and the statement is closed before the updates, which
                // change the very column this query filters on. The keeper is left out because it
                // must not become its own parent.
                QStringList kids;
                {
                    sql::Statement s = c.prepare(QStringLiteral("SELECT id FROM asset WHERE parentId = ? AND id <> ?"));
                    s.bindAll({id, keeper});
                    while (s.step())
                        kids.append(s.text(0));
                }
                for (const QString& child : kids) {
                    children.append(child);
                    // If the keeper sits below this child, making it the child's parent would
                    // close a loop. With keeper K under C and C under the removed item, C loses
                    // its parent instead of pointing to K.
                    const bool keeperDescends = chainReaches(c, keeper, child, false);
                    c.execute(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"),
                              {keeperDescends ? QString() : keeper, child});
                }

                const QString parent = r->parentId.text();
                // The keeper takes over a parent only if it has none or its parent is this
                // removal. The new parent must exist, must not be about to go, and must not
                // descend from the keeper; a chain too long to decide counts as descending. The
                // first match wins, because keeperParent is then set.
                if ((keeperParent.isEmpty() || keeperParent == id) && !parent.isEmpty() && parent != keeper &&
                    !removalSet.contains(parent) &&
                    c.scalarInt(QStringLiteral("SELECT EXISTS(SELECT 1 FROM asset WHERE id = ?)"), {parent})
                            .value_or(0) > 0 &&
                    !chainReaches(c, parent, keeper, true)) {
                    c.execute(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"), {parent, keeper});
                    keeperParent = parent;
                }

                k.rating = std::max(k.rating, r->rating);
                const QString t = r->notes.text().trimmed();
                // Trimmed texts are used only to detect repeats; the appended text is unchanged.
                // With keeper notes "blue" and copies " blue " and "red", only "red" is added,
                // under a line naming its item. An empty keeper takes the copy's notes without
                // that line.
                if (!k.notes.isEmpty()) {
                    if (!t.isEmpty() && !notes.contains(t))
                        k.notes = k.notes.text() + QStringLiteral("\n\n— merged from ") + r->name +
                                  QStringLiteral(" —\n") + r->notes.text();
                } else {
                    k.notes = r->notes;
                }
                notes.insert(t);
                // The keeper's own value stays; a gap is filled by the first copy, in removal
                // order, that has a value.
                for (auto field : {&Asset::sourceURL, &Asset::prompt, &Asset::negPrompt})
                    if ((k.*field).isEmpty()) k.*field = (*r).*field;
                for (auto field : {&Asset::genModel, &Asset::genTool})
                    if ((k.*field).isEmpty()) k.*field = (*r).*field;
            }
            c.execute(QStringLiteral("UPDATE asset SET rating=?, notes=?, sourceURL=?, prompt=?, negPrompt=?, "
                                     "genModel=?, genTool=? WHERE id=?"),
                      {k.rating, k.notes.text(), k.sourceURL.text(), k.prompt.text(), k.negPrompt.text(),
                       k.genModel.text(), k.genTool.text(), keeper});
        });
    } catch (const std::exception& error) {
        out.error = QString::fromUtf8(error.what());
        // description() adds the SQLite result code, which replaces the bare what() text for
        // database errors.
        if (auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error)) out.error = dbError->description();
        return out;
    }
    out.ok = true;
    out.changed = changed;
    out.children = children;
    // Vanished items need no removal and changed ones must stay, so with removals A, B, C, where B
    // changed and C vanished, only A is returned.
    for (const QString& id : removals)
        if (!changed.contains(id) && !vanished.contains(id)) out.remove.append(id);
    return out;
}

} // namespace ostrel::DuplicateCatalog
