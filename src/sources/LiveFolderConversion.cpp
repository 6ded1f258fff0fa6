/*
 * Turns referenced items into copied ones by bringing their original files into the library. Each
 * id is read afresh, its path is resolved and checked against the inactive and active roots, the
 * bytes are copied, and the record is changed last, so that it does not claim a copy before the
 * file is complete. An item that drops out on the way does not stop the others. Missing items are
 * gathered and flagged together at the end.
 */
#include "sources/LiveFolderConversion.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryFiles.h"
#include "catalog/LiveFolderQueries.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHash>

#include <algorithm>
#include <optional>

namespace ostrel::LiveFolderConversion {

namespace {

bool isUnder(const QString& path, const QString& root) {
    // The added slash keeps /Pics2 from counting as under /Pics. The root / already ends in one
    // and is used as it is.
    return path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// realpath follows links and removes dot segments, and it needs an existing path. Its failures, a
// denied directory included, come back as nothing. The buffer it allocates belongs to the caller,
// hence the free.
std::optional<QString> resolved(const QString& path) {
    char* out = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!out) return std::nullopt;
    QString text = QFile::decodeName(out);
    std::free(out);
    return text;
}

// Owns one open descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// `missing` also covers a path occupied by something other than a regular file; the remaining
// errors are `failed`.
enum class CopyResult { copied, missing, failed };

// Copies the regular file at `from` to `to` through a temporary file that replaces `to` only when every
// byte was written. The check that it is a regular file is made on the opened descriptor, which is
// opened without waiting, so a FIFO standing at the path cannot block the queue.
CopyResult copyOriginal(const QString& from, const QString& to, qint64& size, double& mtime) {
    // The caller passes a resolved path, so a link found in the last component has appeared since
    // then. O_NOFOLLOW makes the open fail on it, and the item ends as failed.
    Fd in{::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return errno == ENOENT || errno == ENOTDIR ? CopyResult::missing : CopyResult::failed;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return CopyResult::failed;
    if (!S_ISREG(st.st_mode)) return CopyResult::missing;
    // Size and time come from the open descriptor and so describe the file that is read, even if
    // the path is replaced meanwhile. 10 s and 500000000 ns give 10.5.
    size = qint64(st.st_size);
    mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    QFile source;
    // The descriptor stays with `in`; if the QFile closed it too, it would be closed twice.
    if (!source.open(in.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return CopyResult::failed;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) return CopyResult::failed;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) return CopyResult::failed; // the QSaveFile is discarded unwritten
        if (n == 0) break;
        if (target.write(buffer.constData(), n) != n) return CopyResult::failed;
        copied += n;
    }
    // A file that grew or shrank during the copy fails the size test. The commit is then not
    // reached and an existing target stays as it was.
    if (copied != size || !target.commit()) return CopyResult::failed;
    return CopyResult::copied;
}

} // namespace

Outcome convert(LibraryDatabase& library, const QStringList& ids, const QStringList& activeRoots,
                const QStringList& inactiveRoots) {
    Outcome outcome;
    Counts& counts = outcome.counts;
    QHash<QString, QString> relinked;
    try {
        relinked = library.dbQueue().read([](sql::Connection& c) {
            QHash<QString, QString> out;
            sql::Statement s = c.prepare(QStringLiteral("SELECT assetId, path FROM relinkedSource"));
            while (s.step())
                out.insert(s.text(0), s.text(1));
            return out;
        });
    } catch (const std::exception&) {
        // With an empty map, items that depend on a relinked path count as untrusted in this run.
        relinked.clear();
    }
    auto underAny = [](const QString& path, const QStringList& roots) {
        // An empty root is skipped because isUnder would turn it into / and match every absolute
        // path.
        return std::any_of(roots.begin(), roots.end(),
                           [&](const QString& root) { return !root.isEmpty() && isUnder(path, root); });
    };
    for (const QString& id : ids) {
        std::optional<Asset> asset;
        try {
            asset = library.dbQueue().read([&](sql::Connection& c) {
                return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
            });
        } catch (const std::exception& error) {
            logLine(QStringLiteral("couldn’t read item %1 to copy it in: %2")
                        .arg(id, QString::fromUtf8(error.what())));
            continue;
        }
        if (!asset || asset->storage != QLatin1String("referenced")) continue;

        const QString& stored = asset->sourcePath;
        const std::optional<QString> source = resolved(stored);
        // Tested before the missing check, so an item whose inactive folder is unreachable counts
        // as paused and is not flagged missing. The stored path is tested as well because a path
        // that does not resolve has no other form.
        if (underAny(stored, inactiveRoots) || (source && underAny(*source, inactiveRoots))) {
            ++counts.paused;
            continue;
        }
        if (!source) {
            outcome.missingIds.append(id);
            ++counts.missing;
            continue;
        }
        const auto link = relinked.constFind(id);
        // Accented names can be stored composed or decomposed, so both sides are normalized before
        // they are compared.
        const bool relinkedHere = link != relinked.constEnd() &&
                                  link->normalized(QString::NormalizationForm_C) ==
                                      source->normalized(QString::NormalizationForm_C);
        // Only the resolved path counts here: /Live/a.png linking to /Other/a.png is not under
        // /Live. Active roots must therefore be spelled without links to match.
        if (source->contains(QLatin1String("/../")) || !(underAny(*source, activeRoots) || relinkedHere)) {
            ++counts.untrusted; // a link inside the folder leads out of it, or the path never was a live one
            continue;
        }

        // originalURL is asked about a changed local copy; the database row remains referenced
        // until markConverted.
        Asset copied = *asset;
        copied.storage = QStringLiteral("copied");
        const std::optional<QString> target = library.originalURL(copied);
        // The copy goes into the item's own folder, never through a link standing in for it.
        const QString relative =
            QStringLiteral("assets/") + asset->id + QStringLiteral("/original.") + asset->ext;
        // The link check comes before mkpath, so no directory is created through a link.
        if (!target || !LibraryFiles::isFreeOfLinks(library.root(), relative) ||
            !QDir().mkpath(QFileInfo(*target).path())) {
            ++counts.failed;
            continue;
        }
        qint64 size = -1;
        double mtime = -1;
        // Inside the switch, continue moves on to the next id, while break leads to the recording
        // step below.
        switch (copyOriginal(*source, *target, size, mtime)) {
        case CopyResult::missing:
            outcome.missingIds.append(id);
            ++counts.missing;
            continue;
        case CopyResult::failed:
            logLine(QStringLiteral("couldn’t copy %1 into the library for item %2").arg(*source, id));
            ++counts.failed;
            continue;
        case CopyResult::copied:
            break;
        }
        bool marked = false;
        try {
            // Marking the item and deleting its relink entry share one transaction, so the entry
            // is not lost if marking fails.
            marked = library.dbQueue().write([&](sql::Connection& c) {
                const bool done = LiveFolderQueries::markConverted(c, id, *source, size, mtime);
                if (done) c.execute(QStringLiteral("DELETE FROM relinkedSource WHERE assetId=?"), {id});
                return done;
            });
        } catch (const std::exception& error) {
            logLine(QStringLiteral("couldn’t record item %1 as copied: %2")
                        .arg(id, QString::fromUtf8(error.what())));
        }
        // Reached both when markConverted declined and when the write threw.
        if (!marked) {
            // The row still points at the outside file, so the copy would only be a stray file.
            QFile::remove(*target);
            ++counts.failed;
            continue;
        }
        ++counts.converted;
        outcome.convertedIds.append(id);
    }
    if (!outcome.missingIds.isEmpty()) {
        try {
            library.dbQueue().write([&](sql::Connection& c) {
                for (const QString& id : outcome.missingIds)
                    c.execute(QStringLiteral("UPDATE asset SET missing=1 WHERE id=? AND storage='referenced'"), {id});
            });
        } catch (const std::exception&) {
            // the flags follow with the next pass of the folder
        }
    }
    return outcome;
}

} // namespace ostrel::LiveFolderConversion
