#include "catalog/SidecarRefresh.h"

#include "catalog/IdValidation.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"

#include <QFileInfo>

namespace ostrel::SidecarRefresh {

void rewrite(LibraryDatabase& db, const QString& id) {
    // The id names the item's folder; one from another machine's catalog must not point outside it.
    if (!IDValidation::isSafe(id)) return;
    std::optional<std::pair<Asset, std::vector<QString>>> found;
    try {
        found = db.dbQueue().read(
            [&](sql::Connection& c) -> std::optional<std::pair<Asset, std::vector<QString>>> {
                auto asset = fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
                if (!asset) return std::nullopt;
                sql::Statement statement = c.prepare(QStringLiteral(
                    "SELECT t.name FROM tag t JOIN assetTag a ON a.tagId = t.id WHERE a.assetId = ?"));
                statement.bind(1, id);
                std::vector<QString> names;
                while (statement.step())
                    names.push_back(statement.text(0));
                return std::make_pair(std::move(*asset), std::move(names));
            });
    } catch (const std::exception&) {
        return;
    }
    if (!found) return;
    const QString dir = db.assetsPath() + u'/' + id;
    // The writer needs the item folder; a missing one is not created.
    if (!QFileInfo(dir).isDir()) return;
    ItemSidecar::write(found->first, found->second, dir);
}

} // namespace ostrel::SidecarRefresh
