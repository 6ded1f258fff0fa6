#pragma once

#include "sources/LiveFolderConversion.h"

#include <QString>

#include <optional>

namespace ostrel {

// The path rules of live folders and the texts that explain them (the overlap rules shared by every
// disk folder live with the source folders: folders/SourceFolderUse.h). Pure: no state, no
// disk access; paths come in already resolved where a rule says so.
namespace SourceRules {

// `root` followed by one "/" (none added when it already ends in one).
QString prefixOf(const QString& root);
// Whether `path` lies under `root` (starts with its prefix).
bool isUnder(const QString& path, const QString& root);
// The last path component, also when the path ends in "/".
QString displayName(const QString& path);

// Rewrites a path found walking one spelling of a root onto another spelling of it.
QString rebased(const QString& path, QString walkedRoot, QString root);

// The part of a file identity ("device:inode") that matches a file across mounts of one drive: the inode
// alone when the folder's drive is the one it is bound to, else the whole identity.
QString identityKey(const QString& fileID, bool sameDrive);
// The inode part of an identity (the whole text when it has no ":").
QString inodePart(const QString& fileID);

// Whether two modification times (seconds) count as the same: within half a second.
inline bool sameTime(double a, double b) { return (a > b ? a - b : b - a) <= 0.5; }

// ---- Texts
QString libraryOverlapRefusal();                         // the folder is the library or inside it
QString libraryInsideFolderNote(const QString& path);   // a live or watched folder holding the library
QString networkNote(const QString& path);
QString addFailed(const QString& path);
QString removeFailed(const std::optional<QString>& path);
QString relocateFailed(const QString& oldName);
QString relocated(const QString& newPath);
QString relocatePrompt(const QString& name);
QString addLivePrompt();
// The removal confirmation's informative text for `n` items of the folder named `name`.
QString removalMessage(int n, const QString& name, bool pausedHere);
QString hotFolderRelinkRefusal();
QString alreadyInLibraryInformative(const QString& chosenName, const QString& otherName);

QString pausedLiveSkipMessage(int n);
QString untrustedSkipMessage(int n);
QString portableMissingMessage(int n);
// The toast of a conversion nobody waits on.
QString conversionToast(const LiveFolderConversion::Counts& counts);

} // namespace SourceRules
} // namespace ostrel
