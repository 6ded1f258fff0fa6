/*
 * Checks SourceRules' path, identity and time comparisons, then the texts shown for removing a
 * source, converting a folder and skipping items. Each test passes literal arguments, so no
 * library is opened. The conversion table takes some expected texts from the skip-message
 * functions, whose own wording the last test checks.
 */
#include "sources/SourceRules.h"
#include "support/TestLibrary.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::SourceRules;

TEST(PathRules, RebasingAndIdentityKeys) {
    // A trailing slash on the old root makes no difference: the result has one slash after /Vol/A,
    // not two or none.
    EXPECT_EQ(rebased(QStringLiteral("/mnt/a/x.png"), QStringLiteral("/mnt/a/"), QStringLiteral("/Vol/A")),
              QStringLiteral("/Vol/A/x.png"));
    // The old root has to end at a folder boundary: /mnt/ab starts with the letters of /mnt/a but
    // isn't inside it, so the path comes back unchanged.
    EXPECT_EQ(rebased(QStringLiteral("/mnt/ab/x.png"), QStringLiteral("/mnt/a"), QStringLiteral("/Vol/A")),
              QStringLiteral("/mnt/ab/x.png"));
    // An old root of "/" rebases nothing, although it is a prefix of every absolute path.
    EXPECT_EQ(rebased(QStringLiteral("/x.png"), QStringLiteral("/"), QStringLiteral("/Vol")), QStringLiteral("/x.png"));
    // With true the part up to the colon is dropped, so 2049:77 and 77 get the same key; with
    // false they stay different.
    EXPECT_EQ(identityKey(QStringLiteral("2049:77"), true), QStringLiteral("77"));
    EXPECT_EQ(identityKey(QStringLiteral("2049:77"), false), QStringLiteral("2049:77"));
    EXPECT_EQ(inodePart(QStringLiteral("77")), QStringLiteral("77"));
    // 0.4 apart counts as the same time and 0.6 does not; the exact limit between them is left
    // open here.
    EXPECT_TRUE(sameTime(10.0, 10.4));
    EXPECT_FALSE(sameTime(10.0, 10.6));
    EXPECT_TRUE(isUnder(QStringLiteral("/x/Pics/a"), QStringLiteral("/x/Pics")));
    EXPECT_FALSE(isUnder(QStringLiteral("/x/Pics2/a"), QStringLiteral("/x/Pics")));
}

TEST(SourceTexts, RemovalConfirmation) {
    EXPECT_EQ(removalMessage(1, QStringLiteral("Pics"), false),
              QStringLiteral("Ostrel shows 1 item from “Pics”. Removing it also removes its tags, ratings, notes and "
                             "board places. The files in the folder aren’t touched. This can’t be undone."));
    EXPECT_EQ(removalMessage(3, QStringLiteral("Pics"), true),
              QStringLiteral("Ostrel shows 3 items from “Pics”. Removing it also removes their tags, ratings, notes "
                             "and board places. The files in the folder aren’t touched. This can’t be undone. It’s "
                             "also set up on another computer and will be removed there too."));
    // With no items the warnings about tags and undoing go too, since nothing would be lost.
    EXPECT_EQ(removalMessage(0, QStringLiteral("Pics"), false),
              QStringLiteral("“Pics” has no items in Ostrel. Your files aren’t touched."));
}

TEST(SourceTexts, ConversionToastByCounts) {
    using Counts = LiveFolderConversion::Counts;
    struct Case {
        Counts counts; // converted, failed, untrusted, missing, paused
        QString expected;
    };
    // Counts of zero are left out of the text. All zeros read like one missing file, and an
    // untrusted count is added after the full "Copied 1 file" sentence, where a paused one follows
    // the short "Copied 1; ".
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, QStringLiteral("Copied 1 file into the library")},
        {{3, 0, 0, 0, 0}, QStringLiteral("Copied 3 files into the library")},
        {{2, 1, 0, 0, 0}, QStringLiteral("Copied 2; 1 couldn’t be copied")},
        {{2, 0, 0, 1, 0}, QStringLiteral("Copied 2; 1 skipped — original not found")},
        {{0, 0, 0, 1, 0}, QStringLiteral("Nothing to copy — the original files are missing")},
        {{0, 0, 0, 0, 0}, QStringLiteral("Nothing to copy — the original files are missing")},
        {{0, 2, 0, 0, 0}, QStringLiteral("Couldn’t copy 2 files — check disk space or permissions")},
        {{0, 0, 0, 0, 1}, pausedLiveSkipMessage(1)},
        {{0, 0, 2, 0, 0}, untrustedSkipMessage(2)},
        {{1, 0, 1, 0, 0}, QStringLiteral("Copied 1 file into the library. ") + untrustedSkipMessage(1)},
        {{1, 0, 0, 0, 2}, QStringLiteral("Copied 1; ") + pausedLiveSkipMessage(2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conversionToast(c.counts), c.expected) << c.expected.toStdString();
}

TEST(SourceTexts, SkipMessagesSingularAndPlural) {
    EXPECT_EQ(pausedLiveSkipMessage(1),
              QStringLiteral("1 item is in a Live Folder that’s paused on this computer, so it was skipped"));
    EXPECT_TRUE(untrustedSkipMessage(4).startsWith(QStringLiteral("4 items were skipped because their files")));
    EXPECT_TRUE(portableMissingMessage(1).startsWith(QStringLiteral("1 file couldn’t be copied because its")));
}
