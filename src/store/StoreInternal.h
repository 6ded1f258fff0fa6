#pragma once

// Helpers shared by the LibraryStore implementation files; not part of the store's interface.

#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"

#include <exception>

namespace ostrel {

namespace store_detail {

// The text of an error as logged: SQLite's description for catalog errors, else what() as UTF-8.
QString describe(const std::exception& error);

// The logging half of the one failure path: one line "Ostrel: couldn’t <what>: <error>".
void logFailure(const QString& what, const std::exception& error);

} // namespace store_detail

template <class F>
auto LibraryStore::readCatalog(F&& body) const
    -> CatalogRead<decltype(body(std::declval<sql::Connection&>()))> {
    if (!db_) return {};
    try {
        return CatalogRead<decltype(body(std::declval<sql::Connection&>()))>(
            db_->dbQueue().read(std::forward<F>(body)));
    } catch (const std::exception& error) {
        store_detail::logFailure(QStringLiteral("read the library"), error);
        return CatalogRead<decltype(body(std::declval<sql::Connection&>()))>::failed(
            store_detail::describe(error));
    }
}

namespace store_detail {

// Binds a list of values, for statements whose argument count is known only at run time.
void bindValues(sql::Statement& statement, const std::vector<sql::Value>& values);

} // namespace store_detail
} // namespace ostrel
