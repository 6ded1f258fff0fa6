#pragma once

#include <QSet>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QSettings;

// The rules every source folder (watched, hot and live) shares: which folders are turned on on this
// computer, which drive each is bound to, how a new folder may sit beside the others and the library.
// The namespaces are pure; SourceFolderRegistry reads and writes the per-computer preferences.
namespace ostrel {

namespace SourceFolderUse {

// Path standardisation ("." and ".." and doubled "/" resolved) without a trailing "/"; "/" stays "/".
QString normalize(const QString& path);
// The key naming a library on this computer: "<id>@<normalized real path>" with an id, else
// "path:<normalized path>".
QString libraryKey(const std::optional<QString>& libraryId, const QString& libraryPath);
// The key of a folder's drive binding: "<id>|<folder>" with an id, else "path:<normalized path>|<folder>"
// (no location, so a binding survives moving the library).
QString driveBindingKey(const std::optional<QString>& libraryId, const QString& libraryPath,
                        const QString& folderId);
// The registered ids, in order, without an entry "<key>|<id>" in `used`.
QStringList unused(const QStringList& registered, const QString& key, const QSet<QString>& used);
// Entries "<id>|<folder>" of an earlier release become "<id>@<location>|<folder>".
QSet<QString> migrateLegacy(const QSet<QString>& used, const QString& libraryId, const QString& location);
// The library id most entries for registered folders carry; nothing when none does.
std::optional<QString> recoveredLibraryId(const QStringList& registered, const QSet<QString>& used);

enum class PromptReason { otherMac, upgrade, settingsReset };
// Which wording the prompt uses: a library this computer used before folders were turned on per
// computer is an upgrade; one last used on this very computer whose preferences are new (taken this
// launch) is a settings reset; anything else was set up on another computer.
PromptReason promptReason(bool isCandidate, bool snapshotTakenThisLaunch, const std::optional<QString>& priorLockHost,
                          const QString& thisHost);
// The informative text of the prompt that offers to turn paused folders on; items are (name, kind).
QString promptBody(PromptReason reason, const std::vector<std::pair<QString, QString>>& items);

} // namespace SourceFolderUse

namespace SourceVolume {

enum class Decision { sameDrive, bindHere, nothingToBind, otherDrive };
// `stored` is the identity bound on this computer (empty for none); `current` the drive under the root now.
Decision decide(const QString& stored, const std::optional<QString>& current);

// The file system a folder's root lies on, as this computer saw it at the folder's last pass. It
// stands in for a drive identity where a drive has none (tmpfs, FUSE, network shares): an unmounted
// share leaves a bare mount point that would otherwise look like the folder emptied.
struct RootDevice {
    quint64 device = 0;
    bool mountPoint = false; // the root is the top of its file system
    bool operator==(const RootDevice&) const = default;
    QString text() const; // "<device>", with " mount" for the top of a file system
    static std::optional<RootDevice> fromText(const QString& text);
};
// Nothing when the root can't be read.
std::optional<RootDevice> rootDevice(const QString& root);
// Whether a root now lies on another file system than at its last pass: its device changed, or it was
// the top of a mounted file system and is a plain folder now. Such a folder is on a drive that isn't
// connected. No record (a folder not yet passed here) is never that.
bool disconnected(const std::optional<RootDevice>& last, const RootDevice& now);

} // namespace SourceVolume

// How a folder lies relative to the library folder (trailing "/" dropped from both).
enum class LibraryOverlap { none, same, folderInsideLibrary, libraryInsideFolder };
LibraryOverlap libraryOverlap(const QString& folder, const QString& library);

// One registered source folder as the overlap check sees it.
struct SourceRoot {
    QString id;
    QString kind; // "Watched Folder", "Hot Folder", "Live Folder"
    QString root; // canonical
    QString path; // as stored
};
// The toast that refuses `path` because it equals, lies inside or contains another source folder (the
// one with id `excluding` left out); nothing when the folder is free.
std::optional<QString> sourceConflictMessage(const QString& path, const std::vector<SourceRoot>& roots,
                                             const std::optional<QString>& excluding);

// Whether file identities (device and inode) survive a remount of the file system under `path`:
// ext4, xfs, btrfs, f2fs and tmpfs keep them; FAT, exFAT, NTFS, FUSE and network file systems do not.
bool persistentFileIdentities(const QString& path);
// The same for a statfs file-system type.
bool persistentFileIdentitiesForType(long type);

// The per-computer preferences of source folders: "sourceFoldersUsedOnThisMac" (turned on here) and
// "sourceFolderDrivesOnThisMac" (the drive each folder is bound to here). Main thread.
class SourceFolderRegistry {
public:
    SourceFolderRegistry(QSettings& prefs, std::optional<QString> libraryId, QString libraryPath);

    QString key() const;
    QSet<QString> used() const;
    void markUsedHere(const QStringList& folderIds);
    // Writes the whole set of entries back, sorted.
    void replaceUsed(const QSet<QString>& entries);
    // The ids of `registered` not turned on here, in order.
    QStringList paused(const QStringList& registered) const;

    // The identity bound here for the folder (even when empty), else `synced` (the catalog's).
    QString boundDrive(const QString& folderId, const QString& synced) const;
    void bindDriveHere(const QString& folderId, const QString& identity);
    // The root's file system at the folder's last pass on this computer
    // ("sourceFolderRootDevicesOnThisComputer"); nothing forgets it, so the next pass records afresh.
    std::optional<SourceVolume::RootDevice> lastRootDevice(const QString& folderId) const;
    void recordRootDevice(const QString& folderId, const std::optional<SourceVolume::RootDevice>& device);

private:
    QSettings& prefs_;
    std::optional<QString> libraryId_;
    QString libraryPath_;
};

} // namespace ostrel
