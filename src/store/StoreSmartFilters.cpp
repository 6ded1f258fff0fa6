#include "store/StoreInternal.h"

#include "platform/Uuid.h"
#include "store/AlertPresenter.h"

#include <QDateTime>

namespace ostrel {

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

QString LibraryStore::encodedRule() const {
    return QString::fromUtf8(SmartRule{activeFilter_, searchText_}.toJsonText());
}

std::optional<SmartRule> LibraryStore::savedSmartRule(QString id) const {
    auto it = std::find_if(smartFilters_.begin(), smartFilters_.end(),
                           [&](const SmartFilter& f) { return f.id == id; });
    if (it == smartFilters_.end()) return std::nullopt;
    try {
        return SmartRule::fromJsonText(it->rule.toUtf8());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void LibraryStore::saveSmartFilter(QString name) {
    if (!ensureWritable()) return;
    SmartFilter filter;
    filter.id = newUuid();
    filter.name = name.isEmpty() ? QStringLiteral("Smart Filter") : name;
    filter.rule = encodedRule();
    filter.createdAt = QDateTime::currentDateTimeUtc();
    try {
        db_->dbQueue().write([&](sql::Connection& c) { filter.insert(c); });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("save the smart filter"), error);
    }
    loadSmartFilters();
}

void LibraryStore::promptSaveSmartFilter() {
    if (!ensureWritable()) return;
    if (!alerts_) return;
    ask(
        QStringLiteral("Save as Smart Filter"),
        QStringLiteral("Saves the current filters as a reusable Smart Filter."),
        {QStringLiteral("Save"), QStringLiteral("Cancel")},
        [](LibraryStore& store, int button, const QString& text) {
            if (button != 0) return;
            QString name = text.trimmed();
            if (name.isEmpty()) name = QStringLiteral("Smart Filter");
            store.saveSmartFilter(name);
        },
        true, QStringLiteral("Name"));
}

void LibraryStore::updateSmartFilter(QString id) {
    if (!ensureWritable()) return;
    const QString rule = encodedRule();
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE smartFolder SET rule = ? WHERE id = ?"), {rule, id});
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("update the smart filter"), error);
    }
    loadSmartFilters();
}

void LibraryStore::renameSmartFilter(QString id, QString name) {
    if (!ensureWritable()) return;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE smartFolder SET name = ? WHERE id = ?"), {name, id});
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("rename the smart filter"), error);
    }
    loadSmartFilters();
}

void LibraryStore::deleteSmartFilter(QString id) {
    if (!ensureWritable()) return;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM smartFolder WHERE id = ?"), {id});
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("delete the smart filter"), error);
        loadSmartFilters();
        return;
    }
    if (selection_ == Sel::smart(id)) setSelection(Sel::all());
    loadSmartFilters();
}

void LibraryStore::reapplySmartFilter(QString id) {
    if (selection_ == Sel::smart(id)) {
        std::optional<SmartRule> rule = savedSmartRule(id);
        if (!rule) return;
        setActiveFilter(rule->filter);
        setSearchText(rule->search);
        loadAssets();
        return;
    }
    setSelection(Sel::smart(id));
}

} // namespace ostrel
