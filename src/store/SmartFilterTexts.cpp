/*
 * Decides whether a live filter and search would match everything, and builds the confirmation
 * texts, which take the filter's name from one lookup so title and message agree.
 */
#include "store/SmartFilterTexts.h"

namespace ostrel::SmartFilterTexts {

bool liveFilterIsEmpty(const AssetFilter& filter, const QString& search) {
    if (filter.isActive()) return false;
    // Two indexes close in on the text without copying it: " a " leaves 1 and 2, so it is a
    // search, while " \t" leaves 2 and 2, which is empty. A line break counts as text.
    qsizetype from = 0;
    qsizetype to = search.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(search[from]))
        ++from;
    while (to > from && blank(search[to - 1]))
        --to;
    return from == to;
}

QString smartFilterName(const std::vector<SmartFilter>& filters, const std::optional<QString>& id) {
    if (id)
        for (const SmartFilter& f : filters)
            if (f.id == *id) return f.name;
    return QStringLiteral("Smart Filter");
}

QString matchEverythingTitle(const std::vector<SmartFilter>& filters, const std::optional<QString>& id) {
    return QStringLiteral("Update “") + smartFilterName(filters, id) +
           QStringLiteral("” to match everything?");
}

QString matchEverythingMessage(const std::vector<SmartFilter>& filters, const std::optional<QString>& id) {
    return QStringLiteral("No filters or search are set, so “") + smartFilterName(filters, id) +
           QStringLiteral("” would show every item.");
}

} // namespace ostrel::SmartFilterTexts
