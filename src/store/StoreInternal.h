#pragma once

// Helpers shared by the LibraryStore implementation files; not part of the store's interface. Views
// never include this header: it is where the store meets the SQL layer.

#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"
#include "store/StoreAppearance.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDismissals.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "store/StoreMemberships.h"
#include "store/StoreReveal.h"
#include "store/StoreSmartFilters.h"
#include "store/StoreTags.h"

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

// A catalog read: its value, or nothing with the error that kept it (none: there was no library).
template <class T> class CatalogRead {
public:
    CatalogRead() = default;
    explicit CatalogRead(T value) : value_(std::move(value)) {}
    static CatalogRead failed(QString error) {
        CatalogRead read;
        read.error_ = std::move(error);
        return read;
    }
    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    template <class U> T value_or(U&& fallback) const {
        return value_ ? *value_ : T(std::forward<U>(fallback));
    }
    const std::optional<QString>& error() const { return error_; }

private:
    std::optional<T> value_;
    std::optional<QString> error_;
};

namespace store_detail {

// The text of an error as logged: SQLite's description for catalog errors, else what() as UTF-8.
QString describe(const std::exception& error);

// The logging half of the one failure path: one line "Ostrel: couldn’t <what>: <error>".
void logFailure(const QString& what, const std::exception& error);

// Binds a list of values, for statements whose argument count is known only at run time.
void bindValues(sql::Statement& statement, const std::vector<sql::Value>& values);

} // namespace store_detail

template <class F> auto LibraryStore::readCatalog(F&& body) const {
    using Read = CatalogRead<decltype(body(std::declval<sql::Connection&>()))>;
    if (!db_) return Read{};
    try {
        return Read(db_->dbQueue().read(std::forward<F>(body)));
    } catch (const std::exception& error) {
        store_detail::logFailure(QStringLiteral("read the library"), error);
        return Read::failed(store_detail::describe(error));
    }
}

// Runs `block` in one write transaction of the open catalog; a failure is counted and reported by
// `BoardFiles::reportBoardEditFailure`. True when the write went through.
bool writeBoardEdit(LibraryStore& store, const std::function<void(sql::Connection&)>& block);

// " AND NOT (…)" hiding every item under a watched or live folder, with its arguments.
std::pair<QString, std::vector<sql::Value>> notWatchedClause(LibraryStore& store);

} // namespace ostrel
