/*
 * Reads frame timings from animated GIF, WebP and PNG containers and decodes their frames, either
 * all up front or as a moving window during playback. The delay walkers only hop over blocks;
 * pixels come from SequentialFrameReader, which both modes share. In streaming, prime() decodes
 * frame 0 and creates the queue, then each frame() call moves the window and posts decode jobs,
 * whose results land in the cache for a later call. One mutex guards the cache and playback
 * position, while the reader is used without it, by one thread at a time.
 */
#include "previews/AnimatedFrames.h"

#include "import/ImageSource.h"
#include "previews/ApngFrames.h"
#include "platform/SerialQueue.h"
#include "previews/PreviewRules.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>

namespace ostrel {

namespace {

quint32 le16(const uchar* p) {
    return quint32(p[0]) | quint32(p[1]) << 8;
}
quint32 le24(const uchar* p) {
    return le16(p) | quint32(p[2]) << 16;
}
quint32 le32(const uchar* p) {
    return le24(p) | quint32(p[3]) << 24;
}
quint32 be16(const uchar* p) {
    return quint32(p[0]) << 8 | quint32(p[1]);
}
quint32 be32(const uchar* p) {
    return be16(p) << 16 | be16(p + 2);
}

// Reads exactly `n` bytes (at most 64) into `buffer`; false at the end of the data.
bool take(QIODevice& in, uchar* buffer, qint64 n) {
    return in.read(reinterpret_cast<char*>(buffer), n) == n;
}

// The length is compared with what is left before seeking, since a seek past the end can succeed
// on a file and would hide the truncation.
bool skip(QIODevice& in, qint64 n) {
    if (n < 0 || n > in.size() - in.pos()) return false;
    return in.seek(in.pos() + n);
}

// GIF: one frame per image descriptor, its delay from the graphic control extension before it.
std::optional<std::vector<double>> gifDelays(QIODevice& in) {
    // Six signature bytes and the seven-byte logical screen descriptor.
    uchar head[13];
    if (!in.seek(0) || !take(in, head, 13)) return std::nullopt;
    // A global colour table follows when the top bit is set. Its low three bits n give 2^(n+1)
    // entries of three bytes: n = 7 means 256 entries, 768 bytes.
    if ((head[10] & 0x80) && !skip(in, 3 * (qint64(1) << ((head[10] & 7) + 1)))) return std::nullopt;
    auto skipSubBlocks = [&in]() -> bool {
        // Sub-blocks are a length byte and that many bytes each, ended by a zero length; false
        // means the data ran out before that end.
        uchar size = 0;
        while (take(in, &size, 1)) {
            if (size == 0) return true;
            if (!skip(in, size)) return false;
        }
        return false;
    };
    std::vector<double> delays;
    // Carries the delay from a control extension to the next image, and is reset there so that an
    // image without its own extension gets the default.
    int pendingMs = 0;
    uchar block = 0;
    while (take(in, &block, 1)) {
        if (block == 0x3B) break;
        if (block == 0x21) {
            uchar label = 0;
            if (!take(in, &label, 1)) break;
            if (label == 0xF9) {
                uchar gce[5];
                if (!take(in, gce, 5)) break; // size, packed, delay (2), transparent index
                // GIF counts delays in hundredths of a second, so a stored 12 becomes 120 ms.
                if (gce[0] >= 4) pendingMs = int(le16(gce + 2)) * 10;
                // Four data bytes were already read with the size. A size of 6 skips two more; one
                // below 4 gives a negative skip, which fails and ends the walk.
                if (gce[0] != 4 && !skip(in, qint64(gce[0]) - 4)) break;
            }
            if (!skipSubBlocks()) break;
        } else if (block == 0x2C) {
            uchar descriptor[10]; // position, size, packed, then the LZW minimum code size
            if (!take(in, descriptor, 9)) break;
            if ((descriptor[8] & 0x80) && !skip(in, 3 * (qint64(1) << ((descriptor[8] & 7) + 1)))) break;
            if (!take(in, descriptor + 9, 1)) break;
            // Counted before its pixel data is walked, so a last frame cut short still has an
            // entry.
            delays.push_back(PreviewRules::frameDelaySeconds(pendingMs));
            pendingMs = 0;
            if (!skipSubBlocks()) break;
        } else {
            break; // damaged: keep the frames found so far
        }
    }
    if (delays.empty()) return std::nullopt;
    return delays;
}

// WebP: one frame per ANMF chunk, its 24-bit duration in milliseconds; a still WebP is one frame.
std::optional<std::vector<double>> webpDelays(QIODevice& in) {
    std::vector<double> delays;
    // Chunks start after "RIFF", the file size and "WEBP", four bytes each.
    if (!in.seek(12)) return std::nullopt;
    uchar header[8];
    while (take(in, header, 8)) {
        const qint64 size = qint64(le32(header + 4));
        const qint64 body = in.pos();
        if (QByteArrayView(reinterpret_cast<const char*>(header), 4) == "ANMF") {
            uchar frame[16];
            if (take(in, frame, 16)) delays.push_back(PreviewRules::frameDelaySeconds(int(le24(frame + 12))));
        }
        // The seek starts from the chunk's body, however much of it was read above. Chunks are
        // padded to an even length: a size of 5 takes 6 bytes.
        if (size > in.size() - body || !in.seek(body + size + (size & 1))) break;
    }
    if (delays.empty()) delays.push_back(PreviewRules::frameDelaySeconds(0));
    return delays;
}

// PNG: one frame per fcTL chunk (APNG), delay_num / delay_den seconds (a denominator of 0 means 100);
// a PNG without acTL is one frame.
std::optional<std::vector<double>> pngDelays(QIODevice& in) {
    std::vector<double> delays;
    bool animated = false;
    if (!in.seek(8)) return std::nullopt;
    uchar header[8];
    while (take(in, header, 8)) {
        const qint64 length = qint64(be32(header));
        const QByteArrayView type(reinterpret_cast<const char*>(header + 4), 4);
        const qint64 body = in.pos();
        if (length > in.size() - body) break;
        if (type == "acTL") animated = true;
        // The control chunk holds 26 bytes, with the delay's numerator at offset 20 and its
        // denominator at 22; 1 over 10 gives 0.1 s, and a numerator of 0 falls back to the
        // default.
        if (type == "fcTL" && length >= 26) {
            uchar control[26];
            if (!take(in, control, 26)) break;
            const quint32 num = be16(control + 20);
            const quint32 den = be16(control + 22);
            const double seconds = double(num) / double(den == 0 ? 100 : den);
            delays.push_back(seconds > 0 ? seconds : PreviewRules::frameDelaySeconds(0));
        }
        // The four extra bytes are the checksum that follows each chunk's data; it is not
        // verified.
        if (type == "IEND" || !in.seek(body + length + 4)) break;
    }
    // Without acTL the file is a still image, so control chunks found in it are ignored.
    if (!animated || delays.empty()) return std::vector<double>{PreviewRules::frameDelaySeconds(0)};
    return delays;
}

// Scales down only, keeping the proportions: 4000x3000 with a limit of 1000 becomes 1000x750.
// Neither side drops below 1, so a very thin image stays valid.
QSize boundedSize(QSize size, int maxPixel) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= maxPixel || longest <= 0) return size;
    const double scale = double(maxPixel) / double(longest);
    return QSize(std::max(1, int(size.width() * scale + 0.5)), std::max(1, int(size.height() * scale + 0.5)));
}

} // namespace

std::optional<std::vector<double>> frameDelays(QIODevice& in) {
    // The walkers need size() and seek(), which a sequential device cannot offer.
    if (!in.isOpen() || in.isSequential() || !in.seek(0)) return std::nullopt;
    const QByteArray head = in.peek(12);
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return gifDelays(in);
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return webpDelays(in);
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return pngDelays(in);
    return std::nullopt;
}

std::optional<std::vector<double>> frameDelays(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return frameDelays(buffer);
}

std::optional<std::vector<double>> fileFrameDelays(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return frameDelays(file);
}

// ---- SequentialFrameReader -------------------------------------------------------------------------

SequentialFrameReader::SequentialFrameReader(QString path, int maxPixel)
    : path_(std::move(path)), maxPixel_(std::max(maxPixel, 1)) {}

SequentialFrameReader::~SequentialFrameReader() = default;

// Starts again at frame 0 with exactly one decoder: apng_ for an animated PNG, otherwise reader_.
// On failure both stay empty, so the next frame() call tries again.
bool SequentialFrameReader::reopen() {
    reader_.reset();
    apng_.reset();
    next_ = 0;
    if (!animatedPng_) animatedPng_ = isAnimatedPngFile(path_);
    if (*animatedPng_) {
        apng_ = ApngFrameDecoder::open(path_, maxPixel_);
        return apng_ != nullptr;
    }
    reader_ = std::make_unique<QImageReader>(path_);
    reader_->setAllocationLimit(ImageSource::allocationLimitMiB);
    reader_->setAutoTransform(true);
    const QSize size = reader_->size();
    // Checked before any pixel is decoded; the product is taken in 64 bits so that large sides
    // cannot overflow it.
    if (!size.isValid() || qint64(size.width()) * size.height() > ImageSource::maxDecodePixels) {
        reader_.reset();
        return false;
    }
    const QSize scaled = boundedSize(size, maxPixel_);
    if (scaled != size) reader_->setScaledSize(scaled);
    return true;
}

// Needs an open decoder, which frame() ensures.
bool SequentialFrameReader::skipOne() {
    if (apng_) return apng_->skip();
    // Handlers without a cheap jump read the frame instead.
    return reader_->jumpToNextImage() || !reader_->read().isNull();
}

QImage SequentialFrameReader::readOne() {
    return apng_ ? apng_->next() : reader_->read();
}

QImage SequentialFrameReader::frame(int index) {
    if (index < 0) return {};
    // With next_ at 5, asking for 7 skips 5 and 6, while asking for 3 reopens the file and skips 0
    // to 2.
    if ((!reader_ && !apng_) || index < next_) {
        if (!reopen()) return {};
    }
    while (next_ < index) {
        if (!skipOne()) return {};
        ++next_;
    }
    QImage image = readOne();
    // Advances even when the read gave a null image, so asking for the same index again reopens
    // the file.
    ++next_;
    return image;
}

// ---- Full decode --------------------------------------------------------------------------------

DecodedFrames decodeAllFrames(const QString& path, int maxPixel, const std::atomic<bool>& cancelled) {
    DecodedFrames result;
    std::vector<double> delays;
    if (auto walked = fileFrameDelays(path)) delays = std::move(*walked);
    SequentialFrameReader reader(path, maxPixel);
    // Data whose delays cannot be walked is still tried as a single image.
    const int count = delays.empty() ? 1 : int(delays.size());
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        if (cancelled.load()) break;
        QImage image = reader.frame(i);
        if (!image.isNull()) {
            // Estimated at four bytes per pixel, whatever format the decoder gave.
            bytes += qint64(image.width()) * image.height() * 4;
            result.frames.push_back(std::move(image));
            // Pushed only together with its frame, so both lists stay in step when a frame fails
            // to decode.
            result.delays.push_back(delays.empty() ? PreviewRules::frameDelaySeconds(0) : delays[size_t(i)]);
        }
        if (PreviewRules::fullDecodeStops(i, count, int(result.frames.size()), bytes)) break;
    }
    return result;
}

// ---- AnimatedFrameStream ---------------------------------------------------------------------------

AnimatedFrameStream::AnimatedFrameStream(QString path, int count, int maxPixel)
    : path_(std::move(path)), count_(count), maxPixel_(std::max(maxPixel, 1)),
      reader_(std::make_unique<SequentialFrameReader>(path_, maxPixel_)) {}

// Queued jobs hold a bare `this`, so the queue must be gone before the members they use. The lock
// is released first, because a running decode needs it to finish and waiting with it held would
// deadlock.
AnimatedFrameStream::~AnimatedFrameStream() {
    {
        std::lock_guard guard(lock_);
        current_ = -1; // every queued decode now finds its frame out of the window and returns
        ahead_ = -1;
    }
    queue_.reset(); // waits for the decode running, if any
}

bool AnimatedFrameStream::prime() {
    // No lock is needed for the reader here: the queue does not exist yet, so no job can be using
    // it.
    QImage first = reader_->frame(0);
    if (first.isNull()) return false;
    const qint64 bytes = std::max<qint64>(qint64(first.width()) * first.height() * 4, 1);
    std::lock_guard guard(lock_);
    ahead_ = PreviewRules::streamLookAhead(bytes);
    cache_.insert(0, first);
    last_ = first;
    if (!queue_) queue_ = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.animated-frames"));
    return true;
}

int AnimatedFrameStream::ahead() const {
    std::lock_guard guard(lock_);
    return ahead_;
}

QImage AnimatedFrameStream::frame(qint64 i) {
    if (count_ < 1) return {};
    const int idx = PreviewRules::wrapIndex(i, count_);
    // Declared outside the locked block so that evicted images outlive it and are not freed while
    // the lock is held.
    std::vector<QImage> evicted;
    QImage shown;
    {
        std::lock_guard guard(lock_);
        current_ = idx;
        const std::vector<int> window = PreviewRules::streamWindow(idx, ahead_, count_);
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (std::find(window.begin(), window.end(), it.key()) == window.end()) {
                evicted.push_back(std::move(it.value()));
                it = cache_.erase(it);
            } else {
                ++it;
            }
        }
        for (int j : window) {
            // Skipping cached and pending indices keeps repeated calls at display rate from
            // queuing the same decode twice.
            if (cache_.contains(j) || pending_.contains(j) || !queue_) continue;
            pending_.insert(j);
            queue_->post([this, j] { decode(j); });
        }
        // When the wanted frame is not ready, last_ stays as it was and the previous picture is
        // shown again.
        if (auto found = cache_.constFind(idx); found != cache_.constEnd()) last_ = *found;
        shown = last_;
    }
    // Returning a large frame's memory to the system takes longer than the display tick can spare:
    // the evicted frames are released on the stream's own thread.
    if (!evicted.empty() && queue_) {
        auto dropped = std::make_shared<std::vector<QImage>>(std::move(evicted));
        // clear() runs inside the job, so the images are let go there even while `dropped` here
        // still refers to the vector.
        queue_->post([dropped] { dropped->clear(); });
    }
    return shown;
}

void AnimatedFrameStream::decode(int index) {
    // Steps forward from the playback position, wrapping at the end: with 10 frames and position
    // 8, frame 1 is 3 ahead. It reads current_, so call it with the lock held.
    auto distance = [this](int j) { return PreviewRules::wrapIndex(qint64(j) - current_, count_); };
    {
        std::lock_guard guard(lock_);
        // Playback may have moved on while the job was queued. Leaving pending_ lets frame() queue
        // this index again later.
        if (current_ < 0 || distance(index) > ahead_) {
            pending_.remove(index);
            return;
        }
    }
    // Decoded without the lock, so frame() never waits for a decode.
    QImage image = reader_->frame(index);
    std::lock_guard guard(lock_);
    pending_.remove(index);
    // The window is checked again because it may have moved during the decode. A failed frame is
    // not cached, and being no longer pending it is queued again the next time the window covers
    // it.
    if (!image.isNull() && current_ >= 0 && distance(index) <= ahead_) cache_.insert(index, std::move(image));
}

int AnimatedFrameStream::heldFrames() const {
    std::lock_guard guard(lock_);
    bool lastCached = false;
    for (const QImage& image : cache_)
        lastCached = lastCached || image.cacheKey() == last_.cacheKey();
    return int(cache_.size()) + (lastCached || last_.isNull() ? 0 : 1);
}

qint64 AnimatedFrameStream::heldBytes() const {
    std::lock_guard guard(lock_);
    qint64 bytes = 0;
    bool lastCached = false;
    for (const QImage& image : cache_) {
        bytes += image.sizeInBytes();
        lastCached = lastCached || image.cacheKey() == last_.cacheKey();
    }
    if (!lastCached && !last_.isNull()) bytes += last_.sizeInBytes();
    return bytes;
}

void AnimatedFrameStream::waitForDecodes() {
    // Before prime() there is no queue and nothing to wait for.
    if (queue_) queue_->drain();
}

} // namespace ostrel
