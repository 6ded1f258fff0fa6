#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>

namespace ostrel::DismissalQueries {

// Moves a relocated folder's dismissals from `from` to `to`, inside the caller's write transaction;
// throws sql::DatabaseError.
void remapDismissals(sql::Connection& c, const QString& from, const QString& to);

} // namespace ostrel::DismissalQueries
