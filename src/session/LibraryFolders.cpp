/*
 * Decides from file names alone whether a folder is a library, is gone or has lost its catalog,
 * and keeps the current and recent library paths in QSettings. The folder checks never open a file
 * or change the disk. The preference functions share two keys, and the list is always read through
 * recentLibraries, which evens out the forms it can be stored in.
 */
#include "session/LibraryFolders.h"

#include "platform/RemovableDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ostrel::LibraryFolders {

namespace {

bool exists(const QString& path) {
    // A file, a folder or a link of that name all count, as the file manager counts them.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool isFolder(const QString& path) {
    return QFileInfo(path).isDir();
}

// Names starting with a dot are left out because Hidden is not asked for; System adds dangling
// links and special files. A missing folder gives an empty list, so callers need no check first.
QStringList visibleEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

} // namespace

QString defaultLibraryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Ostrel/DefaultLibrary");
}

QString standardized(const QString& path) {
    return QDir::cleanPath(path);
}

// "assets" alone is not enough: it needs one of the markers beside it.
bool isOstrelLibraryDir(const QString& path) {
    if (!isFolder(path + QStringLiteral("/assets"))) return false;
    if (exists(path + QStringLiteral("/library.sqlite")) ||
        exists(path + QStringLiteral("/.library.sqlite.icloud")) ||
        exists(path + QStringLiteral("/.ostrel-lock")))
        return true;
    return isFolder(path + QStringLiteral("/boards"));
}

// Looser than isOstrelLibraryDir: a folder with just "assets" is not missing, though it would not
// be recognised there.
bool libraryIsMissing(const QString& path) {
    const QString clean = standardized(path);
    if (isFolder(clean) && (exists(clean + QStringLiteral("/library.sqlite")) ||
                            exists(clean + QStringLiteral("/.library.sqlite.icloud")) ||
                            exists(clean + QStringLiteral("/assets"))))
        return false;
    // Not here: on a drive that isn't connected it isn't missing (the opening says so), else it is.
    return !RemovableDrives::notConnected(clean);
}

// Stops at the first hit, so a large library is listed but seldom probed far. A dangling link
// named "library.sqlite" counts as a catalog and gives false.
bool catalogMissingButHasFiles(const QString& root) {
    if (exists(root + QStringLiteral("/library.sqlite"))) return false;
    const QString assets = root + QStringLiteral("/assets");
    for (const QString& name : visibleEntries(assets))
        if (QFileInfo(assets + u'/' + name + QStringLiteral("/metadata.json")).isFile()) return true;
    // Board files are judged by name only: "b1.JSON" counts, whatever it contains.
    for (const QString& name : visibleEntries(root + QStringLiteral("/boards")))
        if (QFileInfo(name).suffix().toLower() == QLatin1String("json")) return true;
    return false;
}

bool hasRememberedLibrary(QSettings& prefs) {
    const QVariant value = prefs.value(QStringLiteral("currentLibraryPath"));
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

QString storedLibraryRoot(QSettings& prefs) {
    if (hasRememberedLibrary(prefs)) return prefs.value(QStringLiteral("currentLibraryPath")).toString();
    return defaultLibraryPath();
}

// Paths are compared as exact text, so "/data/a" and "/data/a/" would take two places; pass one
// consistent form. With 8 stored, a new path makes 9 and the oldest drops off, while reopening the
// third just moves it to the front. The loop also trims a stored list that was longer.
void rememberLibrary(QSettings& prefs, const QString& path) {
    prefs.setValue(QStringLiteral("currentLibraryPath"), path);
    QStringList recent = recentLibraries(prefs);
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > maxRecentLibraries)
        recent.removeLast();
    prefs.setValue(QStringLiteral("recentLibraryPaths"), recent);
}

QStringList recentLibraries(QSettings& prefs) {
    const QVariant value = prefs.value(QStringLiteral("recentLibraryPaths"));
    // INI files give a one-entry list back as a plain text.
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty() ? QStringList() : QStringList{value.toString()};
    // A missing value or one of another type, such as a number, gives an empty list instead of a
    // converted entry.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList) return {};
    return value.toStringList();
}

// Writes the list back even when nothing matched, which also replaces a wrong-typed value with an
// empty list.
void removeFromRecentLibraries(QSettings& prefs, const QString& path) {
    QStringList recent = recentLibraries(prefs);
    recent.removeAll(path);
    prefs.setValue(QStringLiteral("recentLibraryPaths"), recent);
}

} // namespace ostrel::LibraryFolders
