#include "sidebar/SidebarTexts.h"

namespace ostrel::sidebar {

QString deleteCollectionMessage(const QString& name, qsizetype idCount) {
    if (idCount < 2)
        return QStringLiteral("Delete “") + name +
               QStringLiteral("”? Its board is deleted too. The items stay in your library.");
    const qsizetype nested = idCount - 1;
    return QStringLiteral("Delete “") + name + QStringLiteral("” and its ") + QString::number(nested) +
           QStringLiteral(" sub-collection") + (nested == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral("? Their boards are deleted too. The items stay in your library.");
}

QString deleteTagMessage(const QString& name, qint64 count) {
    return QStringLiteral("Delete tag “") + name + QStringLiteral("”? It will be removed from ") +
           QString::number(count) + QStringLiteral(" item") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(". This can’t be undone.");
}

bool liveFilterIsEmpty(const AssetFilter& filter, const QString& search) {
    if (filter.isActive()) return false;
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

QString menuText(const QString& text) {
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

} // namespace ostrel::sidebar
