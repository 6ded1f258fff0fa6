/*
 * Turns inotify events into one debounced notice per watched root. FolderWatcher posts its work to
 * FolderWatchWorker, whose thread owns the inotify descriptor, the map from watch to folder and
 * the timer. readEvents sorts what it read into FolderChanges per root, stores them with the owner
 * under a mutex, and only then starts or extends the root's burst. When a burst's deadline passes,
 * fireDue queues deliver on the owner's thread, and takeChanges hands out what gathered since it
 * was last called for that root.
 */
#include "folders/FolderWatcher.h"

#include "platform/Log.h"
#include "platform/MountMonitor.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace ostrel {

// ---- debounce ---------------------------------------------------------------------------------------

void WatchDebounce::noteEvent(const QString& root, Clock::time_point now) {
    auto it = bursts_.find(root);
    const Clock::time_point first = it == bursts_.end() ? now : it->second.first;
    // Each event pushes the deadline back by quiet_, but never beyond longest_ after the burst's
    // first event, so steady writing can't postpone the notice for ever. With 1 s and 5 s, events
    // at 0 s and 4.5 s give a deadline of 5 s, not 5.5 s.
    const Clock::time_point deadline = std::min(first + longest_, now + quiet_);
    bursts_[root] = Burst{first, deadline};
}

// Removes the bursts it returns, so the next event for such a root starts a new burst with a new
// first time. The roots come back with the earliest deadline first.
QStringList WatchDebounce::takeDue(Clock::time_point now) {
    std::vector<std::pair<Clock::time_point, QString>> due;
    for (auto it = bursts_.begin(); it != bursts_.end();) {
        if (it->second.deadline <= now) {
            due.emplace_back(it->second.deadline, it->first);
            it = bursts_.erase(it);
        } else {
            ++it;
        }
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList roots;
    for (auto& [deadline, root] : due)
        roots.append(root);
    return roots;
}

// Empty when no burst is open, which rearm takes as the sign to stop the timer.
std::optional<WatchDebounce::Clock::time_point> WatchDebounce::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [root, burst] : bursts_)
        if (!next || burst.deadline < *next)
            next = burst.deadline;
    return next;
}

void WatchDebounce::drop(const QString& root) { bursts_.erase(root); }

// Merges another set of changes into this one. Once whole is set it stays set and both sets are
// emptied, since it already covers them. With most = 4, three folders and two trees make 5 and
// collapse into whole; four in total are kept.
void FolderChanges::unite(const FolderChanges& other, int most) {
    whole = whole || other.whole;
    if (!whole) {
        folders.unite(other.folders);
        trees.unite(other.trees);
        // Listing many folders one by one costs more than one walk of the tree.
        whole = folders.size() + trees.size() > most;
    }
    if (whole) {
        folders.clear();
        trees.clear();
    }
}

void WatchDebounce::clear() { bursts_.clear(); }

// ---- path rules -------------------------------------------------------------------------------------

namespace {

// Compares whole path components: "/pics2" starts with "/pics", but the character at index 5 is
// "2" and not "/", so it isn't under it. A root that ends in "/", such as "/" itself, already
// carries its separator and needs only the prefix test.
bool pathAtOrUnder(const QString& path, const QString& root) {
    if (path == root)
        return true;
    if (root.endsWith(QLatin1Char('/')))
        return path.startsWith(root);
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

// IN_ONLYDIR and IN_DONT_FOLLOW make adding the watch fail if the folder was replaced by a file or
// a link after it was checked. IN_EXCL_UNLINK stops events for files that are already unlinked but
// still open.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                               IN_EXCL_UNLINK;

// Returns the name of the first link that `matches` accepts; that name is the UUID. Empty when the
// directory can't be opened or no link fits.
std::optional<QString> uuidFromLinks(const QString& byUuidDir, const std::function<bool(const char*)>& matches) {
    const QByteArray dirBytes = QFile::encodeName(byUuidDir);
    DIR* dir = ::opendir(dirBytes.constData());
    if (!dir)
        return std::nullopt;
    std::optional<QString> found;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = dirBytes + '/' + entry->d_name;
        if (matches(link.constData())) {
            found = QFile::decodeName(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

QString FolderWatcher::canonical(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    char* resolved = ::realpath(bytes.constData(), nullptr);
    // A path that can't be resolved, for instance because its folder is gone, comes back as given.
    // Callers therefore can't take the result as proof that the path exists.
    if (!resolved)
        return path;
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

std::optional<QString> FolderWatcher::volumeIdentity(const QString& path) {
    return volumeIdentity(path, QStringLiteral("/dev/disk/by-uuid"), QStringLiteral("/proc/self/mountinfo"));
}

// Tries two ways to the UUID: first by comparing device numbers, then through the mount table by
// comparing device paths. Empty when the path can't be read or neither way finds a link.
std::optional<QString> FolderWatcher::volumeIdentity(const QString& path, const QString& byUuidDir,
                                                     const QString& mountInfoFile) {
    struct stat info {};
    if (::stat(QFile::encodeName(canonical(path)).constData(), &info) != 0)
        return std::nullopt;
    const dev_t device = info.st_dev;

    // A file system on a block device: its link's target is that device.
    if (auto uuid = uuidFromLinks(byUuidDir, [device](const char* link) {
            struct stat target {};
            // st_rdev is the device that the node stands for; st_dev would be the file system that
            // holds the node.
            return ::stat(link, &target) == 0 && S_ISBLK(target.st_mode) && target.st_rdev == device;
        }))
        return QStringLiteral("uuid:") + *uuid;

    // Btrfs and others report an anonymous device number: find the mount's source device instead.
    QFile mountInfo(mountInfoFile);
    if (!mountInfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The third field of a mountinfo line is "major:minor". The file system type and the source
    // follow a lone "-", after a varying number of optional fields, so the separator has to be
    // searched for. In "36 35 0:42 / /data rw shared:1 - btrfs /dev/sda2 rw" the separator is at
    // index 7 and the source at 9.
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    QByteArray source;
    for (const QByteArray& line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields[2] != wanted)
            continue;
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"));
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        source = MountTable::unescapeField(fields[separator + 2]); // the last mount of the device wins
    }
    // Sources such as "tmpfs" are no device paths and have no UUID link.
    if (!source.startsWith('/'))
        return std::nullopt;
    // The source may itself be a link, as /dev/mapper names usually are, so both sides are
    // resolved before they are compared.
    char* resolvedSource = ::realpath(source.constData(), nullptr);
    if (!resolvedSource)
        return std::nullopt;
    const QByteArray sourcePath(resolvedSource);
    std::free(resolvedSource);
    if (auto uuid = uuidFromLinks(byUuidDir, [&sourcePath](const char* link) {
            char* target = ::realpath(link, nullptr);
            const bool same = target && sourcePath == target;
            std::free(target);
            return same;
        }))
        return QStringLiteral("uuid:") + *uuid;
    return std::nullopt;
}

// Finds the root that a path belongs to and returns it in the spelling of `roots`. Both sides are
// brought to composed Unicode form first, so an accent stored as a separate character still
// matches. An exact match under any root beats one that ignores case.
std::optional<QString> FolderWatcher::matchRoot(const QString& path, const QStringList& roots) {
    const QString wanted = path.normalized(QString::NormalizationForm_C);
    QStringList normalized;
    normalized.reserve(roots.size());
    for (const QString& root : roots)
        normalized.append(root.normalized(QString::NormalizationForm_C));

    auto best = [&](const QString& probe, auto transform) -> std::optional<qsizetype> {
        std::optional<qsizetype> chosen;
        for (qsizetype i = 0; i < normalized.size(); ++i) {
            const QString root = transform(normalized[i]);
            if (!pathAtOrUnder(probe, root))
                continue;
            // The longest root wins: with "/a" and "/a/b", the path "/a/b/c" belongs to "/a/b". Of
            // equally long ones the first stays chosen.
            if (!chosen || root.size() > normalized[*chosen].size())
                chosen = i;
        }
        return chosen;
    };
    if (auto exact = best(wanted, [](const QString& s) { return s; }))
        return roots[*exact];
    if (auto blind = best(wanted.toLower(), [](const QString& s) { return s.toLower(); }))
        return roots[*blind];
    return std::nullopt;
}

// ---- the watcher's thread ---------------------------------------------------------------------------

// Everything here runs on the watcher's thread; the FolderWatcher only posts calls to it.
class FolderWatchWorker : public QObject {
public:
    explicit FolderWatchWorker(FolderWatcher* owner) : owner_(owner) {}
    ~FolderWatchWorker() override { closeDescriptor(); }

    // Runs as the first call posted to the thread. The timer and the notifier have to be made
    // here, because Qt ties them to the thread that creates them, and rearm uses the timer without
    // a check.
    void start() {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { fireDue(); });
        openDescriptor();
    }

    void addRoot(const QString& given, const QString& root) {
        rootFor_[given] = root;
        if (!roots_.contains(root))
            roots_.append(root);
        // Lets a limit reached during this new walk be reported again.
        limitReported_.remove(root);
        // Walking an already registered root again only adds what is missing (a root that came back).
        watchTree(root, root);
    }

    // The folder may be gone by now, in which case `canonicalForm` is only the given path. The
    // form noted by addRoot is therefore removed as well. Bursts still open for these roots are
    // dropped, so they no longer lead to a notice.
    void removeRoot(const QString& given, const QString& canonicalForm) {
        QSet<QString> gone{canonicalForm, given};
        if (auto it = rootFor_.find(given); it != rootFor_.end()) {
            gone.insert(it->second);
            rootFor_.erase(it);
        }
        for (const QString& root : gone) {
            roots_.removeAll(root);
            debounce_.drop(root);
            limitReported_.remove(root);
        }
        // Works from the roots that are left, so folders that also lie under another root keep
        // their watches.
        dropUncovered();
        rearm();
    }

    void removeAll() {
        roots_.clear();
        rootFor_.clear();
        debounce_.clear();
        limitReported_.clear();
        // Closing the descriptor ends all its watches at once and discards events not yet read.
        // The excluded paths stay in force.
        closeDescriptor();
        openDescriptor();
        rearm();
    }

    void setExcluded(const QStringList& paths) {
        excluded_.clear();
        // An empty path has to be left out: pathAtOrUnder takes each absolute path to be under an
        // empty root, so one empty entry would exclude everything.
        for (const QString& path : paths)
            if (!path.isEmpty())
                excluded_.append(FolderWatcher::canonical(path));
        dropUncovered();
    }

    int watchCount() const { return int(dirOf_.size()); }
    QStringList roots() const { return roots_; }

private:
    bool excluded(const QString& path) const {
        for (const QString& ex : excluded_)
            if (pathAtOrUnder(path, ex))
                return true;
        return false;
    }

    // Exclusion wins over the roots: a folder under both a root and an excluded path is not
    // covered.
    bool covered(const QString& dir) const {
        if (excluded(dir))
            return false;
        for (const QString& root : roots_)
            if (pathAtOrUnder(dir, root))
                return true;
        return false;
    }

    // On failure fd_ stays negative; watchTree then returns at once, so roots are still registered
    // but nothing is watched.
    void openDescriptor() {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            logLine(QStringLiteral("Couldn’t start watching folders: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

    void closeDescriptor() {
        // The notifier goes before the descriptor is closed, as it must not go on polling a closed
        // number that the system may hand out again.
        delete notifier_;
        notifier_ = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        dirOf_.clear();
        wdOf_.clear();
    }

    // For a folder that is already watched, inotify returns the same number again, even under a
    // new path. The newest path replaces the old one, so later events are reported under it.
    void remember(int wd, const QString& dir) {
        if (auto old = dirOf_.find(wd); old != dirOf_.end() && old->second != dir)
            wdOf_.remove(old->second);
        dirOf_[wd] = dir;
        wdOf_.insert(dir, wd);
    }

    // Watches `top` and every folder under it (never through links, never hidden or excluded folders).
    // Each folder is watched before it is listed, so one made meanwhile is either listed or reported.
    void watchTree(const QString& top, const QString& root) {
        if (fd_ < 0 || excluded(top))
            return;
        std::set<std::pair<dev_t, ino_t>> seen;
        std::vector<QString> stack{top};
        while (!stack.empty()) {
            const QString dir = std::move(stack.back());
            stack.pop_back();
            const QByteArray bytes = QFile::encodeName(dir);
            struct stat info {};
            if (::lstat(bytes.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            // Device and inode identify a folder whatever path leads to it, so folders mounted
            // within themselves can't keep the walk going for ever.
            if (!seen.insert({info.st_dev, info.st_ino}).second)
                continue; // a bind mount showing a folder twice
            const int wd = ::inotify_add_watch(fd_, bytes.constData(), watchMask);
            if (wd < 0) {
                // Watches made before the limit was hit stay in place, so the tree is then watched
                // in part. Other errors skip only this folder.
                if (errno == ENOSPC) {
                    reportLimit(root);
                    return;
                }
                continue; // gone meanwhile or unreadable
            }
            remember(wd, dir);
            DIR* handle = ::opendir(bytes.constData());
            if (!handle)
                continue;
            while (dirent* entry = ::readdir(handle)) {
                if (entry->d_name[0] == '.')
                    continue; // ".", ".." and hidden folders
                bool isDir = entry->d_type == DT_DIR;
                // Some file systems don't fill in d_type, so the type is asked for. lstat keeps a
                // link to a folder from counting as one.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat child {};
                    const QByteArray childPath = bytes + '/' + entry->d_name;
                    isDir = ::lstat(childPath.constData(), &child) == 0 && S_ISDIR(child.st_mode);
                }
                if (!isDir)
                    continue;
                const QString childDir = dir + QLatin1Char('/') + QFile::decodeName(entry->d_name);
                if (!excluded(childDir))
                    stack.push_back(childDir);
            }
            ::closedir(handle);
        }
    }

    // Reports a root once until addRoot or a removal clears its mark; otherwise each new folder
    // would log the same message again.
    void reportLimit(const QString& root) {
        if (limitReported_.contains(root))
            return;
        limitReported_.insert(root);
        logLine(QStringLiteral("Couldn’t watch every folder in “%1”: the system’s limit of folder watches "
                               "(fs.inotify.max_user_watches) is reached")
                    .arg(root));
        // The signal is emitted from the owner's thread by a queued call.
        QPointer<FolderWatcher> owner = owner_;
        QMetaObject::invokeMethod(
            owner_, [owner, root] { if (owner) emit owner->watchLimitReached(root); }, Qt::QueuedConnection);
    }

    // The kernel answers the removal with IN_IGNORED. By the time that is read the number is no
    // longer in dirOf_, and readEvents passes over it.
    void unwatchDir(int wd, const QString& dir) {
        if (fd_ >= 0)
            ::inotify_rm_watch(fd_, wd);
        dirOf_.erase(wd);
        wdOf_.remove(dir);
    }

    // Removes the watch of `dir` and of every folder under it.
    void unwatchUnder(const QString& dir) {
        // Collected first, because unwatchDir erases from the map that this loop walks.
        std::vector<std::pair<int, QString>> doomed;
        for (const auto& [wd, path] : dirOf_)
            if (pathAtOrUnder(path, dir))
                doomed.emplace_back(wd, path);
        for (const auto& [wd, path] : doomed)
            unwatchDir(wd, path);
    }

    void dropUncovered() {
        std::vector<std::pair<int, QString>> doomed;
        for (const auto& [wd, path] : dirOf_)
            if (!covered(path))
                doomed.emplace_back(wd, path);
        for (const auto& [wd, path] : doomed)
            unwatchDir(wd, path);
    }

    // Reads until the queue is empty, updating the watches as it goes, while the changes are
    // gathered per root and handed over once at the end. The descriptor doesn't block, so a read
    // without data returns -1 and ends the loop.
    void readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        bool overflow = false;
        QSet<QString> hits;
        std::map<QString, FolderChanges> changes;
        QHash<QString, QString> rootOfDir; // folders seen in this read and the root their files report to
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Records vary in length: `len` counts the name with its padding and is 0 for
                // events on the watched folder itself.
                at += sizeof(inotify_event) + event->len;
                // Has to come before the lookup, since this event carries watch number -1 and
                // would be skipped as unknown.
                if (event->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                const auto known = dirOf_.find(event->wd);
                if (known == dirOf_.end())
                    continue;
                const QString dir = known->second;
                // The kernel has already removed this watch, because the folder was deleted,
                // unmounted or unwatched, so only the maps are updated.
                if (event->mask & IN_IGNORED) {
                    dirOf_.erase(known);
                    wdOf_.remove(dir);
                    continue;
                }
                const bool named = event->len > 0 && event->name[0] != '\0';
                const QString path = named ? dir + QLatin1Char('/') + QFile::decodeName(event->name) : dir;
                if (excluded(path))
                    continue;
                const bool isDir = event->mask & IN_ISDIR;
                // Watches follow the folder and not its path. If it was moved to another place
                // under a root, its IN_MOVED_TO event below watches it again under the new path.
                if (named && isDir && (event->mask & IN_MOVED_FROM))
                    unwatchUnder(path);
                if (!named && (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)))
                    unwatchUnder(dir); // the watches would go on reporting the old place
                std::optional<QString> root;
                if (isDir || !named) {
                    root = FolderWatcher::matchRoot(path, roots_);
                } else if (auto cached = rootOfDir.constFind(dir); cached != rootOfDir.cend()) {
                    // A null string in the cache means that the folder was looked up and has no
                    // root, which saves repeating the search for each further file.
                    root = cached->isNull() ? std::nullopt : std::optional<QString>(*cached);
                } else {
                    root = FolderWatcher::matchRoot(path, roots_);
                    rootOfDir.insert(dir, root.value_or(QString()));
                }
                // watchTree skips hidden names only among the children it lists, not for its top
                // folder, so a new hidden folder has to be kept out here.
                if (named && isDir && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->name[0] != '.')
                    watchTree(path, root.value_or(path));
                if (root) {
                    hits.insert(*root);
                    // With the root "/p", a file written in "/p/a" notes the folder "/p/a", and a
                    // new folder "/p/a/b" notes the tree "/p/a/b". An event on "/p" itself marks
                    // the whole root.
                    FolderChanges& noted = changes[*root];
                    if (named && !isDir)
                        noted.folders.insert(dir); // a file in `dir`
                    else if (named || dir != *root)
                        noted.trees.insert(path); // a folder made, moved, removed, or changed itself
                    else
                        noted.whole = true; // the root itself
                }
            }
        }
        const auto now = WatchDebounce::Clock::now();
        if (overflow) {
            // Events were lost, folders made meanwhile among them: watch what is missing, report everything.
            logLine(QStringLiteral("Folder events overflowed the kernel queue; every watched folder is checked again"));
            for (const QString& root : roots_) {
                watchTree(root, root);
                hits.insert(root);
                changes[root].whole = true;
            }
        }
        // Changes are stored before the burst is noted, so they are in place when the notice for
        // it arrives.
        for (const auto& [root, noted] : changes)
            owner_->noteChanges(root, noted);
        for (const QString& root : std::as_const(hits))
            debounce_.noteEvent(root, now);
        rearm();
    }

    // Posts one call per due root to the owner's thread, then sets the timer for the bursts still
    // open.
    void fireDue() {
        const QStringList due = debounce_.takeDue(WatchDebounce::Clock::now());
        QPointer<FolderWatcher> owner = owner_;
        for (const QString& root : due)
            QMetaObject::invokeMethod(
                owner_, [owner, root] { if (owner) owner->deliver(root); }, Qt::QueuedConnection);
        rearm();
    }

    void rearm() {
        const auto next = debounce_.nextDeadline();
        if (!next) {
            timer_->stop();
            return;
        }
        // Rounded up, because a timer that fires early would find nothing due: 10.4 ms becomes 11
        // ms. A deadline already past gives 0 and fires at the next turn of the event loop.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - WatchDebounce::Clock::now());
        timer_->start(std::max<qint64>(0, wait.count()));
    }

    FolderWatcher* owner_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* timer_ = nullptr;
    QStringList roots_;
    std::map<QString, QString> rootFor_;
    std::unordered_map<int, QString> dirOf_;
    QHash<QString, int> wdOf_;
    QStringList excluded_;
    QSet<QString> limitReported_;
    WatchDebounce debounce_;
};

// ---- the watcher ------------------------------------------------------------------------------------

FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent) {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("FolderWatcher"));
    // Made without a parent, since Qt doesn't move an object that has one to another thread.
    worker_ = new FolderWatchWorker(this);
    worker_->moveToThread(thread_);
    thread_->start();
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->start(); }, Qt::QueuedConnection);
}

FolderWatcher::~FolderWatcher() {
    // The worker is deleted only after its thread has ended, so its destructor can close the
    // descriptor from this thread while nothing else uses it.
    thread_->quit();
    thread_->wait();
    delete worker_;
    delete thread_;
}

void FolderWatcher::watch(const QString& path) {
    // The path is resolved on the caller's thread, and the given form travels along as the key by
    // which removeRoot later finds the root.
    const QString root = canonical(path);
    QMetaObject::invokeMethod(worker_, [worker = worker_, path, root] { worker->addRoot(path, root); },
                              Qt::QueuedConnection);
}

void FolderWatcher::unwatch(const QString& path) {
    const QString root = canonical(path);
    QMetaObject::invokeMethod(worker_, [worker = worker_, path, root] { worker->removeRoot(path, root); },
                              Qt::QueuedConnection);
}

void FolderWatcher::unwatchAll() {
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->removeAll(); }, Qt::QueuedConnection);
}

void FolderWatcher::setExcludedPaths(const QStringList& paths) {
    QMetaObject::invokeMethod(worker_, [worker = worker_, paths] { worker->setExcluded(paths); },
                              Qt::QueuedConnection);
}

// Calls posted earlier from the same thread run first, so on return they have been applied, and
// the count of watched folders reflects them. Calling it on the watcher's thread would deadlock;
// the caller's wait is also what keeps the captured reference to `count` valid.
int FolderWatcher::waitUntilApplied() {
    int count = 0;
    QMetaObject::invokeMethod(worker_, [&count, worker = worker_] { count = worker->watchCount(); },
                              Qt::BlockingQueuedConnection);
    return count;
}

QStringList FolderWatcher::roots() {
    QStringList result;
    QMetaObject::invokeMethod(worker_, [&result, worker = worker_] { result = worker->roots(); },
                              Qt::BlockingQueuedConnection);
    return result;
}

// Called on the watcher's thread while takeChanges may run on another, hence the lock. Changes add
// up over several bursts until they are taken.
void FolderWatcher::noteChanges(const QString& root, const FolderChanges& changes) {
    std::lock_guard lock(changesMutex_);
    changes_[root].unite(changes);
}

// Removes what it returns, so each change is handed out once. A second call with nothing new in
// between gets a default-made FolderChanges.
FolderChanges FolderWatcher::takeChanges(const QString& root) {
    std::lock_guard lock(changesMutex_);
    const auto it = changes_.find(root);
    if (it == changes_.end())
        return {};
    FolderChanges taken = std::move(it->second);
    changes_.erase(it);
    return taken;
}

// Runs on the owner's thread. The callback comes first, so slots connected directly to the signal
// run after it has finished.
void FolderWatcher::deliver(const QString& root) {
    if (onChange_)
        onChange_(root);
    emit changed(root);
}

} // namespace ostrel
