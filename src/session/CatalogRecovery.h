#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class LibrarySession;

// Why a library could not be opened at launch; each reason has its own alert.
enum class UnavailableReason {
    unavailable,
    damagedReadOnly,
    readOnlyNeedsUpgrade,
    damagedDiskFull,
    damagedNotWritable,
    damagedCantCreate,
    notClosedCleanly,
    catalogMissing
};

// Setting a damaged catalog aside and judging why an opening failed. Stateless; main thread (the
// launch), synchronous file operations inside the library folder only.
namespace CatalogRecovery {

// Opens a library folder; throws what the opening throws.
using Opener = std::function<std::shared_ptr<LibrarySession>(const QString& root)>;

// A database error whose primary code is SQLITE_CORRUPT or SQLITE_NOTADB.
bool isCorrupt(const std::exception& error);
bool isCorrupt(std::exception_ptr error);
UnavailableReason unavailableReason(std::exception_ptr error);
// Why a fresh catalog could not be created in root: full disk, unwritable folder or volume, or other.
UnavailableReason cantCreateCatalogReason(const QString& root, std::exception_ptr error);

// "library.corrupt-<seconds>.sqlite" followed by the suffix ("", "-wal", "-shm").
QString setAsideName(qint64 seconds, const QString& suffix);

// Moves the damaged catalog to its set-aside name (stamp `nowSeconds`), then its "-wal" and "-shm"
// companions under the same stamp, and opens a fresh catalog. The companions move only once the
// catalog itself has moved, so a catalog that stays never loses its write-ahead log. When the fresh
// catalog cannot be made, the files that attempt left are removed and every set-aside file goes back.
// Nothing when it gave up; `whyNot` then has the reason.
std::shared_ptr<LibrarySession> recoverCorrupt(const QString& root, const Opener& open, qint64 nowSeconds,
                                               const std::function<void(UnavailableReason)>& whyNot);

// The alert of a reason: title and message naming the shown folder.
QString alertTitle(UnavailableReason reason);
QString alertMessage(UnavailableReason reason, const QString& path);

} // namespace CatalogRecovery

} // namespace ostrel
