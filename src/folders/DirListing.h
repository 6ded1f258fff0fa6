#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/stat.h>

// Listing one directory the way every folder pass does: by its raw names, never through symbolic
// links, never hidden names, and never a name that is not valid UTF-8 (it could not be named again,
// neither in the catalog nor to the Trash). Blocking; any thread.
namespace ostrel::DirListing {

struct Entry {
    QString path; // the directory's path, "/" and the name
    QString name;
    struct stat st; // of the entry itself (lstat)
};

enum class Visit { next, stop };

// Calls `visit` for each visible entry that is not a symbolic link, `unnamable` (when set) with the
// path of each name that is not valid UTF-8. Entries whose lstat fails set `lstatFailed`. False when the
// directory could not be opened.
bool list(const QString& dir, const std::function<Visit(const Entry&)>& visit,
          const std::function<void(const QString& path)>& unnamable = {}, bool* lstatFailed = nullptr);

// The lower-cased text after the last dot of a name; empty for "name" and hidden names like ".x".
QString lowerExtension(const QString& name);
// "device:inode" as the import records it (the device as a signed 32-bit number).
QString fileIdentity(const struct stat& st);
// The modification time in seconds since 1970, with its fraction.
double mtimeOf(const struct stat& st);

} // namespace ostrel::DirListing
