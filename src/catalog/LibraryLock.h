#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace ostrel {

class SerialQueue;

// The claim on a library folder kept in ".ostrel-lock": which copy on which machine edits the library.
// A plain value; equality compares all eight fields (the two floating ones numerically).
struct LibraryLockInfo {
    QString libraryId;
    QString host;
    qint32 pid = 0;
    QString appPath;
    double heartbeat = 0;
    bool released = false;
    QString token;
    std::optional<double> catalogModified;

    bool operator==(const LibraryLockInfo&) const = default;
};

enum class LibraryLockVerdict { free, heldHere, heldElsewhere };

// Reading, writing, taking, refreshing and releasing the lock file. Stateless apart from the host
// identity (computed once per process) and the serial queue on which the open library runs every
// lock-file read and write after opening. All functions are safe on any thread; the rules are pure.
namespace LibraryLock {

inline constexpr const char* fileName = ".ostrel-lock";
inline constexpr qint64 maxFileSize = 65536; // files of this size or more count as absent
inline constexpr double staleAfterSeconds = 300;

enum class HeartbeatResultKind { lost, refreshed, failed };
struct HeartbeatResult {
    HeartbeatResultKind kind = HeartbeatResultKind::failed;
    LibraryLockVerdict verdict = LibraryLockVerdict::free; // meaningful for `lost` only
    bool operator==(const HeartbeatResult&) const = default;
};

// This machine's identity: 64 lower-case hex digits of a keyed SHA-256 of the machine id (or of a
// random id kept in the settings under "libraryLockHostId"); never the raw id.
const QString& thisHost();
// The serial queue "com.ostrel.library-lock"; lives for the whole process.
SerialQueue& queue();

// Parses lock-file bytes leniently (wrong-typed or missing keys take their defaults); nothing when the
// data is 65,536 bytes or more or not a JSON object.
std::optional<LibraryLockInfo> decode(const QByteArray& data);
// Compact JSON, "/" escaped as "\/", "catalogModified" left out when absent.
QByteArray encode(const LibraryLockInfo& record);

std::optional<LibraryLockInfo> read(const QString& root);
bool write(const LibraryLockInfo& record, const QString& root);
std::optional<LibraryLockInfo> acquire(const QString& root, const std::optional<LibraryLockInfo>& prior);
std::pair<HeartbeatResult, std::optional<LibraryLockInfo>> heartbeat(const QString& root,
                                                                     const LibraryLockInfo& held);
void release(const QString& root, const LibraryLockInfo& held);

LibraryLockVerdict verdict(const std::optional<LibraryLockInfo>& record, double unchangedFor, bool wallClock);
bool staleUnobserved(const std::optional<LibraryLockInfo>& record);
// Modification time of root/"library.sqlite" in seconds since 1970, nothing when it cannot be read.
std::optional<double> catalogModified(const QString& root);

// Gathers the facts about the folder (resolved path, local volume, home folder) and asks
// LibraryLockLogic::mayBeReachedByAnotherMac.
bool libraryMayBeShared(const QString& root, const std::optional<QString>& lastHost);

} // namespace LibraryLock

// Pure rules on lock records; no file access.
namespace LibraryLockLogic {

bool catalogCaughtUp(const std::optional<LibraryLockInfo>& prior, const QString& thisHost,
                     std::optional<double> catalogModified);
bool superseded(const std::optional<LibraryLockInfo>& found, const QString& token);
bool mayBeReachedByAnotherMac(const QString& path, const QString& home, bool volumeIsLocal, bool ubiquitous,
                              const std::optional<QString>& lastHost, const QString& thisHost);

} // namespace LibraryLockLogic

} // namespace ostrel
