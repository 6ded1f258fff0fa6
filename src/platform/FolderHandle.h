#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace ostrel {

// A folder held open by its descriptor, and everything a folder pass does to the names in it done
// relative to that descriptor (openat, fstatat, renameat), never through the path again. A folder
// is opened with O_NOFOLLOW | O_DIRECTORY, and a subfolder only when it is still the one that was
// listed (same device and inode): someone who can write in the folder can swap a subfolder with a
// link to anywhere between a listing and what follows, and a path would follow it; a descriptor
// doesn't. Move-only; blocking; any thread.
class FolderHandle {
public:
    // What a listing saw of a folder, to know it again when it is opened.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
        static Identity of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
    };
    struct Entry {
        QString name;
        struct stat st; // of the entry itself, never of what a link points to
    };
    enum class Visit { next, stop };
    // The way from a walk's start down to a folder it listed: the names below the start and the identity
    // each folder on the way had when it was listed, so the folder can be reached again, as it was.
    struct Trail {
        QString relative; // "a/b"; empty: the start itself
        std::vector<Identity> listed;
        Trail below(const QString& name, Identity identity) const;
    };
    // A walk of the tree below a folder, depth first; subfolders are walked after their folder's other
    // entries, each opened only while it is still the folder listed (one swapped meanwhile is left out).
    struct Walk {
        bool nameOrder = false; // each folder's entries in plain name order, else as the folder gives them
        // Whether to walk into the subfolder `entry` of `folder` (`trail` leads to `folder`).
        std::function<bool(const FolderHandle& folder, const Entry& entry, const Trail& trail)> enter;
        // Every other entry: files, links, devices, and the subfolders not entered.
        std::function<void(const FolderHandle& folder, const Entry& entry, const Trail& trail)> visit;
        // The path of each entry whose name does not survive decoding to text and back.
        std::function<void(const QString& path)> unnamable;
        // A folder or an entry's status that couldn't be read, with the error.
        std::function<void(int error)> failed;
    };

    // The folder at `path`; nothing when it is missing, is a symbolic link, or is not a folder.
    static std::optional<FolderHandle> open(const QString& path);
    // The folder `relative` below `root` ("a/b"; empty: the root itself), reached one name at a time
    // from the root's descriptor, so no link on the way is followed. With `listed` (one identity per
    // name of `relative`), each folder on the way must still be the one listed.
    static std::optional<FolderHandle> openBelow(const QString& root, const QString& relative,
                                                 const std::vector<Identity>& listed = {});
    static std::optional<FolderHandle> openBelow(const QString& root, const Trail& trail) {
        return openBelow(root, trail.relative, trail.listed);
    }

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // The subfolder `name`, only when it is a folder and not a link, and, with `listed`, still the one
    // listed.
    std::optional<FolderHandle> openChild(const QString& name, std::optional<Identity> listed = {}) const;

    // Calls `visit` for each entry but "." and ".." with its own status (links are reported as links,
    // never followed); `unnamable` (when set) gets the name bytes of each entry whose name does not
    // survive decoding to text and back. `error` (when given) gets the error of the first entry whose
    // status couldn't be read, or of the folder. False when the folder could not be read.
    bool list(const std::function<Visit(const Entry&)>& visit,
              const std::function<void(const QByteArray& name)>& unnamable = {}, int* error = nullptr) const;
    // Walks the tree below this folder; false when this folder itself could not be read.
    bool walk(const Walk& walk) const;

    // The status of the entry `name` itself (a link is not followed); nothing when it isn't there.
    std::optional<struct stat> stat(const QString& name) const;
    // The entry's creation (birth) time in seconds since 1970, when the file system records one.
    std::optional<double> birthTime(const QString& name) const;
    // A new read-only descriptor of `name`, refusing a link and never waiting on a FIFO or a device
    // (O_NOFOLLOW | O_NONBLOCK); -1 with `error` set on failure. The caller closes it.
    int openForReading(const QString& name, int* error = nullptr) const;
    // A new file `name` for writing with `mode`; fails when anything, a link included, is there. -1
    // with `error` set on failure. The caller closes it.
    int createFile(const QString& name, mode_t mode, int* error = nullptr) const;
    // Moves the entry `name` into `target` as `targetName`, never replacing what is there; false with
    // `error` set (EXDEV: another volume) when it stays where it is.
    bool moveTo(const QString& name, const FolderHandle& target, const QString& targetName,
                int* error = nullptr) const;
    // Removes the file `name` (not a folder).
    bool removeFile(const QString& name) const;

    // The path the folder was opened at, for messages and records; never used to reach it again.
    const QString& path() const { return path_; }
    // The path of the entry `name`, for the same.
    QString pathOf(const QString& name) const;
    Identity identity() const { return identity_; }
    int descriptor() const { return fd_; }

private:
    FolderHandle(int fd, QString path, Identity identity) : fd_(fd), path_(std::move(path)), identity_(identity) {}
    int fd_ = -1;
    QString path_;
    Identity identity_;
};

} // namespace ostrel
