#pragma once

#include "folders/HotAdmission.h"

#include <QHash>
#include <QSettings>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace ostrel {

// Originals left in a hot folder because their import could not be undone: the item stayed in the
// library, so the file must never be imported again, across passes and launches, until it changes.
// Kept in the preference "hotFolderKeptOriginals" as one JSON text: library key → file key → [size,
// modification time]. Every read-modify-write holds one mutex; safe on any thread.
class KeptOriginals {
public:
    static constexpr const char* preferenceKey = "hotFolderKeptOriginals";
    using Entries = QHash<QString, FileStamp>; // file key → stamp

    // Where the JSON text lives; called only under the mutex.
    struct Storage {
        std::function<QString()> read;
        std::function<void(const QString& text)> write;
    };
    explicit KeptOriginals(Storage storage);
    // A settings file of its own QSettings per access, so worker threads never share the GUI's object.
    static Storage settingsFile(const QString& fileName, QSettings::Format format);
    // Nothing kept, in memory only.
    static Storage inMemory();

    // The key of a library: its id when it has one, else "path:" and its normalised root.
    static QString libraryKey(const std::optional<QString>& libraryId, const QString& libraryRoot);
    // Moves entries kept under the library's canonical root path to `key` (the key's own entries win)
    // and answers `key`.
    QString migrate(const QString& key, const QString& canonicalLibraryRoot);

    Entries read(const QString& library) const;
    // Applies `change` to a copy of the library's entries and writes the preference only when it differs.
    void update(const QString& library, const std::function<void(Entries&)>& change);
    // Drops the entries under `root` whose file vanished or no longer matches its stamp.
    void prune(const QString& library, const QString& root);

private:
    Entries readLocked(const QString& library) const;
    mutable std::mutex mutex_;
    Storage storage_;
};

} // namespace ostrel
