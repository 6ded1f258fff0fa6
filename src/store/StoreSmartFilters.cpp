/*
 * Holds the active filter and search text of the store and saves the pair as named smart filters
 * in the catalog. A rule travels as JSON text: encodedRule writes it from the current state, and
 * savedSmartRule reads it back from the loaded list when a smart filter becomes the source. The
 * edits first ask whether the library is writable, then write, then reload that list, so it
 * matches the catalog after a failed write as well.
 */
#include "store/StoreSmartFilters.h"

#include "store/StoreInternal.h"

#include "catalog/SmartFilterQueries.h"
#include "platform/Uuid.h"
#include "store/AlertPresenter.h"

#include <QDateTime>

namespace ostrel {

// Listeners are told on each call, but a refresh is scheduled only for a real change. The
// comparison has to come before the assignment.
void LibraryStore::setActiveFilter(AssetFilter filter) {
    const bool changed = !(filter == activeFilter_);
    activeFilter_ = filter;
    emit activeFilterChanged();
    if (changed) scheduleRefresh();
}

void LibraryStore::setSearchText(QString text) {
    const bool changed = text != searchText_;
    searchText_ = text;
    emit searchTextChanged();
    if (changed) scheduleRefresh();
}

void LibraryStore::clearFilter() {
    setActiveFilter(AssetFilter{});
    if (!searchText_.isEmpty()) setSearchText(QString());
}

QString SmartFilters::encodedRule() const {
    return QString::fromUtf8(SmartRule{s_.activeFilter(), s_.searchText()}.toJsonText());
}

// Searches the list in memory, not the catalog, so a new filter is found only after
// loadSmartFilters. A rule that can't be parsed gives the same empty result as an unknown id.
std::optional<SmartRule> SmartFilters::savedSmartRule(QString id) const {
    auto it = std::find_if(s_.smartFilters().begin(), s_.smartFilters().end(),
                           [&](const SmartFilter& f) { return f.id == id; });
    if (it == s_.smartFilters().end()) return std::nullopt;
    try {
        return SmartRule::fromJsonText(it->rule.toUtf8());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SmartFilters::saveSmartFilter(QString name) {
    if (!s_.ensureWritable()) return;
    SmartFilter filter;
    filter.id = newUuid();
    // Only an empty name gets the default here; a name of spaces is kept unless the caller trims
    // it, as the prompt does.
    filter.name = name.isEmpty() ? QStringLiteral("Smart Filter") : name;
    filter.rule = encodedRule();
    filter.createdAt = QDateTime::currentDateTimeUtc();
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { filter.insert(c); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("save the smart filter"), error);
    }
    s_.loadSmartFilters();
}

void SmartFilters::promptSaveSmartFilter() {
    if (!s_.ensureWritable()) return;
    if (!s_.canAsk()) return;
    s_.ask(
        QStringLiteral("Save as Smart Filter"),
        QStringLiteral("Saves the current filters as a reusable Smart Filter."),
        {QStringLiteral("Save"), QStringLiteral("Cancel")},
        [](LibraryStore& store, int button, const QString& text) {
            // Button 0 is Save, by its place in the list above. The rule is encoded when the
            // answer arrives, not when the question is asked, so it holds the filters active at
            // that moment.
            if (button != 0) return;
            QString name = text.trimmed();
            if (name.isEmpty()) name = QStringLiteral("Smart Filter");
            store.smartFilterEdits().saveSmartFilter(name);
        },
        true, QStringLiteral("Name"));
}

void SmartFilters::updateSmartFilter(QString id) {
    if (!s_.ensureWritable()) return;
    const QString rule = encodedRule();
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { SmartFilterQueries::updateRule(c, id, rule); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("update the smart filter"), error);
    }
    s_.loadSmartFilters();
}

void SmartFilters::renameSmartFilter(QString id, QString name) {
    if (!s_.ensureWritable()) return;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { SmartFilterQueries::rename(c, id, name); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("rename the smart filter"), error);
    }
    s_.loadSmartFilters();
}

void SmartFilters::deleteSmartFilter(QString id) {
    if (!s_.ensureWritable()) return;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { SmartFilterQueries::remove(c, id); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("delete the smart filter"), error);
        s_.loadSmartFilters();
        // After a failed delete the filter still exists, so the source must not move away from it.
        return;
    }
    // Leaving the deleted filter also clears its rule from the active filter and search, through
    // sourceChanged.
    if (s_.selection() == Sel::smart(id)) s_.setSelection(Sel::all());
    s_.loadSmartFilters();
}

void SmartFilters::reapplySmartFilter(QString id) {
    // Selecting the current source again would change nothing, as sourceChanged returns early for
    // an equal one. The saved rule is therefore put back by hand, undoing edits made since; if it
    // can't be read, the filters stay as they are.
    if (s_.selection() == Sel::smart(id)) {
        std::optional<SmartRule> rule = savedSmartRule(id);
        if (!rule) return;
        s_.setActiveFilter(rule->filter);
        s_.setSearchText(rule->search);
        s_.loadAssets();
        return;
    }
    s_.setSelection(Sel::smart(id));
}

} // namespace ostrel
