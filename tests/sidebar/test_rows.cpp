// Widget-free tables of the sidebar: the collection tree and its colours, the rows of each section,
// drop zones and payloads, the texts of its confirmations, and the collapse preferences.
#include "sidebar/FolderDrop.h"
#include "sidebar/FolderTree.h"
#include "sidebar/SidebarCollapse.h"
#include "sidebar/SidebarRows.h"
#include "sidebar/SidebarTexts.h"
#include "store/StoreCollections.h"

#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;
using namespace ostrel::sidebar;

namespace {

// Defaults give a top-level collection at position 0 with no stored colour. The parent is an
// optional, so no parent and an empty parent id are different inputs, and the tests below rely on
// that.
Folder folder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt,
              qint64 sortOrder = 0, const QString& color = {}) {
    return Folder{id, name, parent, sortOrder, {}, color};
}

// Writes each visible node as one word: a dot per level, the id, and a plus if it has children.
// "..a11" is thus a leaf two levels down, and a collapsed node keeps its plus.
QStringList flatIds(const FolderTree& tree, const QSet<QString>& collapsed = {}) {
    QStringList out;
    for (const FolderNode& n : tree.flatten(collapsed))
        out.append(QString(n.depth, u'.') + n.folder->id + (n.hasChildren ? QStringLiteral("+") : QString()));
    return out;
}

QStringList rowKeys(const std::vector<SidebarRow>& rows) {
    QStringList out;
    for (const SidebarRow& r : rows)
        out.append(r.key);
    return out;
}

} // namespace

TEST(SidebarColors, AutomaticColourHashesTheIdWithTheSignBitCleared) {
    struct Case {
        QString id;
        int index;
    };
    // The index depends on both the hash and the palette size, so a change to either would
    // recolour top-level collections that have no stored colour. With 11 colours the range is 0 to
    // 10, and an empty id gets an index too.
    const Case cases[] = {
        {QStringLiteral("abc"), 0},
        {QStringLiteral("A"), 10},
        {QString(), 2},
        // Overflows into bit 63: the absolute value would give 3, an unsigned remainder 2.
        {QStringLiteral("00000000-0000-0000-0000-000000000000"), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(autoColorIndex(c.id), c.index) << c.id.toStdString();
    EXPECT_EQ(autoPalette().size(), 11u);
    EXPECT_EQ(collectionPalette().size(), 12u);
}

TEST(SidebarColors, StoredColourThenGreyForNestedThenHash) {
    EXPECT_EQ(dotColorHex(folder(QStringLiteral("abc"), QStringLiteral("n"))), QStringLiteral("5B8DEF"));
    // The same id under a parent loses its automatic colour and becomes grey.
    EXPECT_EQ(dotColorHex(folder(QStringLiteral("abc"), QStringLiteral("n"), QStringLiteral("p"))),
              QStringLiteral("9E958A"));
    EXPECT_EQ(dotColorHex(folder(QStringLiteral("abc"), QStringLiteral("n"), std::nullopt, 0,
                                 QStringLiteral("9E958A"))),
              QStringLiteral("9E958A"));
    // A stored colour is looked at first, so it wins even for a nested collection.
    EXPECT_EQ(dotColorHex(folder(QStringLiteral("A"), QStringLiteral("n"), QStringLiteral("p"), 0,
                                 QStringLiteral("D9534F"))),
              QStringLiteral("D9534F"));
    // An empty parent id counts as top level for the colour.
    EXPECT_EQ(dotColorHex(folder(QStringLiteral("A"), QStringLiteral("n"), QString())),
              QStringLiteral("6D5CC6"));
}

TEST(FolderTreeTest, FlattensDepthFirstInSiblingOrderAndHonoursCollapse) {
    const FolderTree tree({
        folder("b", "Beta", std::nullopt, 1),
        folder("a", "alpha", std::nullopt, 1), // same sortOrder: names decide, case-insensitively
        folder("z", "Zulu", std::nullopt, 0),
        folder("a2", "Item 10", QStringLiteral("a"), 0),
        folder("a1", "Item 9", QStringLiteral("a"), 0), // numbers by value
        folder("a11", "deep", QStringLiteral("a1")),
    });
    // z leads with sortOrder 0, and a node's children directly follow it before its next sibling:
    // a1, then a11 under it, then a2.
    EXPECT_EQ(flatIds(tree), (QStringList{"z", "a+", ".a1+", "..a11", ".a2", "b"}));
    EXPECT_EQ(flatIds(tree, {QStringLiteral("a1")}), (QStringList{"z", "a+", ".a1+", ".a2", "b"}));
    // Collapsing a also hides the grandchild a11, and an id with no folder, such as nobody, is
    // ignored.
    EXPECT_EQ(flatIds(tree, {QStringLiteral("a"), QStringLiteral("nobody")}), (QStringList{"z", "a+", "b"}));
    EXPECT_EQ(tree.childIds(QStringLiteral("a")), (QStringList{"a1", "a2"}));
    EXPECT_EQ(tree.childIds(std::nullopt), (QStringList{"z", "a", "b"}));
}

// Only folders whose chain of parents ends at one with no parent get a row. x and y point at each
// other, self at itself and orphan at an absent id, so none of them qualifies. An empty parent id
// is not top level here, unlike in the colour rule.
TEST(FolderTreeTest, LoopsAndMissingParentsGetNoRow) {
    const FolderTree tree({
        folder("top", "Top"),
        folder("x", "X", QStringLiteral("y")),
        folder("y", "Y", QStringLiteral("x")),
        folder("self", "Self", QStringLiteral("self")),
        folder("orphan", "Orphan", QStringLiteral("gone")),
        folder("empty", "Empty parent", QString()),
    });
    EXPECT_EQ(flatIds(tree), QStringList{"top"});
}

TEST(SidebarRowsTest, SectionsFollowViewModeCountsAndCollapse) {
    const FolderTree tree({folder("c1", "One"), folder("c2", "Two", QStringLiteral("c1"))});
    const QHash<QString, int> cumulative{{QStringLiteral("c1"), 1234}, {QStringLiteral("c2"), 0}};
    const std::vector<SmartFilter> smart{{QStringLiteral("s1"), QStringLiteral("Recent"), {}, {}}};
    const std::vector<Tag> tags{{QStringLiteral("t1"), QStringLiteral("travel")}};
    const QHash<QString, int> tagCounts{{QStringLiteral("t1"), 1500}};
    const std::vector<WatchFolder> watched{
        {QStringLiteral("w1"), QStringLiteral("/home/me/Inbox/"), {}, true, {}}};
    QSet<QString> collapsedSections;
    QSet<QString> collapsed;
    // The inputs hold pointers, so the sets changed further down reach the next build without
    // being assigned again; the objects pointed to must outlive each call.
    SidebarInputs in;
    in.allCount = 7;
    in.tree = &tree;
    in.cumulativeCounts = &cumulative;
    in.smartFilters = &smart;
    in.tags = &tags;
    in.tagCounts = &tagCounts;
    in.watchFolders = &watched;
    in.collapsedSections = &collapsedSections;
    in.collapsedCollections = &collapsed;

    std::vector<SidebarRow> rows = buildRows(in);
    EXPECT_EQ(rowKeys(rows),
              (QStringList{"h:Collections", "f:c1", "f:c2", "h:Library", "l:All Items", "l:Duplicates",
                           "a:Import", "s:Watched Folders", "d0:w1", "a:Add Watched Folder…", "s:Hot Folders",
                           "a:Add Hot Folder…", "h:Live Folders", "a:Add Live Folder…", "h:Smart Filters",
                           "m:s1", "h:Tags", "t:t1"}));
    EXPECT_EQ(rows[1].count, 1234);
    EXPECT_TRUE(rows[1].groupedCount);
    EXPECT_EQ(rows[2].count, std::nullopt); // a cumulative count of 0 shows nothing
    EXPECT_EQ(rows[2].depth, 1);
    EXPECT_EQ(rows[5].count, std::nullopt); // no duplicates: no count
    // The title is the last part of the path, and the trailing slash of /home/me/Inbox/ does not
    // make it empty.
    EXPECT_EQ(rows[8].title, QStringLiteral("Inbox"));
    EXPECT_TRUE(rows[8].mirror);
    EXPECT_EQ(rows.back().count, 1500);
    EXPECT_FALSE(rows.back().groupedCount);

    in.unsortedCount = 1;
    in.duplicateCount = 3;
    rows = buildRows(in);
    // With something unsorted, a row appears before Duplicates and pushes it from index 5 to 6,
    // where it now shows its count.
    EXPECT_EQ(rows[5].key, QStringLiteral("l:Unsorted"));
    EXPECT_EQ(rows[6].count, 3);

    collapsedSections = {QStringLiteral("Library"), QStringLiteral("Tags"),
                         QStringLiteral("Watched Folders")};
    collapsed = {QStringLiteral("c1")};
    rows = buildRows(in);
    // A collapsed section keeps its header and loses its rows. Library takes Import and the
    // watched and hot folder groups with it, so collapsing Watched Folders makes no further
    // difference here; c1 hides c2.
    EXPECT_EQ(rowKeys(rows), (QStringList{"h:Collections", "f:c1", "h:Library", "h:Live Folders",
                                          "a:Add Live Folder…", "h:Smart Filters", "m:s1", "h:Tags"}));
    EXPECT_TRUE(rows[1].collapsed);
    EXPECT_TRUE(rows[2].collapsed);

    in.viewMode = ViewMode::board;
    // Board mode keeps only the Collections section, still with the collapse state set above.
    EXPECT_EQ(rowKeys(buildRows(in)), (QStringList{"h:Collections", "f:c1"}));
}

TEST(SidebarRowsTest, DiskFolderRowsTakeTheFirstStateThatApplies) {
    const std::vector<WatchFolder> watched{{QStringLiteral("w"), QStringLiteral("/gone/W"), {}, false, {}}};
    const std::vector<InboxFolder> hot{{QStringLiteral("h"), QStringLiteral("/here/H"), {}, {}}};
    const std::vector<LiveFolder> live{{QStringLiteral("l1"), QStringLiteral("/gone/L"), {}, {}},
                                       {QStringLiteral("l2"), QStringLiteral("/here/L"), {}, {}}};
    const QSet<QString> paused{QStringLiteral("w")};
    // Missing folders are matched by path, paused and drive-changed ones by id. That puts w and l1
    // in two sets each, so the table can show which state wins.
    const QSet<QString> missing{QStringLiteral("/gone/W"), QStringLiteral("/gone/L")};
    const QSet<QString> changedDrive{QStringLiteral("l1"), QStringLiteral("l2")};
    SidebarInputs in;
    in.watchFolders = &watched;
    in.inboxFolders = &hot;
    in.liveFolders = &live;
    in.pausedFolderIds = &paused;
    in.missingFolderPaths = &missing;
    in.driveChangedFolderIds = &changedDrive;
    // Keys start with d and a digit for the folder's kind: 0 watched, 1 hot, 2 live. l1 is both
    // missing and drive-changed, and missing wins.
    struct Case {
        const char* key;
        DiskState state;
        const char* symbol;
        const char* tooltip;
    } cases[] = {
        {"d0:w", DiskState::paused, "pause.circle", // paused wins over missing
         "Set up on another computer, so it’s paused here. Right-click and choose Turn On for This Computer."},
        {"d1:h", DiskState::normal, "flame", ""},
        {"d2:l1", DiskState::missing, "exclamationmark.triangle.fill",
         "Folder not found at its saved location — Relocate…"},
        {"d2:l2", DiskState::normal, "bolt.horizontal.circle", ""}, // a changed drive looks normal
    };
    const std::vector<SidebarRow> rows = buildRows(in);
    for (const Case& c : cases) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const SidebarRow& r) { return r.key == QString::fromUtf8(c.key); });
        ASSERT_NE(it, rows.end()) << c.key;
        EXPECT_EQ(it->diskState, c.state) << c.key;
        EXPECT_EQ(it->symbol, QString::fromUtf8(c.symbol)) << c.key;
        EXPECT_EQ(diskTooltip(it->diskState), QString::fromUtf8(c.tooltip)) << c.key;
    }
    EXPECT_EQ(diskSymbol(DiskKind::watched, DiskState::normal), QStringLiteral("eye"));
    // Without the per-computer state every folder is normal.
    in.pausedFolderIds = in.missingFolderPaths = in.driveChangedFolderIds = nullptr;
    // w was both paused and missing above; with the three sets null it falls through to normal.
    for (const SidebarRow& r : buildRows(in)) {
        if (r.kind == RowKind::diskFolder) {
            EXPECT_EQ(r.diskState, DiskState::normal) << r.key.toStdString();
        }
    }
}

TEST(SidebarRowsTest, EmptyLibraryShowsTheHintAndNoSmartOrTagSections) {
    const FolderTree empty;
    QSet<QString> collapsedSections;
    SidebarInputs in;
    in.tree = &empty;
    in.collapsedSections = &collapsedSections;
    std::vector<SidebarRow> rows = buildRows(in);
    // With no collections the section holds a hint row right after its header; collapsing the
    // section below removes it like any other row.
    EXPECT_EQ(rows[1].kind, RowKind::newCollection);
    // Picks out the headers by their key prefix. Smart Filters and Tags get no header without
    // entries, while Live Folders keeps its own.
    EXPECT_EQ(rowKeys(rows).filter(QStringLiteral("h:")),
              (QStringList{"h:Collections", "h:Library", "h:Live Folders"}));
    collapsedSections = {QStringLiteral("Collections")};
    rows = buildRows(in);
    EXPECT_EQ(rows[1].key, QStringLiteral("h:Library"));
}

TEST(FolderDropTest, ZonesOfARow) {
    struct Case {
        double y;
        double height;
        DropZone zone;
    };
    // At height 30 the middle zone runs from 9 to 21, 30 to 70 percent, with both ends counted as
    // into; 8.99 and 21.01 fall just outside. Height 0 is treated as 1, so 0 lies above the zone
    // and 0.5 inside it.
    const Case cases[] = {
        {5, 30, DropZone::before}, {25, 30, DropZone::after},    {9, 30, DropZone::into},
        {21, 30, DropZone::into},  {8.99, 30, DropZone::before}, {21.01, 30, DropZone::after},
        {0, 0, DropZone::before},  {0.5, 0, DropZone::into}, // a height below 1 counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(dropZone(c.y, c.height), c.zone) << c.y << " in " << c.height;
}

// The arguments are the viewed selection, the target and whether Ctrl is down. A move needs a
// viewed collection to take the items from, and one other than the target, so viewing B, all items
// or nothing gives no move onto B.
TEST(FolderDropTest, MoveOnlyWithCtrlWhileAnotherCollectionIsViewed) {
    const QString b = QStringLiteral("B");
    EXPECT_TRUE(moveHeld(Sel::folder(QStringLiteral("A")), b, true));
    EXPECT_FALSE(moveHeld(Sel::folder(QStringLiteral("A")), b, false));
    EXPECT_FALSE(moveHeld(Sel::folder(b), b, true));
    EXPECT_FALSE(moveHeld(Sel::all(), b, true));
    EXPECT_FALSE(moveHeld(std::nullopt, b, true));
}

TEST(FolderDropTest, PayloadsFromOtherProgramsAreCheckedFirst) {
    EXPECT_EQ(decodeCollection(QByteArray("abc-1")), QStringLiteral("abc-1"));
    // The length is passed because the bytes end in a zero, which would otherwise end the string
    // early. They are not valid UTF-8, so the payload is refused instead of being decoded with
    // replacement characters.
    EXPECT_EQ(decodeCollection(QByteArray("\xff\xfe\x00", 3)), std::nullopt);
    EXPECT_EQ(decodeCollection(QByteArray()), std::nullopt);
    EXPECT_EQ(encodeCollection(QStringLiteral("é")), QByteArray("\xc3\xa9"));

    // One id per line: lines are trimmed, blank ones skipped, and a repeat dropped at its later
    // place, so a1 stays first.
    EXPECT_EQ(itemIdsFromText(QStringLiteral(" a1 \n\nb2\na1\n")), (QStringList{"a1", "b2"}));
    // Any program can offer plain text, so a line that does not have the form of an id, such as a
    // path, a URL or words with spaces, yields no ids.
    EXPECT_TRUE(itemIdsFromText(QStringLiteral("../etc/passwd")).isEmpty());
    EXPECT_TRUE(itemIdsFromText(QStringLiteral("file:///home/me/a.png")).isEmpty());
    EXPECT_TRUE(itemIdsFromText(QStringLiteral("just some words")).isEmpty());
    EXPECT_TRUE(itemIdsFromText(QString(3 * 1024 * 1024, u'a')).isEmpty());
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QStringLiteral("id%1").arg(i));
    // Each of the 5000 lines is a plain id, yet the result is empty, not the first part of the
    // list.
    EXPECT_TRUE(itemIdsFromText(many.join(u'\n')).isEmpty());

    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
    EXPECT_FALSE(acceptsDrop(&urls) && !urls.hasText());
    QMimeData text;
    text.setText(QStringLiteral("abc"));
    EXPECT_TRUE(acceptsDrop(&text));
    EXPECT_FALSE(carriesCollection(&text));
}

TEST(FolderDropTest, PlansOfCollectionDrops) {
    const FolderTree tree({folder("a", "A", std::nullopt, 0), folder("b", "B", std::nullopt, 1),
                           folder("c", "C", std::nullopt, 2), folder("n", "N", QStringLiteral("a"), 0)});
    // A plan is the dragged id, its new parent and the sibling it goes in front of; no sibling
    // means the end.
    auto plan = [&](const char* dragged, const char* target, DropZone zone) {
        return planFolderMove(
            tree, CollectionDrop{QString::fromLatin1(dragged), QString::fromLatin1(target), zone});
    };
    const std::optional<QString> top;
    EXPECT_EQ(plan("c", "a", DropZone::before), (FolderMove{"c", top, QStringLiteral("a")}));
    EXPECT_EQ(plan("a", "c", DropZone::after),
              (FolderMove{"a", top, std::nullopt})); // after the last: the end
    // The sibling after a is b, the dragged one itself, so the plan names the next one, c.
    EXPECT_EQ(plan("b", "a", DropZone::after), (FolderMove{"b", top, QStringLiteral("c")}));
    // Dropping beside a nested row adopts that row's parent, here a.
    EXPECT_EQ(plan("c", "n", DropZone::after), (FolderMove{"c", QStringLiteral("a"), std::nullopt}));
    EXPECT_EQ(plan("a", "b", DropZone::into), (FolderMove{"a", QStringLiteral("b"), std::nullopt}));
    // Dropping a collection beside itself, or on a target that is not in the tree, gives no plan.
    EXPECT_EQ(plan("a", "a", DropZone::before), std::nullopt);
    EXPECT_EQ(plan("a", "a", DropZone::after), std::nullopt);
    EXPECT_EQ(plan("a", "gone", DropZone::into), std::nullopt);
}

TEST(SidebarTextsTest, ConfirmationTexts) {
    const QString name = QStringLiteral("Trips & <b>more</b>");
    // The number counts the collection itself, so 1 means nothing nested, 2 gives “1
    // sub-collection” and 3 gives 2. The name goes in unchanged, so the message is plain text, not
    // markup.
    EXPECT_EQ(deleteCollectionMessage(name, 1),
              QStringLiteral(
                  "Delete “Trips & <b>more</b>”? Its board is deleted too. The items stay in your library."));
    EXPECT_EQ(
        deleteCollectionMessage(name, 2),
        QStringLiteral("Delete “Trips & <b>more</b>” and its 1 sub-collection? Their boards are deleted too. "
                       "The items stay in your library."));
    EXPECT_EQ(
        deleteCollectionMessage(QStringLiteral("T"), 3),
        QStringLiteral("Delete “T” and its 2 sub-collections? Their boards are deleted too. The items stay "
                       "in your library."));
    EXPECT_EQ(deleteTagMessage(QStringLiteral("x"), 1),
              QStringLiteral("Delete tag “x”? It will be removed from 1 item. This can’t be undone."));
    EXPECT_EQ(deleteTagMessage(QStringLiteral("x"), 1000),
              QStringLiteral("Delete tag “x”? It will be removed from 1000 items. This can’t be undone."));
}

TEST(SidebarCollapseTest, ListsOfTheWrongTypeReadAsEmptyAndChangesPersist) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.ini"));
    {
        // The end of this block destroys the QSettings object, which writes its values to the file
        // before the next one reads it.
        QSettings prefs(file, QSettings::IniFormat);
        prefs.setValue(QStringLiteral("collapsedSidebarSections"), 42);
        prefs.setValue(QStringLiteral("collapsedCollections"),
                       QStringList{QStringLiteral("c1"), QStringLiteral("c2")});
    }
    {
        QSettings prefs(file, QSettings::IniFormat);
        SidebarCollapse collapse(prefs);
        EXPECT_EQ(collapse.collections(), (QSet<QString>{"c1", "c2"}));
        // 42 comes back from an INI file as the text "42": a stray string, read as a one-element list.
        // A real number stored through another format reads as empty.
        QSettings other(dir.filePath(QStringLiteral("other.ini")), QSettings::IniFormat);
        other.setValue(QStringLiteral("collapsedSidebarSections"), QVariantMap{{QStringLiteral("a"), 1}});
        EXPECT_TRUE(SidebarCollapse::readList(other, QStringLiteral("collapsedSidebarSections")).isEmpty());
        // A toggle flips membership: Library was not in the set and is added, while c1 on the next
        // line was and is removed.
        collapse.toggleSection(QStringLiteral("Library"));
        collapse.toggleCollection(QStringLiteral("c1"));
        // Expanding only removes, and with c2 gone as well no collapsed collection is left to read
        // back.
        collapse.expandCollection(QStringLiteral("c2"));
    }
    QSettings prefs(file, QSettings::IniFormat);
    // A second object starts from the preferences alone, so the checks below show that the changes
    // were stored, not just held in memory.
    SidebarCollapse again(prefs);
    EXPECT_TRUE(again.sections().contains(QStringLiteral("Library")));
    EXPECT_TRUE(again.collections().isEmpty());
    again.toggleSection(QStringLiteral("Library"));
    EXPECT_TRUE(SidebarCollapse::readList(prefs, QStringLiteral("collapsedSidebarSections")).isEmpty());
}
