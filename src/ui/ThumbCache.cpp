#include "ui/ThumbCache.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

struct ThumbCache::Job {
    struct Waiter {
        Ticket ticket = 0;
        QPointer<QObject> receiver; // read on the GUI thread only
        Callback done;
    };
    QString key;
    QString path;
    quint64 epoch = 0;
    std::vector<Waiter> waiters; // guarded by Core::mutex
};

// Everything the decode threads and queued deliveries share; they hold it by shared_ptr (or weak_ptr),
// so a delivery that outlives the cache object finds nothing rather than a dangling pointer.
struct ThumbCache::Core {
    struct Entry {
        QString key;
        QImage image;
        qint64 cost = 0;
    };

    // A standard mutex rather than QMutex, so thread sanitizer builds see every hand-over.
    mutable std::mutex mutex;
    Limits limits;
    std::list<Entry> lru; // most recently used first
    QHash<QString, std::list<Entry>::iterator> index;
    qint64 totalCost = 0;
    QHash<QString, std::shared_ptr<Job>> pending; // decodes queued or running, by key
    QSet<Ticket> live;                            // requests not yet delivered nor cancelled
    Ticket nextTicket = 1;
    quint64 epoch = 0; // advanced by removeAll(): decodes of an earlier epoch are not cached
    int decodes = 0;

    void eraseLocked(std::list<Entry>::iterator it) {
        totalCost -= it->cost;
        index.remove(it->key);
        lru.erase(it);
    }

    void insertLocked(const QString& key, const QImage& image) {
        if (const auto found = index.constFind(key); found != index.constEnd()) eraseLocked(*found);
        const qint64 cost = ThumbCache::cost(image);
        if (cost > limits.maxCost) return;
        lru.push_front({key, image, cost});
        index.insert(key, lru.begin());
        totalCost += cost;
        while (int(lru.size()) > limits.maxCount || totalCost > limits.maxCost)
            eraseLocked(std::prev(lru.end()));
    }

    // Queues the hand-over of a result to the GUI thread, where it is dropped if the request was
    // cancelled meanwhile or its receiver is gone.
    static void post(const std::shared_ptr<Core>& core, Job::Waiter waiter, const QString& key,
                     const QImage& image) {
        Result result{waiter.ticket, key, image};
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [alive = std::weak_ptr<Core>(core), waiter = std::move(waiter), result = std::move(result)] {
                const std::shared_ptr<Core> core = alive.lock();
                if (!core) return;
                {
                    std::unique_lock lock(core->mutex);
                    if (!core->live.remove(result.ticket)) return;
                }
                if (waiter.receiver) waiter.done(result);
            },
            Qt::QueuedConnection);
    }
};

// A fixed set of decode threads over one first-in, first-out queue. Built on the standard primitives
// so that thread sanitizer builds follow every hand-over (Qt's pool synchronises inside its own,
// uninstrumented library).
class ThumbCache::DecodePool {
public:
    explicit DecodePool(int threads) {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { run(); });
    }

    // Drops what is still queued and waits for the decodes already running.
    ~DecodePool() {
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    void start(std::function<void()> task) {
        {
            std::unique_lock lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    bool waitForIdle(int msecs) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::milliseconds(msecs),
                              [&] { return queue_.empty() && running_ == 0; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            task();
            task = nullptr; // its captures go before the pool reports idle
            lock.lock();
            if (--running_ == 0 && queue_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

ThumbCache::ThumbCache(Limits limits, int decodeThreads) : core_(std::make_shared<Core>()) {
    core_->limits = limits;
    if (decodeThreads <= 0) decodeThreads = std::clamp(QThread::idealThreadCount() / 2, 2, 4);
    pool_ = std::make_unique<DecodePool>(decodeThreads);
}

ThumbCache::~ThumbCache() = default;

ThumbCache& ThumbCache::shared() {
    static ThumbCache instance;
    // Decoding goes through Qt's image plugins, whose loader is torn down at exit before this static:
    // the decode threads stop with the application object, so none runs into a loader that is gone.
    static const bool stopsWithApplication = [] {
        qAddPostRoutine([] { shared().stopDecoding(); });
        return true;
    }();
    Q_UNUSED(stopsWithApplication);
    return instance;
}

void ThumbCache::stopDecoding() {
    pool_.reset();
}

QString ThumbCache::key(const QString& path, const QString& version) {
    return version.isEmpty() ? path : path + QLatin1Char('|') + version;
}

qint64 ThumbCache::cost(const QImage& image) {
    return std::max<qint64>(1, qint64(image.width()) * image.height() * 4);
}

QImage ThumbCache::decode(const QString& path) {
    QImageReader reader(path);
    // Refuses, from the header alone, pictures whose pixels would take more than the limit, so a
    // hostile or broken thumbnail cannot make a decode thread allocate gigabytes.
    reader.setAllocationLimit(decodeLimitMiB);
    // The same bound from the header's size, for image plugins that do not consult the limit.
    if (const QSize size = reader.size();
        size.isValid() && qint64(size.width()) * size.height() * 4 > qint64(decodeLimitMiB) * 1024 * 1024)
        return {};
    QImage image;
    if (!reader.read(&image)) return {};
    // Painting premultiplied pixels is the fast path; converting once here keeps it off the GUI thread.
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format) image.convertTo(format);
    return image;
}

std::optional<QImage> ThumbCache::image(const QString& key) {
    std::unique_lock lock(core_->mutex);
    const auto found = core_->index.constFind(key);
    if (found == core_->index.constEnd()) return std::nullopt;
    core_->lru.splice(core_->lru.begin(), core_->lru, *found);
    return (*found)->image;
}

void ThumbCache::set(const QImage& image, const QString& key) {
    std::unique_lock lock(core_->mutex);
    core_->insertLocked(key, image);
}

void ThumbCache::removeAll() {
    std::unique_lock lock(core_->mutex);
    core_->lru.clear();
    core_->index.clear();
    core_->totalCost = 0;
    // Running decodes keep their waiters through their own Job; new requests must not join them.
    core_->pending.clear();
    ++core_->epoch;
}

ThumbCache::Ticket ThumbCache::request(const QString& key, const QString& path, QObject* receiver,
                                       Callback done) {
    Job::Waiter waiter{0, receiver, std::move(done)};
    std::unique_lock lock(core_->mutex);
    const Ticket ticket = core_->nextTicket++;
    waiter.ticket = ticket;
    core_->live.insert(ticket);
    if (const auto found = core_->index.constFind(key); found != core_->index.constEnd()) {
        core_->lru.splice(core_->lru.begin(), core_->lru, *found);
        const QImage image = (*found)->image;
        lock.unlock();
        Core::post(core_, std::move(waiter), key, image);
        return ticket;
    }
    if (const auto found = core_->pending.constFind(key); found != core_->pending.constEnd()) {
        (*found)->waiters.push_back(std::move(waiter));
        return ticket;
    }
    if (!pool_) return ticket; // the application is ending: nothing is decoded any more
    auto job = std::make_shared<Job>();
    job->key = key;
    job->path = path;
    job->epoch = core_->epoch;
    job->waiters.push_back(std::move(waiter));
    core_->pending.insert(key, job);
    lock.unlock();
    pool_->start([core = core_, job] { runJob(core, job); });
    return ticket;
}

void ThumbCache::runJob(const std::shared_ptr<Core>& core, const std::shared_ptr<Job>& job) {
    {
        std::unique_lock lock(core->mutex);
        std::erase_if(job->waiters, [&](const Job::Waiter& w) { return !core->live.contains(w.ticket); });
        if (job->waiters.empty()) {
            // Everyone who asked has scrolled away: skip the read rather than fill the cache with it.
            if (core->pending.value(job->key) == job) core->pending.remove(job->key);
            return;
        }
        ++core->decodes;
    }
    const QImage image = decode(job->path);
    std::vector<Job::Waiter> waiters;
    {
        std::unique_lock lock(core->mutex);
        if (core->pending.value(job->key) == job) core->pending.remove(job->key);
        if (!image.isNull() && job->epoch == core->epoch) core->insertLocked(job->key, image);
        waiters.swap(job->waiters);
    }
    for (Job::Waiter& waiter : waiters)
        Core::post(core, std::move(waiter), job->key, image);
}

void ThumbCache::cancel(Ticket ticket) {
    std::unique_lock lock(core_->mutex);
    core_->live.remove(ticket);
}

int ThumbCache::count() const {
    std::unique_lock lock(core_->mutex);
    return int(core_->lru.size());
}

qint64 ThumbCache::totalCost() const {
    std::unique_lock lock(core_->mutex);
    return core_->totalCost;
}

ThumbCache::Limits ThumbCache::limits() const {
    std::unique_lock lock(core_->mutex);
    return core_->limits;
}

int ThumbCache::decodesStarted() const {
    std::unique_lock lock(core_->mutex);
    return core_->decodes;
}

bool ThumbCache::waitForIdle(int msecs) {
    return !pool_ || pool_->waitForIdle(msecs);
}

} // namespace ostrel
