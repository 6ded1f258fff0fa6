#include "folders/SourceFolders.h"

#include "folders/PathMatch.h"

#include "catalog/DiskFolders.h"
#include "catalog/LibraryDatabase.h"
#include "platform/VolumeInfo.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"

#include <QFileInfo>

namespace ostrel {

namespace {

QString kindName(SourceFolders::Kind kind) {
    switch (kind) {
    case SourceFolders::Kind::watched:
        return QStringLiteral("Watched Folder");
    case SourceFolders::Kind::hot:
        return QStringLiteral("Hot Folder");
    case SourceFolders::Kind::live:
        return QStringLiteral("Live Folder");
    }
    return {};
}

} // namespace

SourceFolders::SourceFolders(LibraryStore& store, QObject* parent) : QObject(parent), store_(store) {
    watcher_.setOnChange([this](const QString& root) { folderChanged(root); });
    connect(&watcher_, &FolderWatcher::watchLimitReached, this, [this](const QString& root) {
        store_.showToast(QStringLiteral("Couldn’t watch all of “%1” — raise the system’s fs.inotify.max_user_watches")
                             .arg(PathMatch::lastComponent(root)));
    });
    connect(&store_, &LibraryStore::currentLibraryPathChanged, this, [this] { libraryOpened(); });
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, [this] { refreshActiveSourceRoots(); });
    connect(&store_, &LibraryStore::diskFoldersChanged, this, [this] {
        refreshPausedSourceFolders();
        refreshActiveSourceRoots();
    });
    libraryOpened();
}

SourceFolders::~SourceFolders() = default;

void SourceFolders::setPassRunner(Kind kind, PassRunner runner) { runners_[kind] = std::move(runner); }

void SourceFolders::libraryOpened() {
    const QString library = store_.libraryRoot();
    if (library == openLibrary_)
        return;
    openLibrary_ = library;
    watcher_.unwatchAll();
    armed_.clear();
    driveChanged_.clear();
    canonicalCache_.clear();
    emit driveChangedFoldersChanged();
    // Nothing inside the open library is watched, so its own imports never wake a folder around it.
    watcher_.setExcludedPaths(library.isEmpty() ? QStringList{} : QStringList{library});
    refreshPausedSourceFolders();
    refreshActiveSourceRoots();
}

SourceFolderRegistry SourceFolders::registry() const {
    const auto& session = store_.session();
    return SourceFolderRegistry(store_.prefs(), session ? session->db().libraryId() : std::nullopt,
                                store_.libraryRoot());
}

std::vector<SourceFolders::Registered> SourceFolders::registeredFolders() {
    std::vector<Registered> out;
    for (const WatchFolder& f : store_.watchFolders())
        out.push_back({Kind::watched, f.id, f.path, cachedSourceRoot(f.path), f.volumeID});
    for (const InboxFolder& f : store_.inboxFolders())
        out.push_back({Kind::hot, f.id, f.path, cachedSourceRoot(f.path), QString()});
    for (const LiveFolder& f : store_.liveFolders())
        out.push_back({Kind::live, f.id, f.path, cachedSourceRoot(f.path), f.volumeID});
    return out;
}

void SourceFolders::refreshPausedSourceFolders() {
    QStringList ids;
    for (const Registered& f : registeredFolders())
        ids.append(f.id);
    const QStringList pausedList = store_.libraryRoot().isEmpty() ? QStringList{} : registry().paused(ids);
    const QSet<QString> paused(pausedList.begin(), pausedList.end());
    if (paused == paused_)
        return;
    paused_ = paused;
    emit pausedSourceFolderIDsChanged();
}

void SourceFolders::markSourceFoldersUsedHere(const QStringList& ids) { registry().markUsedHere(ids); }

void SourceFolders::bindDriveHere(const QString& id, const QString& identity) { registry().bindDriveHere(id, identity); }

void SourceFolders::forgetDriveChange(const QString& id) {
    if (driveChanged_.remove(id))
        emit driveChangedFoldersChanged();
}

void SourceFolders::useSourceFoldersHere(std::optional<QStringList> ids) {
    const QStringList list = ids ? *ids : QStringList(paused_.begin(), paused_.end());
    if (list.isEmpty() || !store_.ensureWritable())
        return;
    for (const QString& id : list)
        if (paused_.contains(id))
            bindDriveHere(id, QString());
    markSourceFoldersUsedHere(list);
    refreshPausedSourceFolders();
    refreshActiveSourceRoots();
    catchUpSourceFolders();
}

void SourceFolders::useThisDrive(const QString& id) {
    if (!store_.ensureWritable())
        return;
    std::optional<Registered> folder;
    for (const Registered& f : registeredFolders())
        if (f.id == id && (!folder || f.kind == Kind::live))
            folder = f;
    if (!folder)
        return;
    const QString name = PathMatch::lastComponent(folder->path);
    const QString resolved = FolderWatcher::canonical(folder->path);
    if (!QFileInfo(resolved).isDir()) {
        store_.showToast(QStringLiteral("Couldn’t find “%1” — connect its drive, then try again").arg(name));
        return;
    }
    bindDriveHere(id, FolderWatcher::volumeIdentity(resolved).value_or(QString()));
    forgetDriveChange(id);
    if (auto runner = runners_.find(folder->kind); runner != runners_.end() && runner->second)
        runner->second(folder->path);
}

bool SourceFolders::sourceFolderActiveHere(const QString& root) {
    if (paused_.isEmpty())
        return true;
    for (const Registered& f : registeredFolders())
        if (f.root == root && paused_.contains(f.id))
            return false;
    return true;
}

bool SourceFolders::refuseIfPausedHere(const QString& id, const QString& name) {
    if (!paused_.contains(id))
        return true;
    store_.showToast(
        QStringLiteral("“%1” was set up on another computer — choose Turn On for This Computer first").arg(name));
    return false;
}

QString SourceFolders::cachedSourceRoot(const QString& path) {
    if (auto it = canonicalCache_.constFind(path); it != canonicalCache_.constEnd())
        return *it;
    const QString root = FolderWatcher::canonical(path);
    if (QFileInfo(root).isDir())
        canonicalCache_.insert(path, root); // a folder that is missing now may resolve elsewhere later
    return root;
}

std::optional<QString> SourceFolders::sourceConflictMessage(const QString& path,
                                                            const std::optional<QString>& excluding) {
    std::vector<SourceRoot> roots;
    for (const Registered& f : registeredFolders())
        roots.push_back({f.id, kindName(f.kind), f.root, f.path});
    return ostrel::sourceConflictMessage(path, roots, excluding);
}

bool SourceFolders::checkLibraryOverlap(const QString& path, bool hotFolder) {
    const QString library = FolderWatcher::canonical(store_.libraryRoot());
    switch (libraryOverlap(FolderWatcher::canonical(path), library)) {
    case LibraryOverlap::none:
        return true;
    case LibraryOverlap::same:
    case LibraryOverlap::folderInsideLibrary:
        store_.showToast(QStringLiteral("Choose a folder outside your Ostrel library"));
        return false;
    case LibraryOverlap::libraryInsideFolder:
        if (hotFolder) {
            store_.showToast(QStringLiteral("Choose a folder outside your Ostrel library"));
            return false;
        }
        store_.showToast(
            QStringLiteral("Ostrel will skip your library folder inside “%1”").arg(PathMatch::lastComponent(path)));
        return true;
    }
    return true;
}

void SourceFolders::noteIfNetworkFolder(const QString& path) {
    if (VolumeInfo::isLocal(path))
        return;
    store_.showToast(QStringLiteral("“%1” is on a network share — changes made on other computers are picked up when "
                                    "Ostrel launches")
                         .arg(PathMatch::lastComponent(path)));
}

SourceFolders::VolumeCheck SourceFolders::checkSourceVolume(const QString& root, Kind kind) {
    std::optional<Registered> folder;
    for (const Registered& f : registeredFolders())
        if (f.kind == kind && f.root == root) {
            folder = f;
            break;
        }
    if (!folder)
        return {};
    const QString stored = registry().boundDrive(folder->id, folder->synced);
    const std::optional<QString> current = FolderWatcher::volumeIdentity(root);
    switch (SourceVolume::decide(stored, current)) {
    case SourceVolume::Decision::bindHere:
        bindDriveHere(folder->id, *current);
        return {true, true};
    case SourceVolume::Decision::otherDrive:
        if (!driveChanged_.contains(folder->id)) {
            driveChanged_.insert(folder->id);
            emit driveChangedFoldersChanged();
            store_.showToast(QStringLiteral("“%1” is now on a different drive, so it’s paused — choose Use This Drive "
                                            "to resume")
                                 .arg(PathMatch::lastComponent(folder->path)));
        }
        return {false, false};
    case SourceVolume::Decision::sameDrive:
    case SourceVolume::Decision::nothingToBind:
        forgetDriveChange(folder->id);
        return {};
    }
    return {};
}

void SourceFolders::refreshActiveSourceRoots() {
    QSet<QString> active;
    if (!store_.viewOnlyReason() && !store_.libraryRoot().isEmpty())
        for (const Registered& f : registeredFolders())
            if (!paused_.contains(f.id))
                active.insert(f.root);
    activeRoots_->replace(active);
    armSourceWatches();
}

void SourceFolders::armSourceWatches() {
    const QSet<QString> wanted = activeRoots_->roots();
    for (const QString& root : armed_)
        if (!wanted.contains(root))
            watcher_.unwatch(root);
    for (const QString& root : wanted)
        if (!armed_.contains(root))
            watcher_.watch(root);
    armed_ = wanted;
}

void SourceFolders::catchUpSourceFolders() {
    if (store_.viewOnlyReason())
        return;
    QSet<QString> liveRoots;
    for (const Registered& f : registeredFolders())
        if (f.kind == Kind::live)
            liveRoots.insert(f.root);
    for (const Registered& f : registeredFolders()) {
        if (paused_.contains(f.id) || (f.kind == Kind::watched && liveRoots.contains(f.root)))
            continue;
        if (auto runner = runners_.find(f.kind); runner != runners_.end() && runner->second)
            runner->second(f.path);
    }
}

void SourceFolders::folderChanged(const QString& root) {
    if (store_.viewOnlyReason() || !sourceFolderActiveHere(root))
        return;
    const std::vector<Registered> folders = registeredFolders();
    for (Kind kind : {Kind::live, Kind::hot, Kind::watched})
        for (const Registered& f : folders)
            if (f.kind == kind && f.root == root) {
                if (auto runner = runners_.find(kind); runner != runners_.end() && runner->second)
                    runner->second(f.path);
                return;
            }
}

} // namespace ostrel
