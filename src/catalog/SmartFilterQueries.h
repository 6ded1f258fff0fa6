#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>

// The catalog statements of smart filter edits (inserting one is `SmartFilter::insert`). Each runs
// inside the caller's transaction and throws sql::DatabaseError.
namespace ostrel::SmartFilterQueries {

void updateRule(sql::Connection& c, const QString& id, const QString& rule);
void rename(sql::Connection& c, const QString& id, const QString& name);
void remove(sql::Connection& c, const QString& id);

} // namespace ostrel::SmartFilterQueries
