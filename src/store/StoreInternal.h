#pragma once

// Helpers shared by the LibraryStore implementation files; not part of the store's interface.

#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"

#include <exception>

namespace ostrel {

template <class F>
auto LibraryStore::readCatalog(F&& body) const
    -> std::optional<decltype(body(std::declval<sql::Connection&>()))> {
    if (!db_) return std::nullopt;
    try {
        return db_->dbQueue().read(std::forward<F>(body));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace store_detail {

// The text of an error as logged: SQLite's description for catalog errors, else what() as UTF-8.
QString describe(const std::exception& error);

// Binds a list of values, for statements whose argument count is known only at run time.
void bindValues(sql::Statement& statement, const std::vector<sql::Value>& values);

// Chunks of bound id lists stay under SQLite's variable limit.
inline constexpr qsizetype idChunk = 900;

} // namespace store_detail
} // namespace ostrel
