#pragma once

#include "catalog/FilterModel.h"
#include "catalog/Records.h"

#include <QString>

#include <optional>
#include <vector>

// The texts and the emptiness rule of updating a smart filter, shared by the sidebar's "Update from
// Current Filters" and the filter bar's "Update Smart Filter". Pure; any thread.
namespace ostrel::SmartFilterTexts {

// Whether the filter and the search (spaces and tabs trimmed) would match everything.
bool liveFilterIsEmpty(const AssetFilter& filter, const QString& search);
// The name shown for a smart filter in the update confirmation: the first one with that id, else
// "Smart Filter".
QString smartFilterName(const std::vector<SmartFilter>& filters, const std::optional<QString>& id);
// "Update “<name>” to match everything?"
QString matchEverythingTitle(const std::vector<SmartFilter>& filters, const std::optional<QString>& id);
// "No filters or search are set, so “<name>” would show every item."
QString matchEverythingMessage(const std::vector<SmartFilter>& filters, const std::optional<QString>& id);

} // namespace ostrel::SmartFilterTexts
