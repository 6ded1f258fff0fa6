// Handles dropped from the loaded records: every ascending list keyed by handle loses the removed
// handles and the rest move down, with the values kept beside a list moving with their handles.
#include "store/HandleShift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

struct DropCase {
    const char* name;
    std::vector<int> removed;
    std::vector<int> handles;
    std::vector<int> expected;
};

TEST(HandleDrop, ListsLoseTheRemovedHandlesAndTheRestMoveDown) {
    const std::vector<DropCase> cases{
        {"nothing removed", {}, {0, 3, 7}, {0, 3, 7}},
        {"empty list", {1, 2}, {}, {}},
        {"first and last", {0, 9}, {0, 1, 5, 9}, {0, 4}},
        {"runs below, between and at", {1, 2, 4, 6}, {0, 3, 4, 5, 8}, {0, 1, 2, 4}},
        {"every handle", {0, 1, 2}, {0, 1, 2}, {}},
        {"removed beyond the list", {20, 30}, {2, 4}, {2, 4}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HandleDrop drop{c.removed};
        std::vector<int> handles = c.handles;
        drop.apply(handles);
        EXPECT_EQ(handles, c.expected);

        // Values beside the list follow their handles; a kept handle maps to where it moved.
        handles = c.handles;
        std::vector<std::string> values;
        for (int h : c.handles)
            values.push_back("v" + std::to_string(h));
        drop.apply(handles, values);
        EXPECT_EQ(handles, c.expected);
        std::vector<std::string> expectedValues;
        for (int h : c.handles)
            if (!drop.drops(h)) {
                expectedValues.push_back("v" + std::to_string(h));
                EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), drop(h)), c.expected.end());
            }
        EXPECT_EQ(values, expectedValues);
    }
}

TEST(HandleDrop, ValuesOfAnotherLengthLeaveOnlyTheHandlesChanged) {
    const HandleDrop drop{{1}};
    std::vector<int> handles{0, 1, 2};
    std::vector<int> values{10, 11};
    drop.apply(handles, values);
    EXPECT_EQ(handles, (std::vector<int>{0, 1}));
    EXPECT_EQ(values, (std::vector<int>{10, 11}));
}

} // namespace
