#pragma once

#include "catalog/Records.h"
#include "store/HandleList.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace ostrel {

// Loaded items are shared between the store's records and the lists it publishes, so a list names
// records, it never copies them. An edit replaces the pointer with a patched copy.
using AssetPtr = std::shared_ptr<const Asset>;

// The store's loaded records, newest import first; a handle is an index into them. The vector is
// shared with the lists published from it (ItemList), so publishing a list of a million items touches
// one reference count, not a million. Replacing one record (an edit) writes the shared slot in place:
// a list that shares it then names the patched record at the same place, which is the same item. A
// change of which record sits where (items added, removed or read again) first gives the store a
// vector of its own (copying the pointers once) when a published list still shares the old one, so
// the lists already handed out keep naming what they named. Main thread only.
class RecordList {
public:
    RecordList() : records_(std::make_shared<std::vector<AssetPtr>>()) {}
    RecordList(std::vector<AssetPtr> records)
        : records_(std::make_shared<std::vector<AssetPtr>>(std::move(records))) {}

    size_t size() const { return records_->size(); }
    bool empty() const { return records_->empty(); }
    const AssetPtr& operator[](size_t handle) const { return (*records_)[handle]; }
    auto begin() const { return records_->cbegin(); }
    auto end() const { return records_->cend(); }
    // What the indexes read; valid until the next reshape().
    const std::vector<AssetPtr>& all() const { return *records_; }
    operator const std::vector<AssetPtr>&() const { return *records_; }

    // Replaces one record in place (the same item, patched).
    void replace(size_t handle, AssetPtr record) { (*records_)[handle] = std::move(record); }
    // The vector to add, remove or reorder records in, unshared first.
    std::vector<AssetPtr>& reshape() {
        if (records_.use_count() > 1) records_ = std::make_shared<std::vector<AssetPtr>>(*records_);
        return *records_;
    }
    // The records as they are now, for a published list.
    std::shared_ptr<const std::vector<AssetPtr>> share() const { return records_; }
    // Hands the records over (to be freed elsewhere) and starts empty.
    std::shared_ptr<std::vector<AssetPtr>> take() {
        return std::exchange(records_, std::make_shared<std::vector<AssetPtr>>());
    }

private:
    std::shared_ptr<std::vector<AssetPtr>> records_;
};

// A list the store publishes (the items of the current source, the items shown): the handles of its
// items, in order, into the records that were loaded when it was made. Copying one copies two
// pointers; it keeps naming the same records after the store's records change (see RecordList).
class ItemList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = AssetPtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const AssetPtr*;
        using reference = const AssetPtr&;

        const_iterator() = default;
        const_iterator(const std::vector<AssetPtr>* records, const int* handle) : records_(records), at_(handle) {}
        reference operator*() const { return (*records_)[size_t(*at_)]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return (*records_)[size_t(at_[n])]; }
        const_iterator& operator++() { ++at_; return *this; }
        const_iterator operator++(int) { auto was = *this; ++at_; return was; }
        const_iterator& operator--() { --at_; return *this; }
        const_iterator operator--(int) { auto was = *this; --at_; return was; }
        const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
        const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        const std::vector<AssetPtr>* records_ = nullptr;
        const int* at_ = nullptr;
    };
    using value_type = AssetPtr;
    using size_type = size_t;

    ItemList() = default;
    ItemList(std::shared_ptr<const std::vector<AssetPtr>> records, std::vector<int> handles)
        : records_(std::move(records)), handles_(std::make_shared<const std::vector<int>>(std::move(handles))) {}
    // Shares the handles' vector: nothing is copied.
    ItemList(std::shared_ptr<const std::vector<AssetPtr>> records, const HandleList& handles)
        : records_(std::move(records)), handles_(handles.share()) {}

    size_t size() const { return handles_ ? handles_->size() : 0; }
    bool empty() const { return size() == 0; }
    const AssetPtr& operator[](size_t i) const { return (*records_)[size_t((*handles_)[i])]; }
    const AssetPtr& front() const { return (*this)[0]; }
    const AssetPtr& back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return handles_ ? const_iterator(records_.get(), handles_->data()) : const_iterator(); }
    const_iterator end() const {
        return handles_ ? const_iterator(records_.get(), handles_->data() + handles_->size()) : const_iterator();
    }
    // Whether both lists are the same publication (the same records and handles), e.g. a view's copy of
    // the list the store shows now.
    bool sameListAs(const ItemList& other) const {
        return records_ == other.records_ && handles_ == other.handles_;
    }
    // The position of a record's handle in a list whose handles ascend (every list the store publishes),
    // or −1.
    int indexOfHandle(int handle) const {
        if (!handles_) return -1;
        const auto at = std::lower_bound(handles_->begin(), handles_->end(), handle);
        return at != handles_->end() && *at == handle ? int(at - handles_->begin()) : -1;
    }
    // The list's items as a vector of their own (a reference count each).
    std::vector<AssetPtr> toVector() const { return {begin(), end()}; }

private:
    std::shared_ptr<const std::vector<AssetPtr>> records_;
    std::shared_ptr<const std::vector<int>> handles_;
};

} // namespace ostrel
