#include "catalog/DismissalQueries.h"

#include <QStringList>

namespace ostrel::DismissalQueries {

void remapDismissals(sql::Connection& c, const QString& from, const QString& to) {
    QStringList paths;
    {
        sql::Statement statement =
            c.prepare(QStringLiteral("SELECT path FROM dismissedSource WHERE folderPath = ?"));
        statement.bind(1, from);
        while (statement.step())
            paths.append(statement.text(0));
    }
    for (const QString& path : paths) {
        if (!path.startsWith(from)) continue;
        const QString moved = to + path.mid(from.size());
        c.execute(
            QStringLiteral("UPDATE OR REPLACE dismissedSource SET path = ?, folderPath = ? WHERE path = ?"),
            {moved, to, path});
    }
    c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE folderPath = ?"), {from});
}

} // namespace ostrel::DismissalQueries
