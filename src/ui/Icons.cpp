#include "ui/Icons.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QSvgRenderer>

#include <vector>

namespace ostrel::Icons {

namespace {

const QHash<QString, QString>& index() {
    static const QHash<QString, QString> paths = [] {
        QHash<QString, QString> result;
        for (const Mapping& m : table())
            result.insert(QString::fromLatin1(m.symbol),
                          QStringLiteral(":/ostrel/icons/%1.svg").arg(QString::fromLatin1(m.resource)));
        return result;
    }();
    return paths;
}

// Guards the logged names and the read sources: symbols are also drawn on export workers.
QMutex& sourceLock() {
    static QMutex lock;
    return lock;
}

void logUnknownOnce(const QString& symbol) {
    QMutexLocker locked(&sourceLock());
    static QSet<QString> logged;
    if (logged.contains(symbol)) return;
    logged.insert(symbol);
    logLine(QStringLiteral("no icon for the symbol “%1”; drawing the placeholder").arg(symbol));
}

QByteArray tintedSvg(const QString& path, const QColor& color) {
    QMutexLocker locked(&sourceLock());
    static QHash<QString, QByteArray> sources;
    auto it = sources.find(path);
    if (it == sources.end()) {
        QFile file(path);
        it = sources.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    QByteArray svg = *it;
    // The set draws every stroke and fill in currentColor; the colour goes in opaque and its alpha
    // is applied when painting, since SVG colour names carry no alpha.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return svg;
}

} // namespace

QString resourcePath(const QString& symbol) {
    return index().value(symbol);
}

QString fallbackResourcePath() {
    return QStringLiteral(":/ostrel/icons/outline/circle-dashed.svg");
}

QImage image(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio) {
    // Canvases draw the same few symbols thousands of times a frame; each rendering is kept.
    static QMutex lock;
    static QHash<QString, QImage> rendered;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(symbol, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    {
        QMutexLocker locked(&lock);
        const auto found = rendered.constFind(key);
        if (found != rendered.constEnd()) return *found;
    }
    QString path = resourcePath(symbol);
    if (path.isEmpty()) {
        logUnknownOnce(symbol);
        path = fallbackResourcePath();
    }
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QSvgRenderer renderer(tintedSvg(path, color));
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    QMutexLocker locked(&lock);
    if (rendered.size() >= 2048) rendered.clear(); // far more than the interface uses at once
    rendered.insert(key, result);
    return result;
}

namespace {

struct RecentPixmap {
    QString symbol;
    QRgb rgba;
    int size;
    qreal ratio;
    QPixmap pixmap;
};

std::vector<RecentPixmap>& recentPixmaps() {
    static std::vector<RecentPixmap> recent;
    return recent;
}

} // namespace

QPixmap pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio) {
    // Tiles ask for the same few symbols hundreds of times a frame: the latest are found by their
    // parts, before a text key is built for the pixmap cache. Main thread, as pixmaps are.
    std::vector<RecentPixmap>& recent = recentPixmaps();
    const QRgb rgba = color.rgba();
    for (const RecentPixmap& r : recent)
        if (r.rgba == rgba && r.size == size && r.ratio == devicePixelRatio && r.symbol == symbol)
            return r.pixmap;
    const auto remember = [&](const QPixmap& pixmap) {
        constexpr size_t kept = 32;
        // Pixmaps go before the application does, as the pixmap cache's do.
        if (recent.empty()) qAddPostRoutine([] { recentPixmaps().clear(); });
        if (recent.size() >= kept) recent.erase(recent.begin());
        recent.push_back({symbol, rgba, size, devicePixelRatio, pixmap});
        return pixmap;
    };
    // Buttons ask on every paint; the rendered symbol is kept in the application's pixmap cache.
    const QString key = QStringLiteral("ostrel-symbol|%1|%2|%3|%4")
                            .arg(symbol, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return remember(cached);
    QPixmap result = QPixmap::fromImage(image(symbol, color, size, devicePixelRatio));
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return remember(result);
}

QIcon icon(const QString& symbol, const QColor& color, int size, const QColor& disabled) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        result.addPixmap(pixmap(symbol, color, size, ratio), QIcon::Normal);
        if (disabled.isValid()) result.addPixmap(pixmap(symbol, disabled, size, ratio), QIcon::Disabled);
    }
    return result;
}

} // namespace ostrel::Icons
