/*
 * Checks the rules that decide whether a source folder may be used on this computer: how paths are
 * matched and moved, which folders count as turned on, which drive a folder belongs to, and
 * whether it overlaps the library or another folder. Plain rules get literal paths and keys, while
 * checks that need a disk or stored settings work in a temporary folder with its own INI file. The
 * registry ties these together by keeping used folders, drive bindings and last seen root devices
 * in those settings. Its checks build on one another, so the order of calls within such a test
 * matters.
 */
#include "folders/FolderWatcher.h"
#include "folders/PathMatch.h"
#include "folders/SourceFolderUse.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// The range runs from "/a/b/" up to "/a/b0", because "0" is the character right after "/". It
// takes in "/a/b/z" but not the sibling "/a/bc". The root already ends in a slash and must not get
// a second one.
TEST(PathMatchRules, PrefixesRangesAndRebasing) {
    EXPECT_EQ(PathMatch::underArguments("/a/b"), (QStringList{"/a/b/", "/a/b/"}));
    EXPECT_EQ(PathMatch::underArguments("/"), (QStringList{"/", "/"}));
    EXPECT_EQ(PathMatch::rangeArguments("/a/b"), (QStringList{"/a/b/", "/a/b0"}));

    struct Case {
        const char* path;
        const char* from;
        const char* onto;
        const char* expected;
    };
    // Trailing slashes on either root make no difference. A prefix has to end at a folder
    // boundary, so "shotsy" isn't under "shots", and a root of "/" on either side leaves the path
    // as it was.
    const Case cases[] = {
        {"/Volumes/x/shots/a.png", "/Volumes/x/shots", "/real/shots", "/real/shots/a.png"},
        {"/Volumes/x/shots/a.png", "/Volumes/x/shots/", "/real/shots/", "/real/shots/a.png"},
        {"/Volumes/x/shotsy/a.png", "/Volumes/x/shots", "/real/shots", "/Volumes/x/shotsy/a.png"},
        {"/a/b.png", "/", "/x", "/a/b.png"},
        {"/a/b.png", "/a", "/", "/a/b.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathMatch::rebased(c.path, c.from, c.onto), QString::fromUtf8(c.expected)) << c.path;
    // A decomposed listing of a precomposed root still rebases.
    EXPECT_EQ(PathMatch::rebased(QStringLiteral("/m/Cafe\u0301/x.jpg"), QStringLiteral("/m/Caf\u00e9"),
                                 QStringLiteral("/r")),
              QStringLiteral("/r/x.jpg"));
}

// A library is keyed by its id, or by "path:" and its normalized path when it has none.
// Normalizing matters because two spellings of one path would otherwise give two keys.
TEST(SourceFolderUseRules, KeysEntriesAndRecovery) {
    EXPECT_EQ(SourceFolderUse::normalize("/"), "/");
    EXPECT_EQ(SourceFolderUse::normalize("/a/b//"), "/a/b");
    EXPECT_EQ(SourceFolderUse::normalize("/a/./c/../b/"), "/a/b");
    EXPECT_EQ(SourceFolderUse::libraryKey(std::nullopt, "/Volumes/Work/Lib/"), "path:/Volumes/Work/Lib");
    EXPECT_EQ(SourceFolderUse::driveBindingKey(QString("L"), "/x", "F"), "L|F");
    EXPECT_EQ(SourceFolderUse::driveBindingKey(std::nullopt, "/x/", "F"), "path:/x|F");

    // Older entries for L name no library path, so they gain "@/X". Entries of another library, or
    // of L at another path, stay untouched.
    const QSet<QString> legacy{"L|F1", "L|F2", "M|F3", "L@/Y|F4"};
    EXPECT_EQ(SourceFolderUse::migrateLegacy(legacy, "L", "/X"),
              (QSet<QString>{"L@/X|F1", "L@/X|F2", "M|F3", "L@/Y|F4"}));
    // A matches F1 and F2, under two different paths, while B matches only F3. C's folder isn't in
    // the list and a "path:" key holds no id, so A is the answer.
    EXPECT_EQ(SourceFolderUse::recoveredLibraryId({"F1", "F2", "F3"},
                                                  {"A@/x|F1", "A@/y|F2", "B|F3", "path:/z|F1", "C|F9"}),
              std::optional<QString>("A"));
    EXPECT_FALSE(SourceFolderUse::recoveredLibraryId({"F1"}, {"path:/z|F1"}));
    // An entry counts only under the same library key: "J|c" doesn't make c used for K.
    EXPECT_EQ(SourceFolderUse::unused({"a", "b", "c"}, "K", {"K|b", "J|c"}), (QStringList{"a", "c"}));

    // One folder more than the prompt lists by name: six are named and the seventh becomes "…and 1
    // more".
    std::vector<std::pair<QString, QString>> seven;
    for (int i = 1; i <= 7; ++i)
        seven.emplace_back(QStringLiteral("F%1").arg(i), QStringLiteral("Watched Folder"));
    const QString body = SourceFolderUse::promptBody(SourceFolderUse::PromptReason::otherMac, seven);
    EXPECT_TRUE(body.contains("• F6 (Watched Folder)\n…and 1 more\n\n"));
    EXPECT_FALSE(body.contains("F7"));
    EXPECT_TRUE(body.startsWith("This library is shared with another computer, where these folders were set up:"));
}

// The first argument is the stored drive, the second the one found now. Once a drive is stored,
// failing to identify the present one counts as another drive, not as a match.
TEST(SourceFolderUseRules, DriveDecisionTable) {
    using D = SourceVolume::Decision;
    EXPECT_EQ(SourceVolume::decide("", std::nullopt), D::nothingToBind);
    EXPECT_EQ(SourceVolume::decide("", QString("uuid:1")), D::bindHere);
    EXPECT_EQ(SourceVolume::decide("uuid:1", std::nullopt), D::otherDrive);
    EXPECT_EQ(SourceVolume::decide("uuid:1", QString("uuid:1")), D::sameDrive);
    EXPECT_EQ(SourceVolume::decide("uuid:1", QString("uuid:2")), D::otherDrive);
}

// A drive without an identity is recognised by the file system its folder's root lay on at the last pass.
TEST(SourceFolderUseRules, ARootOnAnotherFileSystemIsOnADriveThatIsNotConnected) {
    using R = SourceVolume::RootDevice;
    // A row pairs the device recorded at the last pass with the one found now. Losing the mount
    // point counts as disconnected even when the device number stays 7, but gaining it doesn't.
    struct Case {
        std::optional<R> last;
        R now;
        bool disconnected;
    } cases[] = {
        {std::nullopt, {7, false}, false}, // never passed here: recorded now
        {R{7, true}, {7, true}, false},    // the mounted share, as before
        {R{7, false}, {7, false}, false},  // a plain folder, as before
        {R{7, true}, {3, false}, true},    // the share unmounted: its bare mount point on the disk below
        {R{7, false}, {8, false}, true},   // another file system under the same path
        {R{7, true}, {7, false}, true},    // no longer the top of its file system
        {R{7, false}, {7, true}, false},   // mounted onto since: the same device, so the same drive
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceVolume::disconnected(c.last, c.now), c.disconnected)
            << (c.last ? c.last->text().toStdString() : "none") << " → " << c.now.text().toStdString();
    // The text form must give back the same value, up to the largest unsigned 64-bit device
    // number, which a signed parse would lose.
    for (const R& device : {R{0, false}, R{18446744073709551615ull, true}})
        EXPECT_EQ(R::fromText(device.text()), device);
    // Malformed text has to read as no record, even when it starts with a valid number as "7
    // mounted" does.
    for (const char* bad : {"", "x", "7 mounted", "7 mount x", "-1"})
        EXPECT_FALSE(R::fromText(QString::fromLatin1(bad))) << bad;

    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/inner");
    // The root directory is the one path sure to be a mount point, while a folder just made inside
    // the temporary one is not.
    const auto top = SourceVolume::rootDevice("/");
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->mountPoint);
    const auto inner = SourceVolume::rootDevice(dir.path() + "/inner");
    ASSERT_TRUE(inner);
    EXPECT_FALSE(inner->mountPoint);
    EXPECT_FALSE(SourceVolume::rootDevice(dir.path() + "/gone"));

    QSettings prefs(dir.path() + "/prefs.ini", QSettings::IniFormat);
    SourceFolderRegistry registry(prefs, QString("LIB"), dir.path());
    EXPECT_FALSE(registry.lastRootDevice("a"));
    registry.recordRootDevice("a", R{42, true});
    EXPECT_EQ(registry.lastRootDevice("a"), (R{42, true}));
    // Recording no device clears the stored one, so the folder is again as if never passed here.
    registry.recordRootDevice("a", std::nullopt);
    EXPECT_FALSE(registry.lastRootDevice("a"));
}

TEST(SourceFolderUseRules, OverlapWithTheLibraryAndOtherFolders) {
    EXPECT_EQ(libraryOverlap("/a/lib/", "/a/lib"), LibraryOverlap::same);
    EXPECT_EQ(libraryOverlap("/a/lib/x", "/a/lib"), LibraryOverlap::folderInsideLibrary);
    EXPECT_EQ(libraryOverlap("/a", "/a/lib"), LibraryOverlap::libraryInsideFolder);
    // "libx" merely starts with the same letters as "lib"; overlap is judged by whole path
    // components.
    EXPECT_EQ(libraryOverlap("/a/libx", "/a/lib"), LibraryOverlap::none);

    QTemporaryDir dir;
    // The temporary path may run through a symbolic link, so the roots are built from its
    // canonical form to compare equal.
    const QString base = FolderWatcher::canonical(dir.path());
    QDir().mkpath(base + "/shots/inner");
    QDir().mkpath(base + "/drop");
    const std::vector<SourceRoot> roots{{"w1", "Watched Folder", base + "/shots", base + "/shots"},
                                        {"h1", "Hot Folder", base + "/drop/in", base + "/drop/in"}};
    EXPECT_EQ(sourceConflictMessage(base + "/shots", roots, std::nullopt),
              std::optional<QString>("“shots” is already a Watched Folder"));
    EXPECT_EQ(sourceConflictMessage(base + "/shots/inner", roots, std::nullopt),
              std::optional<QString>("“inner” is inside the Watched Folder “shots” — folders can’t overlap"));
    EXPECT_EQ(sourceConflictMessage(base + "/drop", roots, std::nullopt),
              std::optional<QString>("“drop” contains the Hot Folder “in” — folders can’t overlap"));
    // Naming w1 as the folder to leave out keeps it from conflicting with its own entry.
    EXPECT_FALSE(sourceConflictMessage(base + "/shots", roots, QString("w1")));
    EXPECT_FALSE(sourceConflictMessage(base + "/shotsy", roots, std::nullopt));
}

TEST(SourceFolderUseRules, RegistryTurnsFoldersOnAndBindsDrives) {
    QTemporaryDir dir;
    QSettings prefs(dir.path() + "/prefs.ini", QSettings::IniFormat);
    SourceFolderRegistry registry(prefs, QString("LIB"), dir.path());
    EXPECT_EQ(registry.paused({"a", "b"}), (QStringList{"a", "b"}));
    registry.markUsedHere({"b"});
    // Marking the same folder again must not store a second entry, which the size check below
    // confirms.
    registry.markUsedHere({"b"});
    EXPECT_EQ(registry.paused({"a", "b"}), QStringList{"a"});
    EXPECT_EQ(prefs.value("sourceFoldersUsedOnThisMac").toStringList().size(), 1);

    // Without a binding made here, the synced drive passed in is returned. A local binding then
    // takes its place.
    EXPECT_EQ(registry.boundDrive("a", "uuid:synced"), "uuid:synced");
    registry.bindDriveHere("a", "");
    EXPECT_EQ(registry.boundDrive("a", "uuid:synced"), ""); // an empty binding hides the synced one
    registry.bindDriveHere("a", "uuid:here");
    EXPECT_EQ(registry.boundDrive("a", "uuid:synced"), "uuid:here");

    prefs.setValue("sourceFoldersUsedOnThisMac", 7); // a wrong-typed value reads as empty
    // The earlier mark for b was overwritten as well, so both folders are paused again.
    EXPECT_EQ(registry.paused({"a", "b"}), (QStringList{"a", "b"}));
}

TEST(SourceFolderUseRules, PersistentFileIdentitiesByFileSystemType) {
    EXPECT_TRUE(persistentFileIdentitiesForType(0xEF53));
    EXPECT_TRUE(persistentFileIdentitiesForType(0x01021994));
    EXPECT_FALSE(persistentFileIdentitiesForType(0x4d44));     // vfat
    EXPECT_FALSE(persistentFileIdentitiesForType(0x65735546)); // FUSE
    EXPECT_FALSE(persistentFileIdentitiesForType(0x6969));     // NFS
    // A folder that can't be looked up gets the cautious answer, the same as a file system without
    // persistent identities.
    EXPECT_FALSE(persistentFileIdentities("/no/such/folder"));
}

} // namespace
