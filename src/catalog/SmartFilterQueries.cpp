/*
 * Edits stored smart filters with one bound UPDATE or DELETE per call. An id that matches no row
 * changes nothing and raises no error, because the returned row count is dropped.
 */
#include "catalog/SmartFilterQueries.h"

namespace ostrel::SmartFilterQueries {

void updateRule(sql::Connection& c, const QString& id, const QString& rule) {
    c.execute(QStringLiteral("UPDATE smartFolder SET rule = ? WHERE id = ?"), {rule, id});
}

void rename(sql::Connection& c, const QString& id, const QString& name) {
    c.execute(QStringLiteral("UPDATE smartFolder SET name = ? WHERE id = ?"), {name, id});
}

void remove(sql::Connection& c, const QString& id) {
    c.execute(QStringLiteral("DELETE FROM smartFolder WHERE id = ?"), {id});
}

} // namespace ostrel::SmartFilterQueries
