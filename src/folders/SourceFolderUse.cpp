/*
 * Works out which source folders are paused on this computer, whether a folder still sits on its
 * expected drive, and whether folders overlap. The rules are free functions, and
 * SourceFolderRegistry feeds them from the preferences and stores the outcome there. A folder
 * counts as used here when the entry "library key|folder id" is in the stored set; a registered
 * folder without one is paused. Drive bindings and root devices are kept in two maps under a
 * different key, so the two key forms must not be mixed.
 */
#include "folders/SourceFolderUse.h"

#include "folders/FolderWatcher.h"
#include "folders/PathMatch.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace ostrel {

namespace SourceFolderUse {

// Works on the text alone and does not resolve links. The length test keeps the root "/" from
// being cut to nothing.
QString normalize(const QString& path) {
    QString out = path.isEmpty() ? path : QDir::cleanPath(path);
    while (out.size() >= 2 && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

// The location is part of the key even when there is an id, so a copy of the library at another
// place has its own used entries. Id L1 at /data/lib gives "L1@/data/lib".
QString libraryKey(const std::optional<QString>& libraryId, const QString& libraryPath) {
    if (libraryId && !libraryId->isEmpty())
        return *libraryId + u'@' + normalize(FolderWatcher::canonical(libraryPath));
    return QStringLiteral("path:") + normalize(libraryPath);
}

// Unlike `libraryKey`, this leaves the location out when the library has an id, so bindings
// survive a move of the library. Id L1 and folder F7 give "L1|F7" wherever the library lies.
QString driveBindingKey(const std::optional<QString>& libraryId, const QString& libraryPath,
                        const QString& folderId) {
    const QString library = libraryId && !libraryId->isEmpty() ? *libraryId
                                                               : QStringLiteral("path:") + normalize(libraryPath);
    return library + u'|' + folderId;
}

QStringList unused(const QStringList& registered, const QString& key, const QSet<QString>& used) {
    QStringList out;
    for (const QString& id : registered)
        if (!used.contains(key + u'|' + id))
            out.append(id);
    return out;
}

// Rewrites "L1|F7" as "L1@/data/lib|F7" for the given library and leaves other entries alone.
// Entries that already carry a location start with "L1@" and miss the prefix, so a second run
// changes nothing. `location` has to be in the form that `libraryKey` produces, or the new entries
// will not be found.
QSet<QString> migrateLegacy(const QSet<QString>& used, const QString& libraryId, const QString& location) {
    QSet<QString> out = used;
    const QString prefix = libraryId + u'|';
    for (const QString& entry : used) {
        if (!entry.startsWith(prefix))
            continue;
        out.remove(entry);
        out.insert(libraryId + u'@' + location + u'|' + entry.mid(prefix.size()));
    }
    return out;
}

// Lets the used entries vote for the library's id: an entry counts when its folder is among the
// registered ones. With F1 and F2 registered, the entries "A@/x|F1", "A@/x|F2" and "B|F1" give A
// two votes and B one, so A is answered. Without votes the answer is null.
std::optional<QString> recoveredLibraryId(const QStringList& registered, const QSet<QString>& used) {
    const QSet<QString> ids(registered.begin(), registered.end());
    std::map<QString, int> tally;
    for (const QString& entry : used) {
        // The last bar is the separator, because the location before it is a path and may contain
        // a bar itself.
        const qsizetype bar = entry.lastIndexOf(u'|');
        if (bar < 0)
            continue;
        const QString keyPart = entry.left(bar);
        // A "path:" key belongs to a library without an id, so it has none to recover.
        if (!ids.contains(entry.mid(bar + 1)) || keyPart.isEmpty() || keyPart.startsWith(QStringLiteral("path:")))
            continue;
        ++tally[keyPart.section(u'@', 0, 0)];
    }
    std::optional<QString> best;
    int bestCount = 0;
    // The map runs in id order and a later id must have strictly more votes, so a tie goes to the
    // smallest id on each run.
    for (const auto& [id, count] : tally)
        if (count > bestCount) {
            best = id;
            bestCount = count;
        }
    return best;
}

PromptReason promptReason(bool isCandidate, bool snapshotTakenThisLaunch, const std::optional<QString>& priorLockHost,
                          const QString& thisHost) {
    if (isCandidate)
        return PromptReason::upgrade;
    // An absent or empty earlier host does not show that this computer held the library last, so
    // such cases fall through to `otherMac`.
    if (snapshotTakenThisLaunch && priorLockHost && !priorLockHost->isEmpty() && *priorLockHost == thisHost)
        return PromptReason::settingsReset;
    return PromptReason::otherMac;
}

QString promptBody(PromptReason reason, const std::vector<std::pair<QString, QString>>& items) {
    const bool one = items.size() == 1;
    QStringList lines;
    // Lists six folders at most; eight items give six lines and "…and 2 more". Both values go into
    // one `arg` call, so a "%2" inside a folder's name is not taken for a placeholder.
    for (size_t i = 0; i < items.size() && i < 6; ++i)
        lines.append(QStringLiteral("• %1 (%2)").arg(items[i].first, items[i].second));
    QString list = lines.join(u'\n');
    if (items.size() > 6)
        list += QStringLiteral("\n…and %1 more").arg(items.size() - 6);
    const QString head = reason == PromptReason::otherMac
                             ? QStringLiteral("This library is shared with another computer, where %1 set up:")
                                   .arg(one ? QStringLiteral("this folder was") : QStringLiteral("these folders were"))
                             : QStringLiteral("This library is shared with another computer.");
    const QString tail = QStringLiteral("%1 paused on this computer until you turn %2 on.")
                             .arg(one ? QStringLiteral("It stays") : QStringLiteral("They stay"),
                                  one ? QStringLiteral("it") : QStringLiteral("them"));
    return head + QStringLiteral("\n\n") + list + QStringLiteral("\n\n") + tail;
}

} // namespace SourceFolderUse

namespace SourceVolume {

// When the drive cannot be identified, a folder with a stored identity answers `otherDrive` and
// one without answers `nothingToBind`. An unknown drive thus does not pass as the right one.
Decision decide(const QString& stored, const std::optional<QString>& current) {
    if (stored.isEmpty())
        return current ? Decision::bindHere : Decision::nothingToBind;
    if (current && *current == stored)
        return Decision::sameDrive;
    return Decision::otherDrive;
}

QString RootDevice::text() const {
    return QString::number(device) + (mountPoint ? QStringLiteral(" mount") : QString());
}

// Reads back what `text` writes: "2049 mount" is device 2049 at a mount point, and "2049" is the
// same device without one. Text with a bad number, another second word or extra parts gives null.
std::optional<RootDevice> RootDevice::fromText(const QString& text) {
    const QStringList parts = text.split(u' ');
    bool ok = false;
    const quint64 device = parts.value(0).toULongLong(&ok);
    if (!ok || parts.size() > 2 || (parts.size() == 2 && parts[1] != u"mount"))
        return std::nullopt;
    return RootDevice{device, parts.size() == 2};
}

std::optional<RootDevice> rootDevice(const QString& root) {
    struct stat info {};
    struct stat parent {};
    const QByteArray path = QFile::encodeName(root);
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    // The top of a file system has a parent on another device ("/" is its own parent).
    const bool top = ::stat((path + "/..").constData(), &parent) != 0 || parent.st_dev != info.st_dev ||
                     parent.st_ino == info.st_ino;
    return RootDevice{quint64(info.st_dev), top};
}

// A mount point that has become a plain directory counts as disconnected even when the device
// number is equal, because numbers can be reused. Last {2065, mount} against now {2049, no mount}
// is disconnected as well. With no earlier record there is nothing to compare, so the answer is
// false.
bool disconnected(const std::optional<RootDevice>& last, const RootDevice& now) {
    return last && (last->device != now.device || (last->mountPoint && !now.mountPoint));
}

} // namespace SourceVolume

// Compares text alone, so both paths must already be in the same form. The added "/" keeps
// "/pics2" from counting as inside "/pics".
LibraryOverlap libraryOverlap(const QString& folder, const QString& library) {
    auto trim = [](QString p) {
        if (p.size() > 1 && p.endsWith(u'/'))
            p.chop(1);
        return p;
    };
    const QString f = trim(folder);
    const QString l = trim(library);
    if (f == l)
        return LibraryOverlap::same;
    if (f.startsWith(l + u'/'))
        return LibraryOverlap::folderInsideLibrary;
    if (l.startsWith(f + u'/'))
        return LibraryOverlap::libraryInsideFolder;
    return LibraryOverlap::none;
}

// Reports the first conflict in the order of `roots`. The given path is made canonical here, but
// the stored roots are compared as they are and so must be canonical already. `excluding` lets a
// registered folder be checked without conflicting with itself.
std::optional<QString> sourceConflictMessage(const QString& path, const std::vector<SourceRoot>& roots,
                                             const std::optional<QString>& excluding) {
    const QString canon = FolderWatcher::canonical(path);
    const QString name = PathMatch::lastComponent(path);
    for (const SourceRoot& other : roots) {
        if (excluding && other.id == *excluding)
            continue;
        const QString otherName = PathMatch::lastComponent(other.path.isEmpty() ? other.root : other.path);
        if (canon == other.root)
            return QStringLiteral("“%1” is already a %2").arg(name, other.kind);
        if (canon.startsWith(PathMatch::underPrefix(other.root)))
            return QStringLiteral("“%1” is inside the %2 “%3” — folders can’t overlap").arg(name, other.kind, otherName);
        if (other.root.startsWith(PathMatch::underPrefix(canon)))
            return QStringLiteral("“%1” contains the %2 “%3” — folders can’t overlap").arg(name, other.kind, otherName);
    }
    return std::nullopt;
}

bool persistentFileIdentitiesForType(long type) {
    // Where long has 32 bits, numbers such as 0x9123683E turn negative in the parameter; the cast
    // brings them back to the values listed here.
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:     // ext2/3/4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
    case 0x01021994: // tmpfs
        return true;
    default:
        return false; // vfat, exfat, ntfs, FUSE, NFS, SMB, overlay and anything unknown
    }
}

// A path that cannot be queried answers false, the same as an unknown file system, so callers do
// not rely on identities that may change.
bool persistentFileIdentities(const QString& path) {
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return persistentFileIdentitiesForType(long(info.f_type));
}

// ---- per-computer registry --------------------------------------------------------------------------

namespace {
// Stored data is found again through these names. Changing the first would make the folders used
// so far appear paused, and changing the others would lose the bindings and devices.
const QString usedKey = QStringLiteral("sourceFoldersUsedOnThisMac");
const QString drivesKey = QStringLiteral("sourceFolderDrivesOnThisMac");
const QString rootDevicesKey = QStringLiteral("sourceFolderRootDevicesOnThisComputer");
} // namespace

SourceFolderRegistry::SourceFolderRegistry(QSettings& prefs, std::optional<QString> libraryId, QString libraryPath)
    : prefs_(prefs), libraryId_(std::move(libraryId)), libraryPath_(std::move(libraryPath)) {}

QString SourceFolderRegistry::key() const { return SourceFolderUse::libraryKey(libraryId_, libraryPath_); }

QSet<QString> SourceFolderRegistry::used() const {
    const QVariant value = prefs_.value(usedKey);
    // A value of another type is treated as no entries. Without this test a lone string would be
    // converted to a list of one.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList)
        return {};
    const QStringList list = value.toStringList();
    return QSet<QString>(list.begin(), list.end());
}

void SourceFolderRegistry::markUsedHere(const QStringList& folderIds) {
    if (folderIds.isEmpty())
        return;
    QSet<QString> set = used();
    const QString k = key();
    for (const QString& id : folderIds)
        set.insert(k + u'|' + id);
    // A set has no fixed order, so sorting makes equal sets produce the same stored list.
    QStringList sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    prefs_.setValue(usedKey, sorted);
}

// Replaces the entries of every library, not just this one, so the caller has to pass on those it
// wants to keep.
void SourceFolderRegistry::replaceUsed(const QSet<QString>& entries) {
    QStringList sorted(entries.begin(), entries.end());
    std::sort(sorted.begin(), sorted.end());
    prefs_.setValue(usedKey, sorted);
}

QStringList SourceFolderRegistry::paused(const QStringList& registered) const {
    return SourceFolderUse::unused(registered, key(), used());
}

QString SourceFolderRegistry::boundDrive(const QString& folderId, const QString& synced) const {
    const QVariantMap drives = prefs_.value(drivesKey).toMap();
    const QString k = SourceFolderUse::driveBindingKey(libraryId_, libraryPath_, folderId);
    // A binding made on this computer wins over the synced one, even when it is an empty string.
    // `synced` answers when there is no binding or it is not a string.
    if (auto it = drives.constFind(k); it != drives.constEnd() && it->typeId() == QMetaType::QString)
        return it->toString();
    return synced;
}

void SourceFolderRegistry::bindDriveHere(const QString& folderId, const QString& identity) {
    // The map is shared by all libraries and folders, so it is read whole, changed in one key and
    // written back.
    QVariantMap drives = prefs_.value(drivesKey).toMap();
    drives.insert(SourceFolderUse::driveBindingKey(libraryId_, libraryPath_, folderId), identity);
    prefs_.setValue(drivesKey, drives);
}

std::optional<SourceVolume::RootDevice> SourceFolderRegistry::lastRootDevice(const QString& folderId) const {
    const QVariantMap devices = prefs_.value(rootDevicesKey).toMap();
    const auto it = devices.constFind(SourceFolderUse::driveBindingKey(libraryId_, libraryPath_, folderId));
    if (it == devices.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return SourceVolume::RootDevice::fromText(it->toString());
}

// Passing null removes the record, after which `disconnected` has no earlier device to compare
// with and answers false.
void SourceFolderRegistry::recordRootDevice(const QString& folderId,
                                            const std::optional<SourceVolume::RootDevice>& device) {
    if (lastRootDevice(folderId) == device)
        return; // every pass asks: the preferences are written only when the device changed
    QVariantMap devices = prefs_.value(rootDevicesKey).toMap();
    const QString key = SourceFolderUse::driveBindingKey(libraryId_, libraryPath_, folderId);
    if (device)
        devices.insert(key, device->text());
    else
        devices.remove(key);
    prefs_.setValue(rootDevicesKey, devices);
}

} // namespace ostrel
