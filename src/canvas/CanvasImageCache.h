#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace ostrel {

// Card images at the size the canvas draws them. A card's thumbnail is scaled off the GUI thread to
// the power-of-two side at or above its longer on-screen side in pixels, so a frame draws each card
// from an image close to its size instead of scaling the thumbnail down every time. The levels are kept
// under a byte cap, the least recently drawn dropped first; the scaling runs on a small pool of the
// cache's own. Main thread, except the scaling.
class CanvasImageCache : public QObject {
    Q_OBJECT

public:
    static constexpr int smallestLevel = 16;
    static constexpr int largestLevel = 1024;

    explicit CanvasImageCache(qint64 byteCap = qint64(160) << 20, QObject* parent = nullptr);
    // Scalings not started are dropped; those running are waited for.
    ~CanvasImageCache() override;

    // The side for a longer on-screen side of `pixels`: the power of two at or above it, within
    // `smallestLevel` … `largestLevel`.
    static int levelFor(double pixels);

    // What to draw for the thumbnail `source` (cached under `key`) shown `pixels` wide at its longer
    // side: the level when it is made; else the nearest level made, or the thumbnail itself, while the
    // level is made. A thumbnail no larger than the level is drawn as it is.
    QImage image(const QString& key, const QImage& source, double pixels);

    qint64 bytes() const { return bytes_; }
    qint64 byteCap() const { return cap_; }
    int levelsHeld() const { return int(levels_.size()); }
    // Waits for the scalings asked for so far and takes in their levels (tests and benchmarks).
    void settle();

signals:
    // A level was made: what shows the card may draw it now.
    void levelReady();

private:
    struct Level {
        QImage image;
        quint64 used = 0;
    };
    static QString levelKey(const QString& key, int side) { return key + u'#' + QString::number(side); }
    void store(const QString& levelKey, QImage image);
    // Hands the levels asked for since the last call to the pool, a batch a job.
    void startPending();
    void trim();

    QThreadPool pool_;
    QHash<QString, Level> levels_;
    QSet<QString> making_;
    struct Wanted {
        QString levelKey;
        QImage source;
        int side = 0;
    };
    std::vector<Wanted> pending_;
    qint64 bytes_ = 0;
    qint64 cap_;
    quint64 tick_ = 0;
};

} // namespace ostrel
