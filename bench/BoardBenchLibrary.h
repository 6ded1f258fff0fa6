#pragma once

// A library with one board of 5,000 cards for the board benchmarks, built once per run in a temporary
// folder: every item has a small thumbnail file, the board's members are placed on its grid, and the
// board holds `elementCount` elements (every tenth a pen drawing of 5,000 points, the rest notes).
// `realBoard()` is the board as users make it: square, with thumbnails of the import's size.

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
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <memory>
#include <random>

#include <unistd.h>

namespace ostrel::bench {

inline const QString boardId = QStringLiteral("BOARD");

// What the elements of a board of every kind hold: the texts, payloads and sizes of each kind.
struct ElementLooks {
    QString note, link, label, todo, drawing;
    QSizeF size, connector, frame;
};

// Element `i` of a board that takes every kind in turn (note, swatch, frame, connector, link, to-do,
// sub-board, drawing), at (x, y), with what its kind holds.
inline CanvasElement boardElement(int i, double x, double y, const ElementLooks& looks) {
    static const char* const kinds[] = {"note", "swatch", "frame", "connector", "link", "todo", "subboard", "drawing"};
    CanvasElement e;
    e.id = QStringLiteral("E%1").arg(i, 6, 10, QLatin1Char('0'));
    e.collectionId = boardId;
    e.kind = QString::fromLatin1(kinds[i % 8]);
    const QSizeF size = e.kind == QLatin1String("frame")       ? looks.frame
                        : e.kind == QLatin1String("connector") ? looks.connector
                                                               : looks.size;
    e.x = x;
    e.y = y;
    e.w = size.width();
    e.h = size.height();
    e.z = i;
    if (e.kind == QLatin1String("note")) e.text = looks.note;
    if (e.kind == QLatin1String("swatch")) e.color = QStringLiteral("C8553D");
    if (e.kind == QLatin1String("link")) e.text = looks.link;
    if (e.kind == QLatin1String("frame") || e.kind == QLatin1String("subboard")) e.text = looks.label;
    if (e.kind == QLatin1String("todo")) e.extra = looks.todo;
    if (e.kind == QLatin1String("drawing")) e.extra = looks.drawing;
    return e;
}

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

    // A square board as users make it, made once per run: 5,000 cards of 160 × 120 on a 71 × 71 grid,
    // each with a thumbnail file of the size the import writes (600 × 450 PNG at the import's
    // compression, photo-like; 50 different pictures, hard-linked so that every card has a file of its
    // own to decode), and 500 elements of every kind scattered over the board.
    static BoardBenchLibrary& realBoard() {
        static BoardBenchLibrary lib(5000, 0, false);
        static const bool made = [] {
            const QString root = lib.store->libraryRoot();
            std::mt19937 random(20261216);
            QStringList pictures;
            for (int i = 0; i < 50; ++i) {
                const QString file = lib.dir.filePath(QStringLiteral("thumb%1.png").arg(i));
                QImage picture(600, 450, QImage::Format_RGB32);
                for (int y = 0; y < picture.height(); ++y) {
                    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                    for (int x = 0; x < picture.width(); ++x) {
                        const unsigned n = random();
                        row[x] = qRgb((x * 255 / 600 + i * 35 + int(n & 7)) & 0xff, (y * 255 / 450 + int((n >> 3) & 7)) & 0xff,
                                      ((x + y) / 5 + i * 5 + int((n >> 6) & 7)) & 0xff);
                    }
                }
                QImageWriter writer(file, "png");
                writer.setCompression(20);
                writer.write(picture);
                pictures.append(file);
            }
            lib.store->db()->dbQueue().write([&](sql::Connection& c) {
                for (int i = 0; i < 5000; ++i) {
                    const QString id = QStringLiteral("A%1").arg(i, 6, 10, QLatin1Char('0'));
                    const QString folder = root + QStringLiteral("/assets/") + id;
                    QDir().mkpath(folder);
                    const QByteArray target = QFile::encodeName(folder + QStringLiteral("/thumbnail.png"));
                    (void)::link(QFile::encodeName(pictures[i % 50]).constData(), target.constData());
                    c.execute(QStringLiteral("INSERT OR REPLACE INTO canvasItem (collectionId, assetId, x, y, w, h, z) "
                                             "VALUES (?, ?, ?, ?, 160, 120, ?)"),
                              {boardId, id, double((i % 71) * 190), double((i / 71) * 190), qint64(i)});
                }
                Stroke stroke;
                for (int p = 0; p < 400; ++p)
                    stroke.pts.push_back({0.5 + 0.5 * std::cos(p * 0.05), 0.5 + 0.5 * std::sin(p * 0.07)});
                ElementLooks looks;
                looks.note = QStringLiteral("Warmer light in the second row; the pier at dawn, boats in the fog and the "
                                            "lighthouse at dusk.");
                looks.link = QStringLiteral("https://example.org/harbour/series");
                looks.label = QStringLiteral("Picks");
                looks.todo = BoardPayloads::encodeTodo({{QStringLiteral("a"), QStringLiteral("Call the printer"), true},
                                                        {QStringLiteral("b"), QStringLiteral("Pick the cover"), false}});
                looks.drawing = BoardPayloads::encodeStroke(stroke);
                looks.size = QSizeF(220, 140);
                looks.connector = QSizeF(180, 90);
                looks.frame = QSizeF(600, 400);
                std::mt19937 place(7);
                for (int i = 0; i < 500; ++i) {
                    const double x = double(place() % 13300);
                    const double y = double(place() % 13300);
                    boardElement(i, x, y, looks).insert(c);
                }
            });
            return true;
        }();
        (void)made;
        return lib;
    }

    // Runs the event loop until `done` holds (bounded); with `idleMs`, resting that long between turns
    // so the waiting costs no processor time of its own.
    static void waitFor(const std::function<bool()>& done, int ms = 120000, int idleMs = 0) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (idleMs > 0) QThread::msleep(idleMs);
        }
    }
};

} // namespace ostrel::bench
