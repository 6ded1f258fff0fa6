#pragma once

#include <memory>
#include <vector>

namespace ostrel {

// The handles of a list the store keeps (a source's items, the items shown), ascending. The vector is
// shared: with the lists published from it (ItemList) and between lists that hold the same handles (a
// source shown without a search or filter, "All Items" of the same records), so switching to a
// million items shares one vector instead of writing a new one. A change first gives this list a
// vector of its own while another holder still shares it. Main thread only.
class HandleList {
public:
    using value_type = int;
    using const_iterator = std::vector<int>::const_iterator;
    using iterator = const_iterator;

    HandleList() : handles_(std::make_shared<std::vector<int>>()) {}
    HandleList(std::vector<int> handles) : handles_(std::make_shared<std::vector<int>>(std::move(handles))) {}

    size_t size() const { return handles_->size(); }
    bool empty() const { return handles_->empty(); }
    const_iterator begin() const { return handles_->cbegin(); }
    const_iterator end() const { return handles_->cend(); }
    const std::vector<int>& all() const { return *handles_; }

    // The vector to change, unshared first.
    std::vector<int>& edit() {
        if (handles_.use_count() > 1) handles_ = std::make_shared<std::vector<int>>(*handles_);
        return *handles_;
    }
    // The handles as they are now, for a published list.
    std::shared_ptr<const std::vector<int>> share() const { return handles_; }

    friend bool operator==(const HandleList& a, const std::vector<int>& b) { return *a.handles_ == b; }

private:
    std::shared_ptr<std::vector<int>> handles_;
};

} // namespace ostrel
