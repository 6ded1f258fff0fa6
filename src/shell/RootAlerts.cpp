/*
 * Builds the confirmation texts from the counts in a pending request. For a delete, the split
 * between copied and referenced items decides the wording, so title, button and message must keep
 * testing `copied` the same way to agree with each other. An absent request reads as zero counts.
 */
#include "shell/RootAlerts.h"

namespace ostrel::RootAlerts {

QString counted(qsizetype count, const QString& noun) {
    // Zero takes the plural, "0 items"; the noun must be one that only needs an "s".
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

QString deleteTitle(const std::optional<PendingDelete>& pending) {
    return pending && pending->copied != 0 ? QStringLiteral("Delete from Library?")
                                           : QStringLiteral("Remove from Ostrel?");
}

QString deleteButton(const std::optional<PendingDelete>& pending) {
    return pending && pending->copied != 0 ? QStringLiteral("Delete") : QStringLiteral("Remove");
}

QString deleteMessage(const std::optional<PendingDelete>& pending, bool libraryHasTrash) {
    const int referenced = pending ? pending->referenced : 0;
    const int copied = pending ? pending->copied : 0;
    const QString noTrash = QStringLiteral("This library’s location has no Trash: ");
    // Also taken without a pending request, which gives "0 items".
    if (copied == 0)
        return counted(referenced, QStringLiteral("item")) +
               QStringLiteral(" will be removed from Ostrel. The files stay in their Live Folder.");
    // Only copied items: the Trash decides between moving and permanent deletion.
    if (referenced == 0)
        return libraryHasTrash
                   ? counted(copied, QStringLiteral("item")) + QStringLiteral(" will be moved to the Trash.")
                   : noTrash + counted(copied, QStringLiteral("item")) +
                         QStringLiteral(" will be permanently deleted.");
    // Both kinds are present from here on. With 3 copied, 1 referenced and a Trash: "3 files will
    // be moved to the Trash. 1 Live Folder item will be removed from Ostrel; its file stays where
    // it is."
    const QString stays = referenced == 1 ? QStringLiteral("its file stays where it is")
                                          : QStringLiteral("their files stay where they are");
    const QString liveItems = counted(referenced, QStringLiteral("Live Folder item")) +
                              QStringLiteral(" will be removed from Ostrel; ") + stays + QStringLiteral(".");
    if (libraryHasTrash)
        return counted(copied, QStringLiteral("file")) + QStringLiteral(" will be moved to the Trash. ") +
               liveItems;
    return noTrash + counted(copied, QStringLiteral("file")) +
           QStringLiteral(" will be permanently deleted. ") + liveItems;
}

QString removeAllMessage(const std::optional<PendingRemoveAll>& pending) {
    return QStringLiteral("Remove ") + counted(pending ? pending->ids.size() : 0, QStringLiteral("item")) +
           QStringLiteral(" from every collection and its board? They stay in your library. This can’t be "
                          "undone.");
}

} // namespace ostrel::RootAlerts
