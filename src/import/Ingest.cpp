#include "import/Ingest.h"

#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/StagingFolders.h"
#include "import/DecodeBudget.h"
#include "import/GenMetadata.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/RegularFile.h"
#include "import/Sha256.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ostrel::ImportService {
namespace {

constexpr size_t copyChunk = 1024 * 1024;

[[noreturn]] void throwFileError(const QString& what, const QString& path, int error) {
    throw std::filesystem::filesystem_error(what.toStdString(),
                                            std::filesystem::path(QFile::encodeName(path).toStdString()),
                                            std::error_code(error, std::generic_category()));
}

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies `from` into the new file `to`, hashing the bytes that were written. The kernel copies
// (copy_file_range: no trip through user memory, a shared extent where the file system allows) and the
// hash reads each chunk back from the copy while it is still cached, so the hash is that of the copy.
// Falls back to read/write where the kernel can't copy between the two files.
QString copyAndHash(const RegularFile& source, const QString& from, const QString& to) {
    const RegularFile* in = &source;
    Fd out(::open(bytes(to).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.fd < 0) throwFileError(QStringLiteral("couldn’t create the copy"), to, errno);
    Sha256 hash;
    std::unique_ptr<char[]> buffer(new char[copyChunk]);
    bool kernelCopy = true;
    off_t offset = 0;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            loff_t inOff = offset;
            loff_t outOff = offset;
            n = ::copy_file_range(in->descriptor(), &inOff, out.fd, &outOff, copyChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
                offset == 0) {
                kernelCopy = false;
                continue;
            }
            if (n < 0) throwFileError(QStringLiteral("couldn’t copy the file"), to, errno);
            if (n == 0) break;
            ssize_t got = 0;
            while (got < n) {
                const ssize_t r = ::pread(out.fd, buffer.get() + got, size_t(n - got), offset + got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0)
                    throwFileError(QStringLiteral("couldn’t read back the copy"), to, r < 0 ? errno : EIO);
                got += r;
            }
        } else {
            n = ::read(in->descriptor(), buffer.get(), copyChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwFileError(QStringLiteral("couldn’t read the file"), from, errno);
            if (n == 0) break;
            if (!writeAll(out.fd, buffer.get(), size_t(n)))
                throwFileError(QStringLiteral("couldn’t write the copy"), to, errno);
        }
        hash.add(buffer.get(), size_t(n));
        offset += n;
    }
    if (::close(out.fd) != 0) {
        out.fd = -1;
        throwFileError(QStringLiteral("couldn’t write the copy"), to, errno);
    }
    out.fd = -1;
    return hash.hex();
}

QString copyAndHash(const QString& from, const QString& to) {
    int error = 0;
    const std::optional<RegularFile> in = RegularFile::open(from, &error);
    if (!in) throwFileError(QStringLiteral("couldn’t read the file"), from, error);
    return copyAndHash(*in, from, to);
}

// The staging folder of one render call; removed on every way out unless released.
struct Staging {
    QString path;
    StagingFolders::Claim claim; // keeps the leftover clean-up away while this import runs
    ~Staging() {
        if (!path.isEmpty()) QDir(path).removeRecursively();
    }
};

void removeTree(const QString& path) {
    QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.exists())
        QDir(path).removeRecursively();
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(bytes(path).constData(), &st) == 0;
}

int renameFlags(const QString& from, const QString& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, bytes(from).constData(), AT_FDCWD, bytes(to).constData(), flags) == 0
               ? 0
               : errno;
}

QString paletteText(const QStringList& colors) {
    return colors.join(u',');
}

// Everything of the item that can be made before it is placed: the folder in staging and its facts.
// `source` is the image source of the original when the original is an image (one open for the
// thumbnail, size, animation, palette, hash and camera summary).
struct Assembled {
    Derived derived;
    QString original;
    std::optional<ImageSource> image;
    DecodeBudget::Reservation decoding; // the bytes the image's decode may hold
};

// What a renderer that is not our own image decode may hold at once: its picture of at most 1024
// pixels a side and a scaled copy.
constexpr qint64 rendererDecodeBytes = qint64(1024) * 1024 * 4 * 2;
constexpr int thumbnailSide = 600;

Assembled assemble(const QString& id, const QString& source, const QString& assetsDir, bool copyOriginal,
                   Staging& staging, const RenderLimits& limits, DecodeBudget* budget = nullptr,
                   const RegularFile* opened = nullptr) {
    Assembled out;
    Derived& d = out.derived;
    d.ext = pathExtension(source).toLower();
    d.kind = kind(source);

    const QString path = assetsDir + QStringLiteral("/.staging-") + id + u'-' + newUuid();
    removeTree(path);
    if (::mkdir(bytes(path).constData(), 0755) != 0)
        throwFileError(QStringLiteral("couldn’t create the staging folder"), path, errno);
    staging.path = path;
    staging.claim = StagingFolders::Claim(path);

    if (copyOriginal && opened) {
        out.original = path + QStringLiteral("/original.") + d.ext;
        d.contentHash = copyAndHash(*opened, source, out.original);
    } else if (copyOriginal) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes(source).constData(), nullptr),
                                                             &std::free);
        if (!resolved) throwFileError(QStringLiteral("the file is not there"), source, errno);
        out.original = path + QStringLiteral("/original.") + d.ext;
        d.contentHash = copyAndHash(QFile::decodeName(resolved.get()), out.original);
    } else {
        // A missing file is not checked here (every reader reports its own failure), but a FIFO or
        // device standing at the path is refused: reading it could block the import for good.
        struct stat st {};
        if (!opened && ::stat(bytes(source).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            throwFileError(QStringLiteral("not a regular file"), source, EINVAL);
        out.original = source;
        d.contentHash = opened ? Sha256::ofFile(*opened) : sha256(source);
    }

    const QString thumb = path + QStringLiteral("/thumbnail.png");
    if (d.kind == AssetKind::image) out.image = ImageSource::open(out.original);
    if (budget)
        out.decoding = budget->reserve(out.image ? out.image->thumbnailDecodeBytes(thumbnailSide)
                                                 : rendererDecodeBytes);
    const QString label = d.ext.toUpper();
    bool ownThumbnail = false;
    try {
        ThumbnailResult r;
        switch (d.kind) {
        case AssetKind::image: {
            if (!out.image)
                throw IngestError(IngestError::Kind::badImage, QStringLiteral("not a readable image"));
            makeThumbnail(*out.image, thumb, thumbnailSide);
            const QSize size = dimensions(*out.image);
            r = {size.width(), size.height(), 0};
            d.animated = isAnimated(*out.image);
            ownThumbnail = true;
            break;
        }
        case AssetKind::video:
            r = makeVideoThumbnail(out.original, thumb, limits.deadline);
            break;
        case AssetKind::audio:
            r = makeAudioThumbnail(out.original, thumb, limits.deadline);
            break;
        case AssetKind::font:
            r = makeFontThumbnail(out.original, thumb);
            break;
        case AssetKind::pdf:
            r = makeDocumentThumbnail(out.original, d.ext, thumb, limits.deadline);
            break;
        case AssetKind::svg:
            if (referencesRemoteResource(out.original))
                r = writePlaceholder(QStringLiteral("SVG"), thumb);
            else
                r = quickLookThumbnail(out.original, thumb, 1024, limits.deadline);
            break;
        case AssetKind::web:
            r = writePlaceholder(d.ext.isEmpty() ? QStringLiteral("HTML") : label, thumb);
            break;
        case AssetKind::model:
        case AssetKind::document:
        case AssetKind::file:
            if (d.ext == u"sketch") {
                try {
                    r = extractZipPreview(out.original, QStringLiteral("previews/preview.png"), thumb);
                    break;
                } catch (const std::exception&) {
                }
            }
            r = quickLookThumbnail(out.original, thumb, 1024, limits.deadline);
            break;
        }
        d.width = r.width;
        d.height = r.height;
        d.duration = r.duration;
    } catch (const std::exception&) {
        ownThumbnail = false;
        d.animated = false;
        d.duration = 0;
        QFile::remove(thumb);
        ThumbnailResult r;
        try {
            r = quickLookThumbnail(out.original, thumb, 1024, limits.deadline);
        } catch (const std::exception&) {
            r = writePlaceholder(label, thumb, d.kind);
        }
        d.width = r.width;
        d.height = r.height;
    }
    if (!exists(thumb)) {
        const ThumbnailResult r = writePlaceholder(label, thumb, d.kind);
        d.width = r.width;
        d.height = r.height;
        ownThumbnail = false;
    }
    // Not even the placeholder could be written (a full disk): an item never exists without its
    // thumbnail, so this import fails here and the staging folder goes.
    if (!exists(thumb)) throwFileError(QStringLiteral("couldn’t write the thumbnail"), thumb, EIO);

    // Palette and hash come from the thumbnail; an image's own thumbnail shares the reduced decode.
    if (ownThumbnail && out.image) {
        d.colors = paletteText(dominantColors(*out.image, 5));
        d.pHash = averageHash(*out.image);
    } else {
        d.colors = paletteText(dominantColors(thumb, 5));
        d.pHash = averageHash(thumb);
    }
    if (d.kind == AssetKind::image && out.image) d.exif = exifJSON(*out.image);

    struct stat st {};
    d.byteSize = ::stat(bytes(out.original).constData(), &st) == 0 ? qint64(st.st_size) : 0;
    return out;
}

GenInfo generationOf(const Assembled& item) {
    // PNG text chunks are read from the file; otherwise the EXIF user comment of the open source.
    if (item.derived.ext == u"png" || !item.image) return generationInfo(item.original);
    const ImageProperties props = item.image->properties(0);
    if (props.exif && props.exif->userComment && GenMetadata::isParameterBlock(*props.exif->userComment))
        return parseA1111(*props.exif->userComment);
    return {};
}

Asset newAsset(const QString& id, const QString& source, const Derived& d,
               const std::optional<QString>& folderId, const GenInfo& gen, bool copied, bool withFileID,
               const ImportStamp& stamp) {
    Asset a;
    a.id = id;
    const QString fileName = QFileInfo(source).fileName();
    const QString givenExt = pathExtension(source);
    a.name = givenExt.isEmpty() ? fileName : fileName.chopped(givenExt.size() + 1);
    a.ext = d.ext;
    a.format = d.ext.toUpper();
    a.width = d.width;
    a.height = d.height;
    a.byteSize = d.byteSize;
    a.colors = d.colors;
    a.folderId = folderId;
    a.createdAt = stamp.at;
    a.importedAt = stamp.at;
    a.importOrder = stamp.order;
    a.exif = d.exif;
    a.contentHash = d.contentHash;
    a.pHash = d.pHash;
    a.kind = rawValue(d.kind);
    a.duration = d.duration;
    a.sourcePath = canonicalPath(source);
    a.animated = d.animated;
    a.mtime = sourceMTime(source);
    a.storage = copied ? QStringLiteral("copied") : QStringLiteral("referenced");
    if (withFileID) a.fileID = fileID(source);
    a.prompt = gen.prompt;
    a.negPrompt = gen.negative;
    a.genModel = gen.model;
    a.genTool = gen.tool;
    a.genParams = genParamsJSON(gen.params);
    return a;
}

// Puts the assembled staging folder in place as "assets/<id>": a plain rename when nothing is there,
// else an atomic exchange with the existing folder, which then lies at the staging path.
// Returns the path of the previous folder after the exchange (none when there was none).
std::optional<QString> placeStaging(Staging& staging, const QString& target) {
    if (const int e = renameFlags(staging.path, target, RENAME_NOREPLACE); e == 0) {
        staging.path.clear();
        return std::nullopt;
    } else if (e != EEXIST) {
        throwFileError(QStringLiteral("couldn’t move the item into place"), target, e);
    }
    if (const int e = renameFlags(staging.path, target, RENAME_EXCHANGE); e != 0)
        throwFileError(QStringLiteral("couldn’t swap the item into place"), target, e);
    return staging.path;
}

} // namespace

ImportStamp nextImportStamp() {
    static std::mutex mutex;
    static qint64 lastMSecs = std::numeric_limits<qint64>::min();
    static qint32 lastOrder = 0;
    std::lock_guard lock(mutex); // the clock is read inside, so stamps are handed out in the clock's order
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 msecs = now.toMSecsSinceEpoch();
    if (msecs == lastMSecs) {
        if (lastOrder < std::numeric_limits<qint32>::max()) ++lastOrder;
    } else {
        lastMSecs = msecs;
        lastOrder = 0;
    }
    return {now, lastOrder};
}

struct StagedItem::State {
    Asset asset;
    Staging staging;
    QString assetsDir;
    std::optional<QString> watchFolderId; // recorded for copies from a watched folder
};

StagedItem::StagedItem(std::unique_ptr<State> state) : d(std::move(state)) {}
StagedItem::StagedItem(StagedItem&&) noexcept = default;
StagedItem& StagedItem::operator=(StagedItem&&) noexcept = default;
StagedItem::~StagedItem() = default;

const Asset& StagedItem::asset() const {
    return d->asset;
}

StagedItem stage(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
                 const std::optional<QString>& watchFolderId, bool copy, const StageOptions& options) {
    auto state = std::make_unique<StagedItem::State>();
    const QString id = newUuid();
    Staging& staging = state->staging;
    GenInfo gen;
    Derived derived;
    {
        Assembled item = assemble(id, source, assetsDir, copy, staging, options.limits, options.budget,
                                  options.opened);
        gen = generationOf(item);
        derived = std::move(item.derived);
    } // the open image, its reduced decode and its share of the budget go here
    const bool withFileID = !copy || watchFolderId.has_value();
    state->asset = newAsset(id, source, derived, folderId, gen, copy, withFileID,
                            options.stamp ? *options.stamp : nextImportStamp());
    if (options.opened) {
        // The path was reached without a link: it is recorded as it is, and the facts come from the file
        // that was read (its link under /proc names the open file itself, never the path again).
        state->asset.sourcePath = source;
        state->asset.mtime = sourceMTime(options.opened->linkPath());
        if (withFileID) state->asset.fileID = fileID(options.opened->linkPath());
    }
    // The sidecar goes into the staging folder first, so the folder that appears under "assets" is
    // already whole (an import whose sidecar can't be written fails, as a half item would be worse).
    if (!writeSidecar(state->asset, {}, staging.path))
        throwFileError(QStringLiteral("couldn’t write the item’s sidecar"),
                       staging.path + QStringLiteral("/metadata.json"), EIO);
    if (copy) state->watchFolderId = watchFolderId;
    state->assetsDir = assetsDir;
    return StagedItem(std::move(state));
}

Asset place(StagedItem item, LibraryDatabase& db) {
    // The library was closed (its lock released or about to be): the staging folder goes with the item.
    if (!db.writesOpen())
        throw sql::DatabaseError(4 /* SQLITE_ABORT */, QStringLiteral("the library was closed"));
    Staging& staging = item.d->staging;
    const Asset& asset = item.d->asset;
    const QString& id = asset.id;
    const std::optional<QString>& folderId = asset.folderId;
    const QString target = item.d->assetsDir + u'/' + id;
    // The rename into place is the last step inside the catalog transaction, so a failed write leaves
    // neither a row nor a folder.
    bool placed = false;
    try {
        db.dbQueue().write([&](sql::Connection& c) {
            asset.insert(c);
            if (const std::optional<QString>& watched = item.d->watchFolderId)
                c.execute(QStringLiteral("UPDATE asset SET watchFolderId = ? WHERE id = ?"), {*watched, id});
            if (folderId && !folderId->isEmpty())
                c.execute(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) "
                                         "SELECT ?, ? WHERE EXISTS (SELECT 1 FROM folder WHERE id = ?)"),
                          {*folderId, id, *folderId});
            if (const int e = renameFlags(staging.path, target, RENAME_NOREPLACE); e != 0)
                throwFileError(QStringLiteral("couldn’t move the item into place"), target, e);
            placed = true;
        });
    } catch (...) {
        // The commit itself failed after the folder was placed: take it back out (it is our own copy).
        if (placed && renameFlags(target, staging.path, RENAME_NOREPLACE) != 0) removeTree(target);
        throw;
    }
    staging.path.clear();
    return asset;
}

std::vector<std::optional<Asset>> placeAll(std::vector<StagedItem> items, LibraryDatabase& db) {
    std::vector<std::optional<Asset>> out(items.size());
    if (items.empty() || !db.writesOpen()) return out;
    std::vector<size_t> moved;
    const auto targetOf = [&](size_t i) { return items[i].d->assetsDir + u'/' + items[i].d->asset.id; };
    const auto moveBack = [&](size_t i) {
        if (renameFlags(targetOf(i), items[i].d->staging.path, RENAME_NOREPLACE) != 0) removeTree(targetOf(i));
    };
    try {
        db.dbQueue().write([&](sql::Connection& c) {
            for (size_t i = 0; i < items.size(); ++i) {
                const StagedItem::State& s = *items[i].d;
                const QString& id = s.asset.id;
                bool isMoved = false;
                try {
                    // A savepoint: this item's rows go alone when it fails.
                    sql::Transaction one(c, sql::Transaction::Kind::Immediate);
                    s.asset.insert(c);
                    if (s.watchFolderId)
                        c.execute(QStringLiteral("UPDATE asset SET watchFolderId = ? WHERE id = ?"),
                                  {*s.watchFolderId, id});
                    if (s.asset.folderId && !s.asset.folderId->isEmpty())
                        c.execute(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) "
                                                 "SELECT ?, ? WHERE EXISTS (SELECT 1 FROM folder WHERE id = ?)"),
                                  {s.asset.folderId->text(), id, s.asset.folderId->text()});
                    if (const int e = renameFlags(s.staging.path, targetOf(i), RENAME_NOREPLACE); e != 0)
                        throwFileError(QStringLiteral("couldn’t move the item into place"), targetOf(i), e);
                    isMoved = true;
                    one.commit();
                    moved.push_back(i);
                    out[i] = s.asset;
                } catch (const sql::DatabaseError& error) {
                    if (isMoved) moveBack(i);
                    // SQLite gave up the whole transaction: nothing more may run in it.
                    if (error.transactionAbandoned() || c.transactionAbandoned()) throw;
                } catch (const std::exception&) {
                    if (isMoved) moveBack(i);
                }
            }
        });
    } catch (...) {
        // The transaction itself failed (the library closed meanwhile, a full disk): none is placed.
        for (size_t i : moved)
            moveBack(i);
        return std::vector<std::optional<Asset>>(items.size());
    }
    for (size_t i : moved)
        items[i].d->staging.path.clear();
    return out;
}

namespace {

Asset addItem(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
              LibraryDatabase& db, const std::optional<QString>& watchFolderId, bool copy,
              const RenderLimits& limits) {
    // The library was closed (its lock released or about to be): not even a staging folder is made.
    if (!db.writesOpen())
        throw sql::DatabaseError(4 /* SQLITE_ABORT */, QStringLiteral("the library was closed"));
    return place(stage(source, assetsDir, folderId, watchFolderId, copy, {.limits = limits}), db);
}

} // namespace

QString canonicalPath(const QString& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes(path).constData(), nullptr),
                                                         &std::free);
    if (!resolved) return path;
    const QString decoded = QFile::decodeName(resolved.get());
    // A resolved name that does not survive the round trip (not valid in the locale's encoding) is left.
    return QFile::encodeName(decoded) == QByteArray(resolved.get()) ? decoded : path;
}

bool writeSidecar(const Asset& asset, const std::vector<QString>& tags, const QString& dir) {
    return ItemSidecar::write(asset, tags, dir);
}

RenderResult render(const QString& id, const QString& source, const QString& assetsDir, bool copyOriginal,
                    bool keepBackup, const RenderLimits& limits) {
    Staging staging;
    RenderResult result;
    result.derived = assemble(id, source, assetsDir, copyOriginal, staging, limits).derived;
    const QString target = assetsDir + u'/' + id;
    const std::optional<QString> previous = placeStaging(staging, target);
    if (previous && keepBackup) {
        const QString backup =
            assetsDir + QStringLiteral("/.staging-") + id + u'-' + newUuid() + QStringLiteral("-backup");
        // The previous folder now lies at the staging path; it must not be removed with it.
        staging.path.clear();
        if (renameFlags(*previous, backup, RENAME_NOREPLACE) == 0)
            result.backup = backup;
        else
            result.backup = *previous;
    }
    return result;
}

Asset ingest(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
             LibraryDatabase& db, const std::optional<QString>& watchFolderId, const RenderLimits& limits) {
    return addItem(source, assetsDir, folderId, db, watchFolderId, true, limits);
}

Asset indexReferenced(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
                      LibraryDatabase& db, const RenderLimits& limits) {
    return addItem(source, assetsDir, folderId, db, std::nullopt, false, limits);
}

bool trashPreviousOriginal(const QString& dir, const QString& name, const QString& ext,
                           const QString& assetsDir, const TrashOperation& trash, const QString& restoreFolder) {
    QDir folder(dir);
    if (!folder.exists()) return true;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString previous;
    for (const QString& entry : entries)
        if (entry.startsWith(QStringLiteral("original."))) {
            previous = dir + u'/' + entry;
            break;
        }
    if (previous.isEmpty()) return true;

    QString retiredName = name;
    retiredName.replace(u'/', u'-').replace(u':', u'-');
    if (retiredName.isEmpty()) retiredName = QStringLiteral("original");
    if (!ext.isEmpty()) retiredName += u'.' + ext;
    if (!trash) return false;
    if (!restoreFolder.isEmpty()) {
        // Recorded where the user keeps the file, so restoring it never puts it inside the library.
        try {
            trash(previous, restoreFolder + u'/' + retiredName);
            return true;
        } catch (...) {
            return !QFileInfo::exists(previous);
        }
    }
    const QString staging =
        assetsDir + QStringLiteral("/.staging-") + newUuid() + QStringLiteral("-old-backup");
    const QString retired = staging + u'/' + retiredName;
    if (::mkdir(bytes(staging).constData(), 0755) != 0) {
        removeTree(staging);
        return false;
    }
    if (renameFlags(previous, retired, RENAME_NOREPLACE) != 0) {
        QDir().rmdir(staging);
        return false;
    }
    try {
        trash(retired, QString());
        QDir().rmdir(staging);
        return true;
    } catch (...) {
        if (renameFlags(retired, previous, RENAME_NOREPLACE) == 0) QDir().rmdir(staging);
        return false;
    }
}

void reingest(const QString& assetID, const QString& source, const QString& assetsDir, LibraryDatabase& db,
              bool copyOriginal, const TrashOperation& trashOldCopy, SerialQueue* sidecarQueue,
              const RenderLimits& limits) {
    if (!db.writesOpen())
        throw sql::DatabaseError(4 /* SQLITE_ABORT */, QStringLiteral("the library was closed"));
    std::optional<Asset> oldRow;
    if (trashOldCopy) {
        try {
            oldRow = db.dbQueue().read([&](sql::Connection& c) {
                return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {assetID});
            });
        } catch (const std::exception&) {
            oldRow.reset();
        }
    }
    const RenderResult rendered = render(assetID, source, assetsDir, copyOriginal, true, limits);
    const Derived& d = rendered.derived;
    const QString target = assetsDir + u'/' + assetID;
    bool keepBackup = false;
    struct DropBackup {
        const std::optional<QString>& backup;
        const bool& keep;
        ~DropBackup() {
            if (backup && !keep) removeTree(*backup);
        }
    } dropBackup{rendered.backup, keepBackup};

    bool changed = false;
    try {
        changed = db.dbQueue().write([&](sql::Connection& c) {
            const int rows = c.execute(
                QStringLiteral(
                    "UPDATE asset SET ext=?, format=?, width=?, height=?, byteSize=?, colors=?, exif=?,\n"
                    "    contentHash=?, pHash=?, kind=?, duration=?, animated=?, mtime=?, sourcePath=?, "
                    "fileID=?, missing=0\nWHERE id=?"),
                {d.ext, d.ext.toUpper(), qint64(d.width), qint64(d.height), d.byteSize, d.colors, d.exif,
                 d.contentHash, d.pHash, rawValue(d.kind), d.duration, d.animated, sourceMTime(source),
                 canonicalPath(source), fileID(source), assetID});
            c.execute(QStringLiteral("DELETE FROM featurePrint WHERE assetId=?"), {assetID});
            return rows > 0;
        });
    } catch (...) {
        if (rendered.backup) {
            // Put the previous folder back in one step; the new content then lies at the backup path
            // and goes with it.
            if (renameFlags(*rendered.backup, target, RENAME_EXCHANGE) != 0) keepBackup = true;
        }
        throw;
    }
    if (!changed) {
        removeTree(target);
        return;
    }
    if (copyOriginal && trashOldCopy && rendered.backup && oldRow && oldRow->contentHash != d.contentHash) {
        const QString restoreFolder =
            oldRow->sourcePath.isEmpty() ? QString() : QFileInfo(oldRow->sourcePath.text()).path();
        if (!trashPreviousOriginal(*rendered.backup, oldRow->name, oldRow->ext, assetsDir, trashOldCopy, restoreFolder))
            keepBackup = true;
    }
    auto refresh = [&] {
        try {
            const auto item = db.dbQueue().read([&](sql::Connection& c) {
                std::optional<std::pair<Asset, std::vector<QString>>> out;
                auto row = fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {assetID});
                if (!row) return out;
                std::vector<QString> tags;
                sql::Statement s = c.prepare(QStringLiteral(
                    "SELECT t.name FROM tag t JOIN assetTag a ON a.tagId = t.id WHERE a.assetId = ?"));
                s.bindAll({assetID});
                while (s.step())
                    tags.push_back(s.text(0));
                out.emplace(std::move(*row), std::move(tags));
                return out;
            });
            if (item) writeSidecar(item->first, item->second, target);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("couldn’t refresh the sidecar of %1: %2")
                        .arg(assetID, QString::fromUtf8(e.what())));
        }
    };
    if (sidecarQueue)
        sidecarQueue->sync(refresh);
    else
        refresh();
}

} // namespace ostrel::ImportService
