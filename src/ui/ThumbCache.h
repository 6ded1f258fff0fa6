#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct ThumbCacheLimits {
    int maxCount = 1200;
    qint64 maxCost = 268'435'456; // bytes of decoded pixels: 256 MiB
};

// The process's decoded thumbnails, shared by every view that shows a thumbnail file and by the board
// export. Holds at most `maxCount` images and `maxCost` bytes of pixels (4 a pixel), dropping the least
// recently used first. Decoding runs on the cache's own threads, never on the caller's; one decode
// serves every request of its key. Every member is safe to call from any thread.
class ThumbCache {
public:
    using Limits = ThumbCacheLimits;

    // Identifies one request; results of a cancelled or superseded request are never delivered.
    using Ticket = quint64;

    struct Result {
        Ticket ticket = 0;
        QString key;
        QImage image; // null when the file could not be read as an image
        bool ok() const { return !image.isNull(); }
    };
    using Callback = std::function<void(const Result&)>;

    // `decodeThreads` 0 picks a count from the machine's cores.
    explicit ThumbCache(Limits limits = {}, int decodeThreads = 0);
    // Waits for decodes already running; requests still queued are dropped undelivered.
    ~ThumbCache();
    ThumbCache(const ThumbCache&) = delete;
    ThumbCache& operator=(const ThumbCache&) = delete;

    // The one instance of the process, made on first use with the default limits.
    static ThumbCache& shared();
    // Drops the queued decodes and waits for the running ones; later requests are never answered. The
    // shared cache does this when the application object is destroyed.
    void stopDecoding();

    // The key every user forms: the file path, then "|" and the version when the version is not empty.
    static QString key(const QString& path, const QString& version);
    // Pixel memory at 4 bytes a pixel, at least 1.
    static qint64 cost(const QImage& image);
    // Reads an image file as the cache's threads do: null for a missing, empty, unreadable or
    // oversized file (decoded pixels above `decodeLimitMiB`). Blocking; never call it on the GUI thread.
    static QImage decode(const QString& path);
    static constexpr int decodeLimitMiB = 64;

    // The cached image of `key`, which becomes the most recently used; nothing on a miss.
    std::optional<QImage> image(const QString& key);
    // Stores the image under `key`, replacing an earlier entry. An image larger than the whole cost
    // limit is not kept (and the earlier entry of its key goes).
    void set(const QImage& image, const QString& key);
    // Empties the cache. Decodes still running are delivered to their requesters but no longer cached,
    // and later requests read their files anew. Used when another library opens.
    void removeAll();

    // Asks for the image of `key`, read from `path` when not cached. Call it on the GUI thread with a
    // receiver living there: `done` runs once, later, from the GUI thread's event loop (also on a hit),
    // unless the ticket is cancelled or `receiver` is destroyed first. Requests of the same key share
    // one decode. A failure is not cached: the next request reads the file again.
    Ticket request(const QString& key, const QString& path, QObject* receiver, Callback done);
    // The request's result will not be delivered. A decode already running still finishes and its
    // image is still cached; one not started yet is skipped when no request of its key is left.
    void cancel(Ticket ticket);

    int count() const;
    qint64 totalCost() const;
    Limits limits() const;
    // Decodes started since construction (coalesced and skipped requests start none).
    int decodesStarted() const;
    // Waits until no decode is queued or running; false when `msecs` passed first.
    bool waitForIdle(int msecs);

private:
    struct Core;
    struct Job;
    class DecodePool;
    static void runJob(const std::shared_ptr<Core>& core, const std::shared_ptr<Job>& job);

    std::shared_ptr<Core> core_;
    std::unique_ptr<DecodePool> pool_;
};

} // namespace ostrel
