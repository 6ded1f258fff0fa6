#include "canvas/CanvasImageCache.h"

#include "platform/ThreadPriority.h"
#include "ui/ThumbCache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

namespace ostrel {

namespace {

// A thumbnail file that could not be read is asked for again after this long, not on every frame.
constexpr qint64 unreadableRetryMs = 5000;

} // namespace

CanvasImageCache::CanvasImageCache(qint64 byteCap, QObject* parent) : QObject(parent), cap_(std::max<qint64>(byteCap, 0)) {
    // Reading a thumbnail file costs a few milliseconds: half the cores bring a screen of cards in
    // quickly while the GUI thread and the other decoders keep theirs.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 6));
    pool_.setObjectName(QStringLiteral("canvasImages"));
    lookup_ = [](const QString& key) { return ThumbCache::shared().image(key); };
    decoder_ = [](const QString& path) { return ThumbCache::decode(path); };
}

CanvasImageCache::~CanvasImageCache() {
    pool_.clear();
    pool_.waitForDone();
}

void CanvasImageCache::setSources(Lookup lookup, Decoder decoder) {
    lookup_ = std::move(lookup);
    decoder_ = std::move(decoder);
}

int CanvasImageCache::levelFor(double pixels) {
    if (!std::isfinite(pixels) || pixels <= smallestLevel) return smallestLevel;
    if (pixels >= largestLevel) return largestLevel;
    int side = smallestLevel;
    while (side < pixels)
        side *= 2;
    return side;
}

int CanvasImageCache::slotOf(int side) {
    int slot = 0;
    for (int s = smallestLevel; s < side && slot < levelCount - 1; s *= 2)
        ++slot;
    return slot;
}

QImage CanvasImageCache::image(const QString& key, const QString& path, double pixels) {
    Entry& entry = entries_[key];
    entry.drawn->store(frame_.load());
    return lookUp(key, entry, levelFor(pixels), nullptr, path);
}

QImage CanvasImageCache::image(const QString& key, const QImage& source, double pixels) {
    if (source.isNull()) return {};
    Entry& entry = entries_[key];
    entry.drawn->store(frame_.load());
    return lookUp(key, entry, levelFor(pixels), &source, QString());
}

QImage CanvasImageCache::lookUp(const QString& key, Entry& entry, int side, const QImage* source,
                                const QString& path) {
    const int slot = slotOf(side);
    if (!entry.levels[size_t(slot)].isNull()) {
        entry.used[size_t(slot)] = ++tick_;
        return entry.levels[size_t(slot)];
    }
    // The thumbnail at hand: the one given, else the shared cache's.
    std::optional<QImage> shared;
    const QImage* thumb = source;
    if (!thumb && lookup_) {
        shared = lookup_(key);
        if (shared && !shared->isNull()) thumb = &*shared;
    }
    if (thumb && side >= std::max(thumb->width(), thumb->height())) {
        // No larger than the level: kept as it is, so it stays while the card shows.
        entry.levels[size_t(slot)] = *thumb;
        entry.used[size_t(slot)] = ++tick_;
        bytes_ += thumb->sizeInBytes();
        if (bytes_ > cap_) trim();
        return *thumb;
    }
    const quint8 bit = quint8(1u << slot);
    if (!(entry.making & bit)) {
        // Made from the smallest larger level held (a cheap scale), else the thumbnail at hand, else
        // the file, read again.
        QImage from;
        for (int other = slot + 1; other < levelCount && from.isNull(); ++other)
            from = entry.levels[size_t(other)];
        if (from.isNull() && thumb) from = *thumb;
        const bool read = from.isNull();
        const bool ask = !read || (!path.isEmpty() && (entry.unreadableAt == 0 || QDateTime::currentMSecsSinceEpoch() -
                                                                                        entry.unreadableAt >=
                                                                                    unreadableRetryMs));
        if (ask) {
            entry.making |= bit;
            // Asked for in batches: a zoom step asks for hundreds of levels at once, and waking a worker
            // per level cost the frame more than the scaling saved.
            if (pending_.empty()) QMetaObject::invokeMethod(this, &CanvasImageCache::startPending, Qt::QueuedConnection);
            pending_.push_back({key, read ? path : QString(), std::move(from), side, entry.drawn});
        }
    }
    // Meanwhile the nearest level held (a larger one first, it scales down cleanly), else the thumbnail.
    for (int other = slot + 1; other < levelCount; ++other)
        if (!entry.levels[size_t(other)].isNull()) return entry.levels[size_t(other)];
    for (int other = slot - 1; other >= 0; --other)
        if (!entry.levels[size_t(other)].isNull()) return entry.levels[size_t(other)];
    return thumb ? *thumb : QImage();
}

QImage CanvasImageCache::held(const QString& key, double pixels) const {
    const auto found = entries_.constFind(key);
    if (found == entries_.cend()) return {};
    QImage largest;
    for (const QImage& level : found->levels) {
        if (level.isNull()) continue;
        if (std::max(level.width(), level.height()) >= pixels) return level;
        largest = level;
    }
    return largest;
}

int CanvasImageCache::levelsHeld() const {
    int n = 0;
    for (const Entry& entry : entries_)
        for (const QImage& level : entry.levels)
            n += level.isNull() ? 0 : 1;
    return n;
}

void CanvasImageCache::startPending() {
    constexpr size_t batch = 16;
    const Decoder decoder = decoder_;
    for (size_t first = 0; first < pending_.size(); first += batch) {
        // The job holds the images (shared, read only) and plain values; the levels come back to this
        // object, which waits for its jobs before it goes.
        std::vector<Wanted> jobs(pending_.begin() + qsizetype(first),
                                 pending_.begin() + qsizetype(std::min(pending_.size(), first + batch)));
        batchPriority_ = std::min(batchPriority_ + 1, INT_MAX - 1);
        pool_.start(
            [this, decoder, jobs = std::move(jobs)] {
                // Pictures are made while the user pans and zooms: the GUI thread comes first.
                lowerThisThreadsPriority();
                std::vector<Made> made;
                made.reserve(jobs.size());
                for (const Wanted& w : jobs) {
                    Made m{w.key, w.side, {}, false, false};
                    // A card not drawn in the frame that asked nor the one after has left the screen.
                    if (frame_.load() > w.drawn->load() + 1) {
                        m.dropped = true;
                    } else {
                        QImage from = w.source;
                        if (from.isNull() && decoder) {
                            from = decoder(w.path);
                            ++filesRead_;
                            m.unreadable = from.isNull();
                        }
                        if (!from.isNull())
                            m.image = std::max(from.width(), from.height()) <= w.side
                                          ? from
                                          : from.scaled(w.side, w.side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    }
                    made.push_back(std::move(m));
                }
                QMetaObject::invokeMethod(this, [this, made = std::move(made)]() mutable { takeIn(std::move(made)); },
                                          Qt::QueuedConnection);
            },
            // The latest asked first: what the screen shows now.
            batchPriority_);
    }
    pending_.clear();
}

void CanvasImageCache::takeIn(std::vector<Made> made) {
    QStringList ready;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (Made& m : made) {
        const auto it = entries_.find(m.key);
        if (it == entries_.end()) continue;
        const int slot = slotOf(m.side);
        it->making &= quint8(~(1u << slot));
        if (m.unreadable) it->unreadableAt = now;
        if (m.image.isNull()) continue;
        it->unreadableAt = 0;
        const qint64 size = m.image.sizeInBytes();
        if (size > cap_) continue;
        QImage& level = it->levels[size_t(slot)];
        if (!level.isNull()) bytes_ -= level.sizeInBytes();
        level = std::move(m.image);
        it->used[size_t(slot)] = ++tick_;
        bytes_ += size;
        ready.append(m.key);
    }
    if (bytes_ > cap_) trim();
    if (!ready.isEmpty()) emit levelReady(ready);
}

void CanvasImageCache::settle() {
    startPending();
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CanvasImageCache::trim() {
    // Down to three quarters of the cap at once, so a full cache does not trim on every level. The
    // levels drawn last (what is on screen) go last.
    std::vector<std::tuple<quint64, QString, int>> byAge;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        for (int slot = 0; slot < levelCount; ++slot)
            if (!it->levels[size_t(slot)].isNull()) byAge.emplace_back(it->used[size_t(slot)], it.key(), slot);
    std::sort(byAge.begin(), byAge.end());
    const qint64 goal = cap_ / 4 * 3;
    for (const auto& [used, key, slot] : byAge) {
        if (bytes_ <= goal) break;
        QImage& level = entries_[key].levels[size_t(slot)];
        bytes_ -= level.sizeInBytes();
        level = QImage();
    }
}

} // namespace ostrel
