/*
 * Turns a failed library opening into a reason for the user, and replaces a damaged catalog with a
 * fresh one while keeping the old files. Exceptions are sorted by type and SQLite code into an
 * UnavailableReason, which the alert functions turn into text. Replacement works by renaming
 * within the library folder, then calling the supplied opener; if that throws, the renames are
 * undone before a reason is reported. No state is kept between calls, so the folder itself is the
 * only thing carried from one step to the next.
 */
#include "session/CatalogRecovery.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/sql/Sqlite.h"
#include "session/LibrarySession.h"
#include "platform/VolumeInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace ostrel::CatalogRecovery {

namespace {

// LibraryFolders.cpp and setAsideName spell this name in literals of their own, so a change here
// has to be made there too.
const QString catalogName = QStringLiteral("library.sqlite");

// Rethrowing is the only way to look inside an exception_ptr. A null pointer or any other
// exception type gives -1, which equals none of the SQLite codes compared in this file.
int primaryCode(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const sql::DatabaseError& dbError) {
        return dbError.primaryCode();
    } catch (...) {
    }
    return -1;
}

// Both fragments land inside a sentence: the cause follows "because" and the remedy is followed by
// ", then try again.", so neither may end in a full stop, and the remedy starts with a capital.
QString damagedText(const QString& path, const QString& cause, const QString& remedy) {
    return QStringLiteral("The library database at “") + path +
           QStringLiteral("” is damaged, and Ostrel can’t replace it because ") + cause +
           QStringLiteral(". Nothing was changed. ") + remedy + QStringLiteral(", then try again.");
}

} // namespace

bool isCorrupt(const std::exception& error) {
    auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
    return dbError && (dbError->primaryCode() == SQLITE_CORRUPT || dbError->primaryCode() == SQLITE_NOTADB);
}

bool isCorrupt(std::exception_ptr error) {
    const int code = primaryCode(error);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// A LibraryOpenError is the only type told apart here; a null pointer, a database error or
// anything else ends as unavailable. The damaged reasons come from recoverCorrupt instead. A
// needed upgrade counts as read-only only when held() is false.
UnavailableReason unavailableReason(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LibraryOpenError& openError) {
        if (openError.kind() == LibraryOpenError::Kind::readOnlyNeedsUpgrade)
            return openError.held() ? UnavailableReason::unavailable
                                    : UnavailableReason::readOnlyNeedsUpgrade;
        return UnavailableReason::notClosedCleanly;
    } catch (...) {
    }
    return UnavailableReason::unavailable;
}

// The order decides which reason wins: space first, then the volume, then the folders. SQLITE_FULL
// is enough by itself, whatever the free space reads now. With another error, 400000 bytes free
// still gives damagedDiskFull, being under 1000000; a negative count means unknown and is ignored.
UnavailableReason cantCreateCatalogReason(const QString& root, std::exception_ptr error) {
    if (primaryCode(error) == SQLITE_FULL) return UnavailableReason::damagedDiskFull;
    const QStorageInfo volume(root);
    if (volume.isValid() && volume.bytesAvailable() >= 0 && volume.bytesAvailable() < 1000000)
        return UnavailableReason::damagedDiskFull;
    // A volume whose state can't be determined is treated as writable here, leaving the decision
    // to the folder checks below.
    if (VolumeInfo::isReadOnly(root).value_or(false)) return UnavailableReason::damagedNotWritable;
    if (!QFileInfo(root).isWritable()) return UnavailableReason::damagedNotWritable;
    // A missing "assets" folder is also not writable to QFileInfo, so it gives damagedNotWritable;
    // damagedCantCreate is left for when no check explains the failure.
    return QFileInfo(root + QStringLiteral("/assets")).isWritable() ? UnavailableReason::damagedCantCreate
                                                                    : UnavailableReason::damagedNotWritable;
}

// The suffix goes after ".sqlite" because SQLite finds a log by adding "-wal" to the database's
// name: 1700000000 gives "library.corrupt-1700000000.sqlite" and
// "library.corrupt-1700000000.sqlite-wal", which still belong together.
QString setAsideName(qint64 seconds, const QString& suffix) {
    return QStringLiteral("library.corrupt-") + QString::number(seconds) + QStringLiteral(".sqlite") + suffix;
}

std::shared_ptr<LibrarySession> recoverCorrupt(const QString& root, const Opener& open, qint64 nowSeconds,
                                               const std::function<void(UnavailableReason)>& whyNot) {
    QDir dir(root);
    std::vector<std::pair<QString, QString>> moved; // (old name, set-aside name)
    // Records a pair only when the rename succeeded, so the rollback touches nothing that stayed
    // in place. QDir::rename refuses an existing target, so an earlier set-aside file with the
    // same stamp is not overwritten.
    auto setAside = [&](const QString& suffix) {
        const QString from = catalogName + suffix;
        const QString to = setAsideName(nowSeconds, suffix);
        if (dir.exists(from) && dir.rename(from, to)) moved.emplace_back(from, to);
    };
    setAside(QString());
    // Judges by what is left under the old name, not by the rename's result, so a catalog that was
    // absent from the start does not stop the recovery. The link test catches a dangling link,
    // which exists() reports as absent and setAside therefore skips.
    if (QFileInfo::exists(dir.filePath(catalogName)) || QFileInfo(dir.filePath(catalogName)).isSymLink()) {
        // The catalog could not be moved: its companions stay with it, so nothing at all changed.
        if (whyNot) whyNot(UnavailableReason::damagedReadOnly);
        return nullptr;
    }
    setAside(QStringLiteral("-wal"));
    setAside(QStringLiteral("-shm"));

    // Snapshot taken after the moves and before the opening: the cleanup may delete only names
    // that were free at this point. A "-journal" file, which is not set aside, or a companion that
    // would not move is thereby kept.
    const QStringList catalogFiles{catalogName, catalogName + QStringLiteral("-journal"),
                                   catalogName + QStringLiteral("-wal"),
                                   catalogName + QStringLiteral("-shm")};
    QStringList existedBefore;
    for (const QString& name : catalogFiles)
        if (dir.exists(name)) existedBefore.append(name);
    try {
        // Only an exception counts as failure; whatever the opener returns is passed on as it is.
        return open(root);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Leftovers must go before the renames back, since a half-made "library.sqlite" would
        // block the old catalog from returning to its name.
        for (const QString& name : catalogFiles)
            if (!existedBefore.contains(name)) dir.remove(name);
        for (const auto& [from, to] : moved)
            dir.rename(to, from);
        // Called last, so the callback runs when the rollback has already been attempted.
        if (whyNot) whyNot(cantCreateCatalogReason(root, error));
        return nullptr;
    }
}

// The switch has no default, so a compiler can warn when a new reason lacks a title; the empty
// return serves only values outside the enum.
QString alertTitle(UnavailableReason reason) {
    switch (reason) {
    case UnavailableReason::unavailable:
        return QStringLiteral("Can’t open your library");
    case UnavailableReason::damagedReadOnly:
    case UnavailableReason::damagedDiskFull:
    case UnavailableReason::damagedNotWritable:
    case UnavailableReason::damagedCantCreate:
        return QStringLiteral("This library is damaged");
    case UnavailableReason::readOnlyNeedsUpgrade:
        return QStringLiteral("This library is read-only");
    case UnavailableReason::notClosedCleanly:
        return QStringLiteral("Can’t open this library on this computer");
    case UnavailableReason::catalogMissing:
        return QStringLiteral("This library’s database is missing");
    }
    return {};
}

QString alertMessage(UnavailableReason reason, const QString& path) {
    const QString copyIt = QStringLiteral("Make the folder writable (or copy the library to your computer)");
    switch (reason) {
    case UnavailableReason::unavailable:
        return QStringLiteral("Ostrel couldn’t open the library at “") + path +
               QStringLiteral(
                   "”. The drive or network share holding it may be disconnected, it may still be "
                   "downloading from a cloud service, or it may be open in another copy of Ostrel.");
    case UnavailableReason::damagedReadOnly:
        return QStringLiteral("The library database at “") + path +
               QStringLiteral("” is damaged, and Ostrel can’t set it aside because the folder is read-only. "
                              "Nothing was changed. Make the folder writable, or copy the library to your "
                              "computer, then try again.");
    case UnavailableReason::readOnlyNeedsUpgrade:
        return QStringLiteral("The library at “") + path +
               QStringLiteral(
                   "” needs a one-time update for this version of Ostrel, but it’s read-only, so the "
                   "update can’t be saved. Make the folder writable (or copy the library to your "
                   "computer), then try again.");
    case UnavailableReason::damagedDiskFull:
        return damagedText(path, QStringLiteral("the disk is full"), QStringLiteral("Free up some space"));
    case UnavailableReason::damagedNotWritable:
        return damagedText(path, QStringLiteral("the library folder isn’t writable"), copyIt);
    case UnavailableReason::damagedCantCreate:
        return damagedText(path, QStringLiteral("Ostrel couldn’t create a new one there"), copyIt);
    case UnavailableReason::notClosedCleanly:
        // Shows just the last path component, "Photos" for "/data/Photos". A trailing "/" would
        // make it empty, so the path should come in without one.
        return QStringLiteral("“") + QFileInfo(path).fileName() +
               QStringLiteral(
                   "” didn’t close properly last time, and Ostrel can’t write to its folder from "
                   "this computer to finish recovering it. Open it on a computer that can write to "
                   "the folder, or make the folder writable.");
    case UnavailableReason::catalogMissing:
        return QStringLiteral("The library at “") + path +
               QStringLiteral("” has items or boards but no library database. If it’s still syncing from "
                              "another computer, wait for it to finish, then try again.");
    }
    return {};
}

} // namespace ostrel::CatalogRecovery
