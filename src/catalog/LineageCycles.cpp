#include "catalog/LineageCycles.h"

namespace ostrel {

QStringList itemsOnParentCycles(const QHash<QString, QString>& links) {
    QHash<QString, char> colour; // 0 unseen, 1 on the current walk, 2 finished
    colour.reserve(links.size());
    QStringList onCycle;
    QStringList path;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (colour.value(it.key()) != 0) continue;
        path.clear();
        QString current = it.key();
        while (true) {
            const char c = colour.value(current);
            if (c == 1) {
                // The walk came back to an item of this walk: everything from there on is the cycle.
                for (qsizetype i = path.indexOf(current); i < path.size(); ++i)
                    onCycle.append(path[i]);
                break;
            }
            if (c == 2) break;
            colour.insert(current, 1);
            path.append(current);
            const auto next = links.constFind(current);
            if (next == links.constEnd()) break;
            current = *next;
        }
        for (const QString& id : path)
            colour.insert(id, 2);
    }
    return onCycle;
}

} // namespace ostrel
