// The settings panel's decisions without widgets: typed tags, which banner shows and what it says, and
// which header buttons appear.
#include "folders/HotPanelRules.h"
#include "folders/BacklogOf.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace HotPanelRules;
using test::backlogOf;

// Text is split at commas, each piece is trimmed at both ends, and pieces left empty are dropped.
// "a, ,b ,, c" splits into five pieces, of which the second and fourth are blank, so a, b and c
// remain in typed order.
TEST(HotPanelRules, TypedTagsBecomeTheTagListAsTyped) {
    struct Case {
        QString text;
        QStringList tags;
        QString shown;
    };
    const Case cases[] = {
        {"a, ,b ,, c", {"a", "b", "c"}, "a, b, c"},
        {"a, A, a", {"a", "A", "a"}, "a, A, a"}, // no folding, no de-duplication
        {QString::fromUtf8("x,\u00A0y"), {"x", "y"}, "x, y"}, // a no-break space is a space separator
        {"\tred\t,\u2003blue", {"red", "blue"}, "red, blue"},
        {"one\n, two", {"one\n", "two"}, "one\n, two"}, // line breaks are not trimmed
        {"", {}, ""},
        {" , ,, ", {}, ""},
        {"Zürich, ÉTÉ", {"Zürich", "ÉTÉ"}, "Zürich, ÉTÉ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseTags(c.text), c.tags) << c.text.toStdString();
        // Joins the parsed list rather than the expected one, so the row checks the whole trip
        // from typed text to the text shown again.
        EXPECT_EQ(joinTags(parseTags(c.text)), c.shown) << c.text.toStdString();
    }
}

// The order of precedence is paused here, then paused, then pending, then none. A later state
// shows only when the earlier ones don't apply, so a paused folder with failed files still gets
// just the paused banner.
TEST(HotPanelRules, OneStatusBannerAtMostInItsOrder) {
    const HotFolderBacklog empty;
    // The three counts are, in order, files waiting, files that failed and files that look
    // incomplete. Two path lists follow them.
    const HotFolderBacklog waiting = backlogOf(2);
    const HotFolderBacklog failed = backlogOf(0, 1);
    const HotFolderBacklog held = backlogOf(0, 0, 1);
    // Both lists are filled while all three counts are zero, which shows that the lists alone
    // don't raise a status banner.
    const HotFolderBacklog onlyLists = backlogOf(0, 0, 0, {"/a"}, {"/b"});
    struct Case {
        bool pausedHere, paused;
        HotFolderBacklog backlog;
        StatusBanner banner;
    };
    const Case cases[] = {
        {true, true, waiting, StatusBanner::pausedHere}, // paused here and not started: only paused here
        {false, true, failed, StatusBanner::paused},     // never the pending banner beside a paused one
        {false, false, waiting, StatusBanner::pending},
        {false, false, failed, StatusBanner::pending},
        {false, false, held, StatusBanner::pending},
        {false, false, empty, StatusBanner::none},
        {false, false, onlyLists, StatusBanner::none}, // the list banners are their own
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusBanner(c.pausedHere, c.paused, c.backlog), c.banner);
}

// Waiting files take the title and the import button when there are any. Otherwise the title adds
// up failed and incomplete files, as in 2 + 1 = 3, and no button is offered. With 4 waiting and 1
// failed, the title says 4 and the failed file moves to the details as "1 more".
TEST(HotPanelRules, PendingBannerTextsFollowTheCounts) {
    struct Case {
        HotFolderBacklog backlog;
        QString title;
        QStringList details;
        // An empty string means that there is nothing to import now, so the banner has no button.
        QString button;
    };
    // Counts of one and of several are mixed on purpose: noun, verb and pronoun must all agree
    // with the count, as in "it’s skipped until it changes" and "they’re skipped until they
    // change".
    const Case cases[] = {
        {backlogOf(0, 1),
         "1 file couldn’t be imported",
         {"Check permissions or disk space. It’s skipped until it changes or Ostrel restarts."},
         ""},
        {backlogOf(0, 2, 1),
         "3 files couldn’t be imported",
         {"2 couldn’t be imported — check permissions or disk space. They’re skipped until they change or Ostrel "
          "restarts.",
          "1 file looks incomplete — it’s skipped until it changes or Ostrel restarts."},
         ""},
        {backlogOf(4, 1),
         "4 files waiting to import",
         {"These haven’t been imported yet. Check routing, metadata and processing below, then import them.",
          "1 more couldn’t be imported — check permissions or disk space. It’s skipped until it changes or Ostrel "
          "restarts."},
         "Import 4 Now"},
        {backlogOf(1, 0, 3),
         "1 file waiting to import",
         {"These haven’t been imported yet. Check routing, metadata and processing below, then import them.",
          "3 files look incomplete — they’re skipped until they change or Ostrel restarts."},
         "Import 1 Now"},
    };
    for (const Case& c : cases) {
        const BannerText text = pendingText(c.backlog);
        EXPECT_EQ(text.title, c.title);
        EXPECT_EQ(text.details, c.details);
        EXPECT_EQ(text.button, c.button);
    }
}

TEST(HotPanelRules, PausedAndListBannerTexts) {
    // With nothing waiting the detail list is empty, not a line that says 0 files.
    EXPECT_EQ(pausedText({}).details, QStringList{});
    EXPECT_EQ(pausedText(backlogOf(1)).details, QStringList{"1 file waiting to import"});
    EXPECT_EQ(pausedText(backlogOf(12)).details, QStringList{"12 files waiting to import"});
    // The button is there even with an empty backlog, since running the folder doesn't depend on
    // files waiting.
    EXPECT_EQ(pausedText({}).button, "Run Now");
    EXPECT_EQ(pausedHereText().button, "Turn On for This Computer");
    EXPECT_EQ(untrashableTitle(1),
              "1 file couldn’t be moved to the Trash. Unlock it or check permissions, then click Run Now.");
    EXPECT_EQ(untrashableTitle(2),
              "2 files couldn’t be moved to the Trash. Unlock them or check permissions, then click Run Now.");
    EXPECT_EQ(alreadyImportedTitle(1), "1 file already imported — delete the original from the folder");
    EXPECT_EQ(alreadyImportedTitle(3), "3 files already imported — delete the originals from the folder");
    // No files added means no toast at all. The result is an absent value, not an empty text, so a
    // caller has to check it before showing anything.
    EXPECT_EQ(addedToast(0), std::nullopt);
    EXPECT_EQ(addedToast(1), "1 file waiting — choose your import settings, then click Run Now");
    EXPECT_EQ(addedToast(5), "5 files waiting — choose your import settings, then click Run Now");
}

TEST(HotPanelRules, HeaderButtonsFollowRecordPathPauseAndDrive) {
    struct Case {
        bool hasRecord, pathMissing, pausedHere, driveChanged;
        // The rows name only the members that matter to them. Members left out keep their
        // defaults, and since the whole struct is compared, a button that appears unasked fails
        // the row too.
        HeaderButtons buttons;
    };
    // In each row Run Now is enabled exactly when the folder isn't paused here. The path decides
    // between Reveal and Relocate, but a missing path brings Relocate only when the record exists
    // and the folder isn't paused here.
    const Case cases[] = {
        // Record gone: Reveal (which then does nothing), and Use This Drive when the drive changed.
        {false, true, false, true, {.runEnabled = true, .useThisDrive = true, .reveal = true}},
        // Paused here with the path missing: only a disabled Run Now (and Remove).
        {true, true, true, false, {.runEnabled = false}},
        {true, false, true, true, {.runEnabled = false, .useThisDrive = true, .reveal = true}},
        // Missing: Relocate alone, never Use This Drive.
        {true, true, false, true, {.runEnabled = true, .relocate = true}},
        {true, false, false, false, {.runEnabled = true, .reveal = true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headerButtons(c.hasRecord, c.pathMissing, c.pausedHere, c.driveChanged), c.buttons);
}

} // namespace
} // namespace ostrel
