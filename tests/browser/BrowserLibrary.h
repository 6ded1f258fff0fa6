/*
 * Builds a library on disk from a list of item descriptions and opens a store on it. The rows are
 * written first through a session of their own, with an optional callback adding more in the same
 * transaction; then come the thumbnail files, and last the store, which finds everything in place.
 * The free functions at the end insert collections, members and folders and are meant for that
 * callback.
 */
#pragma once

// A store on a generated library in a temporary folder, for driving the browser's views: items with
// the sizes, kinds and marks a test asks for, small thumbnail files, collections and watched folders.
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "../support/WaitUntil.h"

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace ostrel::test {

// What a test wants to say about an item. The defaults describe a copied 640 × 480 PNG that is
// present and has a thumbnail.
struct ItemSpec {
    QString id;
    // When left empty, the item is named after its id.
    QString name;
    int width = 640;
    int height = 480;
    QString kind = QStringLiteral("image");
    int rating = 0;
    QString storage = QStringLiteral("copied");
    QString parentId;
    bool missing = false;
    double duration = 0;
    QString format = QStringLiteral("PNG");
    bool thumbnail = true; // write "assets/<id>/thumbnail.png"
};

// `n` items of varied sizes, kinds and ratings, ids "I0000"…, the first displayed first.
inline std::vector<ItemSpec> generatedItems(int n, unsigned seed = 7) {
    // Two of the names hold letters outside ASCII, so they are read as UTF-8 below.
    static const char* const words[] = {"Harbour at dusk", "Portrait study", "Café window",
                                        "Mountain pass",   "Street market",  "Lighthouse",
                                        "Straße im Regen", "Night sky"};
    // Matched by index with the formats below, so a video is always MP4 and a PDF always PDF. Half
    // of the entries are images.
    static const char* const kinds[] = {"image", "image", "image", "image", "video", "pdf", "audio", "svg"};
    static const char* const formats[] = {"PNG", "JPEG", "HEIC", "WEBP", "MP4", "PDF", "WAV", "SVG"};
    // The standard fixes this generator's sequence, so a seed gives the same items on any
    // platform. Adding, removing or reordering a draw changes the items that follow.
    std::mt19937 random(seed);
    std::vector<ItemSpec> items;
    for (int i = 0; i < n; ++i) {
        ItemSpec item;
        // Padded to four digits, so ids sort as text in list order up to I9999.
        item.id = QStringLiteral("I%1").arg(i, 4, 10, QLatin1Char('0'));
        const int k = int(random() % 8);
        item.name = QString::fromUtf8(words[random() % 8]) + QStringLiteral(" %1").arg(i + 1);
        // Sides run from 300 to 3299, which gives both wide and tall items.
        item.width = 300 + int(random() % 3000);
        item.height = 300 + int(random() % 3000);
        item.kind = QString::fromLatin1(kinds[k]);
        item.format = QString::fromLatin1(formats[k]);
        item.rating = int(random() % 6);
        // Draws an extra number for timed kinds only, giving a length from 5 to 404.
        if (item.kind == QLatin1String("video") || item.kind == QLatin1String("audio"))
            item.duration = 5 + double(random() % 400);
        items.push_back(item);
    }
    return items;
}

class BrowserLibrary {
public:
    // Declared before the store, so it is destroyed after it and the folder is not removed while
    // the store still uses it.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    int thumbnailSize = 160; // longer side of the written thumbnails

    QString root() const { return dir.filePath(QStringLiteral("Library")); }

    // Writes the items (the first in the list is the most recently imported, so it is displayed
    // first), then `extra` in the same transaction, then opens the store on the library.
    void open(const std::vector<ItemSpec>& items, const std::function<void(sql::Connection&)>& extra = {}) {
        {
            // Held in a block of its own, so this reference to the session is released before the
            // store opens the same library.
            const std::shared_ptr<LibrarySession> session = LibrarySession::open(root());
            session->db().dbQueue().write([&](sql::Connection& c) {
                // Item i is dated i seconds before this moment, so the order of the list is the
                // order from newest to oldest.
                const qint64 base = 1'760'000'000'000;
                for (size_t i = 0; i < items.size(); ++i) {
                    const ItemSpec& spec = items[i];
                    Asset a;
                    a.id = spec.id;
                    a.name = spec.name.isEmpty() ? spec.id : spec.name;
                    a.ext = spec.format.toLower();
                    a.format = spec.format;
                    a.width = spec.width;
                    a.height = spec.height;
                    // Gives the items different sizes, growing with the index: 1000, 8919, 16838.
                    a.byteSize = 1000 + qint64(i) * 7919;
                    a.rating = spec.rating;
                    a.kind = spec.kind;
                    a.duration = spec.duration;
                    a.storage = spec.storage;
                    a.parentId = spec.parentId;
                    a.missing = spec.missing;
                    // The index in hexadecimal, padded with zeros to 64 digits: item 10 ends in
                    // "a". The hashes differ, so no two items look like the same file.
                    a.contentHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
                    a.createdAt = QDateTime::fromMSecsSinceEpoch(base - qint64(i) * 1000, Qt::UTC);
                    a.importedAt = a.createdAt;
                    a.insert(c);
                }
                // Runs after the items are inserted, so its rows can refer to them.
                if (extra) extra(c);
            });
        }
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].thumbnail) writeThumbnail(items[i], int(i));
        StoreOptions options;
        options.libraryPath = root();
        // Kept in the temporary folder, so a test neither reads nor changes the user's own
        // settings.
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        // A short refresh delay keeps the tests quick, while the long toast time leaves a message
        // up until a test has read it.
        options.refreshDelayMs = 1;
        options.toastDurationMs = 100000;
        store = std::make_unique<LibraryStore>(options);
    }

    // A small picture of the item's proportions: a diagonal gradient in a colour of its own.
    void writeThumbnail(const ItemSpec& spec, int index) const {
        const QString folder = root() + QStringLiteral("/assets/") + spec.id;
        QDir().mkpath(folder);
        // Sizes of zero or less become 1, so scaling has proportions to work with.
        QSize size(spec.width > 0 ? spec.width : 1, spec.height > 0 ? spec.height : 1);
        // The longer side becomes thumbnailSize: 640 × 480 turns into 160 × 120.
        size.scale(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
        // A very thin item can scale to nothing, as 3000 × 5 gives 160 × 0, so each side is kept
        // at 1 or more.
        QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        QPainter painter(&image);
        // 47 and 360 share no factor, so the hues repeat only after 360 items.
        const QColor a = QColor::fromHsv((index * 47) % 360, 120, 220);
        const QColor b = QColor::fromHsv((index * 47 + 60) % 360, 160, 120);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, a);
        gradient.setColorAt(1, b);
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QColor(255, 255, 255, 90));
        painter.setBrush(QColor(255, 255, 255, 60));
        painter.drawEllipse(QPointF(image.width() * 0.7, image.height() * 0.3), image.height() * 0.12,
                            image.height() * 0.12);
        // The painter must let go of the image before it is saved.
        painter.end();
        image.save(folder + QStringLiteral("/thumbnail.png"));
    }
};

// Adds a collection at the top level, without a parent.
inline void addCollection(sql::Connection& c, const QString& id, const QString& name) {
    Folder{id, name, std::nullopt, 0, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC), {}}.insert(
        c);
}

// Names just these two columns; the others take the table's defaults.
inline void addMember(sql::Connection& c, const QString& collection, const QString& item) {
    c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
              {collection, item});
}

// The flag is stored as a number, 0 or 1, and the date as text.
inline void addWatchFolder(sql::Connection& c, const QString& id, const QString& path, bool mirror = false) {
    c.execute(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt, mirror) VALUES (?, ?, ?, ?)"),
              {id, path, QStringLiteral("2026-01-01 00:00:00.000"), qint64(mirror)});
}

inline void addLiveFolder(sql::Connection& c, const QString& id, const QString& path) {
    c.execute(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt) VALUES (?, ?, ?)"),
              {id, path, QStringLiteral("2026-01-01 00:00:00.000")});
}

} // namespace ostrel::test
