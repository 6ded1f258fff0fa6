/*
 * Opens folders as descriptors and lists, walks and changes their entries relative to those
 * descriptors. open starts from a path, and openChild goes one name down and checks the identity
 * the caller remembers; openBelow and walk are built on these two. walk feeds on list and keeps
 * the subfolders still to visit on a stack instead of recursing. Several methods report through
 * errno, so the order of system calls matters where a descriptor is closed on the way out.
 */
#include "platform/FolderHandle.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace ostrel {

namespace {

// O_NOFOLLOW guards only the last name of a path: links earlier in the path given to open are
// still followed, which is why openBelow goes down name by name.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QByteArray bytes(const QString& text) { return QFile::encodeName(text); }

void setError(int* error, int value) {
    if (error) *error = value;
}

} // namespace

std::optional<FolderHandle> FolderHandle::open(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    const int fd = ::open(bytes(path).constData(), folderFlags);
    if (fd < 0) return std::nullopt;
    // The status is taken from the descriptor, so the identity belongs to the folder actually
    // opened, whatever the path leads to by now.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderHandle(fd, path, Identity::of(st));
}

std::optional<FolderHandle> FolderHandle::openBelow(const QString& root, const QString& relative,
                                                    const std::vector<Identity>& listed) {
    std::optional<FolderHandle> folder = open(root);
    const QStringList names = relative.split(u'/', Qt::SkipEmptyParts);
    // Empty parts are skipped, so "a//b" counts as two names and needs two identities; any other
    // non-zero number is refused.
    if (!listed.empty() && listed.size() != size_t(names.size())) return std::nullopt;
    // Each child is opened before the assignment closes its parent's descriptor. A failed step
    // leaves folder empty, which ends the loop and becomes the result.
    for (qsizetype i = 0; folder && i < names.size(); ++i)
        folder = folder->openChild(names[i], listed.empty() ? std::nullopt : std::optional(listed[size_t(i)]));
    return folder;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), identity_(other.identity_) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this check, assigning a handle to itself would close its own descriptor.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        identity_ = other.identity_;
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<FolderHandle> FolderHandle::openChild(const QString& name, std::optional<Identity> listed) const {
    // Only a single plain name may pass: ".." or a slash would let openat leave this folder or
    // cross several levels unchecked.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/')) {
        errno = EINVAL;
        return std::nullopt;
    }
    const int fd = ::openat(fd_, bytes(name).constData(), folderFlags);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || (listed && Identity::of(st) != *listed)) {
        // Not the folder that was listed any more: as if it were gone.
        const int error = statted ? ENOENT : errno;
        ::close(fd);
        // Set after the close, which may itself change errno; walk reads it to report why the
        // folder was left out.
        errno = error;
        return std::nullopt;
    }
    return FolderHandle(fd, pathOf(name), Identity::of(st));
}

bool FolderHandle::list(const std::function<Visit(const Entry&)>& visit,
                        const std::function<void(const QByteArray& name)>& unnamable, int* error) const {
    // Keeps the first error only, and relies on the caller starting the value at 0: anything else
    // there would hide every error.
    const auto failed = [error](int value) {
        if (error && *error == 0) *error = value;
    };
    // A description of its own, so listings of one handle never share a read position.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failed(errno);
        return false;
    }
    // From here on the stream owns the descriptor and closedir closes it; only when fdopendir
    // fails must it be closed directly.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        failed(errno);
        ::close(fd);
        return false;
    }
    bool read = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* raw = ::readdir(dir);
        if (!raw) {
            if (errno != 0) {
                failed(errno);
                read = false;
            }
            break;
        }
        const QByteArray nameBytes(raw->d_name);
        if (nameBytes == "." || nameBytes == "..") continue;
        Entry entry;
        entry.name = QFile::decodeName(nameBytes);
        // Later calls pass the name back as text; one that encodes to other bytes would miss this
        // entry or hit a different one.
        if (QFile::encodeName(entry.name) != nameBytes) {
            if (unnamable) unnamable(nameBytes);
            continue;
        }
        // An entry may vanish between the read and this call. Its error is noted and the listing
        // goes on, so the result can be true with an error set.
        if (::fstatat(fd_, nameBytes.constData(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            failed(errno);
            continue;
        }
        if (visit(entry) == Visit::stop) break;
    }
    ::closedir(dir);
    return read;
}

bool FolderHandle::walk(const Walk& walk) const {
    // Each pending subfolder shares its parent's handle, because openChild needs that descriptor;
    // it stays open until the last pending subfolder has let go of it.
    struct Pending {
        std::shared_ptr<const FolderHandle> parent;
        Entry entry;
        Trail trail; // of the pending folder itself
    };
    const auto report = [&walk](int error) {
        if (walk.failed && error != 0) walk.failed(error);
    };
    bool startRead = true;
    std::vector<Pending> stack;
    const auto listOne = [&](const std::shared_ptr<const FolderHandle>& folder, const Trail& trail) {
        // Subfolders are collected apart and pushed in reverse: for a and b, b goes on the stack
        // first, so a is popped next, and everything below a is walked before b.
        std::vector<Pending> below;
        const auto take = [&](const Entry& entry) {
            // A folder goes to visit instead when enter is unset or declines it, so no entry taken
            // here is passed to both pending and visit.
            if (S_ISDIR(entry.st.st_mode) && walk.enter && walk.enter(*folder, entry, trail))
                below.push_back(Pending{folder, entry, trail.below(entry.name, Identity::of(entry.st))});
            else if (walk.visit)
                walk.visit(*folder, entry, trail);
        };
        // In name order the entries are gathered first; otherwise each is taken as it is read.
        std::vector<Entry> entries;
        int error = 0;
        const bool read = folder->list(
            [&](const Entry& entry) {
                if (walk.nameOrder)
                    entries.push_back(entry);
                else
                    take(entry);
                return Visit::next;
            },
            [&](const QByteArray& name) {
                if (walk.unnamable) walk.unnamable(folder->pathOf(QFile::decodeName(name)));
            },
            &error);
        report(error);
        // Without nameOrder this list is empty, and the sort and the loop after it do nothing.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& entry : entries)
            take(entry);
        // The first subfolder by the folder's order is walked next.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            stack.push_back(std::move(*it));
        return read;
    };
    // The start is borrowed, never closed here.
    startRead = listOne(std::shared_ptr<const FolderHandle>(this, [](const FolderHandle*) {}), Trail{});
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        // Cleared so that a leftover value from an earlier call is not reported as this folder's
        // error.
        errno = 0;
        std::optional<FolderHandle> opened = next.parent->openChild(next.entry.name, Identity::of(next.entry.st));
        if (!opened) {
            // Gone, or swapped for something else since it was listed.
            report(errno == 0 ? ENOENT : errno);
            continue;
        }
        // Let go before listing: if this was the parent's last pending subfolder, its descriptor
        // closes now, so a long chain of single folders does not hold one open per level.
        next.parent.reset();
        listOne(std::make_shared<const FolderHandle>(std::move(*opened)), next.trail);
    }
    // Trouble further down reaches the caller only through failed; the result speaks for the start
    // alone.
    return startRead;
}

FolderHandle::Trail FolderHandle::Trail::below(const QString& name, Identity identity) const {
    // Name and identity grow together: below "a/b" with two identities, "c" gives "a/b/c" with
    // three, the match openBelow demands.
    Trail next{relative.isEmpty() ? name : relative + u'/' + name, listed};
    next.listed.push_back(identity);
    return next;
}

std::optional<struct stat> FolderHandle::stat(const QString& name) const {
    struct stat st {};
    if (::fstatat(fd_, bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::optional<double> FolderHandle::birthTime(const QString& name) const {
    struct statx sx {};
    // The mask must be checked too, since statx can succeed on a file system that records no birth
    // time.
    if (::statx(fd_, bytes(name).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    // Example: 10 s and 500000000 ns give 10.5.
    return double(sx.stx_btime.tv_sec) + double(sx.stx_btime.tv_nsec) / 1e9;
}

int FolderHandle::openForReading(const QString& name, int* error) const {
    // O_NOCTTY: a terminal standing there must not become the process's controlling terminal.
    const int fd = ::openat(fd_, bytes(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) setError(error, errno);
    return fd;
}

int FolderHandle::createFile(const QString& name, mode_t mode, int* error) const {
    // O_EXCL makes the check and the creation one step, so a file appearing at the same moment is
    // not opened by mistake; the process's umask still narrows mode.
    const int fd = ::openat(fd_, bytes(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) setError(error, errno);
    return fd;
}

bool FolderHandle::moveTo(const QString& name, const FolderHandle& target, const QString& targetName,
                          int* error) const {
    // The kernel refuses an existing target within the rename itself (EEXIST), which a separate
    // check beforehand could not guarantee.
    if (::renameat2(fd_, bytes(name).constData(), target.fd_, bytes(targetName).constData(), RENAME_NOREPLACE) == 0)
        return true;
    setError(error, errno);
    return false;
}

bool FolderHandle::removeFile(const QString& name) const {
    // With flags 0, unlinkat removes no folders, and a link is removed itself, not what it points
    // to.
    return ::unlinkat(fd_, bytes(name).constData(), 0) == 0;
}

QString FolderHandle::pathOf(const QString& name) const {
    // Avoids a doubled slash at the root: "/" and "a" give "/a", while "/m" and "a" give "/m/a".
    return path_.endsWith(u'/') ? path_ + name : path_ + u'/' + name;
}

} // namespace ostrel
