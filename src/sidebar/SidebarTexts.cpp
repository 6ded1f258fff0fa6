/*
 * Builds the confirmation texts for deleting a collection or a tag, with wording that follows the
 * count.
 */
#include "sidebar/SidebarTexts.h"

namespace ostrel::sidebar {

QString deleteCollectionMessage(const QString& name, qsizetype idCount) {
    if (idCount < 2)
        return QStringLiteral("Delete “") + name +
               QStringLiteral("”? Its board is deleted too. The items stay in your library.");
    // The count includes the collection itself, so 2 gives "its 1 sub-collection" and 3 gives "its
    // 2 sub-collections".
    const qsizetype nested = idCount - 1;
    return QStringLiteral("Delete “") + name + QStringLiteral("” and its ") + QString::number(nested) +
           QStringLiteral(" sub-collection") + (nested == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral("? Their boards are deleted too. The items stay in your library.");
}

// The plural is used for 0 as well: "0 items", "1 item", "2 items".
QString deleteTagMessage(const QString& name, qint64 count) {
    return QStringLiteral("Delete tag “") + name + QStringLiteral("”? It will be removed from ") +
           QString::number(count) + QStringLiteral(" item") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(". This can’t be undone.");
}

} // namespace ostrel::sidebar
