#include "previews/AnimatedFrames.h"

#include "import/ImageSource.h"
#include "platform/SerialQueue.h"
#include "previews/PreviewRules.h"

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

// GIF: one frame per image descriptor, its delay from the graphic control extension before it.
std::optional<std::vector<double>> gifDelays(const QByteArray& data) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    if (n < 13) return std::nullopt;
    qsizetype at = 13;
    if (p[10] & 0x80) at += 3 * (qsizetype(1) << ((p[10] & 7) + 1));
    auto skipSubBlocks = [&]() -> bool {
        while (at < n) {
            const uchar size = p[at++];
            if (size == 0) return true;
            at += size;
        }
        return false;
    };
    std::vector<double> delays;
    int pendingMs = 0;
    while (at < n) {
        const uchar block = p[at++];
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (at >= n) break;
            const uchar label = p[at++];
            if (label == 0xF9 && at + 5 <= n && p[at] >= 4) pendingMs = int(le16(p + at + 2)) * 10;
            if (!skipSubBlocks()) break;
        } else if (block == 0x2C) {
            if (at + 9 > n) break;
            const uchar packed = p[at + 8];
            at += 9;
            if (packed & 0x80) at += 3 * (qsizetype(1) << ((packed & 7) + 1));
            at += 1; // LZW minimum code size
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
std::optional<std::vector<double>> webpDelays(const QByteArray& data) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    std::vector<double> delays;
    qsizetype at = 12;
    while (at + 8 <= n) {
        const QByteArrayView fourcc(data.constData() + at, 4);
        const qsizetype size = qsizetype(le32(p + at + 4));
        const qsizetype body = at + 8;
        if (fourcc == "ANMF" && body + 16 <= n) delays.push_back(PreviewRules::frameDelaySeconds(int(le24(p + body + 12))));
        if (size > n - body) break;
        at = body + size + (size & 1);
    }
    if (delays.empty()) delays.push_back(PreviewRules::frameDelaySeconds(0));
    return delays;
}

// PNG: one frame per fcTL chunk (APNG), delay_num / delay_den seconds (a denominator of 0 means 100);
// a PNG without acTL is one frame.
std::optional<std::vector<double>> pngDelays(const QByteArray& data) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    std::vector<double> delays;
    bool animated = false;
    qsizetype at = 8;
    while (at + 8 <= n) {
        const qsizetype length = qsizetype(be32(p + at));
        const QByteArrayView type(data.constData() + at + 4, 4);
        const qsizetype body = at + 8;
        if (length > n - body) break;
        if (type == "acTL") animated = true;
        if (type == "fcTL" && length >= 26) {
            const quint32 num = be16(p + body + 20);
            const quint32 den = be16(p + body + 22);
            const double seconds = double(num) / double(den == 0 ? 100 : den);
            delays.push_back(seconds > 0 ? seconds : PreviewRules::frameDelaySeconds(0));
        }
        if (type == "IEND") break;
        at = body + length + 4;
    }
    if (!animated || delays.empty()) return std::vector<double>{PreviewRules::frameDelaySeconds(0)};
    return delays;
}

QSize boundedSize(QSize size, int maxPixel) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= maxPixel || longest <= 0) return size;
    const double scale = double(maxPixel) / double(longest);
    return QSize(std::max(1, int(size.width() * scale + 0.5)), std::max(1, int(size.height() * scale + 0.5)));
}

} // namespace

std::optional<std::vector<double>> frameDelays(const QByteArray& data) {
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return gifDelays(data);
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") return webpDelays(data);
    if (data.startsWith("\x89PNG\r\n\x1a\n")) return pngDelays(data);
    return std::nullopt;
}

// ---- SequentialFrameReader -------------------------------------------------------------------------

SequentialFrameReader::SequentialFrameReader(QString path, int maxPixel)
    : path_(std::move(path)), maxPixel_(std::max(maxPixel, 1)) {}

SequentialFrameReader::~SequentialFrameReader() = default;

bool SequentialFrameReader::reopen() {
    reader_ = std::make_unique<QImageReader>(path_);
    reader_->setAllocationLimit(ImageSource::allocationLimitMiB);
    reader_->setAutoTransform(true);
    next_ = 0;
    const QSize size = reader_->size();
    if (!size.isValid() || qint64(size.width()) * size.height() > ImageSource::maxDecodePixels) {
        reader_.reset();
        return false;
    }
    const QSize scaled = boundedSize(size, maxPixel_);
    if (scaled != size) reader_->setScaledSize(scaled);
    return true;
}

QImage SequentialFrameReader::frame(int index) {
    if (index < 0) return {};
    if (!reader_ || index < next_) {
        if (!reopen()) return {};
    }
    while (next_ < index) {
        if (!reader_->jumpToNextImage()) {
            // Handlers without a cheap jump read the frame instead.
            if (reader_->read().isNull()) return {};
        }
        ++next_;
    }
    QImage image = reader_->read();
    ++next_;
    return image;
}

// ---- Full decode --------------------------------------------------------------------------------

DecodedFrames decodeAllFrames(const QString& path, int maxPixel, const std::atomic<bool>& cancelled) {
    DecodedFrames result;
    std::vector<double> delays;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return result;
        // The walk needs the blocks' headers only, but they are spread over the whole file.
        if (file.size() <= (qint64(1) << 30)) {
            if (auto walked = frameDelays(file.readAll())) delays = std::move(*walked);
        }
    }
    SequentialFrameReader reader(path, maxPixel);
    const int count = delays.empty() ? 1 : int(delays.size());
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        if (cancelled.load()) break;
        QImage image = reader.frame(i);
        if (!image.isNull()) {
            bytes += qint64(image.width()) * image.height() * 4;
            result.frames.push_back(std::move(image));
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

AnimatedFrameStream::~AnimatedFrameStream() {
    {
        std::lock_guard guard(lock_);
        current_ = -1; // every queued decode now finds its frame out of the window and returns
        ahead_ = -1;
    }
    queue_.reset(); // waits for the decode running, if any
}

bool AnimatedFrameStream::prime() {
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
    std::lock_guard guard(lock_);
    current_ = idx;
    const std::vector<int> window = PreviewRules::streamWindow(idx, ahead_, count_);
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (std::find(window.begin(), window.end(), it.key()) == window.end())
            it = cache_.erase(it);
        else
            ++it;
    }
    for (int j : window) {
        if (cache_.contains(j) || pending_.contains(j) || !queue_) continue;
        pending_.insert(j);
        queue_->post([this, j] { decode(j); });
    }
    if (auto found = cache_.constFind(idx); found != cache_.constEnd()) last_ = *found;
    return last_;
}

void AnimatedFrameStream::decode(int index) {
    auto distance = [this](int j) { return PreviewRules::wrapIndex(qint64(j) - current_, count_); };
    {
        std::lock_guard guard(lock_);
        if (current_ < 0 || distance(index) > ahead_) {
            pending_.remove(index);
            return;
        }
    }
    QImage image = reader_->frame(index);
    std::lock_guard guard(lock_);
    pending_.remove(index);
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
    if (queue_) queue_->drain();
}

} // namespace ostrel
