#include "folders/WatchedPass.h"

#include "folders/PathMatch.h"
#include "folders/SourceFolderUse.h"
#include "folders/WatchRow.h"
#include "folders/WatchVersions.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/SidecarRefresh.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "import/Ingest.h"
#include "platform/CatalogDate.h"
#include "platform/Log.h"
#include "store/StoreDismissals.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::WatchedPass {

namespace {

// ---- the disk -----------------------------------------------------------------------------------

// One regular file the pass takes in, by the bytes of its path (the catalog's form: under the root).
struct DiskFile {
    QByteArray path;
    double mtime = 0;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool unsettled = false; // modified less than 1.5 s before the listing: nothing decides on it yet
    int rows = 0;           // catalog rows recorded at this path
    bool quick = false;     // its one row agrees with it in size, time and identity: nothing to do
    QString text() const { return QString::fromUtf8(path); }
    // "device:inode" as the import records it (the device as a signed 32-bit number).
    QString fileID() const { return QString::number(qint32(quint32(device))) + u':' + QString::number(inode); }
};

struct Snapshot {
    std::vector<DiskFile> files;
    QHash<QByteArray, qsizetype> index; // path → files
    int unsettled = 0;                  // files modified too recently to decide on
    QSet<QString> unnamable;            // names that are not valid UTF-8: never imported
    bool failed = false;                // something could not be listed or read

    void indexFiles() {
        index.clear();
        index.reserve(qsizetype(files.size()));
        for (size_t i = 0; i < files.size(); ++i)
            index.insert(files[i].path, qsizetype(i));
    }
    DiskFile* find(std::string_view path) {
        const auto it = index.constFind(QByteArray::fromRawData(path.data(), qsizetype(path.size())));
        return it == index.cend() ? nullptr : &files[size_t(*it)];
    }
    DiskFile* find(const QString& path) {
        const QByteArray bytes = path.toUtf8();
        return find(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
};

QByteArrayView extensionOf(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot <= 0 ? QByteArrayView() : name.sliced(dot + 1);
}

bool isInProgress(QByteArrayView name) {
    const QByteArrayView ext = extensionOf(name);
    if (ext.isEmpty())
        return false;
    static const QList<QByteArray> extensions = [] {
        QList<QByteArray> out;
        for (const QString& e : inProgressDownloadExtensions())
            out.append(e.toLatin1());
        return out;
    }();
    return std::any_of(extensions.begin(), extensions.end(), [&](const QByteArray& e) {
        return qstrnicmp(ext.data(), ext.size(), e.constData(), e.size()) == 0;
    });
}

// Whether a folder pass goes into the folder `name` at `path`: never into hidden folders, download
// bundles ("x.download", still being written, with everything in them), packages (one document or
// program to the user) or the library. The one rule for what a pass lists and so for what it imports.
bool entersFolder(QByteArrayView name, QByteArrayView path, QByteArrayView library) {
    if (name.isEmpty() || name.front() == '.' || path == library)
        return false;
    const QString ext = QString::fromUtf8(extensionOf(name)).toLower();
    return ext != u"download" && !ImportPass::bundleExtensions().contains(ext);
}

// Names that are not valid UTF-8 could not be named again, neither in the catalog nor to the Trash.
bool validName(QByteArrayView name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; }))
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(name);
    return !decoder.hasError();
}

// Lists folders through descriptors, never following a link, one descriptor per level below the
// folder listed.
class Lister {
public:
    Lister(Snapshot& snap, QByteArray library, double now) : snap_(snap), library_(std::move(library)), now_(now) {}

    // The folder open at `fd` (taken over) at `path`: its files and, with `deep`, everything below it.
    void list(int fd, const QByteArray& path, bool deep) {
        struct Level {
            DIR* dir;
            QByteArray path;
            dev_t device;
            ino_t inode;
        };
        std::vector<Level> levels;
        auto push = [&](int dirFd, const QByteArray& dirPath) {
            struct stat st {};
            DIR* dir = ::fstat(dirFd, &st) == 0 ? ::fdopendir(dirFd) : nullptr;
            if (!dir) {
                ::close(dirFd);
                snap_.failed = true;
                return;
            }
            // A folder shown again below itself (a bind mount) would never end.
            if (std::any_of(levels.begin(), levels.end(),
                            [&](const Level& l) { return l.device == st.st_dev && l.inode == st.st_ino; })) {
                ::closedir(dir);
                return;
            }
            levels.push_back({dir, dirPath, st.st_dev, st.st_ino});
        };
        push(fd, path);
        while (!levels.empty()) {
            errno = 0;
            const dirent* raw = ::readdir(levels.back().dir);
            if (!raw) {
                if (errno != 0)
                    snap_.failed = true;
                ::closedir(levels.back().dir);
                levels.pop_back();
                continue;
            }
            const QByteArrayView name(raw->d_name);
            if (name.front() == '.')
                continue; // hidden, "." and ".."
            const Level& level = levels.back();
            QByteArray entryPath = level.path;
            entryPath.reserve(level.path.size() + name.size() + 1);
            if (!entryPath.endsWith('/'))
                entryPath += '/';
            entryPath += name;
            if (!validName(name)) {
                const QString shown = QString::fromUtf8(entryPath);
                if (!snap_.unnamable.contains(shown))
                    logLine(QStringLiteral("skipped “%1” in a watched folder: its name isn’t valid UTF-8").arg(shown));
                snap_.unnamable.insert(shown);
                continue;
            }
            const int dirFd = ::dirfd(level.dir);
            struct stat st {};
            if (::fstatat(dirFd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                snap_.failed = true;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!deep || !entersFolder(name, entryPath, library_))
                    continue;
                if (levels.size() >= maxDepth) {
                    snap_.failed = true; // not listed: nothing below it may be judged gone
                    continue;
                }
                const int child = ::openat(dirFd, raw->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) {
                    snap_.failed = true;
                    continue;
                }
                push(child, entryPath);
                continue;
            }
            if (isInProgress(name))
                continue; // still being written by a browser or a download tool
            if (!S_ISREG(st.st_mode))
                continue; // links, pipes, sockets, devices
            DiskFile& file = snap_.files.emplace_back();
            file.path = std::move(entryPath);
            file.mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
            file.size = qint64(st.st_size);
            file.device = quint64(st.st_dev);
            file.inode = quint64(st.st_ino);
            const double age = now_ - file.mtime;
            if (age >= 0 && age < 1.5) {
                file.unsettled = true;
                ++snap_.unsettled;
            }
        }
    }

private:
    static constexpr size_t maxDepth = 256;
    Snapshot& snap_;
    QByteArray library_;
    double now_;
};

// The scope a watcher report names, without entries inside others: trees under trees and folders inside
// trees go. Nothing when it comes to the whole folder.
std::optional<FolderChanges> tidied(const FolderChanges& scope, const QString& root) {
    if (scope.whole)
        return std::nullopt;
    const QString prefix = PathMatch::underPrefix(root);
    auto inside = [&](const QString& path) { return path == root || path.startsWith(prefix); };
    FolderChanges out;
    for (const QString& tree : scope.trees) {
        if (tree == root)
            return std::nullopt;
        if (!inside(tree))
            continue;
        if (std::none_of(scope.trees.begin(), scope.trees.end(), [&](const QString& other) {
                return other != tree && PathMatch::atOrUnder(tree, other);
            }))
            out.trees.insert(tree);
    }
    for (const QString& folder : scope.folders)
        if (inside(folder) && std::none_of(out.trees.begin(), out.trees.end(),
                                           [&](const QString& tree) { return PathMatch::atOrUnder(folder, tree); }))
            out.folders.insert(folder);
    return out;
}

// Every file the pass takes in: the whole tree under the root, or the folders of the scope. A folder of
// the scope that is gone, or lies where a pass never goes, lists nothing.
Snapshot listFiles(const QString& root, const std::optional<FolderChanges>& scope, const QString& libraryPath,
                   double now) {
    Snapshot snap;
    Lister lister(snap, QFile::encodeName(libraryPath), now);
    const QByteArray rootBytes = QFile::encodeName(root);
    const int rootFd = ::open(rootBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        snap.failed = true;
        return snap;
    }
    if (!scope) {
        lister.list(rootFd, rootBytes, true);
        snap.indexFiles();
        return snap;
    }
    auto open = [&](const QString& folder) -> int {
        int fd = ::dup(rootFd);
        QByteArray path = rootBytes;
        const QString rest = folder.mid(root.size());
        for (const QString& part : rest.split(u'/', Qt::SkipEmptyParts)) {
            const QByteArray name = QFile::encodeName(part);
            path += (path.endsWith('/') ? "" : "/") + name;
            int next = -1;
            int error = 0;
            if (entersFolder(name, path, QFile::encodeName(libraryPath))) {
                next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                error = next < 0 ? errno : 0;
            }
            ::close(fd);
            if (next < 0) {
                if (error == EACCES || error == EIO)
                    snap.failed = true;
                return -1;
            }
            fd = next;
        }
        return fd;
    };
    for (const auto* set : {&scope->trees, &scope->folders})
        for (const QString& folder : *set)
            if (const int fd = open(folder); fd >= 0)
                lister.list(fd, QFile::encodeName(folder), set == &scope->trees);
    ::close(rootFd);
    snap.indexFiles();
    return snap;
}

// ---- the catalog --------------------------------------------------------------------------------

// One write transaction; a failure is ignored (the next pass corrects the catalog) and answered false.
template <class F> bool tryWrite(LibraryDatabase& db, F&& body) {
    try {
        db.dbQueue().write([&](sql::Connection& c) { body(c); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A condition on `sourcePath` with its arguments.
struct Condition {
    QString sql;
    std::vector<sql::Value> args;
};

// Paths under `folder`, in a form the index on sourcePath serves; with `flat`, only its own files.
Condition under(const QString& folder, bool flat = false) {
    const QStringList prefix = PathMatch::underArguments(folder);
    const QStringList range = PathMatch::rangeArguments(folder);
    Condition c{QStringLiteral("substr(sourcePath, 1, length(?)) = ? AND sourcePath >= ? AND sourcePath < ?"),
                {prefix[0], prefix[1], range[0], range[1]}};
    if (flat) {
        c.sql += QStringLiteral(" AND instr(substr(sourcePath, length(?) + 1), '/') = 0");
        c.args.emplace_back(prefix[0]);
    }
    return c;
}

// The rows a pass looks at: under the root, or under the trees and in the folders of the scope.
std::vector<Condition> scopeConditions(const QString& root, const std::optional<FolderChanges>& scope) {
    if (!scope)
        return {under(root)};
    std::vector<Condition> out;
    for (const QString& tree : scope->trees)
        out.push_back(under(tree));
    for (const QString& folder : scope->folders)
        out.push_back(under(folder, true));
    return out;
}

// The copied items the pass compares with the disk. Every row is looked at, but only the rows that may
// need work are read whole: rows whose file is gone, has changed or has other versions beside it. A
// row whose only file agrees with it is counted and left alone.
struct Rows {
    qint64 total = 0; // copied items recorded under the scope
    std::vector<WatchRow> list;
};

double secondsOf(const sql::Statement& s, int column) {
    if (s.isNull(column))
        return 0;
    if (auto date = parseCatalogDateMSecs(s.text(column).toStdString()))
        return double(*date) / 1000.0;
    return s.real(column);
}

Rows readRows(LibraryDatabase& db, const std::vector<Condition>& where, Snapshot& snap, bool restricted) {
    for (DiskFile& file : snap.files) {
        file.rows = 0;
        file.quick = false;
    }
    return db.dbQueue().read([&](sql::Connection& c) {
        Rows rows;
        std::vector<qint64> needed;
        std::vector<std::pair<qint64, DiskFile*>> atFiles;
        char identity[48];
        for (const Condition& condition : where) {
            sql::Statement s = c.prepare(
                QStringLiteral("SELECT rowid, sourcePath, mtime, byteSize, missing, fileID FROM asset WHERE "
                               "storage='copied' AND ") +
                condition.sql);
            s.bindAll(condition.args);
            while (s.step()) {
                ++rows.total;
                const qint64 rowid = s.int64(0);
                DiskFile* file = snap.find(s.textView(1));
                if (!file) {
                    needed.push_back(rowid); // vanished
                    continue;
                }
                atFiles.emplace_back(rowid, file);
                if (++file->rows > 1 || restricted)
                    continue; // versions, and every row of a pass that trusts no identity, are read whole
                const double mtime = s.real(2);
                const int length = std::snprintf(identity, sizeof identity, "%d:%llu", qint32(quint32(file->device)),
                                                 static_cast<unsigned long long>(file->inode));
                file->quick = mtime != 0 && s.int64(3) == file->size && std::abs(mtime - file->mtime) <= 0.5 &&
                              s.int64(4) == 0 && s.textView(5) == std::string_view(identity, size_t(length));
            }
        }
        for (const auto& [rowid, file] : atFiles)
            if (file->rows > 1 || !file->quick)
                needed.push_back(rowid);
        std::sort(needed.begin(), needed.end());
        for (size_t start = 0; start < needed.size(); start += 500) {
            const size_t end = std::min(needed.size(), start + 500);
            QString marks;
            std::vector<sql::Value> args;
            for (size_t i = start; i < end; ++i) {
                marks += i == start ? QStringLiteral("?") : QStringLiteral(",?");
                args.emplace_back(needed[i]);
            }
            sql::Statement s = c.prepare(
                QStringLiteral("SELECT id, sourcePath, contentHash, mtime, byteSize, missing, importedAt, fileID, pHash, "
                               "watchFolderId FROM asset WHERE rowid IN (") +
                marks + QStringLiteral(") ORDER BY rowid"));
            s.bindAll(args);
            while (s.step()) {
                WatchRow& row = rows.list.emplace_back();
                row.id = s.text(0);
                row.sourcePath = s.text(1);
                row.contentHash = s.text(2);
                row.mtime = s.real(3);
                row.byteSize = s.int64(4);
                row.missing = s.int64(5) != 0;
                row.importedAt = secondsOf(s, 6);
                row.fileID = s.isNull(7) ? QString() : s.text(7);
                row.pHash = s.isNull(8) ? QString() : s.text(8);
                if (!s.isNull(9))
                    row.watchFolderId = s.text(9);
            }
        }
        return rows;
    });
}

QSet<QString> readTexts(LibraryDatabase& db, const QString& sql, const std::vector<sql::Value>& args) {
    return db.dbQueue().read([&](sql::Connection& c) {
        QSet<QString> out;
        sql::Statement s = c.prepare(sql);
        s.bindAll(args);
        while (s.step())
            out.insert(s.text(0));
        return out;
    });
}

bool setMissing(LibraryDatabase& db, const QStringList& ids, bool missing) {
    if (ids.isEmpty())
        return true;
    return tryWrite(db, [&](sql::Connection& c) {
        for (const QString& id : ids)
            c.execute(QStringLiteral("UPDATE asset SET missing=? WHERE id=?"), {missing ? 1 : 0, id});
    });
}

// The order a walk of the folder meets files in: name by name, a folder's name before the names inside it.
bool walkLess(const DiskFile* a, const DiskFile* b) {
    return std::lexicographical_compare(a->path.begin(), a->path.end(), b->path.begin(), b->path.end(),
                                        [](char x, char y) {
                                            const auto rank = [](char c) { return c == '/' ? 0 : int(uchar(c)) + 1; };
                                            return rank(x) < rank(y);
                                        });
}

} // namespace

const QStringList& inProgressDownloadExtensions() {
    static const QStringList extensions{QStringLiteral("crdownload"), QStringLiteral("part"),
                                        QStringLiteral("partial"), QStringLiteral("download")};
    return extensions;
}

Result run(LibraryDatabase& db, const Input& in, const Hooks& hooks) {
    Result result;
    auto stillActive = [&] { return (!hooks.active || hooks.active()) && (!hooks.writesOpen || hooks.writesOpen()); };
    // The drive under the root, and for drives without an identity the file system the root lies on.
    auto sameDrive = [&] {
        if (hooks.volumeIdentity && hooks.volumeIdentity(in.root) != in.driveIdentity)
            return false;
        return !hooks.rootDevice || !in.rootDevice || hooks.rootDevice(in.root) == in.rootDevice;
    };
    if (!stillActive() || !sameDrive())
        return result;

    const bool restricted = in.restricted();
    const bool useFileIDs = !restricted && persistentFileIdentities(in.root);
    const double now = hooks.now ? hooks.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    std::optional<FolderChanges> scope = in.scope ? tidied(*in.scope, in.root) : std::nullopt;
    Snapshot snap = listFiles(in.root, scope, in.libraryPath, now);
    result.ran = true;
    if (hooks.afterListing)
        hooks.afterListing();

    Rows rows;
    try {
        rows = readRows(db, scopeConditions(in.root, scope), snap, restricted);
        // Files of the scope all gone while the catalog records some (a folder deleted or moved away
        // whole): the folder as a whole decides, as Mirror Deletions asks.
        if (scope && snap.files.empty() && rows.total > 0) {
            scope.reset();
            snap = listFiles(in.root, std::nullopt, in.libraryPath, now);
            rows = readRows(db, scopeConditions(in.root, std::nullopt), snap, restricted);
        }
    } catch (const std::exception& error) {
        // An empty answer would treat every file as new and import the folder a second time.
        logLine(QStringLiteral("reading the items of the watched folder %1 failed: %2").arg(in.root, QString::fromUtf8(error.what())));
        result.reload = true;
        return result;
    }
    result.enumerationFailed = snap.failed;
    result.listed = int(snap.files.size());
    if (hooks.writesOpen && !hooks.writesOpen())
        return result;

    QSet<QString> changed;
    if (restricted && std::any_of(rows.list.begin(), rows.list.end(), [](const WatchRow& r) { return !r.fileID.isEmpty(); })) {
        tryWrite(db, [&](sql::Connection& c) {
            const Condition all = under(in.root);
            c.execute(QStringLiteral("UPDATE asset SET fileID='' WHERE storage='copied' AND fileID <> '' AND ") + all.sql,
                      std::span<const sql::Value>(all.args));
        });
        for (WatchRow& row : rows.list)
            row.fileID.clear();
    }

    QHash<QString, const WatchRow*> byPath;
    QHash<QString, std::vector<const WatchRow*>> versions;
    for (const WatchRow& row : rows.list) {
        if (!byPath.contains(row.sourcePath))
            byPath.insert(row.sourcePath, &row);
        versions[row.sourcePath].push_back(&row);
    }
    const QSet<QString> dismissed = DismissalRules::activeDismissals(db, in.root);

    QStringList importAsNew;
    std::vector<std::pair<QString, QString>> identityFixes;

    struct DiskEntry {
        double mtime = 0;
        qint64 size = 0;
        QString fileID;
    };
    auto apply = [&](WatchChange::Action action, const WatchRow& row, const QString& path, const DiskEntry& disk) {
        switch (action) {
        case WatchChange::Action::refreshRow:
            if (tryWrite(db, [&](sql::Connection& c) {
                    c.execute(QStringLiteral("UPDATE asset SET mtime=?, fileID=?, missing=0 WHERE id=?"),
                              {disk.mtime, disk.fileID, row.id});
                }))
                changed.insert(row.id);
            break;
        case WatchChange::Action::replaceCopy:
            try {
                ImportService::reingest(row.id, path, in.assetsDir, db, true, hooks.trash);
                changed.insert(row.id);
            } catch (const std::exception&) {
            }
            break;
        case WatchChange::Action::importAsNew:
            importAsNew.append(path);
            break;
        case WatchChange::Action::markMissing:
            if (!row.missing && setMissing(db, {row.id}, true))
                changed.insert(row.id);
            break;
        }
    };
    auto change = [&](const WatchRow& row, const QString& path, const DiskEntry& disk,
                      const std::function<QString()>& diskHash) {
        WatchChange::Inputs inputs;
        inputs.useFileIDs = useFileIDs;
        inputs.rowFileID = row.fileID;
        inputs.diskFileID = disk.fileID;
        inputs.rowByteSize = row.byteSize;
        inputs.diskSize = disk.size;
        inputs.rowContentHash = row.contentHash;
        inputs.rowPHash = row.pHash;
        inputs.rowMissing = row.missing;
        inputs.restricted = restricted;
        inputs.diskHash = diskHash;
        inputs.isImage = [&] { return ImportService::kind(path) == AssetKind::image; };
        inputs.diskAverageHash = [&] { return ImportService::averageHash(path); };
        inputs.sourceUndecodable = [&] { return sourceUndecodable(path, in.assetsDir + u'/' + row.id); };
        return WatchChange::decide(inputs);
    };

    // Known files: a path the catalog already records, unless its one row agrees with it.
    for (const DiskFile& file : snap.files) {
        if (file.rows == 0 || (file.rows == 1 && file.quick) || file.unsettled)
            continue;
        if (!stillActive())
            break;
        const QString path = file.text();
        const auto found = byPath.constFind(path);
        if (found == byPath.cend())
            continue; // changed meanwhile: the next pass sees it
        const WatchRow& row = **found;
        const DiskEntry disk{file.mtime, file.size, file.fileID()};
        std::optional<QString> hash;
        const std::function<QString()> diskHash = [&] {
            if (!hash) {
                hash = ImportService::sha256(path);
                ++result.hashes;
            }
            return *hash;
        };
        const std::vector<const WatchRow*>& all = versions[path];
        if (dismissed.contains(path)) {
            QStringList ids;
            for (const WatchRow* v : all)
                if (v->missing)
                    ids.append(v->id);
            if (setMissing(db, ids, false))
                changed.unite(QSet<QString>(ids.begin(), ids.end()));
            continue;
        }
        if (all.size() >= 2) {
            std::vector<WatchVersions::Row> vrows;
            for (const WatchRow* v : all)
                vrows.push_back({v->id, v->mtime, v->byteSize, v->contentHash, v->importedAt});
            const auto verdict = WatchVersions::resolve(vrows, disk.mtime, disk.size, diskHash);
            const bool allMissing = std::all_of(all.begin(), all.end(), [](const WatchRow* v) { return v->missing; });
            if (verdict->kind == WatchVersions::Action::Kind::matched) {
                QStringList ids;
                for (const WatchRow* v : all)
                    if (v->missing && (v->id == verdict->id || allMissing))
                        ids.append(v->id);
                if (setMissing(db, ids, false))
                    changed.unite(QSet<QString>(ids.begin(), ids.end()));
            } else {
                const WatchRow* chosen = *std::find_if(all.begin(), all.end(),
                                                       [&](const WatchRow* v) { return v->id == verdict->id; });
                const WatchChange::Action action = change(*chosen, path, disk, diskHash);
                if (action == WatchChange::Action::replaceCopy && allMissing) {
                    QStringList ids;
                    for (const WatchRow* v : all)
                        if (v != chosen)
                            ids.append(v->id);
                    if (setMissing(db, ids, false))
                        changed.unite(QSet<QString>(ids.begin(), ids.end()));
                }
                apply(action, *chosen, path, disk);
            }
            continue;
        }
        if (row.mtime == 0 && row.byteSize == disk.size) {
            if (tryWrite(db, [&](sql::Connection& c) {
                    c.execute(QStringLiteral("UPDATE asset SET mtime=?, missing=0 WHERE id=? AND mtime=0"), {disk.mtime, row.id});
                }))
                changed.insert(row.id);
        } else if (row.byteSize == disk.size && std::abs(row.mtime - disk.mtime) <= 0.5) {
            if (row.missing && setMissing(db, {row.id}, false))
                changed.insert(row.id);
        } else {
            apply(change(row, path, disk, diskHash), row, path, disk);
            continue;
        }
        if (!disk.fileID.isEmpty() && disk.fileID != row.fileID)
            identityFixes.emplace_back(row.id, disk.fileID);
    }
    if (!identityFixes.empty())
        tryWrite(db, [&](sql::Connection& c) {
            for (const auto& [id, fileID] : identityFixes)
                c.execute(QStringLiteral("UPDATE asset SET fileID=? WHERE id=?"), {fileID, id});
        });
    if (!stillActive()) {
        result.reload = true;
        result.changed = QStringList(changed.begin(), changed.end());
        return result;
    }

    // Vanished rows and new files; moves inside the root.
    std::vector<const WatchRow*> vanished;
    for (const WatchRow& row : rows.list)
        if (!snap.find(row.sourcePath))
            vanished.push_back(&row);
    std::vector<const DiskFile*> fresh;
    for (const DiskFile& file : snap.files)
        if (file.rows == 0 && !file.unsettled)
            fresh.push_back(&file);
    QSet<QString> referenced;
    if (!fresh.empty()) {
        try {
            for (const Condition& condition : scopeConditions(in.root, scope))
                referenced.unite(readTexts(
                    db, QStringLiteral("SELECT sourcePath FROM asset WHERE storage='referenced' AND ") + condition.sql,
                    condition.args));
        } catch (const std::exception&) {
        }
    }
    std::sort(fresh.begin(), fresh.end(), walkLess);
    QStringList newFiles;
    for (const DiskFile* file : fresh)
        if (const QString path = file->text(); !referenced.contains(path) && !dismissed.contains(path))
            newFiles.append(path);
    newFiles += importAsNew; // paths with rows: never among the listing's new files

    QSet<QString> healed, failed, handled, failedPaths;
    struct Move {
        QString from, to;
        bool ok;
    };
    std::vector<Move> moves;
    auto unclaimed = [&](const WatchRow* r) { return !healed.contains(r->id) && !failed.contains(r->id); };
    if (!vanished.empty() && !newFiles.isEmpty()) {
        QHash<QString, std::vector<const WatchRow*>> byHash, byIdentity;
        for (const WatchRow* r : vanished) {
            if (!r->contentHash.isEmpty())
                byHash[r->contentHash].push_back(r);
            if (useFileIDs && !r->fileID.isEmpty())
                byIdentity[r->fileID].push_back(r);
        }
        auto firstUnclaimed = [&](const std::vector<const WatchRow*>& list) -> const WatchRow* {
            for (const WatchRow* r : list)
                if (unclaimed(r))
                    return r;
            return nullptr;
        };
        for (const QString& path : std::as_const(newFiles)) {
            if (!stillActive())
                break;
            const DiskFile* file = snap.find(path);
            if (!file)
                continue;
            const DiskEntry disk{file->mtime, file->size, file->fileID()};
            const QString canonical = ImportService::canonicalPath(path);
            const WatchRow* match = nullptr;
            bool ok = false;
            if (auto it = byIdentity.constFind(disk.fileID); !disk.fileID.isEmpty() && it != byIdentity.cend())
                match = firstUnclaimed(*it);
            ++result.hashes;
            if (match) {
                const QString hash = ImportService::sha256(path);
                if (!hash.isEmpty() && hash == match->contentHash) {
                    ok = tryWrite(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, mtime=?, fileID=?, missing=0 WHERE id=?"),
                                  {canonical, disk.mtime, disk.fileID, match->id});
                    });
                } else if (disk.size == 0 && match->byteSize > 0) {
                    ok = tryWrite(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, fileID=?, missing=1 WHERE id=?"),
                                  {canonical, disk.fileID, match->id});
                    });
                } else {
                    try {
                        ImportService::reingest(match->id, path, in.assetsDir, db, true, hooks.trash);
                        ok = true;
                    } catch (const std::exception&) {
                    }
                }
            } else {
                const QString hash = ImportService::sha256(path);
                if (auto it = byHash.constFind(hash); !hash.isEmpty() && it != byHash.cend())
                    match = firstUnclaimed(*it);
                if (!match)
                    continue;
                ok = tryWrite(db, [&](sql::Connection& c) {
                    c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, mtime=?, fileID=?, missing=0 WHERE id=?"),
                              {canonical, disk.mtime, disk.fileID, match->id});
                });
            }
            moves.push_back({match->sourcePath, canonical, ok});
            handled.insert(path);
            if (ok) {
                healed.insert(match->id);
                changed.insert(match->id);
                SidecarRefresh::rewrite(db, match->id);
            } else {
                failed.insert(match->id);
                failedPaths.insert(path);
            }
        }
        // Other versions follow their file.
        for (const Move& move : moves)
            for (const WatchRow* s : vanished) {
                if (s->sourcePath != move.from || !unclaimed(s))
                    continue;
                if (!move.ok) {
                    failed.insert(s->id);
                    continue;
                }
                if (tryWrite(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, missing=0 WHERE id=?"), {move.to, s->id});
                    })) {
                    healed.insert(s->id);
                    changed.insert(s->id);
                    SidecarRefresh::rewrite(db, s->id);
                } else {
                    failed.insert(s->id);
                }
            }
    }

    // A root renamed or unmounted meanwhile: nothing below may decide on what it lists.
    if (!sameDrive() || !QFileInfo(in.root).isDir()) {
        result.reload = true;
        result.changed = QStringList(changed.begin(), changed.end());
        return result;
    }

    std::vector<const WatchRow*> stillVanished;
    for (const WatchRow* r : vanished)
        if (unclaimed(r))
            stillVanished.push_back(r);
    bool mirrorOK = in.mirrorAllowed() && in.folderMirror && snap.unsettled == 0 && !snap.failed &&
                    !(snap.files.empty() && rows.total > 0);

    QSet<QString> held;
    try {
        const Condition all = under(in.root);
        // The holds are few and the folder's items many: the holds lead (CROSS JOIN keeps that order),
        // never a walk of every item under the root.
        held = readTexts(db,
                         QStringLiteral("SELECT h.assetId FROM mirrorHold h CROSS JOIN asset a ON a.id = h.assetId WHERE ") +
                             all.sql,
                         all.args);
    } catch (const std::exception&) {
        mirrorOK = false; // without the holds nothing may be removed in this pass
    }
    // A hold goes once its item's file is there again. A scoped pass knows that only of the items it
    // read whole; the others keep their holds until a pass over the whole folder.
    QSet<QString> release;
    if (!scope)
        release = held;
    else
        for (const WatchRow& r : rows.list)
            if (held.contains(r.id))
                release.insert(r.id);
    for (const WatchRow* r : stillVanished)
        release.remove(r->id);
    release.subtract(failed);
    if (!release.isEmpty())
        tryWrite(db, [&](sql::Connection& c) {
            for (const QString& id : release)
                c.execute(QStringLiteral("DELETE FROM mirrorHold WHERE assetId=?"), {id});
        });
    if (in.folderMirror && restricted && !stillVanished.empty()) {
        try {
            db.dbQueue().write([&](sql::Connection& c) {
                for (const WatchRow* r : stillVanished)
                    c.execute(QStringLiteral("INSERT OR IGNORE INTO mirrorHold (assetId) VALUES (?)"), {r->id});
            });
        } catch (const std::exception& error) {
            logLine(QStringLiteral("couldn't record relocate holds under %1, retrying: %2").arg(in.root, QString::fromUtf8(error.what())));
            result.retry = true;
        }
    }

    QStringList toMark;
    if (mirrorOK) {
        for (const WatchRow* r : stillVanished) {
            const bool owned = r->watchFolderId ? *r->watchFolderId == in.folderId : r->importedAt >= in.createdAt;
            const QString parent = QFileInfo(r->sourcePath).path();
            const bool candidate = !held.contains(r->id) && owned && ::access(QFile::encodeName(parent).constData(), R_OK) == 0 &&
                                   !QFileInfo::exists(r->sourcePath);
            if (candidate)
                result.removals.append(r->id);
            else if (!r->missing)
                toMark.append(r->id);
        }
    } else {
        for (const WatchRow* r : stillVanished)
            if (!r->missing)
                toMark.append(r->id);
    }
    if (setMissing(db, toMark, true))
        changed.unite(QSet<QString>(toMark.begin(), toMark.end()));

    // New files: those of the listing no item records (the same rule decided what was listed, so a
    // download bundle's insides or a package's are never imported), then those a change rule wants as
    // new items. Paths the catalog records elsewhere than under the root can't be files of the root,
    // and the rows under it were all read above: nothing else is asked of the catalog.
    if (stillActive()) {
        QStringList toImport;
        for (const QString& path : std::as_const(newFiles))
            if (!handled.contains(path) && !failedPaths.contains(path))
                toImport.append(path);
        const ImportPass::Tallies tallies = ImportPass::importFiles(
            db, toImport, in.assetsDir, in.folderId.isEmpty() ? std::nullopt : std::optional<QString>(in.folderId),
            hooks.workers, stillActive);
        result.added = tallies.added;
    }
    if (snap.unsettled > 0)
        result.retry = true;
    for (const QString& id : result.added)
        changed.remove(id);
    result.changed = QStringList(changed.begin(), changed.end());
    return result;
}

} // namespace ostrel::WatchedPass
