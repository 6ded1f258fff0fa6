/*
 * Drains a hot folder in one pass: it walks the folder, sorts the admitted files by name and takes
 * them one at a time through conversion, import, re-checks and the Trash. The listing records a
 * stamp, an identity and a folder trail, which the step compares with the disk before and after
 * the import because the file can change meanwhile. HotMemories and KeptOriginals carry failures,
 * waiting files and left-behind originals to the next listing. Result collects the tallies and the
 * running sequence number across files, and the tallies are finally worded as notes.
 */
#include "folders/HotDrain.h"

#include "folders/DirListing.h"
#include "folders/HotDestination.h"
#include "folders/KeptOriginals.h"
#include "folders/PathMatch.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "import/BackgroundRemoval.h"
#include "import/HeicToJpeg.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/MetadataStrip.h"
#include "import/RegularFile.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"
#include "platform/PrivateTemp.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ostrel::HotDrain {

namespace {

// A snapshot from the listing. FileStep checks both stamp and identity against it: the stamp shows
// a rewritten file, the identity another file put under the same name.
struct Candidate {
    QString path; // also its file key: the walk starts at the canonical root
    QString name;
    FileStamp stamp;
    FolderHandle::Identity identity;
    FolderHandle::Trail trail; // from the root to the file's folder, as listed
};

// The name an item or a note gives a file: its last component without the extension.
QString baseName(const QString& path) {
    const QFileInfo info(path);
    // A name such as ".png" has an empty base, so the whole name stands in and notes don't show a
    // blank.
    const QString base = info.completeBaseName();
    return base.isEmpty() ? info.fileName() : base;
}

struct Listing {
    std::vector<Candidate> candidates;
    // Paths the walk met, including skipped and waiting ones, so that pruning the first-seen times
    // doesn't forget a file that is still there.
    QSet<QString> seen;
};

// Lists the folder with the admission rules in their order: what is skipped is left for this pass,
// what waits also asks for a retry, the rest becomes a candidate.
Listing listFolder(LibraryDatabase& db, HotMemories& memories, KeptOriginals& kept, const Input& input,
                   const Hooks& hooks, Result& result) {
    Listing out;
    const QSet<QString> referenced = HotAdmission::referencedPaths(db, input.root);
    const QHash<QString, QSet<QString>> copied = HotAdmission::copiedHashes(db, input.root);
    // Taken before the walk, so a file first met during this pass can't have waited any time yet
    // when the grace period is checked.
    const double passStart = hooks.now();
    // Pruned before it is read, so the entries used below are the ones that survive.
    kept.prune(input.keptKey, input.root);
    const KeptOriginals::Entries keptHere = kept.read(input.keptKey);

    // The flag is set in the memories and the line is written afterwards, so later passes that
    // meet the same path stay quiet.
    auto logUnnamable = [&memories](const QString& path) {
        bool first = false;
        memories.unnamable.update(path, [&](std::optional<bool>& logged) {
            first = !logged;
            logged = true;
        });
        if (first)
            logLine(QStringLiteral("skipped “%1” in a hot folder: its name isn’t valid UTF-8").arg(path));
    };
    HotAdmission::forEachArrivedFile(
        input.root, input.libraryRoot, input.cfg.subfolderCollections,
        [&](const FolderHandle& folder, const DirListing::Entry& entry, const FolderHandle::Trail& trail) {
            const QString& key = entry.path;
            out.seen.insert(key);
            // A file the catalog refers to in place must not be imported and trashed. Both
            // spellings are compared, and with no references the canonical path isn't worked out
            // at all.
            if (!referenced.isEmpty() &&
                (referenced.contains(key) || referenced.contains(ImportService::canonicalPath(entry.path))))
                return;
            const double mtime = DirListing::mtimeOf(entry.st);
            if (HotAdmission::recentlyModified(hooks.now(), mtime)) {
                result.retry = true;
                return;
            }
            const FileStamp stamp{qint64(entry.st.st_size), mtime};
            // The original couldn't be trashed last time and hasn't changed since; importing it
            // again would probably end in the same roll-back.
            if (auto failed = memories.trashFailures.get(key); failed && failed->matches(stamp)) return;
            bool skip = false;
            // A matching stamp means this version already failed or looked incomplete, so it is
            // skipped without a retry. A different stamp drops the entry, which gives the changed
            // file a new attempt.
            for (LockedMap<FileStamp>* memory : {&memories.ingestFailures, &memories.heldBack}) {
                memory->update(key, [&](std::optional<FileStamp>& entryStamp) {
                    if (!entryStamp)
                        return;
                    if (entryStamp->matches(stamp))
                        skip = true;
                    else
                        entryStamp.reset();
                });
                if (skip)
                    break;
            }
            if (skip) return;
            // This version is already in the library although its original stayed here, so taking
            // it again would make a duplicate. A later version has another stamp and passes.
            if (auto keptStamp = keptHere.constFind(key); keptStamp != keptHere.constEnd() && keptStamp->matches(stamp))
                return;
            // Content is hashed just for paths that have copied items on record, which spares
            // other files a full read.
            if (auto hashes = copied.constFind(key); hashes != copied.constEnd()) {
                // Asked before fileHash, which may fill the cache, so that the count covers only
                // files that had no cached hash for this stamp.
                const bool cached = [&] {
                    auto entryHash = memories.hashCache.get(key);
                    return entryHash && entryHash->stamp == stamp;
                }();
                const QString hash = HotAdmission::fileHash(memories, key, folder, entry.name, stamp);
                if (!cached)
                    ++result.hashes;
                if (!hash.isEmpty() && hashes->contains(hash)) {
                    bool firstReport = false;
                    // The reported flag lives with the cached hash, so one version of a file is
                    // tallied as already imported once, not on every pass. A new stamp starts
                    // unreported.
                    memories.hashCache.update(key, [&](std::optional<HotMemories::Hash>& h) {
                        if (h && h->stamp == stamp && !h->reported) {
                            h->reported = true;
                            firstReport = true;
                        }
                    });
                    if (firstReport)
                        ++result.tallies.alreadyImported;
                    return;
                }
            }
            const QString fileID = DirListing::fileIdentity(entry.st);
            double firstSeen = 0;
            const double now = hooks.now();
            // The wait starts over when the size, time or file identity differs, so a file
            // replaced by another with the same stamp waits again too.
            memories.firstSeen.update(key, [&](std::optional<HotMemories::FirstSeen>& seen) {
                if (!seen || seen->stamp != stamp || seen->fileID != fileID)
                    seen = HotMemories::FirstSeen{stamp, fileID, now};
                firstSeen = seen->at;
            });
            // With a grace of 3 seconds, a file first seen at 100.2 in the pass begun at 100.0
            // gives -0.2 and waits. In a pass begun at 103.5 it gives 3.3 and becomes a candidate.
            if (passStart - firstSeen < input.firstSeenGrace) {
                result.retry = true;
                return;
            }
            out.candidates.push_back(
                Candidate{entry.path, entry.name, stamp, FolderHandle::Identity::of(entry.st), trail});
        },
        logUnnamable);
    const QString prefix = PathMatch::underPrefix(input.root);
    // Entries outside this root belong to other folders and stay. Under the root, files that are
    // gone are forgotten, so one that comes back waits its grace period again.
    memories.firstSeen.filter([&](const QString& key, const HotMemories::FirstSeen&) {
        return !key.startsWith(prefix) || out.seen.contains(key);
    });
    return out;
}

// Files a step makes along the way; deleted when the step ends, whatever happened.
struct Scratch {
    QStringList files;
    QString folder;
    ~Scratch() {
        for (const QString& file : files)
            QFile::remove(file);
        // An empty path would make QDir stand for the current directory, and the recursive removal
        // would then delete that.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
};

// The file as it stands in its folder (a link there is no file); none when it isn't a regular file.
std::optional<FileStamp> stampIn(const FolderHandle& folder, const QString& name, FolderHandle::Identity* identity) {
    const std::optional<struct stat> st = folder.stat(name);
    if (!st || !S_ISREG(st->st_mode))
        return std::nullopt;
    // Filled in only for a regular file; on the early return the caller's identity is left as it
    // was.
    if (identity)
        *identity = FolderHandle::Identity::of(*st);
    return FileStamp{qint64(st->st_size), DirListing::mtimeOf(*st)};
}

// How the cut-out ended. It stays none both when the step didn't run and when it succeeded, since
// neither needs a note.
enum class CutoutMark { none, skipped, noSubject, failed };

// Takes one candidate through the numbered steps; made for a single call of run. Processing misses
// are held in its fields and reach the tallies only if the item stays in the library, so a
// rolled-back file doesn't report a failed conversion.
class FileStep {
public:
    FileStep(LibraryDatabase& db, HotMemories& memories, KeptOriginals& kept, const Input& input, const Hooks& hooks,
             Result& result, const Candidate& candidate)
        : db_(db), memories_(memories), kept_(kept), input_(input), hooks_(hooks), result_(result), c_(candidate) {}

    // Up to the ingest an early return leaves no item behind. After it, an exit must either remove
    // the item or account for the copy that stays, because the original is still in the folder
    // until the Trash step succeeds.
    void run() {
        Tallies& t = result_.tallies;
        // 1. The file is still the one listed, and settled. Its folder is reached again from the root
        // through no link, as it was listed; from here on the file is only ever named relative to it.
        std::optional<FolderHandle> folder = FolderHandle::openBelow(input_.root, c_.trail);
        if (!folder)
            return;
        folder_ = &*folder;
        FolderHandle::Identity identity;
        const auto fresh = stampIn(*folder_, c_.name, &identity);
        if (!fresh)
            return;
        // A changed file isn't a failure: nothing is remembered against it, and the retry lets a
        // later pass list it afresh.
        if (*fresh != c_.stamp || identity != c_.identity || HotAdmission::recentlyModified(hooks_.now(), fresh->mtime)) {
            result_.retry = true;
            return;
        }
        // The check above and this open are two separate looks at the name, so the opened file's
        // device and inode are compared again. From here the open file fixes which file is read,
        // even if the name is given to another.
        const std::optional<RegularFile> original = RegularFile::openIn(*folder_, c_.name);
        if (!original || original->device() != c_.identity.device || original->inode() != c_.identity.inode) {
            result_.retry = true;
            return;
        }
        // 2. Destination.
        QStringList chain;
        destination_ = HotDestination::resolve(db_, c_.path, input_.root, input_.cfg, chain);
        chain_ = chain;
        // Recorded before the import, since these collections exist even if the file is later
        // rolled back.
        for (const QString& id : chain)
            result_.chain.insert(id);
        // 3–5. Conversions. They read files by name, so they read a private copy of the open file, named
        // like it.
        Scratch scratch;
        const QString ext = DirListing::lowerExtension(c_.name);
        const bool image = ImportService::kind(c_.path) == AssetKind::image;
        QString readable = c_.path;
        if ((input_.cfg.convertHeicToJpg && (ext == u"heic" || ext == u"heif")) ||
            ((input_.cfg.removeBackground || input_.cfg.stripExif) && image)) {
            if (const std::optional<QString> folderPath = PrivateTemp::makeFolder(QStringLiteral("hot-"))) {
                scratch.folder = *folderPath;
                const QString copy = *folderPath + u'/' + c_.name;
                // Copied through the open file rather than by its path, so the converters see the
                // file that was checked.
                if (QFile::copy(original->linkPath(), copy))
                    readable = copy;
            }
            // Still the original path, so either the folder or the copy failed. The file is then
            // left alone rather than imported without the conversions asked for, and is skipped
            // until its stamp changes.
            if (readable == c_.path) {
                logLine(QStringLiteral("hot-folder import of “%1” failed: no private copy for its conversion").arg(c_.path));
                ++t.ingestFailed;
                memories_.ingestFailures.put(c_.path, *fresh);
                return;
            }
        }
        // The conversions form a chain, with each success replacing the working file: a HEIC may
        // become a JPEG, then a cut-out PNG, then a copy without metadata. A failed step leaves
        // the previous file in place and the import goes on with it.
        QString working = readable;
        if (input_.cfg.convertHeicToJpg && (ext == u"heic" || ext == u"heif")) {
            const auto source = ImageSource::open(working);
            // Two or more images, or depth or HDR data, would be lost in a JPEG, so such a file
            // stays HEIC. A source that can't be opened goes on to the conversion and is judged by
            // its result.
            if (source && (source->count() >= 2 || ImportService::hasDepthOrHDRAux(*source))) {
                heicKept_ = true;
            } else if (const auto jpeg = ImportService::heicToJPEG(working)) {
                scratch.files.append(*jpeg);
                working = *jpeg;
            } else {
                heicFailed_ = true;
            }
        }
        if (input_.cfg.removeBackground && ImportService::kind(working) == AssetKind::image) {
            // Runs on the working file, so a HEIC converted just above is judged as the JPEG it
            // became.
            if (ImageCutout::mustKeepOriginal(working)) {
                cutout_ = CutoutMark::skipped;
            } else {
                const QString target = QDir::tempPath() + u'/' + newUuid() + QStringLiteral(".png");
                switch (ImageCutout::cutoutOutcome(working, target)) {
                case ImageCutout::Outcome::ok:
                    scratch.files.append(target);
                    working = target;
                    break;
                case ImageCutout::Outcome::noSubject:
                    cutout_ = CutoutMark::noSubject;
                    break;
                case ImageCutout::Outcome::unreadable:
                case ImageCutout::Outcome::saveFailed:
                    cutout_ = CutoutMark::failed;
                    break;
                }
            }
        }
        if (input_.cfg.stripExif && ImportService::kind(working) == AssetKind::image) {
            if (const auto stripped = ImportService::strippedExifCopy(working)) {
                scratch.files.append(*stripped);
                working = *stripped;
            } else {
                stripFailed_ = true;
            }
        }
        workingExt_ = ImportService::pathExtension(working);
        // 6. Ingest: an unconverted file is copied from the open file itself.
        const bool converted = working != readable;
        Asset asset;
        try {
            if (converted)
                asset = ImportService::ingest(working, input_.assetsDir, destination_, db_, std::nullopt);
            else
                asset = ImportService::place(ImportService::stage(c_.path, input_.assetsDir, destination_, std::nullopt,
                                                                  true, {.opened = &*original}),
                                             db_);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("hot-folder import of “%1” failed: %2").arg(c_.path, QString::fromUtf8(error.what())));
            ++t.ingestFailed;
            // Remembered with the stamp the file has now, or the one checked at the start if it
            // can't be reached, so the next listing skips it until it changes.
            memories_.ingestFailures.put(c_.path, stampNow().value_or(*fresh));
            return;
        }
        id_ = asset.id;
        // 7. The original after the import, in its folder, which must still be where it was listed.
        std::optional<FolderHandle> still = FolderHandle::openBelow(input_.root, c_.trail);
        if (still && still->identity() == folder_->identity()) {
            *folder = std::move(*still);
        } else {
            folder.reset();
            // Cleared along with the handle it pointed to, so that stampNow returns none instead
            // of using a closed folder.
            folder_ = nullptr;
        }
        FolderHandle::Identity identityAfter;
        const auto after = folder_ ? stampIn(*folder_, c_.name, &identityAfter) : std::nullopt;
        const QString name = baseName(c_.path);
        // The hot folder was switched off during the import, so the item is taken back. If that
        // fails, the copy is listed as added and the original remembered, so that it isn't
        // imported a second time.
        if (!hooks_.active()) {
            ++t.rolledBack;
            if (!hooks_.removeItem(id_)) {
                result_.added.append(id_);
                if (after)
                    remember(*after);
            }
            return;
        }
        // The library now holds an older version than the folder, or the original is gone. A retry
        // is asked for only when there is still a file to come back to.
        if (!after || *after != c_.stamp || identityAfter != c_.identity) {
            ++t.rolledBack;
            if (!hooks_.removeItem(id_)) {
                // The original isn't remembered here: what lies in the folder now is a different
                // version, and a later pass should be able to import it.
                keepStuckCopy(false);
                t.changedNames.append(name);
            }
            if (after)
                result_.retry = true;
            return;
        }
        // 8. Completeness: a copy shorter than the file, or a thumbnail that could not be made of a
        // type the system decodes, means the file was still being written.
        const QString thumbnail = input_.assetsDir + u'/' + id_ + QStringLiteral("/thumbnail.png");
        // Sizes are comparable only for an unconverted file: 5,000 bytes listed but 4,200 copied
        // means a short copy. A converted file differs in size anyway, so it is judged by its
        // thumbnail alone.
        if ((!converted && asset.byteSize != c_.stamp.size) ||
            (ImportService::systemDecodes(asset.ext, assetKindOrImage(asset.kind)) &&
             ImportService::isPlaceholderThumbnail(thumbnail))) {
            ++t.rolledBack;
            if (hooks_.removeItem(id_)) {
                ++t.heldBack;
                // Held back without a retry, because another attempt makes sense only once the
                // writer has changed the file and with it the stamp.
                memories_.heldBack.put(c_.path, *after);
            } else {
                keepStuckCopy(true);
                ++t.heldBackStuck;
            }
            return;
        }
        // 9. The original to the Trash; only then is the import final.
        try {
            // The listed identity goes along so that a file put under this name since the last
            // check isn't trashed in its place.
            hooks_.trash(*folder_, c_.name, c_.identity);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("moving “%1” to the Trash failed: %2").arg(c_.path, QString::fromUtf8(error.what())));
            ++t.rolledBack;
            // Without its item the file waits in the folder until its stamp changes. If the item
            // can't be removed, it is kept with its settings and the original is remembered to
            // prevent a second import.
            if (hooks_.removeItem(id_)) {
                ++t.trashRolledBack;
                memories_.trashFailures.put(c_.path, *after);
            } else {
                keepStuckCopy(true);
                ++t.trashStuck;
            }
            return;
        }
        // Left until the original is gone, so a rolled-back file uses up no sequence number and
        // creates no tags.
        applyMetadata();
        ++t.imported;
        countProcessingMisses();
        touch();
        result_.added.append(id_);
    }

private:
    // The sequence moves on only after a successful write: if number 6 was reported, the next file
    // starts at 7, while after a failure it tries the same number. A failure is tallied but the
    // item stays imported.
    void applyMetadata() {
        const auto used = HotDestination::applyMetadata(db_, id_, c_.path, workingExt_, input_.cfg, result_.sequence,
                                                        input_.folderId, &result_.madeTags);
        if (used)
            result_.sequence = *used + 1;
        else
            result_.tallies.metadataFailed.append(baseName(c_.path));
        if (hooks_.refreshSidecar)
            hooks_.refreshSidecar(id_);
    }

    // Stored under the candidate's path, the same key listFolder looks up, together with the
    // version that is already in the library.
    void remember(const FileStamp& stamp) {
        kept_.update(input_.keptKey, [&](KeptOriginals::Entries& entries) { entries.insert(c_.path, stamp); });
    }

    // Finishes an item that couldn't be removed as if it had been imported, with settings, notes
    // and touched collections. It doesn't raise the imported count; the caller tallies its own
    // case instead.
    void keepStuckCopy(bool rememberOriginal) {
        applyMetadata();
        countProcessingMisses();
        touch();
        result_.added.append(id_);
        // If the folder or file can't be reached any more there is no stamp, and nothing is
        // remembered.
        if (rememberOriginal)
            if (const auto now = stampNow())
                remember(*now);
    }

    // The original's stamp now, reached through its folder; none once the folder is not where it was.
    std::optional<FileStamp> stampNow() const {
        return folder_ ? stampIn(*folder_, c_.name, nullptr) : std::nullopt;
    }

    // With subfolder collections the parents are included, not just the one the item joined. The
    // destination is then also the last of the chain, and the set drops the repeat.
    void touch() {
        if (destination_)
            result_.touched.insert(*destination_);
        for (const QString& id : chain_)
            result_.touched.insert(id);
    }

    void countProcessingMisses() {
        Tallies& t = result_.tallies;
        // The flags and comparisons add 1 or 0, so a file raises a count by at most one.
        t.stripFailed += stripFailed_;
        t.heicFailed += heicFailed_;
        t.heicKept += heicKept_;
        t.cutoutSkipped += cutout_ == CutoutMark::skipped;
        t.cutoutNoSubject += cutout_ == CutoutMark::noSubject;
        t.cutoutFailed += cutout_ == CutoutMark::failed;
    }

    LibraryDatabase& db_;
    HotMemories& memories_;
    KeptOriginals& kept_;
    const Input& input_;
    const Hooks& hooks_;
    Result& result_;
    const Candidate& c_;
    const FolderHandle* folder_ = nullptr; // the original's folder while it is where it was listed
    std::optional<QString> destination_;
    QStringList chain_;
    QString id_;
    QString workingExt_;
    bool heicKept_ = false;
    bool heicFailed_ = false;
    bool stripFailed_ = false;
    CutoutMark cutout_ = CutoutMark::none;
};

QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

} // namespace

Result run(LibraryDatabase& db, HotMemories& memories, KeptOriginals& kept, const Input& input, const Hooks& hooks) {
    Result result;
    // A different drive identity means another volume now sits at this path, so nothing is listed;
    // ran stays false to tell this apart from a pass that found no files.
    if (input.folderId.isEmpty() || !hooks.active() || hooks.volumeIdentity(input.root) != input.driveIdentity)
        return result;
    result.ran = true;
    Listing listing = listFolder(db, memories, kept, input, hooks, result);
    result.sequence = HotDestination::nextSeq(db, input.folderId);
    // The order decides who gets which number. Names compare character by character, so "10.png"
    // comes before "2.png"; equal names from different subfolders keep the order of the walk.
    std::stable_sort(listing.candidates.begin(), listing.candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
    if (hooks.afterListing)
        hooks.afterListing();
    for (const Candidate& candidate : listing.candidates) {
        // Asked again for every file, so switching the folder off stops the pass between files and
        // leaves the rest untouched.
        if (!hooks.active())
            break;
        FileStep(db, memories, kept, input, hooks, result, candidate).run();
    }
    return result;
}

// The order matters because joinToastNotes shows the first note in full and only counts the
// others. The rolledBack tally has no note of its own; the causes behind it are worded separately.
QStringList summaryNotes(const Tallies& t) {
    QStringList notes;
    const auto n = [](qsizetype count) { return QString::number(count); };
    if (t.imported > 0)
        notes << QStringLiteral("Imported %1 file%2 to the library").arg(n(t.imported), plural(t.imported));
    // Copies that got stuck aren't part of the imported count above, so the two notes don't count
    // a file twice.
    if (t.trashStuck == 1)
        notes << QStringLiteral("Imported, but the original couldn’t be moved to the Trash and is still in the Hot Folder");
    else if (t.trashStuck > 1)
        notes << QStringLiteral("Imported %1 files, but the originals couldn’t be moved to the Trash and are still in the "
                                "Hot Folder")
                     .arg(t.trashStuck);
    if (t.heldBackStuck == 1)
        notes << QStringLiteral("Imported 1 file that looks incomplete — the original is still in the Hot Folder");
    else if (t.heldBackStuck > 1)
        notes << QStringLiteral("Imported %1 files that look incomplete — the originals are still in the Hot Folder")
                     .arg(t.heldBackStuck);
    if (t.changedNames.size() == 1)
        notes << QStringLiteral("“%1” changed while importing — its older version was imported too").arg(t.changedNames[0]);
    else if (t.changedNames.size() > 1)
        notes << QStringLiteral("%1 files changed while importing — their older versions were imported too")
                     .arg(t.changedNames.size());
    if (t.heldBack == 1)
        notes << QStringLiteral("Didn’t import 1 file — it looks incomplete, so it’ll stay in the Hot Folder until it "
                                "changes");
    else if (t.heldBack > 1)
        notes << QStringLiteral("Didn’t import %1 files — they look incomplete, so they’ll stay in the Hot Folder until "
                                "they change")
                     .arg(t.heldBack);
    if (t.alreadyImported == 1)
        notes << QStringLiteral("1 file is already in the library, so it was left in the Hot Folder");
    else if (t.alreadyImported > 1)
        notes << QStringLiteral("%1 files are already in the library, so they were left in the Hot Folder")
                     .arg(t.alreadyImported);
    if (t.trashRolledBack == 1)
        notes << QStringLiteral("Couldn’t move 1 file to the Trash, so it wasn’t imported. It’ll stay in the Hot Folder");
    else if (t.trashRolledBack > 1)
        notes << QStringLiteral("Couldn’t move %1 files to the Trash, so they weren’t imported. They’ll stay in the Hot "
                                "Folder")
                     .arg(t.trashRolledBack);
    if (t.ingestFailed == 1)
        notes << QStringLiteral("Couldn’t import 1 file — check permissions or disk space. It’ll stay in the Hot Folder");
    else if (t.ingestFailed > 1)
        notes << QStringLiteral("Couldn’t import %1 files — check permissions or disk space. They’ll stay in the Hot "
                                "Folder")
                     .arg(t.ingestFailed);
    if (t.stripFailed > 0)
        notes << QStringLiteral("Metadata wasn’t stripped from %1 file%2 — that format can’t be rewritten without losing "
                                "content")
                     .arg(n(t.stripFailed), plural(t.stripFailed));
    if (t.heicFailed > 0)
        notes << QStringLiteral("%1 HEIC file%2 couldn’t be converted and %3 imported as HEIC")
                     .arg(n(t.heicFailed), plural(t.heicFailed),
                          t.heicFailed == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    // The second argument carries both the plural and the verb: 1 gives "1 HEIC file was imported
    // unchanged", 3 gives "3 HEIC files were imported unchanged".
    if (t.heicKept > 0)
        notes << QStringLiteral("%1 HEIC file%2 imported unchanged — converting to JPEG would lose HDR, depth or extra "
                                "frames")
                     .arg(n(t.heicKept), t.heicKept == 1 ? QStringLiteral(" was") : QStringLiteral("s were"));
    if (t.cutoutSkipped > 0)
        notes << QStringLiteral("Background wasn’t removed from %1 file%2 — animated, layered and HDR images are "
                                "imported unchanged")
                     .arg(n(t.cutoutSkipped), plural(t.cutoutSkipped));
    if (t.cutoutNoSubject > 0)
        notes << QStringLiteral("Background wasn’t removed from %1 file%2 — no subject found")
                     .arg(n(t.cutoutNoSubject), plural(t.cutoutNoSubject));
    if (t.cutoutFailed > 0)
        notes << QStringLiteral("Background wasn’t removed from %1 file%2 — the image couldn’t be read or the cut-out "
                                "couldn’t be saved")
                     .arg(n(t.cutoutFailed), plural(t.cutoutFailed));
    // These files may also be in the imported count, since a failed settings write doesn't undo
    // the import.
    if (t.metadataFailed.size() == 1)
        notes << QStringLiteral("Imported “%1”, but its tags and name couldn’t be saved").arg(t.metadataFailed[0]);
    else if (t.metadataFailed.size() > 1)
        notes << QStringLiteral("Imported %1 files, but their tags and names couldn’t be saved").arg(t.metadataFailed.size());
    return notes;
}

QString joinToastNotes(const QStringList& notes) {
    if (notes.isEmpty())
        return {};
    if (notes.size() == 1)
        return notes.first();
    // Three notes give the first one followed by "; 2 more notes", two give "; 1 more note".
    const qsizetype more = notes.size() - 1;
    return notes.first() + QStringLiteral("; ") + QString::number(more) + QStringLiteral(" more note") +
           (more == 1 ? QString() : QStringLiteral("s"));
}

} // namespace ostrel::HotDrain
