#pragma once

#include "catalog/FilterModel.h"
#include "catalog/Records.h"

#include <QString>

#include <optional>
#include <vector>

namespace ostrel::sidebar {

// The message of "Delete Collection?"; `idCount` counts the collection and every nested one.
QString deleteCollectionMessage(const QString& name, qsizetype idCount);
// The message of "Delete Tag?"; the count in plain digits.
QString deleteTagMessage(const QString& name, qint64 count);

// Whether the filter and the search (spaces and tabs trimmed) would match everything; shared by the
// sidebar's "Update from Current Filters" and the filter bar's "Update Smart Filter".
bool liveFilterIsEmpty(const AssetFilter& filter, const QString& search);
// The name shown for a smart filter in the update confirmation: the first one with that id, else
// "Smart Filter".
QString smartFilterName(const std::vector<SmartFilter>& filters, const std::optional<QString>& id);
// "Update “<name>” to match everything?"
QString matchEverythingTitle(const std::vector<SmartFilter>& filters, const std::optional<QString>& id);
// "No filters or search are set, so “<name>” would show every item."
QString matchEverythingMessage(const std::vector<SmartFilter>& filters, const std::optional<QString>& id);

// Text shown verbatim as a menu entry: "&" doubled so it is not taken as a mnemonic.
QString menuText(const QString& text);

// Platform words of the sidebar's texts.
inline constexpr const char* revealTitle = "Reveal in File Manager";
inline constexpr const char* turnOnHereTitle = "Turn On for This Computer";

} // namespace ostrel::sidebar
