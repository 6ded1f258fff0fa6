#pragma once

// A library with one board of 5,000 cards for the board benchmarks, built once per run in a temporary
// folder: every item has a small thumbnail file, the board's members are placed on its grid, and the
// board holds `elementCount` elements (every tenth a pen drawing of 5,000 points, the rest notes).

#include "boards/CanvasModel.h"
#include "catalog/BoardPayloads.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
#include "store/StoreDisplayControls.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace ostrel::bench {

inline const QString boardId = QStringLiteral("BOARD");

struct BoardBenchLibrary {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;

    BoardBenchLibrary(int cards, int elementCount, bool thumbnails) {
        QStandardPaths::setTestModeEnabled(true);
        const QString root = dir.filePath(QStringLiteral("Library"));
        {
            const std::shared_ptr<LibrarySession> session = LibrarySession::open(root);
            session->db().dbQueue().write([&](sql::Connection& c) {
                Folder{boardId, QStringLiteral("Moodboard"), std::nullopt, 0, QDateTime::currentDateTimeUtc(), {}}
                    .insert(c);
                const qint64 base = 1'700'000'000'000;
                for (int i = 0; i < cards; ++i) {
                    Asset a;
                    a.id = QStringLiteral("A%1").arg(i, 6, 10, QLatin1Char('0'));
                    a.name = QStringLiteral("Item %1").arg(i);
                    a.ext = QStringLiteral("jpg");
                    a.colors = QStringLiteral("C8553D,F28F3B,588B8B");
                    a.contentHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
                    a.createdAt = QDateTime::fromMSecsSinceEpoch(base + i * 1000LL, Qt::UTC);
                    a.importedAt = a.createdAt;
                    a.insert(c);
                    c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                              {boardId, a.id});
                }
                for (int i = 0; i < elementCount; ++i) {
                    CanvasElement e;
                    e.id = QStringLiteral("E%1").arg(i, 6, 10, QLatin1Char('0'));
                    e.collectionId = boardId;
                    e.x = 1000 + (i % 25) * 220;
                    e.y = (i / 25) * 160;
                    e.z = i;
                    if (i % 10 == 0) {
                        Stroke stroke;
                        for (int p = 0; p < 5000; ++p)
                            stroke.pts.push_back({0.5 + 0.5 * std::cos(p * 0.01), 0.5 + 0.5 * std::sin(p * 0.013)});
                        e.kind = QStringLiteral("drawing");
                        e.w = e.h = 150;
                        e.extra = BoardPayloads::encodeStroke(stroke);
                    } else {
                        e.kind = QStringLiteral("note");
                        e.text = QStringLiteral("Note %1").arg(i);
                    }
                    e.insert(c);
                }
            });
            if (thumbnails) {
                QImage thumb(192, 144, QImage::Format_RGB32);
                for (int i = 0; i < cards; ++i) {
                    thumb.fill(QColor::fromHsv((i * 37) % 360, 120, 200));
                    const QString folder = root + QStringLiteral("/assets/A%1").arg(i, 6, 10, QLatin1Char('0'));
                    QDir().mkpath(folder);
                    thumb.save(folder + QStringLiteral("/thumbnail.png"));
                }
            }
        }
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        store->display().setViewMode(ViewMode::board);
        store->setSelection(Sel::folder(boardId));
    }

    // Runs the event loop until `done` holds (bounded).
    static void waitFor(const std::function<bool()>& done, int ms = 120000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

} // namespace ostrel::bench
