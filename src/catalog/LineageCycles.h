#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace ostrel {

// The items that lie on a cycle of parent links (item id → parent id). Each item has one parent, so the
// links form a functional graph: one walk up from every item with visit colours finds every cycle in
// time linear in the number of links. Items that merely lead into a cycle are not on it.
QStringList itemsOnParentCycles(const QHash<QString, QString>& links);

} // namespace ostrel
