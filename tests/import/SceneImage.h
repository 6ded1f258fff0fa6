/*
 * Paints a random scene in layers: a gradient sky, then shapes, lines and words, and last a noise
 * pass over the finished pixels. One generator, seeded by the caller, feeds every layer. Each draw
 * therefore shifts all later ones, and adding, removing or reordering a draw changes the pictures
 * for existing seeds. Sizes scale with the width, so pictures of different sizes keep similar
 * proportions.
 */
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QStringList>

#include <algorithm>
#include <random>

// A generated picture with real structure (a gradient sky, shapes, lines, words and sensor-like noise),
// the same for the same seed. Shared by the tests and the benchmarks, which need pictures a descriptor
// or an encoder cannot treat as flat colour.
namespace ostrel::test {

inline QImage sceneImage(quint32 seed, int width = 640, int height = 480) {
    std::mt19937 rng(seed);
    // The distribution is made anew for each call, so no state besides the generator's carries
    // over between draws.
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng);
    };
    auto colour = [&] { return QColor::fromHsvF(uniform(0, 1), uniform(0.25, 1), uniform(0.15, 1)); };
    const double w = width, h = height;

    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(QPointF(uniform(0, w), uniform(0, h)), QPointF(uniform(0, w), uniform(0, h)));
    sky.setColorAt(0, colour());
    sky.setColorAt(1, colour());
    painter.fillRect(image.rect(), sky);

    // Gives 6 to 14 shapes.
    const int shapes = 6 + int(rng() % 9);
    for (int i = 0; i < shapes; ++i) {
        const double size = uniform(0.05, 0.4) * w;
        // Boxes may start a tenth of the picture before the left or top edge, and may run past the
        // right or bottom one, so some shapes are cut off.
        const QRectF box(uniform(-0.1, 1.0) * w, uniform(-0.1, 1.0) * h, size * uniform(0.5, 1.8), size);
        if (rng() % 2) {
            QRadialGradient fill(box.center(), size / 2);
            fill.setColorAt(0, colour());
            fill.setColorAt(1, colour());
            painter.setBrush(fill);
        } else {
            painter.setBrush(colour());
        }
        painter.setPen(QPen(colour(), uniform(0, 0.01) * w));
        switch (rng() % 3) {
        case 0:
            painter.drawEllipse(box);
            break;
        case 1:
            painter.save();
            // The origin moves to the box's centre and the rectangle is drawn around it, so it
            // turns about its own middle. The save and restore keep the turn away from later
            // shapes.
            painter.translate(box.center());
            painter.rotate(uniform(0, 90));
            painter.drawRect(QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height()));
            painter.restore();
            break;
        default: {
            QPolygonF polygon;
            // Three to seven corners at random places in the box; the outline may cross itself.
            const int corners = 3 + int(rng() % 5);
            for (int c = 0; c < corners; ++c)
                polygon << QPointF(box.left() + uniform(0, 1) * box.width(),
                                   box.top() + uniform(0, 1) * box.height());
            painter.drawPolygon(polygon);
        }
        }
    }
    const int lines = 3 + int(rng() % 6);
    for (int i = 0; i < lines; ++i) {
        painter.setPen(QPen(colour(), uniform(0.002, 0.012) * w));
        painter.drawLine(QPointF(uniform(0, w), uniform(0, h)), QPointF(uniform(0, w), uniform(0, h)));
    }
    static const QStringList words{"harbour", "Ostrel", "lantern", "QUIET", "meadow", "42", "copper", "Nord"};
    const int texts = 1 + int(rng() % 3);
    for (int i = 0; i < texts; ++i) {
        QFont font(QStringLiteral("DejaVu Sans"));
        // At the default width of 640 this is 19 to 63 pixels.
        font.setPixelSize(int(uniform(0.03, 0.1) * w));
        font.setBold(rng() % 2);
        painter.setFont(font);
        painter.setPen(colour());
        painter.drawText(QPointF(uniform(0, 0.7) * w, uniform(0.1, 1.0) * h),
                         words[int(rng() % words.size())]);
    }
    // Painting must be over before the noise loop writes to the scan lines directly.
    painter.end();

    // Noise with a standard deviation of 5 levels is drawn for each channel separately, so flat
    // areas get coloured grain. Results are clamped to 0 to 255, which keeps bright and dark
    // pixels from wrapping round.
    std::normal_distribution<float> noise(0.0f, 5.0f);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            auto channel = [&](int v) { return std::clamp(int(std::lround(v + noise(rng))), 0, 255); };
            const QRgb p = line[x];
            line[x] = qRgb(channel(qRed(p)), channel(qGreen(p)), channel(qBlue(p)));
        }
    }
    return image;
}

} // namespace ostrel::test
