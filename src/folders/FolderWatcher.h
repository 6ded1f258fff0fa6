#pragma once

// FolderWatcher: the one object that learns about changes on disk under the registered folder roots
// (watched, hot and live folders). How to use it, all on the GUI thread:
//
//     FolderWatcher watcher;                          // starts its "FolderWatcher" thread, watches nothing
//     watcher.setOnChange([](const QString& root) { /* run that folder's pass */ });
//     watcher.setExcludedPaths({libraryPath});        // nothing inside the open library is watched
//     watcher.watch(folderPath);                      // returns at once; the watches are set up on the thread
//     watcher.unwatch(folderPath);                    // drops the root (by the path given or its canonical form)
//     watcher.unwatchAll();                           // when the library goes view-only or another one opens
//
// A root is reported through `onChange` and `changed(root)` on the GUI thread once a burst of events
// under it has settled: 0.6 s after its last event, never later than 3.0 s after its first. The root
// reported is the canonical form (`canonical`) under which it was registered; with nested roots an
// event goes to the longest root it lies under. A kernel queue overflow reports every root. Reaching the
// system's watch limit logs one line and emits `watchLimitReached(root)` once per root.
//
// One inotify descriptor, one watch per directory of the union of the roots' trees; links are never
// followed; hidden folders and excluded paths are not watched. New subfolders are watched at once and
// then listed, so folders made inside them before their watch existed are watched too.
//
// The static rules `canonical`, `volumeIdentity` and `matchRoot` are pure (they touch the disk but no
// watcher state) and safe on any thread.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace ostrel {

class FolderWatchWorker;

// What changed under a root in the bursts reported so far, as far as the events tell. Paths are under the
// root as it was registered (its canonical form).
struct FolderChanges {
    bool whole = false;    // not known (a queue overflow, the root itself moved or went): the whole tree
    QSet<QString> folders; // folders whose own entries changed: files made, written, renamed or removed
    QSet<QString> trees;   // folders made, moved or removed, and folders whose access changed, with all below
    bool empty() const { return !whole && folders.isEmpty() && trees.isEmpty(); }
    // Adds `other` in; more than `most` folders and trees together become the whole tree.
    void unite(const FolderChanges& other, int most = 512);
};

// The per-root debounce, with time given by the caller so it can be tested without waiting. A root
// moves between idle and armed; the first event arms it, each later event re-arms it with a new
// deadline: the earlier of first + `longest` and now + `quiet`. Not thread-safe (the watcher's thread).
class WatchDebounce {
public:
    using Clock = std::chrono::steady_clock;

    explicit WatchDebounce(std::chrono::milliseconds quiet = std::chrono::milliseconds(600),
                           std::chrono::milliseconds longest = std::chrono::milliseconds(3000))
        : quiet_(quiet), longest_(longest) {}

    void noteEvent(const QString& root, Clock::time_point now);
    // Takes out and returns the roots whose deadline is at or before `now`, in the order of their deadlines.
    QStringList takeDue(Clock::time_point now);
    // The earliest deadline of an armed root; nothing when every root is idle.
    std::optional<Clock::time_point> nextDeadline() const;
    void drop(const QString& root);
    void clear();
    bool armed(const QString& root) const { return bursts_.count(root) > 0; }

private:
    struct Burst {
        Clock::time_point first;
        Clock::time_point deadline;
    };
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds longest_;
    std::map<QString, Burst> bursts_;
};

class FolderWatcher : public QObject {
    Q_OBJECT

public:
    using OnChange = std::function<void(const QString& root)>;

    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Registers the folder's root (its canonical form, computed here). Adding a root keeps every other
    // watch. A root that does not exist yet is registered in the form given and watched nowhere.
    void watch(const QString& path);
    // Drops the folder's root (the canonical form, the form given, and the root the form given was
    // registered under, so a folder that no longer resolves is found) and its pending report.
    void unwatch(const QString& path);
    // Drops every root, every pending report and every watch.
    void unwatchAll();
    // Paths never watched (the open library's folder): folders at or under them get no watch and events
    // under them are ignored. Replaces the previous list; existing watches under a new exclusion go.
    void setExcludedPaths(const QStringList& paths);

    void setOnChange(OnChange onChange) { onChange_ = std::move(onChange); }

    // Blocks until every call made before it has been applied on the watcher's thread; returns the
    // number of directories watched then. For tests and benchmarks.
    int waitUntilApplied();
    // The registered canonical roots in order of registration (blocks like waitUntilApplied).
    QStringList roots();
    // What changed under `root` since the last call, taken out; empty when nothing was noted. Call it
    // when the root is reported: the changes noted by then include those of the report. Any thread.
    FolderChanges takeChanges(const QString& root);

    // `realpath` of the path (links, "." and ".." resolved), or the path unchanged when that fails.
    static QString canonical(const QString& path);
    // "uuid:" plus the file-system UUID of the drive the path lies on, found through udev's
    // /dev/disk/by-uuid links and /proc/self/mountinfo; nothing when the drive has none.
    static std::optional<QString> volumeIdentity(const QString& path);
    // The same with the udev link folder and the mount table given (tests).
    static std::optional<QString> volumeIdentity(const QString& path, const QString& byUuidDir,
                                                 const QString& mountInfoFile);
    // The root a path reports to: the longest root the path equals or lies under, compared exactly, else
    // case-blind; equal lengths: the first registered. Precomposed and decomposed names compare equal.
    // Nothing when the path lies under no root.
    static std::optional<QString> matchRoot(const QString& path, const QStringList& roots);

signals:
    // A root's burst settled (also after a queue overflow, for every root).
    void changed(const QString& root);
    // The system's limit of inotify watches was reached while watching under this root.
    void watchLimitReached(const QString& root);

private:
    friend class FolderWatchWorker;
    void deliver(const QString& root);
    void noteChanges(const QString& root, const FolderChanges& changes);

    QThread* thread_ = nullptr;
    std::mutex changesMutex_;
    std::map<QString, FolderChanges> changes_;
    FolderWatchWorker* worker_ = nullptr; // lives on thread_
    OnChange onChange_;
};

} // namespace ostrel
