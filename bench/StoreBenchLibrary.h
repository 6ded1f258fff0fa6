/*
 * The constructor fills a fresh catalog through a short-lived session, then opens a `LibraryStore`
 * on the same folder for the benchmarks to use through `store`. Item values come from a fixed-seed
 * generator or from the item's index, so the tag and collection rows can name items by rebuilding
 * their ids.
 */
#pragma once

// A 100,000-item library for the store benchmarks, built once per run in a temporary folder: varied
// names (some non-ASCII), prompts, palettes, sizes and ratings, a few tags and one small collection.

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <random>

namespace ostrel::bench {

inline constexpr int itemCount = 100000;

struct StoreBenchLibrary {
    // Declared before `store`, so it is destroyed after it: the folder is removed only once the
    // store is gone.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;

    StoreBenchLibrary() {
        // Set before the session and store open, so that standard paths they may look up are the
        // test ones, not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        const QString root = dir.filePath(QStringLiteral("Library"));
        {
            // The block drops this reference to the session before the store opens the same
            // folder.
            const std::shared_ptr<LibrarySession> session = LibrarySession::open(root);
            LibraryDatabase& db = session->db();
            db.dbQueue().write([](sql::Connection& c) {
                // Items share one sequence of draws, so adding or removing a draw changes the
                // values of those that follow.
                std::mt19937 random(42);
                const QString words[] = {QStringLiteral("Lighthouse"), QStringLiteral("harbour"),
                                         QStringLiteral("Portrait"),   QStringLiteral("Café"),
                                         QStringLiteral("sunset"),     QStringLiteral("Straße"),
                                         QStringLiteral("mountain"),   QStringLiteral("IMG")};
                const QString palette[] = {QStringLiteral("E01010"), QStringLiteral("2040E0"),
                                           QStringLiteral("808080"), QStringLiteral("F0C020"),
                                           QStringLiteral("10A040"), QStringLiteral("FFFFFF")};
                const qint64 base = 1'700'000'000'000;
                for (int i = 0; i < itemCount; ++i) {
                    Asset a;
                    // Six digits with leading zeros, so 42 gives A000042; the inserts into
                    // `assetTag` and `collectionItem` must use the same format.
                    a.id = QStringLiteral("A%1").arg(i, 6, 10, QLatin1Char('0'));
                    a.name = words[random() % 8] + QStringLiteral("_%1").arg(i);
                    a.ext = QStringLiteral("jpg");
                    a.format = QStringLiteral("JPEG");
                    a.width = 400 + qint64(random() % 4000);
                    a.height = 400 + qint64(random() % 4000);
                    a.rating = qint64(random() % 6);
                    a.colors =
                        palette[random() % 6] + u',' + palette[random() % 6] + u',' + palette[random() % 6];
                    // One second apart, so dates are distinct and follow id order.
                    a.createdAt = QDateTime::fromMSecsSinceEpoch(base + i * 1000LL, Qt::UTC);
                    a.importedAt = a.createdAt;
                    if (i % 4 == 0)
                        a.prompt = QStringLiteral("a lighthouse at dusk, oil painting, dramatic sky");
                    // Multiples of 8 are also multiples of 4, so an item with a negative prompt
                    // has a prompt too.
                    if (i % 8 == 0) a.negPrompt = QStringLiteral("blurry, low quality");
                    a.insert(c);
                }
                for (int t = 0; t < 20; ++t)
                    Tag{QStringLiteral("T%1").arg(t), QStringLiteral("tag %1").arg(t)}.insert(c);
                // Tags 14,286 items once each. As 7 and 20 share no factor, all twenty tags get
                // used: item 7 takes T7, 14 takes T14, 21 takes T1.
                for (int i = 0; i < itemCount; i += 7)
                    c.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                              {QStringLiteral("A%1").arg(i, 6, 10, QLatin1Char('0')),
                               QStringLiteral("T%1").arg(i % 20)});
                Folder{QStringLiteral("F"),
                       QStringLiteral("Small"),
                       std::nullopt,
                       0,
                       QDateTime::currentDateTimeUtc(),
                       {}}
                    .insert(c);
                // Members are spread from A000000 to A000637; the literal 'F' must match the
                // folder id above.
                for (int i = 0; i < 50; ++i)
                    c.execute(
                        QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES ('F', ?)"),
                        {QStringLiteral("A%1").arg(i * 13, 6, 10, QLatin1Char('0'))});
            });
        }
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
    }
};

} // namespace ostrel::bench
