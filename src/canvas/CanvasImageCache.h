#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// Card images at the size the canvas draws them. A card's thumbnail is scaled off the GUI thread to
// the power-of-two side at or above its longer on-screen side in pixels, so a frame draws each card
// from an image close to its size instead of scaling the thumbnail down every time. A level is made
// from a larger level already held, else from the thumbnail the shared cache holds, else from the
// thumbnail file read again: a card whose picture is not here asks for it whenever it is drawn, at the
// size the zoom needs, whatever the shared cache dropped meanwhile. The levels are kept under a byte cap,
// the least recently drawn dropped first, so what is on screen stays. The work runs on a pool of the
// cache's own, the latest asked first; work for a card not drawn since is dropped. Main thread, except
// the work.
class CanvasImageCache : public QObject {
    Q_OBJECT

public:
    static constexpr int smallestLevel = 16;
    static constexpr int largestLevel = 1024;
    // The thumbnail already decoded under a key, if any (the shared thumbnail cache). Main thread.
    using Lookup = std::function<std::optional<QImage>(const QString& key)>;
    // Reads a thumbnail file; a null image when it can't. Any thread.
    using Decoder = std::function<QImage(const QString& path)>;

    explicit CanvasImageCache(qint64 byteCap = qint64(160) << 20, QObject* parent = nullptr);
    // Work not started is dropped; work running is waited for.
    ~CanvasImageCache() override;

    // Where thumbnails come from; by default the shared thumbnail cache and its decoder.
    void setSources(Lookup lookup, Decoder decoder);

    // The side for a longer on-screen side of `pixels`: the power of two at or above it, within
    // `smallestLevel` … `largestLevel`.
    static int levelFor(double pixels);

    // What to draw for the thumbnail file `path` (cached under `key`) shown `pixels` wide at its longer
    // side: the level when it is made; else the nearest level held, or the thumbnail from the shared
    // cache, while the level is made; null when nothing of it is at hand yet. A thumbnail no larger than
    // the level is kept as that level as it is. A file that could not be read is asked for again only a
    // few seconds later.
    QImage image(const QString& key, const QString& path, double pixels);
    // The same for a thumbnail already at hand (`source`), which also makes the levels.
    QImage image(const QString& key, const QImage& source, double pixels);
    // The largest level held for `key` whose longer side is at least `pixels`, else the largest held;
    // null when none. Nothing is asked for.
    QImage held(const QString& key, double pixels) const;

    // A frame that draws every card on screen begins: work asked for in earlier frames whose card has
    // not been drawn since is dropped before it starts.
    void beginFrame() { ++frame_; }

    qint64 bytes() const { return bytes_; }
    qint64 byteCap() const { return cap_; }
    int levelsHeld() const;
    // Thumbnail files read so far (tests).
    int filesRead() const { return filesRead_.load(); }
    // Waits for the work asked for so far and takes in its levels (tests and benchmarks).
    void settle();

signals:
    // Levels were made for these keys: what shows their cards may draw them now.
    void levelReady(const QStringList& keys);

private:
    static constexpr int levelCount = 7; // 16 … 1024
    static int slotOf(int side);
    struct Entry {
        std::array<QImage, levelCount> levels;
        std::array<quint64, levelCount> used{};
        quint8 making = 0; // a bit per level asked for and not back yet
        qint64 unreadableAt = 0; // ms since epoch the file last failed to read; 0: never
        // The last frame that drew the card, read by the work to drop what is no longer wanted.
        std::shared_ptr<std::atomic<quint64>> drawn = std::make_shared<std::atomic<quint64>>(0);
    };
    struct Wanted {
        QString key;
        QString path;
        QImage source; // null: the file is read
        int side = 0;
        std::shared_ptr<std::atomic<quint64>> drawn;
    };
    struct Made {
        QString key;
        int side = 0;
        QImage image;
        bool dropped = false;   // no longer drawn: not made
        bool unreadable = false; // the file could not be read
    };
    QImage lookUp(const QString& key, Entry& entry, int side, const QImage* source, const QString& path);
    // Hands the work asked for since the last call to the pool, a batch a job, the latest first.
    void startPending();
    void takeIn(std::vector<Made> made);
    void trim();

    QThreadPool pool_;
    QHash<QString, Entry> entries_;
    std::vector<Wanted> pending_;
    Lookup lookup_;
    Decoder decoder_;
    qint64 bytes_ = 0;
    qint64 cap_;
    quint64 tick_ = 0;
    int batchPriority_ = 0;
    std::atomic<quint64> frame_{1};
    std::atomic<int> filesRead_{0};
};

} // namespace ostrel
