#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace ostrel {

// Recognising a library folder and the per-user memory of which libraries were opened: the
// "currentLibraryPath" and "recentLibraryPaths" preferences. Stateless; main thread (the preferences
// are read and written synchronously).
namespace LibraryFolders {

inline constexpr int maxRecentLibraries = 8;

// The default library: "Ostrel/DefaultLibrary" under the user's data folder.
QString defaultLibraryPath();
// A path without "." and ".." components and without a trailing "/" (links are not resolved).
QString standardized(const QString& path);

// "assets" is a folder and the catalog, its cloud placeholder, the lock file or a "boards" folder is
// there.
bool isOstrelLibraryDir(const QString& path);
// Gone, not a folder, or a folder holding none of the catalog, its cloud placeholder and "assets". A
// library on (or at the root of) a drive that isn't connected, at "/media/<user>/<drive>",
// "/run/media/<user>/<drive>" or "/mnt/<drive>", is not missing: the opening, not this check, reports
// the failure.
bool libraryIsMissing(const QString& path);
// No catalog, but an item folder holding "metadata.json" or a ".json" board file (any letter case).
bool catalogMissingButHasFiles(const QString& root);

// The remembered library ("currentLibraryPath"), or the default library when none is remembered.
QString storedLibraryRoot(QSettings& prefs);
// Whether "currentLibraryPath" holds a non-empty text.
bool hasRememberedLibrary(QSettings& prefs);
// Makes the path the current library and the most recent one (at most 8, no repeats; exact strings).
void rememberLibrary(QSettings& prefs, const QString& path);
// The recent library paths, most recent first; an absent or wrong-typed value gives none.
QStringList recentLibraries(QSettings& prefs);
// Drops every entry equal to the path; "currentLibraryPath" stays.
void removeFromRecentLibraries(QSettings& prefs, const QString& path);

} // namespace LibraryFolders

} // namespace ostrel
