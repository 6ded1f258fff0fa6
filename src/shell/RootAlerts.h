#pragma once

#include "store/StoreStates.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// The texts of the main window's confirmations of destructive requests. Counts are plain digits.
namespace RootAlerts {

// "1 item", "3 items" (the noun gets an "s" unless the count is 1).
QString counted(qsizetype count, const QString& noun);

QString deleteTitle(const std::optional<PendingDelete>& pending);
QString deleteMessage(const std::optional<PendingDelete>& pending, bool libraryHasTrash);
// "Delete" when copied items are among them, else "Remove".
QString deleteButton(const std::optional<PendingDelete>& pending);

inline const QString removeAllTitle = QStringLiteral("Remove from All Collections?");
QString removeAllMessage(const std::optional<PendingRemoveAll>& pending);

} // namespace RootAlerts

} // namespace ostrel
