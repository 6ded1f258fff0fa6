#pragma once

#include "catalog/FilterModel.h"

#include <QString>

#include <optional>

namespace ostrel {

class LibraryStore;

// Saved smart filters: save the active filter and search (asking for a name), update, rename, delete,
// reapply. Owned by the store and reached through `LibraryStore::smartFilters()`; main thread only.
class SmartFilters {
public:
    explicit SmartFilters(LibraryStore& store) : s_(store) {}
    SmartFilters(const SmartFilters&) = delete;
    SmartFilters& operator=(const SmartFilters&) = delete;

    void saveSmartFilter(QString name);
    void promptSaveSmartFilter();
    void updateSmartFilter(QString id);
    void renameSmartFilter(QString id, QString name);
    void deleteSmartFilter(QString id);
    void reapplySmartFilter(QString id);
    std::optional<SmartRule> savedSmartRule(QString id) const;
    // The active filter and search text as a smart filter's rule.
    QString encodedRule() const;

private:
    LibraryStore& s_;
};

} // namespace ostrel
