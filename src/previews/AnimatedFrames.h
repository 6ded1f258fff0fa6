#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QIODevice;
class QImageReader;

namespace ostrel {

class ApngFrameDecoder;
class SerialQueue;

// The frame delays (seconds, 0.1 where a frame declares none) of an animated GIF, WebP or PNG, read
// from the container's blocks without decoding a pixel; one entry per frame. Nothing for other data
// or a container too damaged to walk. Untrusted input: every length is checked against the data.
// The file is walked block by block, never read whole.
std::optional<std::vector<double>> frameDelays(QIODevice& in);
std::optional<std::vector<double>> frameDelays(const QByteArray& data);
std::optional<std::vector<double>> fileFrameDelays(const QString& path);

// Decodes an animated file in order, one frame after the other, at most `maxPixel` on the longer side
// with the file's orientation applied: GIF and WebP through QImageReader, animated PNG through FFmpeg
// (Qt's PNG reader shows only its first frame). Readers of these formats only move forward: asking for
// a frame behind the last one decoded reopens the file. Bounded by ImageSource's allocation limit. One
// thread.
class SequentialFrameReader {
public:
    SequentialFrameReader(QString path, int maxPixel);
    ~SequentialFrameReader();
    // Frame `index`, decoding (and dropping) the frames between; null when it cannot be decoded.
    QImage frame(int index);

private:
    bool reopen();
    bool skipOne();
    QImage readOne();
    QString path_;
    int maxPixel_;
    std::optional<bool> animatedPng_; // sniffed on the first open
    std::unique_ptr<QImageReader> reader_;
    std::unique_ptr<ApngFrameDecoder> apng_;
    int next_ = 0; // index the reader's next read() gives
};

// The full-decode mode's frames: every frame up front within the frame and byte budgets.
struct DecodedFrames {
    std::vector<QImage> frames;
    std::vector<double> delays; // one per frame held
};
// Stops early (returning what it has) once `cancelled` is set.
DecodedFrames decodeAllFrames(const QString& path, int maxPixel, const std::atomic<bool>& cancelled);

// The streaming mode's frame cache: a window of frames ahead of the playback position decoded on a
// thread of the stream's own, frames behind it dropped. frame() is for the GUI thread at display rate:
// it only looks up, evicts and queues, never decodes. Made and primed on a loader thread, then owned by
// the GUI thread; destroying it drops the queued decodes and waits for the one running.
class AnimatedFrameStream {
public:
    AnimatedFrameStream(QString path, int count, int maxPixel);
    ~AnimatedFrameStream();
    AnimatedFrameStream(const AnimatedFrameStream&) = delete;
    AnimatedFrameStream& operator=(const AnimatedFrameStream&) = delete;

    // Decodes frame 0 on the calling thread (not the GUI thread) and sets the look-ahead; false when
    // frame 0 cannot be decoded.
    bool prime();
    // The frame for index `i` (any integer, taken modulo the count), or the last one handed out while
    // it is still being decoded; null only before prime().
    QImage frame(qint64 i);

    int count() const { return count_; }
    int ahead() const;
    // Frames held now and their bytes (the last frame handed out counts once more when it has been
    // evicted from the window).
    int heldFrames() const;
    qint64 heldBytes() const;
    // Blocks until the queued decodes have run. For tests and benchmarks.
    void waitForDecodes();

private:
    void decode(int index);

    const QString path_;
    const int count_;
    const int maxPixel_;
    mutable std::mutex lock_; // guards ahead_, cache_, pending_, current_, last_
    int ahead_ = 2;
    QHash<int, QImage> cache_;
    QSet<int> pending_;
    int current_ = 0;
    QImage last_;
    std::unique_ptr<SequentialFrameReader> reader_; // only the stream's thread uses it after prime()
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace ostrel
