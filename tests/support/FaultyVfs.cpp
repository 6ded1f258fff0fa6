/*
 * Puts a thin layer between SQLite and its default VFS that can make chosen writes and syncs fail.
 * xOpen places the real file behind our own header and notes what kind of file it is. Each later
 * call finds the real file through that header and is passed on, but xWrite and xSync first ask
 * decide(). The fault and its counters are one process-wide state behind a mutex, set by arm() and
 * read by decide(). The VFS must be registered before a connection names it, which install() and
 * arm() both see to.
 */
#include "support/FaultyVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace ostrel::test {

namespace {

// Connections on other threads reach this through decide() while the test thread arms or reads it,
// so every field is used only with the mutex held.
struct FaultState {
    std::mutex mutex;
    bool armed = false;
    FaultyVfs::Fault fault;
    // The fault's path prefix as UTF-8, converted once in arm() so that decide() can compare bytes
    // directly.
    QByteArray prefix;
    int matched = 0;
    int injected = 0;
};

FaultState& state() {
    static FaultState s;
    return s;
}

sqlite3_vfs* base = nullptr; // the VFS everything is passed to
// Stays null until install() has taken the default over, which tells restoreDefault() that there
// is something to give back.
sqlite3_vfs* previousDefault = nullptr;
sqlite3_vfs faulty; // our VFS record
// SQLite reads iVersion to learn which methods a file has, so there is one table for each version
// the real file may report.
sqlite3_io_methods methodsV1, methodsV2, methodsV3;

// One open file: our header first (SQLite allocates szOsFile bytes for it), the real file after it.
struct File {
    // Has to be the first member: SQLite only knows a sqlite3_file pointer, and self() casts that
    // same address back to File.
    sqlite3_file header;
    bool database;
    bool journal;
    // Holds at most 511 bytes and the final zero; a longer path is cut.
    char path[512];
    // The real file starts right behind this struct, in the extra space that szOsFile asks for.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* self(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}

// Whether this call fails, and with what code.
int decide(File* file, FaultyVfs::Operation operation) {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    // Calls that the fault does not cover leave before the counter, so failAt counts matching
    // calls only.
    if (!s.armed || s.fault.operation != operation) return SQLITE_OK;
    if (s.fault.files == FaultyVfs::Files::Database && !file->database) return SQLITE_OK;
    if (s.fault.files == FaultyVfs::Files::Journal && !file->journal) return SQLITE_OK;
    // A file opened without a name has an empty path and so never matches a prefix.
    if (!s.prefix.isEmpty() && std::strncmp(file->path, s.prefix.constData(), size_t(s.prefix.size())) != 0)
        return SQLITE_OK;
    const int n = ++s.matched;
    // With failAt 3, calls 1 and 2 pass and call 3 fails. Call 4 and later ones pass again, or
    // fail as well when the fault is sticky.
    if (n < s.fault.failAt || (n > s.fault.failAt && !s.fault.sticky)) return SQLITE_OK;
    ++s.injected;
    if (s.fault.code) return s.fault.code;
    return operation == FaultyVfs::Operation::Write ? SQLITE_IOERR_WRITE : SQLITE_IOERR_FSYNC;
}

int xClose(sqlite3_file* f) {
    const int rc = self(f)->real()->pMethods ? self(f)->real()->pMethods->xClose(self(f)->real()) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int xRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return self(f)->real()->pMethods->xRead(self(f)->real(), data, amount, offset);
}
int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    // The fault returns before the real write, so a failed write leaves the file as it was rather
    // than half written.
    if (const int rc = decide(self(f), FaultyVfs::Operation::Write)) return rc;
    return self(f)->real()->pMethods->xWrite(self(f)->real(), data, amount, offset);
}
// Truncation is passed on without asking decide(), so it neither fails nor moves the counters.
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return self(f)->real()->pMethods->xTruncate(self(f)->real(), size);
}
int xSync(sqlite3_file* f, int flags) {
    if (const int rc = decide(self(f), FaultyVfs::Operation::Sync)) return rc;
    return self(f)->real()->pMethods->xSync(self(f)->real(), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return self(f)->real()->pMethods->xFileSize(self(f)->real(), size);
}
int xLock(sqlite3_file* f, int level) {
    return self(f)->real()->pMethods->xLock(self(f)->real(), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return self(f)->real()->pMethods->xUnlock(self(f)->real(), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return self(f)->real()->pMethods->xCheckReservedLock(self(f)->real(), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return self(f)->real()->pMethods->xFileControl(self(f)->real(), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return self(f)->real()->pMethods->xSectorSize(self(f)->real());
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return self(f)->real()->pMethods->xDeviceCharacteristics(self(f)->real());
}
// This and the other shared-memory methods are only in the tables for version 2 and up, so SQLite
// calls them only when the real file has them.
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return self(f)->real()->pMethods->xShmMap(self(f)->real(), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return self(f)->real()->pMethods->xShmLock(self(f)->real(), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    self(f)->real()->pMethods->xShmBarrier(self(f)->real());
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return self(f)->real()->pMethods->xShmUnmap(self(f)->real(), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return self(f)->real()->pMethods->xFetch(self(f)->real(), offset, amount, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return self(f)->real()->pMethods->xUnfetch(self(f)->real(), offset, p);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = self(f);
    file->database = flags & SQLITE_OPEN_MAIN_DB;
    // Rollback journals and WAL files both count as journals. Other files, such as temporary
    // databases, match only a fault for any file.
    file->journal = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL);
    file->path[0] = 0;
    if (name) {
        std::strncpy(file->path, name, sizeof file->path - 1);
        file->path[sizeof file->path - 1] = 0;
    }
    // SQLite closes a file after a failed open only if pMethods is set, so it must be null until
    // the real file is known to need closing.
    f->pMethods = nullptr;
    const int rc = base->xOpen(base, name, file->real(), flags, outFlags);
    const sqlite3_io_methods* real = file->real()->pMethods;
    // The table must match the real file's version: a higher one would lead to calls of methods it
    // lacks, a lower one would hide its shared memory from WAL mode.
    if (real) // the file needs closing even when opening failed
        f->pMethods = real->iVersion >= 3 ? &methodsV3 : real->iVersion == 2 ? &methodsV2 : &methodsV1;
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return base->xDelete(base, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return base->xAccess(base, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return base->xFullPathname(base, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
    return base->xDlOpen(base, name);
}
void xDlError(sqlite3_vfs*, int n, char* out) {
    base->xDlError(base, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return base->xDlSym(base, handle, symbol);
}
void xDlClose(sqlite3_vfs*, void* handle) {
    base->xDlClose(base, handle);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
    return base->xRandomness(base, n, out);
}
int xSleep(sqlite3_vfs*, int micro) {
    return base->xSleep(base, micro);
}
int xCurrentTime(sqlite3_vfs*, double* out) {
    return base->xCurrentTime(base, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
    return base->xGetLastError ? base->xGetLastError(base, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return base->xCurrentTimeInt64(base, out);
}

void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to be looked up before our own VFS is registered, so that base can never be our own
        // record, which would make each call recurse.
        base = sqlite3_vfs_find(nullptr);
        methodsV1 = {1,
                     xClose,
                     xRead,
                     xWrite,
                     xTruncate,
                     xSync,
                     xFileSize,
                     xLock,
                     xUnlock,
                     xCheckReservedLock,
                     xFileControl,
                     xSectorSize,
                     xDeviceCharacteristics,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr};
        methodsV2 = methodsV1;
        methodsV2.iVersion = 2;
        methodsV2.xShmMap = xShmMap;
        methodsV2.xShmLock = xShmLock;
        methodsV2.xShmBarrier = xShmBarrier;
        methodsV2.xShmUnmap = xShmUnmap;
        methodsV3 = methodsV2;
        methodsV3.iVersion = 3;
        methodsV3.xFetch = xFetch;
        methodsV3.xUnfetch = xUnfetch;

        // Clears the fields not set below, among them the list pointer that SQLite manages itself.
        std::memset(&faulty, 0, sizeof faulty);
        faulty.iVersion = 2;
        // Room for our header plus whatever the real VFS needs for its own file; real() relies on
        // this layout.
        faulty.szOsFile = int(sizeof(File)) + base->szOsFile;
        faulty.mxPathname = base->mxPathname;
        faulty.zName = FaultyVfs::name;
        faulty.xOpen = xOpen;
        faulty.xDelete = xDelete;
        faulty.xAccess = xAccess;
        faulty.xFullPathname = xFullPathname;
        faulty.xDlOpen = xDlOpen;
        faulty.xDlError = xDlError;
        faulty.xDlSym = xDlSym;
        faulty.xDlClose = xDlClose;
        faulty.xRandomness = xRandomness;
        faulty.xSleep = xSleep;
        faulty.xCurrentTime = xCurrentTime;
        faulty.xGetLastError = xGetLastError;
        faulty.xCurrentTimeInt64 = xCurrentTimeInt64;
        // Registered without becoming the default; only install() decides that.
        sqlite3_vfs_register(&faulty, 0);
    });
}

} // namespace

void FaultyVfs::install(bool asDefault) {
    registerOnce();
    // Without the second test, a repeated install(true) would record our own VFS as the previous
    // default, and restoreDefault() could no longer give the real one back.
    if (asDefault && sqlite3_vfs_find(nullptr) != &faulty) {
        previousDefault = sqlite3_vfs_find(nullptr);
        sqlite3_vfs_register(&faulty, 1);
    }
}

void FaultyVfs::restoreDefault() {
    // Does nothing if another VFS has become the default since. Ours stays registered, so it can
    // still be opened by name.
    if (previousDefault && sqlite3_vfs_find(nullptr) == &faulty) sqlite3_vfs_register(previousDefault, 1);
}

void FaultyVfs::arm(const Fault& fault) {
    registerOnce();
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    s.fault = fault;
    s.prefix = fault.pathPrefix.toUtf8();
    // The counters restart under the same lock that sets the fault, so a call on another thread
    // never counts towards a mixture of old and new.
    s.matched = 0;
    s.injected = 0;
    s.armed = true;
}

void FaultyVfs::disarm() {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    // Only the switch changes; the counters stay readable until the next arm().
    s.armed = false;
}

int FaultyVfs::injected() {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    return s.injected;
}

int FaultyVfs::matched() {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    return s.matched;
}

} // namespace ostrel::test
