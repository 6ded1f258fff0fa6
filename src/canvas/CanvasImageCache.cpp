#include "canvas/CanvasImageCache.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

CanvasImageCache::CanvasImageCache(qint64 byteCap, QObject* parent) : QObject(parent), cap_(std::max<qint64>(byteCap, 0)) {
    // Two threads: scaling is quick, and the GUI thread and the thumbnail decoders need the cores more.
    pool_.setMaxThreadCount(2);
    pool_.setObjectName(QStringLiteral("canvasImages"));
}

CanvasImageCache::~CanvasImageCache() {
    pool_.clear();
    pool_.waitForDone();
}

int CanvasImageCache::levelFor(double pixels) {
    if (!std::isfinite(pixels) || pixels <= smallestLevel) return smallestLevel;
    if (pixels >= largestLevel) return largestLevel;
    int side = smallestLevel;
    while (side < pixels)
        side *= 2;
    return side;
}

QImage CanvasImageCache::image(const QString& key, const QImage& source, double pixels) {
    if (source.isNull()) return {};
    const int side = levelFor(pixels);
    if (side >= std::max(source.width(), source.height())) return source;
    const QString wanted = levelKey(key, side);
    if (auto found = levels_.find(wanted); found != levels_.end()) {
        found->used = ++tick_;
        return found->image;
    }
    if (!making_.contains(wanted)) {
        making_.insert(wanted);
        // Asked for in batches: a zoom step asks for hundreds of levels at once, and waking a worker
        // per level cost the frame more than the scaling saved.
        if (pending_.empty()) QMetaObject::invokeMethod(this, &CanvasImageCache::startPending, Qt::QueuedConnection);
        pending_.push_back({wanted, source, side});
    }
    // Meanwhile the nearest level made (a larger one first, it scales down cleanly), else the thumbnail.
    for (int other = side * 2; other <= largestLevel; other *= 2)
        if (auto found = levels_.find(levelKey(key, other)); found != levels_.end()) return found->image;
    for (int other = side / 2; other >= smallestLevel; other /= 2)
        if (auto found = levels_.find(levelKey(key, other)); found != levels_.end()) return found->image;
    return source;
}

void CanvasImageCache::startPending() {
    constexpr size_t batch = 32;
    for (size_t first = 0; first < pending_.size(); first += batch) {
        // The job holds the thumbnails (shared, read only) and plain values; the levels come back to
        // this object, which waits for its jobs before it goes.
        std::vector<Wanted> jobs(pending_.begin() + qsizetype(first),
                                 pending_.begin() + qsizetype(std::min(pending_.size(), first + batch)));
        pool_.start([this, jobs = std::move(jobs)] {
            std::vector<std::pair<QString, QImage>> made;
            made.reserve(jobs.size());
            for (const Wanted& w : jobs)
                made.emplace_back(w.levelKey, w.source.scaled(w.side, w.side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            QMetaObject::invokeMethod(this, [this, made = std::move(made)]() mutable {
                for (auto& [key, level] : made)
                    store(key, std::move(level));
                emit levelReady();
            }, Qt::QueuedConnection);
        });
    }
    pending_.clear();
}

void CanvasImageCache::settle() {
    startPending();
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CanvasImageCache::store(const QString& levelKey, QImage image) {
    making_.remove(levelKey);
    if (image.isNull()) return;
    const qint64 size = image.sizeInBytes();
    if (size > cap_) return;
    if (const auto it = levels_.constFind(levelKey); it != levels_.cend()) bytes_ -= it->image.sizeInBytes();
    levels_.insert(levelKey, {std::move(image), ++tick_});
    bytes_ += size;
    if (bytes_ > cap_) trim();
}

void CanvasImageCache::trim() {
    // Down to three quarters of the cap at once, so a full cache does not trim on every level.
    std::vector<std::pair<quint64, QString>> byAge;
    byAge.reserve(size_t(levels_.size()));
    for (auto it = levels_.cbegin(); it != levels_.cend(); ++it)
        byAge.emplace_back(it->used, it.key());
    std::sort(byAge.begin(), byAge.end());
    const qint64 goal = cap_ / 4 * 3;
    for (const auto& [used, key] : byAge) {
        if (bytes_ <= goal) break;
        const auto it = levels_.find(key);
        bytes_ -= it->image.sizeInBytes();
        levels_.erase(it);
    }
}

} // namespace ostrel
