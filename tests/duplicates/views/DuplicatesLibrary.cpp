/*
 * Fills a test library in two ways: by drawing pictures and sending their files through the import
 * service, or by inserting asset records straight into the database in a single write. Both change
 * the database directly and then reload the store, so that its lists include the new rows. The
 * first gives real files that can be scanned and removed, while the second is quick enough for
 * thousands of groups.
 */
#include "views/DuplicatesLibrary.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "import/Ingest.h"
#include "store/LibraryStore.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

namespace ostrel::test {

namespace {

// The seed fixes every random draw, so calling this twice with one seed gives the same picture.
// The resized copy below depends on that.
QImage scene(int seed) {
    QRandomGenerator random(quint32(seed) * 7919u + 17u);
    QImage image(960, 720, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, seed % 2 ? 960 : 0, 720);
    sky.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 120 + int(random.bounded(100)), 230));
    sky.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 200, 60 + int(random.bounded(120))));
    p.fillRect(image.rect(), sky);
    for (int i = 0; i < 14; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(int(random.bounded(360)), 80 + int(random.bounded(170)), 40 + int(random.bounded(215))));
        const QRectF r(random.bounded(900), random.bounded(660), 40 + random.bounded(380), 40 + random.bounded(300));
        if (i % 3 == 0) p.drawEllipse(r);
        else if (i % 3 == 1) p.drawRect(r);
        else p.drawPie(r, int(random.bounded(5760)), 2000);
    }
    return image;
}

} // namespace

QStringList importGeneratedPictures(LibraryStore& store, const QString& workDir, int scenes) {
    QDir().mkpath(workDir);
    QStringList files;
    for (int i = 0; i < scenes; ++i) {
        const QString path = workDir + QStringLiteral("/Scene %1.png").arg(i + 1);
        scene(i + 1).save(path);
        files.append(path);
    }
    if (scenes >= 1) {
        const QString copy = workDir + QStringLiteral("/Scene 1 copy.png");
        // A byte-for-byte copy has the same content hash as its source, which makes it an exact
        // duplicate.
        QFile::copy(files[0], copy);
        files.append(copy);
    }
    if (scenes >= 2) {
        const QString smaller = workDir + QStringLiteral("/Scene 2 small.jpg");
        // Both sizes are 4:3, so ignoring the aspect ratio distorts nothing.
        scene(2).scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(smaller, "JPEG", 78);
        files.append(smaller);
    }
    QStringList ids;
    for (const QString& file : files)
        ids.append(ImportService::ingest(file, store.db()->assetsPath(), std::nullopt, *store.db()).id);
    store.reloadAll();
    return ids;
}

void insertExactPairs(LibraryStore& store, int pairs) {
    store.db()->dbQueue().write([&](sql::Connection& c) {
        for (int i = 0; i < 2 * pairs; ++i) {
            Asset a;
            // Zero padding makes ids sort as text in insertion order.
            a.id = QStringLiteral("pair-%1").arg(i, 5, 10, QLatin1Char('0'));
            a.name = QStringLiteral("Copy %1").arg(i);
            a.ext = QStringLiteral("png");
            a.format = QStringLiteral("PNG");
            a.width = 800 + i % 7;
            a.height = 600;
            a.byteSize = 100000 + i;
            // Integer division gives neighbours one hash: records 0 and 1 get 0, records 2 and 3
            // get 1, each padded to 64 hex digits.
            a.contentHash = QStringLiteral("%1").arg(i / 2, 64, 16, QLatin1Char('0'));
            a.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
            a.importedAt = a.createdAt;
            a.insert(c);
        }
    });
    store.reloadAll();
}

} // namespace ostrel::test
