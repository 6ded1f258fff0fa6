// The smart filter update's emptiness rule and confirmation texts, shared by the sidebar and the filter
// bar.
#include "store/SmartFilterTexts.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::SmartFilterTexts;

TEST(SmartFilterTexts, ConfirmationNamesTheFilterOrFallsBack) {
    const std::vector<SmartFilter> filters{{QStringLiteral("s"), QStringLiteral("Portraits"), {}, {}}};
    EXPECT_EQ(matchEverythingTitle(filters, QStringLiteral("s")),
              QStringLiteral("Update “Portraits” to match everything?"));
    // An id that matches no filter in the list, such as one deleted meanwhile, still gets a usable
    // title: the generic name stands in for the missing one.
    EXPECT_EQ(matchEverythingTitle(filters, QStringLiteral("gone")),
              QStringLiteral("Update “Smart Filter” to match everything?"));
    // No id at all takes the same fallback, even though the list holds a filter.
    EXPECT_EQ(matchEverythingMessage(filters, std::nullopt),
              QStringLiteral("No filters or search are set, so “Smart Filter” would show every item."));
}

TEST(SmartFilterTexts, LiveFilterIsEmptyTrimsOnlySpacesAndTabs) {
    AssetFilter none;
    EXPECT_TRUE(liveFilterIsEmpty(none, QString()));
    EXPECT_TRUE(liveFilterIsEmpty(none, QStringLiteral(" \t ")));
    // A newline survives the trimming, so it counts as search text; a general whitespace trim
    // would turn this result to true.
    EXPECT_FALSE(liveFilterIsEmpty(none, QStringLiteral("\n")));
    EXPECT_FALSE(liveFilterIsEmpty(none, QStringLiteral(" cat ")));
    // A tolerance set on its own does not count as a filter, whereas the minimum rating below
    // does.
    AssetFilter tolerance;
    tolerance.aspectTolerance = 0.1;
    EXPECT_TRUE(liveFilterIsEmpty(tolerance, QString()));
    AssetFilter rated;
    rated.minRating = 2;
    EXPECT_FALSE(liveFilterIsEmpty(rated, QString()));
}
