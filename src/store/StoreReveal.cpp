/*
 * Looks up the original files of items and has the file manager show them, with a toast about
 * those that can't be found. A path comes from the open library's catalog and must pass
 * somethingAt before it is shown, so with no library open an item counts as missing. A file
 * manager set through setFileManager takes the place of the system's.
 */
#include "store/StoreReveal.h"

#include "store/StoreInternal.h"

#include "catalog/AssetQueries.h"
#include "platform/FileManager.h"

#include <QFileInfo>

namespace ostrel {

namespace {

bool somethingAt(const std::optional<QString>& path) {
    return path && !path->isEmpty() && QFileInfo::exists(*path);
}

} // namespace

void Reveal::setFileManager(std::shared_ptr<FileManager> fileManager) {
    fileManager_ = std::move(fileManager);
}

void Reveal::revealInFinder(const Asset& asset) {
    // originalURL gives nothing for ids and extensions that would lead outside the item folder.
    const std::optional<QString> path = s_.db() ? s_.db()->originalURL(asset) : std::nullopt;
    if (somethingAt(path)) {
        (fileManager_ ? fileManager_ : FileManager::system())->showItems({*path});
        return;
    }
    s_.showToast(asset.storage == QLatin1String("referenced")
                     ? QStringLiteral("Original file not found — relink it, or relocate its folder")
                     : QStringLiteral("File not found in the library"));
}

void Reveal::revealAllInFinder(QStringList ids, const QHash<QString, AssetPtr>& known) {
    QStringList paths;
    int missing = 0;
    for (const QString& id : ids) {
        // Records the caller already holds are used first; the catalog is read only for other ids.
        // An id found in neither place counts as missing.
        AssetPtr asset = known.value(id);
        if (!asset) {
            auto row = s_.readCatalog([&](sql::Connection& c) { return AssetQueries::fetchAsset(c, id); });
            if (row && *row) asset = std::make_shared<const Asset>(std::move(**row));
        }
        const std::optional<QString> path = asset && s_.db() ? s_.db()->originalURL(*asset) : std::nullopt;
        if (somethingAt(path))
            paths.append(*path);
        else
            ++missing;
    }
    // One call shows the found files together. Of 5 ids with 2 missing, 3 are shown and the toast
    // speaks of 2 files.
    if (!paths.isEmpty()) (fileManager_ ? fileManager_ : FileManager::system())->showItems(paths);
    if (missing > 0)
        s_.showToast(QStringLiteral("%1 %2 couldn’t be found")
                         .arg(missing)
                         .arg(missing == 1 ? QStringLiteral("file") : QStringLiteral("files")));
}

} // namespace ostrel
