// A full read of a library large enough to be split among threads (item lookups of memberships and
// taggings striped over several threads) gives the same counts, member marks and tags as the catalog's
// rows say, and as the one-connection reads of the same rows give.
#include "OrganiseFixture.h"

#include <QHashSeed>

#include <map>

using namespace ostrel;
using namespace ostrel::test;

namespace {

class FullReadTest : public OrganiseTest {
protected:
    static constexpr int itemCount = 6000;
    static inline const QStringList collections{"C0", "C1", "C2", "C3", "C4"};
    static inline const QStringList undecodable{"item-17", "item-4242"};

    static QString itemId(int i) { return QStringLiteral("item-%1").arg(i); }

    // Over 8,192 memberships and taggings each, in an order that does not group them by collection or
    // item alone; two items whose rows cannot be decoded keep theirs; one tagging names a missing tag.
    void SetUp() override {
        OrganiseTest::SetUp();
        write([&](sql::Connection& c) {
            for (int i = 0; i < itemCount; ++i) {
                Asset a = makeAsset(itemId(i), QStringLiteral("name %1").arg(i));
                a.importedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(i) * 1000, Qt::UTC);
                a.insert(c);
            }
            const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'690'000'000'000, Qt::UTC);
            for (int k = 0; k < collections.size(); ++k)
                Folder{collections[k],
                       QStringLiteral("Collection %1").arg(k),
                       k == 0 ? std::nullopt : std::optional<QString>(collections[k - 1]),
                       k,
                       created,
                       {}}
                    .insert(c);
            for (int t = 0; t < 7; ++t)
                Tag{QStringLiteral("T%1").arg(t), QStringLiteral("tag %1").arg(6 - t)}.insert(c);
            for (int i = 0; i < itemCount; ++i)
                for (int k = 0; k < collections.size(); ++k)
                    if ((i + k) % 3 != 0)
                        c.execute(QStringLiteral(
                                      "INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                                  {collections[(i + k) % collections.size()], itemId(i)});
            for (int i = 0; i < itemCount; ++i)
                for (int t = 0; t < 7; ++t)
                    if ((i * 7 + t) % 5 < 2)
                        c.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                                  {itemId(i), QStringLiteral("T%1").arg(t)});
            c.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES ('item-3', 'gone')"));
            for (const QString& id : undecodable)
                c.execute(QStringLiteral("UPDATE asset SET importedAt = 'not a date' WHERE id = ?"), {id});
        });
    }

    struct Loaded {
        QHash<QString, int> folderCounts;
        QHash<QString, size_t> marks;
        QHash<QString, int> cumulative;
        QHash<QString, int> tagCounts;
        std::map<QString, QStringList> tagsOf; // by item, every item of the catalog
        std::map<QString, QStringList> shownByTag;
        int unsorted = 0;
        bool operator==(const Loaded&) const = default;
    };

    Loaded loaded() {
        Loaded out;
        out.folderCounts = store->folderCounts();
        out.marks = store->folderMemberMarks();
        out.cumulative = store->cumulativeFolderCounts();
        out.tagCounts = store->tagCounts();
        out.unsorted = store->unsortedCount();
        for (int i = 0; i < itemCount; ++i)
            for (const Tag& tag : store->tagsOf(itemId(i)))
                out.tagsOf[itemId(i)].append(tag.id);
        for (const Tag& tag : store->tags()) {
            store->setSelection(Sel::tag(tag.id));
            QStringList& shown = out.shownByTag[tag.id];
            for (const AssetPtr& a : store->assets())
                shown.append(a->id);
            shown.sort();
        }
        store->setSelection(Sel::all());
        return out;
    }
};

TEST_F(FullReadTest, StripedLookupsMatchTheRowsAndTheOneConnectionReads) {
    store->reloadAll();
    ASSERT_EQ(store->skippedRows(), int(undecodable.size()));
    ASSERT_EQ(store->assets().size(), size_t(itemCount - undecodable.size()));
    const Loaded full = loaded();

    // What the rows say: counts and marks over every membership row, the undecodable items' included.
    QHash<QString, int> counts;
    QHash<QString, size_t> marks;
    for (const QString& collection : collections)
        for (const QString& item : texts(
                 QStringLiteral("SELECT assetId FROM collectionItem WHERE collectionId = ?"), {collection})) {
            counts[collection] += 1;
            marks[collection] += qHash(item, QHashSeed::globalSeed());
        }
    EXPECT_EQ(full.folderCounts, counts);
    EXPECT_EQ(full.marks, marks);
    // Each collection holds all items below it: the top one counts every item that is in any.
    EXPECT_EQ(full.cumulative.value("C0"),
              count(QStringLiteral("SELECT count(DISTINCT assetId) FROM collectionItem")));

    QHash<QString, int> tagCounts;
    std::map<QString, QStringList> tagsOf;
    for (const QString& tag : texts(QStringLiteral("SELECT id FROM tag ORDER BY name"))) {
        const QStringList items =
            texts(QStringLiteral("SELECT assetId FROM assetTag WHERE tagId = ? ORDER BY assetId"), {tag});
        if (!items.isEmpty()) tagCounts[tag] = int(items.size());
        for (const QString& item : items)
            tagsOf[item].append(tag); // tags in name order, as tagsOf lists them
        QStringList shown = items;
        for (const QString& id : undecodable)
            shown.removeAll(id);
        shown.sort();
        EXPECT_EQ(full.shownByTag.at(tag), shown) << tag.toStdString();
    }
    EXPECT_EQ(full.tagCounts, tagCounts);
    EXPECT_EQ(full.tagsOf, tagsOf); // the undecodable items' tags are kept by id

    // The one-connection reads of the same rows agree.
    store->loadFolderCounts();
    store->loadTags();
    EXPECT_TRUE(loaded() == full) << "the one-connection reads differ from the full read";
}

} // namespace
