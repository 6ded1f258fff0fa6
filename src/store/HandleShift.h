#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrel {

// New records placed among the loaded ones, which keep their order: `before[i]` is the old handle the
// i-th new record is placed in front of (the old record count: at the end), ascending. An old handle
// moves up by the number of new records placed at or before it, so every ascending list of handles
// stays ascending when each handle is mapped.
struct HandleShift {
    std::vector<int> before;

    size_t count() const { return before.size(); }
    int operator()(int oldHandle) const {
        return oldHandle + int(std::upper_bound(before.begin(), before.end(), oldHandle) - before.begin());
    }
    // The handle of the i-th new record.
    int added(size_t i) const { return before[i] + int(i); }
};

} // namespace ostrel
