#include "import/ImportPass.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "import/DecodeBudget.h"
#include "import/ImportService.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace ostrel::ImportPass {

namespace {

struct Entry {
    QString name;
    bool directory = false;
    bool link = false;
    bool package = false;
};

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString withoutTrailingSlash(QString path) {
    if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

bool hasBundleExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return false;
    const QString ext = name.mid(dot + 1).toLower();
    return bundleExtensions().contains(ext);
}

// "dev:ino" of a directory (following links), empty when it can't be read.
QString directoryIdentity(const QString& path) {
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0) return {};
    return QString::number(st.st_dev) + u':' + QString::number(st.st_ino);
}

// The folder's direct entries without hidden ones; nothing when it can't be listed.
std::optional<std::vector<Entry>> listFolder(const QString& folder) {
    const QByteArray base = encoded(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.constData()), &::closedir);
    if (!dir) return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue; // hidden, "." and ".."
        Entry entry;
        entry.name = QFile::decodeName(e->d_name);
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            const QByteArray full = base + '/' + e->d_name;
            if (::lstat(full.constData(), &st) == 0)
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        entry.link = type == DT_LNK;
        entry.directory = type == DT_DIR;
        entry.package = entry.directory && hasBundleExtension(entry.name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<uint> sortKey(const QString& name) {
    const QList<uint> scalars = name.normalized(QString::NormalizationForm_C).toUcs4();
    return {scalars.begin(), scalars.end()};
}

bool entryAllowed(Walk& walk, const std::optional<QString>& root) {
    if (root) return walk.rootActive && walk.rootActive(*root);
    return !walk.writesOpen || walk.writesOpen();
}

} // namespace

// New files of one pass, made on the workers and written to the catalog by the walking thread in the
// order they were handed in. Everything but the jobs' own bodies runs on the walking thread.
class Pipeline {
public:
    // What the walk does once an item is in the catalog (the asset) or failed (null).
    using Done = std::function<void(const Asset* asset)>;

    Pipeline(LibraryDatabase& db, const Workers& workers)
        : db_(db), post_(workers.post), ahead_(std::max(1, workers.ahead)),
          batch_(std::clamp(size_t(ahead_) / 2, size_t(1), mostAtOnce)), budget_(workers.budget),
          shared_(std::make_shared<Shared>()) {
        if (!budget_) budget_ = std::make_shared<DecodeBudget>(DecodeBudget::defaultBytes());
    }
    // Whatever was not written is dropped (its staging folders go); running jobs are waited for.
    ~Pipeline() { abandon(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Hands in one new file. `allowed` is asked right before its catalog write; a false answer drops it
    // and everything after it, and the pipeline stops.
    void submit(const QString& path, const QString& resolved, const QString& assetsDir,
                const std::optional<QString>& folderId, const std::optional<QString>& watchFolderId,
                std::function<bool()> allowed, Done done) {
        while (!stopped_ && int(pending_.size()) >= ahead_)
            writeHead(batch_);
        if (stopped_) return;
        auto slot = std::make_shared<Slot>();
        slot->resolved = resolved;
        slot->allowed = std::move(allowed);
        slot->done = std::move(done);
        inFlight_.insert(resolved);
        pending_.push_back(slot);
        // Stamped here, on the walking thread, so the items' times keep the walk's order.
        ImportService::StageOptions options{
            .limits = {}, .stamp = ImportService::nextImportStamp(), .budget = budget_.get()};
        // Runs once: on a worker, or on the walking thread when the item's turn to be written comes
        // first (so a group without a free thread never stalls the pass).
        slot->work = [shared = shared_, slot = slot.get(), path, assetsDir, folderId, watchFolderId, options,
                      &db = db_] {
            std::optional<ImportService::StagedItem> item;
            std::exception_ptr error;
            bool refused = false;
            // A file whose turn comes after the pass stopped, or after the library's writes were shut,
            // is not even copied.
            if (slot->abandoned.load() || !db.writesOpen()) {
                refused = true;
            } else {
                try {
                    item.emplace(ImportService::stage(path, assetsDir, folderId, watchFolderId, true, options));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            std::lock_guard lock(shared->mutex);
            slot->item = std::move(item);
            slot->error = error;
            slot->refused = refused;
            slot->finished = true;
            shared->finished.notify_all();
        };
        const auto job = [slot] { runOnce(*slot); };
        bool posted = false;
        if (post_) {
            try {
                posted = post_(job);
            } catch (const std::system_error&) {
                posted = false; // no thread to be had: made here
            }
        }
        if (!posted) job();
        writeFinished();
    }

    // Writes every item handed in (false: the pipeline stopped on the way).
    bool drain() {
        while (!stopped_ && !pending_.empty())
            writeHead(batch_);
        return !stopped_;
    }

    // Before the walk asks whether `resolved` is known: an item of that path still on its way is
    // written first, so the answer is the one a walk making one item after another would get.
    void settle(const QString& resolved) {
        if (inFlight_.contains(resolved)) drain();
    }

    bool stopped() const { return stopped_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
    };
    struct Slot {
        QString resolved;
        std::function<bool()> allowed;
        Done done;
        std::atomic<bool> abandoned{false};
        std::atomic<bool> claimed{false};
        std::function<void()> work;
        // Set by the work under the shared mutex.
        bool finished = false;
        bool refused = false;
        std::optional<ImportService::StagedItem> item;
        std::exception_ptr error;
    };

    static void runOnce(Slot& slot) {
        if (!slot.claimed.exchange(true)) slot.work();
    }

    void waitFor(Slot& slot) {
        std::unique_lock lock(shared_->mutex);
        shared_->finished.wait(lock, [&] { return slot.finished; });
    }

    bool isFinished(Slot& slot) {
        std::lock_guard lock(shared_->mutex);
        return slot.finished;
    }

    // Writes the items at the head that are already made, without waiting, once there are enough of
    // them for a full transaction: written as each is made, a pass of many small files writes a few
    // items per transaction, the writing thread spends its time waiting for the journal to reach the
    // disk, and the workers run dry behind it. The rest is written when the walk has `ahead` files in
    // flight, by `drain`, or before the walk asks about one of them.
    void writeFinished() {
        while (!stopped_ && finishedAtHead() >= batch_)
            writeHead();
    }

    size_t finishedAtHead() {
        std::lock_guard lock(shared_->mutex);
        size_t n = 0;
        while (n < pending_.size() && n < batch_ && pending_[n]->finished)
            ++n;
        return n;
    }

    // Writes the first `wanted` items (waiting for them) and the items right behind them that are
    // already made, in one catalog transaction: on a busy disk each transaction waits for its journal to
    // reach the disk, and one per item would make the writing thread the slowest part of the pass. The
    // rows, their order and each item's own success or failure are those of one transaction per item.
    void writeHead(size_t wanted = 1) {
        wanted = std::min(wanted, pending_.size());
        for (size_t i = 0; i < wanted; ++i) {
            runOnce(*pending_[i]); // not started yet: made here, so no free worker is needed
            waitFor(*pending_[i]);
        }
        std::vector<std::shared_ptr<Slot>> batch;
        while (!pending_.empty() && batch.size() < mostAtOnce && (batch.empty() || isFinished(*pending_.front()))) {
            inFlight_.remove(pending_.front()->resolved);
            batch.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        // The gate is asked for each item in turn; the first refusal ends the pass after the items
        // before it.
        size_t allowed = batch.size();
        for (size_t i = 0; i < batch.size(); ++i)
            if (batch[i]->refused || !batch[i]->allowed()) {
                allowed = i;
                break;
            }
        std::vector<ImportService::StagedItem> items;
        std::vector<size_t> made;
        for (size_t i = 0; i < allowed; ++i)
            if (!batch[i]->error && batch[i]->item) {
                items.push_back(std::move(*batch[i]->item));
                batch[i]->item.reset();
                made.push_back(i);
            }
        const std::vector<std::optional<Asset>> placed = ImportService::placeAll(std::move(items), db_);
        for (size_t i = 0, k = 0; i < allowed; ++i) {
            if (k < made.size() && made[k] == i) {
                const std::optional<Asset>& asset = placed[k++];
                batch[i]->done(asset ? &*asset : nullptr);
            } else {
                batch[i]->done(nullptr);
            }
        }
        if (allowed < batch.size()) abandon(); // the refused items' staging folders go with the batch
    }

    void abandon() {
        stopped_ = true;
        for (const auto& slot : pending_) {
            slot->abandoned = true;
            runOnce(*slot); // not started yet: refuses at once
        }
        for (const auto& slot : pending_)
            waitFor(*slot);
        pending_.clear(); // the staged folders go with their items
        inFlight_.clear();
    }

    // The most items of one catalog transaction.
    static constexpr size_t mostAtOnce = 64;

    LibraryDatabase& db_;
    std::function<bool(std::function<void()>)> post_;
    int ahead_;
    // Made items written together while the walk goes on: half of those it may have in flight, so
    // the workers have the other half to make while the transaction is written.
    size_t batch_;
    std::shared_ptr<DecodeBudget> budget_;
    std::shared_ptr<Shared> shared_;
    std::deque<std::shared_ptr<Slot>> pending_;
    QSet<QString> inFlight_;
    bool stopped_ = false;
};

void SeenSources::insert(const QString& path, const QString& hash) {
    paths.insert(path);
    if (hashes) (*hashes)[path].insert(hash);
}

const QStringList& bundleExtensions() {
    // Directory formats that are one document or program to the person using them; their insides are
    // not loose files to import.
    static const QStringList extensions{
        QStringLiteral("app"),        QStringLiteral("appex"),         QStringLiteral("bundle"),
        QStringLiteral("framework"),  QStringLiteral("kext"),          QStringLiteral("plugin"),
        QStringLiteral("xpc"),        QStringLiteral("qlgenerator"),   QStringLiteral("mdimporter"),
        QStringLiteral("prefpane"),   QStringLiteral("saver"),         QStringLiteral("photoslibrary"),
        QStringLiteral("aplibrary"),  QStringLiteral("rtfd"),          QStringLiteral("pkg"),
        QStringLiteral("mpkg"),       QStringLiteral("xcodeproj"),     QStringLiteral("xcworkspace"),
        QStringLiteral("playground"), QStringLiteral("band"),          QStringLiteral("logicx"),
        QStringLiteral("fcpbundle"),  QStringLiteral("imovielibrary"), QStringLiteral("pages"),
        QStringLiteral("numbers"),    QStringLiteral("key"),           QStringLiteral("scptd"),
        QStringLiteral("lrlibrary"),  QStringLiteral("musiclibrary"),  QStringLiteral("tvlibrary"),
    };
    return extensions;
}

bool isPackage(const QString& path) {
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && ::stat(encoded(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && hasBundleExtension(lastComponent(path));
}

QString resolvedPath(const QString& path) {
    return ImportService::canonicalPath(path);
}

bool isUnder(const QString& path, const QString& root) {
    QByteArray prefix = root.toUtf8();
    if (!prefix.endsWith('/')) prefix += '/';
    return path.toUtf8().startsWith(prefix);
}

Overlap overlap(const QString& path, const QString& libraryRoot) {
    const QString p = withoutTrailingSlash(path);
    const QString l = withoutTrailingSlash(libraryRoot);
    if (p == l) return Overlap::same;
    if (p.toUtf8().startsWith(l.toUtf8() + '/')) return Overlap::folderInsideLibrary;
    if (l.toUtf8().startsWith(p.toUtf8() + '/')) return Overlap::libraryInsideFolder;
    return Overlap::none;
}

bool nameLess(const QString& a, const QString& b) {
    return sortKey(a) < sortKey(b);
}

void sortNames(QStringList& names) {
    std::vector<std::pair<std::vector<uint>, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString& name : names)
        keyed.emplace_back(sortKey(name), name);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& [key, name] : keyed)
        names.append(std::move(name));
}

QHash<QString, QSet<QString>> knownSourceHashes(LibraryDatabase& db) {
    try {
        return db.dbQueue().read([](sql::Connection& c) {
            QHash<QString, QSet<QString>> known;
            sql::Statement s =
                c.prepare(QStringLiteral("SELECT sourcePath, contentHash FROM asset WHERE sourcePath <> ''"));
            while (s.step())
                known[s.text(0)].insert(s.text(1));
            return known;
        });
    } catch (const std::exception&) {
        return {};
    }
}

QSet<QString> knownSourcePaths(LibraryDatabase& db) {
    try {
        return db.dbQueue().read([](sql::Connection& c) {
            QSet<QString> known;
            sql::Statement s =
                c.prepare(QStringLiteral("SELECT sourcePath FROM asset WHERE sourcePath <> ''"));
            while (s.step())
                known.insert(s.text(0));
            return known;
        });
    } catch (const std::exception&) {
        return {};
    }
}

// New unless the path is known and: only paths are compared, it lies under a watched or live folder
// (whose files are not read), it can't be read, or its content matches a hash recorded for it.
bool isKnownFile(const QString& resolved, const SeenSources& seen) {
    if (!seen.paths.contains(resolved)) return false;
    if (!seen.hashes) return true;
    for (const QString& root : seen.folderRoots)
        if (isUnder(resolved, root)) return true;
    const QString hash = ImportService::sha256(resolved);
    if (hash.isEmpty()) return true;
    const auto it = seen.hashes->constFind(resolved);
    return it != seen.hashes->constEnd() && it->contains(hash);
}

std::optional<QString> findOrCreateFolder(LibraryDatabase& db, const QString& name,
                                          const std::optional<QString>& parent) {
    const QString lookup = QStringLiteral("SELECT id FROM folder WHERE name = ? AND parentId IS ?");
    try {
        if (auto found = db.dbQueue().read([&](sql::Connection& c) {
                return c.scalarText(lookup, {name, parent});
            }))
            return found;
    } catch (const std::exception&) {
        // Treated as no row: the write below looks again.
    }
    const QString id = newUuid();
    try {
        return db.dbQueue().write([&](sql::Connection& c) -> QString {
            // Another writer may have made it meanwhile; the look-up inside the transaction decides.
            if (auto found = c.scalarText(lookup, {name, parent})) return *found;
            Folder folder;
            folder.id = id;
            folder.name = name;
            folder.parentId = parent;
            folder.sortOrder =
                c.scalarInt(QStringLiteral("SELECT COALESCE(MAX(sortOrder), -1) + 1 FROM folder WHERE "
                                           "parentId IS ?"),
                            {parent})
                    .value_or(0);
            folder.createdAt = QDateTime::currentDateTimeUtc();
            folder.insert(c);
            return id;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> linkExistingAsset(LibraryDatabase& db, const QString& resolved, bool insideLibrary,
                                         const QString& assetsDir, const QString& collectionId) {
    try {
        std::optional<QString> assetId;
        if (insideLibrary) {
            const QString assets = resolvedPath(assetsDir);
            if (!isUnder(resolved, assets)) return std::nullopt;
            const QStringList rest =
                resolved.mid(withoutTrailingSlash(assets).size() + 1).split(u'/', Qt::SkipEmptyParts);
            if (rest.isEmpty()) return std::nullopt;
            assetId = db.dbQueue().read([&](sql::Connection& c) {
                return c.scalarText(QStringLiteral("SELECT id FROM asset WHERE id = ?"), {rest.first()});
            });
        } else {
            std::vector<std::pair<QString, QString>> rows;
            try {
                rows = db.dbQueue().read([&](sql::Connection& c) {
                    std::vector<std::pair<QString, QString>> found;
                    sql::Statement s = c.prepare(QStringLiteral(
                        "SELECT id, contentHash FROM asset WHERE sourcePath = ? ORDER BY importedAt DESC"));
                    s.bindAll({resolved});
                    while (s.step())
                        found.emplace_back(s.text(0), s.text(1));
                    return found;
                });
            } catch (const std::exception&) {
            }
            if (rows.empty()) return std::nullopt;
            assetId = rows.front().first;
            if (rows.size() > 1) {
                const QString hash = ImportService::sha256(resolved);
                for (const auto& [id, contentHash] : rows)
                    if (contentHash == hash) {
                        assetId = id;
                        break;
                    }
            }
        }
        if (!assetId) return std::nullopt;
        const bool written = db.dbQueue().write([&](sql::Connection& c) {
            return c.execute(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) "
                                            "SELECT id, ? FROM folder WHERE id = ?"),
                             {*assetId, collectionId}) > 0;
        });
        return written ? assetId : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool folderHasFiles(const QString& folder, const QString& skipping) {
    if (!listFolder(folder)) return true; // can't be looked into: let the walk find out and say so
    std::vector<QString> pending{folder};
    QSet<QString> entered{directoryIdentity(folder)};
    while (!pending.empty()) {
        const QString current = pending.back();
        pending.pop_back();
        const std::optional<std::vector<Entry>> entries = listFolder(current);
        if (!entries) continue; // unreadable below the top: passed over
        for (const Entry& entry : *entries) {
            if (entry.link) continue;
            if (entry.package) return true;
            if (!entry.directory) return true;
            const QString path = current + u'/' + entry.name;
            if (resolvedPath(path) == skipping) continue;
            const QString identity = directoryIdentity(path);
            if (identity.isEmpty() || entered.contains(identity)) continue;
            entered.insert(identity);
            pending.push_back(path);
        }
    }
    return false;
}

void importTree(Walk& walk, const QString& folder, const std::optional<QString>& parent,
                const std::optional<QString>& linkTop, const std::optional<QString>& sourceRoot) {
    std::optional<QString> root = sourceRoot;
    if (!root) {
        if (walk.createCollections) {
            if (walk.writesOpen && !walk.writesOpen()) return;
        } else {
            root = resolvedPath(folder);
        }
    }

    // A folder that is its own ancestor (a bind mount of a parent) would never end.
    const QString identity = directoryIdentity(folder);
    if (!identity.isEmpty() && walk.ancestors.contains(identity)) {
        ++walk.tallies.loopedFolders;
        return;
    }

    std::optional<QString> collection;
    if (walk.createCollections) {
        collection = findOrCreateFolder(walk.db, lastComponent(folder), parent);
        if (collection) walk.tallies.touched.insert(*collection);
    }
    const std::optional<QString> reported = linkTop ? linkTop : collection;

    std::optional<std::vector<Entry>> listed = listFolder(folder);
    if (!listed) {
        ++walk.tallies.unreadableFolders;
        return;
    }
    std::vector<Entry> entries = std::move(*listed);
    std::vector<std::vector<uint>> keys;
    std::vector<size_t> order(entries.size());
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        keys.push_back(sortKey(entries[i].name));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });

    if (!identity.isEmpty()) walk.ancestors.insert(identity);
    const QString base = withoutTrailingSlash(folder);
    for (size_t index : order) {
        const Entry& entry = entries[index];
        if (!entryAllowed(walk, root) || (walk.pipeline && walk.pipeline->stopped())) break;
        if (entry.link) continue;
        if (entry.package) {
            ++walk.tallies.packages;
            continue;
        }
        const QString path = base + u'/' + entry.name;
        const QString resolved = resolvedPath(path);
        if (entry.directory) {
            if (resolved == walk.skipping) continue;
            importTree(walk, path, collection, reported, root);
            continue;
        }
        if (walk.pipeline) walk.pipeline->settle(resolved);
        if (isKnownFile(resolved, walk.seen)) {
            // Memberships are written after every item the walk made before them, as they were met.
            if (collection && walk.pipeline && !walk.pipeline->drain()) break;
            if (const std::optional<QString> linked =
                    collection ? linkExistingAsset(walk.db, resolved, false, walk.assetsDir, *collection)
                               : std::nullopt) {
                ++walk.tallies.linked.count;
                walk.tallies.linkedItems.append(*linked);
                if (reported) walk.tallies.linked.collections.insert(*reported);
            }
            continue;
        }
        if (walk.pipeline) {
            walk.pipeline->submit(
                path, resolved, walk.assetsDir, collection, walk.watchFolderId,
                [&walk, root] { return entryAllowed(walk, root); },
                [&walk, resolved](const Asset* asset) {
                    if (!asset) {
                        ++walk.tallies.failed;
                        return;
                    }
                    walk.seen.insert(resolved, asset->contentHash.hex());
                    ++walk.tallies.imported;
                    walk.tallies.added.append(asset->id);
                });
            continue;
        }
        try {
            const Asset asset = walk.ingest(path, walk.assetsDir, collection, walk.db, walk.watchFolderId);
            walk.seen.insert(resolved, asset.contentHash.hex());
            ++walk.tallies.imported;
            walk.tallies.added.append(asset.id);
        } catch (const std::exception&) {
            ++walk.tallies.failed;
        }
    }
    if (!identity.isEmpty()) walk.ancestors.remove(identity);
}

Tallies run(LibraryDatabase& db, const Request& request, const std::function<bool()>& writesOpen,
            Ingest ingest) {
    std::optional<Pipeline> pipeline;
    if (!ingest && request.workers.post) pipeline.emplace(db, request.workers);
    if (!ingest)
        ingest = [](const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
                    LibraryDatabase& catalog, const std::optional<QString>& watchFolderId) {
            return ImportService::ingest(source, assetsDir, folderId, catalog, watchFolderId);
        };
    Tallies tallies;
    const QHash<QString, QSet<QString>> known = knownSourceHashes(db);
    SeenSources seen;
    seen.paths = QSet<QString>(known.keyBegin(), known.keyEnd());
    seen.hashes = known;
    seen.folderRoots = request.sourceRoots;
    Walk walk{.db = db,
              .assetsDir = request.assetsDir,
              .seen = seen,
              .tallies = tallies,
              .createCollections = true,
              .skipping = request.libraryRoot,
              .watchFolderId = std::nullopt,
              .writesOpen = writesOpen,
              .rootActive = {},
              .ingest = ingest,
              .ancestors = {},
              .pipeline = pipeline ? &*pipeline : nullptr};

    for (const QString& path : request.paths) {
        if ((writesOpen && !writesOpen()) || (pipeline && pipeline->stopped())) break;
        if (isPackage(path)) {
            ++tallies.packages;
            continue;
        }
        const QString resolved = resolvedPath(path);
        const Overlap relation = overlap(resolved, request.libraryRoot);
        if (QFileInfo(path).isDir()) {
            if (relation == Overlap::same || relation == Overlap::folderInsideLibrary) continue;
            if (folderHasFiles(path, request.libraryRoot))
                importTree(walk, path, request.target, std::nullopt, std::nullopt);
            else
                tallies.emptyFolders.append(lastComponent(path));
            continue;
        }
        const bool insideLibrary = relation == Overlap::folderInsideLibrary;
        if (pipeline) pipeline->settle(resolved);
        if (insideLibrary || isKnownFile(resolved, seen)) {
            if (request.target && pipeline && !pipeline->drain()) break;
            if (const std::optional<QString> linked =
                    request.target
                        ? linkExistingAsset(db, resolved, insideLibrary, request.assetsDir, *request.target)
                        : std::nullopt) {
                ++tallies.linked.count;
                tallies.linkedItems.append(*linked);
                tallies.linked.collections.insert(*request.target);
                tallies.touched.insert(*request.target);
            }
            continue;
        }
        if (pipeline) {
            pipeline->submit(path, resolved, request.assetsDir, request.target, std::nullopt,
                             [&writesOpen] { return !writesOpen || writesOpen(); },
                             [&tallies, &seen, &request, resolved](const Asset* asset) {
                                 if (!asset) {
                                     ++tallies.failed;
                                     return;
                                 }
                                 seen.insert(resolved, asset->contentHash.hex());
                                 ++tallies.imported;
                                 tallies.added.append(asset->id);
                                 if (request.target) tallies.touched.insert(*request.target);
                             });
            continue;
        }
        try {
            const Asset asset = ingest(path, request.assetsDir, request.target, db, std::nullopt);
            seen.insert(resolved, asset.contentHash.hex());
            ++tallies.imported;
            tallies.added.append(asset.id);
            if (request.target) tallies.touched.insert(*request.target);
        } catch (const std::exception&) {
            ++tallies.failed;
        }
    }
    if (pipeline) pipeline->drain();
    return tallies;
}

Tallies importFiles(LibraryDatabase& db, const QStringList& paths, const QString& assetsDir,
                    const std::optional<QString>& watchFolderId, const Workers& workers,
                    const std::function<bool()>& allowed) {
    Tallies tallies;
    auto made = [&tallies](const Asset* asset) {
        if (!asset) {
            ++tallies.failed;
            return;
        }
        ++tallies.imported;
        tallies.added.append(asset->id);
    };
    if (workers.post) {
        Pipeline pipeline(db, workers);
        for (const QString& path : paths) {
            if ((allowed && !allowed()) || pipeline.stopped()) break;
            pipeline.submit(path, path, assetsDir, std::nullopt, watchFolderId,
                            [&allowed] { return !allowed || allowed(); }, made);
        }
        pipeline.drain();
        return tallies;
    }
    for (const QString& path : paths) {
        if (allowed && !allowed()) break;
        try {
            const Asset asset = ImportService::ingest(path, assetsDir, std::nullopt, db, watchFolderId);
            made(&asset);
        } catch (const std::exception&) {
            made(nullptr);
        }
    }
    return tallies;
}

namespace {

QString counted(int n, const QString& noun) {
    return QString::number(n) + u' ' + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString summaryToast(const Tallies& t, qsizetype dropped,
                     const std::function<std::optional<QString>(const QString& id)>& collectionName) {
    QStringList parts;
    auto lead = [&](const QString& capital, const QString& lower) {
        return parts.isEmpty() ? capital : lower;
    };

    if (t.imported >= 1 && t.failed >= 1)
        parts << QStringLiteral("Imported %1; %2 couldn’t be read").arg(t.imported).arg(t.failed);
    else if (t.imported >= 1)
        parts << QStringLiteral("Imported ") + counted(t.imported, QStringLiteral("file"));
    else if (t.failed >= 1)
        parts << QStringLiteral("Couldn’t import ") + counted(t.failed, QStringLiteral("file"));

    if (t.linked.count >= 1) {
        QString label = QStringLiteral("the collection");
        if (t.linked.collections.size() >= 2) {
            label = QString::number(t.linked.collections.size()) + QStringLiteral(" collections");
        } else if (t.linked.collections.size() == 1 && collectionName) {
            if (auto name = collectionName(*t.linked.collections.constBegin())) label = *name;
        }
        parts << lead(QStringLiteral("Added"), QStringLiteral("added")) + u' ' +
                     counted(t.linked.count, QStringLiteral("existing item")) + QStringLiteral(" to ") +
                     label;
    }
    if (t.packages >= 1)
        parts << lead(QStringLiteral("Skipped"), QStringLiteral("skipped")) + u' ' +
                     counted(t.packages, QStringLiteral("package")) +
                     QStringLiteral(" (apps and bundles can’t be imported)");
    if (t.unreadableFolders >= 1)
        parts << lead(QStringLiteral("Skipped"), QStringLiteral("skipped")) + u' ' +
                     counted(t.unreadableFolders, QStringLiteral("folder")) +
                     QStringLiteral(" that couldn’t be read");
    if (t.loopedFolders >= 1)
        parts << lead(QStringLiteral("Skipped"), QStringLiteral("skipped")) + u' ' +
                     counted(t.loopedFolders, QStringLiteral("folder")) +
                     QStringLiteral(" that led back into the tree");

    const QString nothingNew = QStringLiteral("Nothing new to import (already in the library)");
    if (t.emptyFolders.isEmpty()) {
        if (parts.isEmpty()) return nothingNew;
    } else {
        const QString name = t.emptyFolders.size() == 1
                                 ? QStringLiteral("“") + t.emptyFolders.first() + QStringLiteral("”")
                                 : QString::number(t.emptyFolders.size()) + QStringLiteral(" folders");
        if (parts.isEmpty() && t.emptyFolders.size() == dropped)
            return QStringLiteral("No files found in ") + name;
        if (parts.isEmpty()) parts << nothingNew;
        parts << QStringLiteral("no files found in ") + name;
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace ostrel::ImportPass
