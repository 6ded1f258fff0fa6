#include "boards/BoardExport.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace ostrel::BoardExport {

double pdfZoom(double width, double height) {
    const double m = std::max(width, height);
    const double z = m > 1 ? 2200 / m : 2200;
    return std::clamp(z, 0.5, 2.0);
}

double pngZoom(double w, double h, double m, double s) {
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    s = std::max(s, 1.0);
    m = std::max(m, 0.0);
    double zoom = pdfZoom(w, h);
    const double side = (maxSidePixels / s - 2 * m) / std::max(w, h);
    zoom = std::min(zoom, side);
    // (w·z + 2m)(h·z + 2m)·s² ≤ 10⁸: the positive root of w·h·z² + 2m(w + h)·z + 4m² − 10⁸/s².
    const double a = w * h, b = 2 * m * (w + h), c = 4 * m * m - maxPixels / (s * s);
    const double discriminant = b * b - 4 * a * c;
    if (discriminant >= 0) zoom = std::min(zoom, (-b + std::sqrt(discriminant)) / (2 * a));
    return std::max(zoom, 0.0001);
}

Page pageFor(const BoardScene& scene, double zoom, qreal devicePixelRatio) {
    const QRectF box = scene.contentBox();
    return {zoom, QPointF(margin, margin) - box.topLeft() * zoom,
            QRectF(0, 0, box.width() * zoom + 2 * margin, box.height() * zoom + 2 * margin), devicePixelRatio};
}

std::optional<QByteArray> renderPng(const BoardScene& scene, double zoom, double backingScale,
                                    const ScenePainter& paint) {
    const double scale = std::max(backingScale, 1.0);
    const Page page = pageFor(scene, zoom, scale);
    const double width = std::ceil(page.page.width() * scale), height = std::ceil(page.page.height() * scale);
    if (!paint || !(width >= 1 && height >= 1) || width > maxSidePixels + 1 || height > maxSidePixels + 1 ||
        width * height > maxPixels * 1.01)
        return std::nullopt;
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paint(painter, scene, page);
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return data;
}

std::optional<QByteArray> renderPdf(const BoardScene& scene, double zoom, const ScenePainter& paint) {
    if (!paint) return std::nullopt;
    // Images on the page (card thumbnails, symbols) are made for a 2× screen.
    const Page page = pageFor(scene, zoom, 2);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one device unit is one point
        writer.setPageLayout(QPageLayout(QPageSize(page.page.size(), QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer)) return std::nullopt;
        paint(painter, scene, page);
        painter.end();
    }
    if (data.isEmpty()) return std::nullopt;
    return data;
}

QString proposedName(const QString& collectionName, bool pdf) {
    QString name = collectionName.isEmpty() ? QStringLiteral("Board") : collectionName;
    for (QChar& c : name)
        if (c == u'/' || c.category() == QChar::Other_Control) c = u'-';
    return name + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".png"));
}

} // namespace ostrel::BoardExport
