#include "lifecycle/LeftoverSweep.h"

#include "catalog/IdValidation.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/StagingFolders.h"
#include "catalog/sql/DatabaseQueue.h"
#include "catalog/sql/Sqlite.h"
#include "import/Ingest.h"
#include "platform/Trash.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <new>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::LeftoverSweep {

namespace {

constexpr double leftoverAgeSeconds = 120;
// Ids per read of the catalog: a few milliseconds on the id index, so an edit made meanwhile waits
// no longer than that for the catalog.
constexpr int idsPerRead = 4096;
// Far above any real sidecar; a larger file is not read to judge a leftover.
constexpr qint64 largestSidecar = 64 * 1024 * 1024;

using UuidKey = std::array<unsigned char, 16>;

constexpr bool isHyphenAt(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// A UUID string in the standard form: 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12, either case.
bool isStandardUuid(std::string_view name) {
    if (name.size() != 36) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (isHyphenAt(i) ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The 16 bytes of a standard UUID written in lower case; nothing for any other name. Such names sort as
// their bytes do, and they are nearly every item folder.
std::optional<UuidKey> lowerUuidKey(std::string_view name) {
    if (!isStandardUuid(name)) return std::nullopt;
    UuidKey key{};
    size_t nibble = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (isHyphenAt(i)) continue;
        const char c = name[i];
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else
            return std::nullopt; // upper case: kept apart by its name
        key[nibble / 2] = static_cast<unsigned char>(key[nibble / 2] | (value << (nibble % 2 ? 0 : 4)));
        ++nibble;
    }
    return key;
}

std::string nameOf(const UuidKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    name.reserve(36);
    for (size_t b = 0; b < key.size(); ++b) {
        if (b == 4 || b == 6 || b == 8 || b == 10) name += '-';
        name += digits[key[b] >> 4];
        name += digits[key[b] & 15];
    }
    return name;
}

class DirectoryFd {
public:
    explicit DirectoryFd(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~DirectoryFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirectoryFd(const DirectoryFd&) = delete;
    DirectoryFd& operator=(const DirectoryFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<struct stat> statAt(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

double modifiedSeconds(const struct stat& st) {
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// The keys of a library's item folders, in pages mapped for them alone: a million of them are 16 MB,
// which as a heap block (and the blocks it outgrew) would stay with the worker's heap once freed. Grown
// by remapping, never copied.
class KeyList {
public:
    KeyList() = default;
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;
    KeyList(KeyList&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    KeyList& operator=(KeyList&&) = delete;
    ~KeyList() {
        if (data_) ::munmap(data_, capacity_ * sizeof(UuidKey));
    }

    void push_back(const UuidKey& key) {
        if (size_ == capacity_ && !grow()) throw std::bad_alloc();
        data_[size_++] = key;
    }
    UuidKey* begin() const { return data_; }
    UuidKey* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    const UuidKey& operator[](size_t i) const { return data_[i]; }

private:
    bool grow() {
        const size_t capacity = std::max<size_t>(capacity_ * 2, 65536);
        void* moved = data_ ? ::mremap(data_, capacity_ * sizeof(UuidKey), capacity * sizeof(UuidKey), MREMAP_MAYMOVE)
                            : ::mmap(nullptr, capacity * sizeof(UuidKey), PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (moved == MAP_FAILED) return false;
        data_ = static_cast<UuidKey*>(moved);
        capacity_ = capacity;
        return true;
    }

    UuidKey* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The "assets" folder in one pass: its item folders (real folders only, never links) and its staging
// entries.
struct Listing {
    KeyList folders;                       // named in lower case, sorted
    std::vector<std::string> otherFolders; // named in upper or mixed case, sorted
    std::vector<std::string> staging;      // ".staging-…" entries
};

Listing list(int assets) {
    Listing out;
    const int copy = ::dup(assets);
    if (copy < 0) return out;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return out;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.starts_with(".staging-")) {
            out.staging.emplace_back(name);
            continue;
        }
        if (!isStandardUuid(name)) continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            const std::optional<struct stat> st = statAt(assets, std::string(name));
            folder = st && S_ISDIR(st->st_mode);
        }
        if (!folder) continue;
        if (const std::optional<UuidKey> key = lowerUuidKey(name))
            out.folders.push_back(*key);
        else
            out.otherFolders.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(out.folders.begin(), out.folders.end());
    std::sort(out.otherFolders.begin(), out.otherFolders.end());
    return out;
}

// Which listed item folders a catalog row owns.
struct Owned {
    std::vector<char> folders, otherFolders;
};

// Calls `each` with every id of the catalog, a few thousand per read; false when not every id was
// read (a read failed, or the session's writes closed first).
template <class Each> bool forEachCatalogId(LibrarySession& session, Each&& each) {
    std::vector<std::string> batch;
    QString after;
    for (;;) {
        batch.clear();
        try {
            session.db().dbQueue().read([&](sql::Connection& c) {
                sql::Statement s = c.prepare(QStringLiteral("SELECT id FROM asset WHERE id > ? ORDER BY id LIMIT %1")
                                                 .arg(idsPerRead));
                s.bindAll({after});
                while (s.step())
                    batch.emplace_back(s.textView(0));
            });
        } catch (const std::exception&) {
            return false;
        }
        for (const std::string& id : batch)
            each(id);
        if (batch.size() < size_t(idsPerRead)) return true;
        after = QString::fromStdString(batch.back());
        if (!session.writesOpen()) return false; // the rest is not needed by a session that ends
    }
}

// Whether the item a sidecar describes stands for a source file the catalog holds already: a referenced
// item by its path, a copy by its path and content (the test an import makes before adding a file).
bool alreadyInLibrary(LibrarySession& session, const Asset& item) {
    const QString path = item.sourcePath;
    if (path.isEmpty()) return false;
    const bool referenced = item.storage == QLatin1String("referenced");
    const QString hash = item.contentHash.hex();
    if (!referenced && hash.isEmpty()) return false;
    const QString resolved = ImportService::canonicalPath(path);
    try {
        return session.db().dbQueue().read([&](sql::Connection& c) {
            // The folder's own id is not another item (a rebuild may have just given it its row).
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT storage, contentHash FROM asset WHERE (sourcePath = ? OR sourcePath = ?) AND id <> ?"));
            s.bindAll({path, resolved, item.id});
            while (s.step()) {
                if (referenced ? s.textView(0) == "referenced"
                               : s.textView(0) == "copied" && s.text(1) == hash)
                    return true;
            }
            return false;
        });
    } catch (const std::exception&) {
        return false;
    }
}

// Whether a folder no row owns is a leftover; `name` is listed and old enough.
bool isLeftover(LibrarySession& session, int assets, const std::string& name) {
    const std::optional<struct stat> sidecar = statAt(assets, name + "/metadata.json");
    if (!sidecar) return errno == ENOENT;
    if (!S_ISREG(sidecar->st_mode) || sidecar->st_size > largestSidecar) return false;
    const ItemSidecar::ReadResult read =
        ItemSidecar::readItemFolder(session.db().assetsPath() + u'/' + QString::fromStdString(name));
    return read.status == ItemSidecar::ReadStatus::ok && read.item && alreadyInLibrary(session, read.item->asset);
}

void sweepStaging(LibrarySession& session, Trash& trash, int assets, const Listing& listing, double now) {
    const QString folder = session.db().assetsPath();
    for (const std::string& name : listing.staging) {
        if (!session.writesOpen()) return;
        const std::optional<struct stat> st = statAt(assets, name);
        if (st && now - modifiedSeconds(*st) < leftoverAgeSeconds) continue;
        const QString path = folder + u'/' + QString::fromStdString(name);
        // An import of this process may still be copying a large file into it.
        if (StagingFolders::inUse(path)) continue;
        if (name.ends_with("-backup")) {
            try {
                trash.moveToTrash(path);
            } catch (const std::exception&) {
            }
        } else if (st && S_ISDIR(st->st_mode)) {
            QDir(path).removeRecursively(); // links inside are removed, never followed
        } else {
            QFile::remove(path);
        }
    }
}

} // namespace

Result run(LibrarySession& session, Trash& trash, const Options& options) {
    Result result;
    const QString folder = session.db().assetsPath();
    const DirectoryFd assets(folder);
    if (assets.get() < 0) return result;
    const Listing listing = list(assets.get());

    Owned owned{std::vector<char>(listing.folders.size(), 0), std::vector<char>(listing.otherFolders.size(), 0)};
    bool anyId = false;
    const bool walk = !options.skipItemFolders || options.completeSidecars;
    const bool idsRead = walk && forEachCatalogId(session, [&](const std::string& id) {
        anyId = true;
        bool hasFolder = false;
        if (const std::optional<UuidKey> key = lowerUuidKey(id)) {
            const auto at = std::lower_bound(listing.folders.begin(), listing.folders.end(), *key);
            if (at != listing.folders.end() && *at == *key) {
                owned.folders[size_t(at - listing.folders.begin())] = 1;
                hasFolder = true;
            }
        } else if (isStandardUuid(id)) {
            const auto at = std::lower_bound(listing.otherFolders.begin(), listing.otherFolders.end(), id);
            if (at != listing.otherFolders.end() && *at == id) {
                owned.otherFolders[size_t(at - listing.otherFolders.begin())] = 1;
                hasFolder = true;
            }
        } else if (options.completeSidecars && IDValidation::isSafe(QString::fromStdString(id))) {
            const std::optional<struct stat> st = statAt(assets.get(), id);
            hasFolder = st && S_ISDIR(st->st_mode);
        }
        // A rewrite never makes a missing item folder; a row without one has nothing to complete.
        if (!options.completeSidecars || !hasFolder) return;
        if (!statAt(assets.get(), id + "/metadata.json") && errno == ENOENT) {
            const QString item = QString::fromStdString(id);
            if (session.queueSidecarRewrite(item)) result.sidecarsQueued.append(item);
        }
    });

    // An empty catalog (just recovered, or new) says nothing about which folders are leftovers.
    if (!options.skipItemFolders && idsRead && anyId) {
        auto consider = [&](const std::string& name) {
            if (!session.writesOpen()) return;
            const std::optional<struct stat> st = statAt(assets.get(), name);
            if (!st || !S_ISDIR(st->st_mode)) return;
            if (options.now - modifiedSeconds(*st) < leftoverAgeSeconds) return;
            if (!isLeftover(session, assets.get(), name)) return;
            // A row written since the ids were read (a rebuild recovering the folder) owns it after all.
            try {
                const QString id = QString::fromStdString(name);
                if (session.db().dbQueue().read([&](sql::Connection& c) {
                        return c.scalarInt(QStringLiteral("SELECT 1 FROM asset WHERE id = ?"), {id}).has_value();
                    }))
                    return;
            } catch (const std::exception&) {
                return;
            }
            try {
                trash.moveToTrash(folder + u'/' + QString::fromStdString(name));
                ++result.movedToTrash;
            } catch (const std::exception&) {
            }
        };
        for (size_t i = 0; i < listing.folders.size(); ++i)
            if (!owned.folders[i]) consider(nameOf(listing.folders[i]));
        for (size_t i = 0; i < listing.otherFolders.size(); ++i)
            if (!owned.otherFolders[i]) consider(listing.otherFolders[i]);
    }
    if (options.staging) sweepStaging(session, trash, assets.get(), listing, options.now);
    return result;
}

} // namespace ostrel::LeftoverSweep
