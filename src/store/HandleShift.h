#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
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

// Records taken out of the loaded ones, which keep their order: `removed` holds their old handles,
// ascending and distinct. A kept handle moves down by the number of removed handles below it, so every
// ascending list of kept handles stays ascending when each handle is mapped.
struct HandleDrop {
    std::vector<int> removed;

    size_t count() const { return removed.size(); }
    bool drops(int oldHandle) const { return std::binary_search(removed.begin(), removed.end(), oldHandle); }
    // The handle a kept record has now.
    int operator()(int oldHandle) const {
        return oldHandle - int(std::lower_bound(removed.begin(), removed.end(), oldHandle) - removed.begin());
    }
    // An ascending list of old handles: the removed ones leave, the others move down; one pass.
    void apply(std::vector<int>& handles) const {
        compact(handles, [](size_t, size_t) {});
    }
    // The same for a list of handles and a list of values kept beside it (`values[i]` belongs to
    // `handles[i]`).
    template <class T> void apply(std::vector<int>& handles, std::vector<T>& values) const {
        if (values.size() != handles.size()) {
            apply(handles);
            return;
        }
        // A value that stays where it is is left alone: moving it onto itself may empty it.
        values.resize(compact(handles, [&](size_t to, size_t from) {
            if (to != from) values[to] = std::move(values[from]);
        }));
    }
    // A list indexed by old handle: the removed handles' entries leave.
    template <class T> void eraseFrom(std::vector<T>& byHandle) const {
        if (removed.empty()) return;
        size_t out = 0, next = 0;
        for (size_t h = 0; h < byHandle.size(); ++h) {
            if (next < removed.size() && size_t(removed[next]) == h) {
                ++next;
                continue;
            }
            if (out != h) byHandle[out] = std::move(byHandle[h]);
            ++out;
        }
        byHandle.resize(out);
    }

    // Keeps the entries of an ascending list of old handles that are not removed, moved down, at its
    // front, telling `kept(to, from)` where each kept entry went; answers how many are kept.
    template <class Kept> size_t compact(std::vector<int>& handles, Kept&& kept) const {
        if (removed.empty()) return handles.size();
        size_t out = 0, next = 0;
        for (size_t i = 0; i < handles.size(); ++i) {
            const int h = handles[i];
            while (next < removed.size() && removed[next] < h)
                ++next;
            if (next < removed.size() && removed[next] == h) continue;
            handles[out] = h - int(next);
            kept(out, i);
            ++out;
        }
        handles.resize(out);
        return out;
    }
};

} // namespace ostrel
