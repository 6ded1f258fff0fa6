#pragma once

#include "catalog/BoardSidecar.h"
#include "catalog/CanvasRecords.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"

#include <QDir>
#include <QString>

#include <vector>

namespace ostrel::test {

// Fills an open, empty library the way the application does: catalog rows first, then every item's
// sidecar and every collection's board file through the writers the application uses. Items carry
// tags, ratings, notes, prompts and millisecond dates (some shared, with their order); collections are nested
// two deep with colours; every item is in its own collection and every third also in another one, with a
// card; every fifth item is a variation of the one before it.
inline void fillLibrary(LibraryDatabase& library, int itemCount, int collectionCount = 20) {
    const QString root = library.root();
    std::vector<Folder> collections;
    for (int c = 0; c < collectionCount; ++c) {
        Folder f;
        f.id = QStringLiteral("C%1").arg(c, 4, 10, QLatin1Char('0'));
        f.name = QStringLiteral("Collection %1").arg(c);
        if (c >= collectionCount / 2) f.parentId = collections[size_t(c - collectionCount / 2)].id;
        f.sortOrder = c % 7;
        // Board files keep whole seconds.
        f.createdAt = QDateTime::fromSecsSinceEpoch(1600000000 + c * 3600, Qt::UTC);
        f.color = c % 3 == 0 ? QString() : QStringLiteral("A0B%1C0").arg(c % 10);
        collections.push_back(f);
    }
    std::vector<std::pair<Asset, std::vector<QString>>> items;
    library.dbQueue().write([&](sql::Connection& db) {
        for (const Folder& f : collections)
            f.insert(db);
        const QStringList tagNames{QStringLiteral("sky"), QStringLiteral("Sea"), QStringLiteral("fog é"),
                                   QStringLiteral("night"), QStringLiteral("portrait")};
        for (int t = 0; t < tagNames.size(); ++t)
            Tag{QStringLiteral("T%1").arg(t), tagNames[t]}.insert(db);
        for (int i = 0; i < itemCount; ++i) {
            Asset a;
            a.id = QStringLiteral("I%1").arg(i, 7, 10, QLatin1Char('0'));
            a.name = QStringLiteral("image %1").arg(i);
            a.ext = QStringLiteral("png");
            a.format = QStringLiteral("PNG");
            a.width = 640 + i % 100;
            a.height = 480;
            a.byteSize = 1000 + i;
            a.rating = i % 6;
            a.notes = i % 4 == 0 ? QStringLiteral("note %1").arg(i) : QString();
            a.colors = QStringLiteral("FF0000,00FF00");
            a.folderId = collections[size_t(i % collectionCount)].id;
            a.createdAt = QDateTime::fromMSecsSinceEpoch(1650000000000 + qint64(i) * 1001, Qt::UTC);
            a.importedAt = a.createdAt.addMSecs(250);
            // Every third item was stamped in the same millisecond as the one before it.
            if (i % 3 == 2) {
                a.importedAt = items.back().first.importedAt;
                a.importOrder = items.back().first.importOrder + 1;
            }
            a.exif = QStringLiteral("{\"Model\":\"X100\"}");
            a.contentHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
            a.pHash = QStringLiteral("ffee");
            a.prompt = i % 2 ? QStringLiteral("a lake at dawn %1").arg(i) : QString();
            a.genModel = i % 2 ? QStringLiteral("model") : QString();
            if (i % 5 == 4) a.parentId = QStringLiteral("I%1").arg(i - 1, 7, 10, QLatin1Char('0'));
            a.insert(db);
            std::vector<QString> tags;
            for (int t = 0; t < tagNames.size(); ++t)
                if ((i + t) % 3 == 0) {
                    AssetTag{a.id, QStringLiteral("T%1").arg(t)}.insert(db);
                    tags.push_back(tagNames[t]);
                }
            db.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                       {a.folderId->text(), a.id});
            if (i % 3 == 0) {
                const QString other = collections[size_t((i + 1) % collectionCount)].id;
                db.execute(QStringLiteral(
                               "INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                           {other, a.id});
                CanvasItem card{other, a.id, double(i % 50) * 170.0, double(i / 50) * 170.5, 160, 200, i % 9};
                card.insert(db);
            }
            items.emplace_back(a, tags);
        }
        for (const Folder& f : collections) {
            CanvasElement e;
            e.id = QStringLiteral("E") + f.id;
            e.collectionId = f.id;
            e.kind = QStringLiteral("note");
            e.x = 12.5;
            e.y = -40;
            e.text = QStringLiteral("remember");
            e.color = QStringLiteral("FFEE00");
            e.insert(db);
        }
    });
    for (const auto& [asset, tags] : items) {
        const QString dir = root + QStringLiteral("/assets/") + asset.id;
        QDir().mkpath(dir);
        ItemSidecar::write(asset, tags, dir);
    }
    library.dbQueue().read([&](sql::Connection& db) {
        for (const Folder& f : collections)
            BoardSidecarFile::write(root, BoardSidecarFile::build(db, f));
    });
}

} // namespace ostrel::test
