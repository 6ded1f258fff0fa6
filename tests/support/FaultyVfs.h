#pragma once

#include <QString>

namespace ostrel::test {

// A SQLite VFS that passes everything to the default one, except that a test can make writes or syncs
// fail as a full disk or a failing device would. Registered once per process under `FaultyVfs::name`;
// open a connection through it with sql::ConnectionOptions{.vfs = FaultyVfs::name}, or make it the
// default VFS so connections the code under test opens itself go through it too. Disarmed it changes
// nothing. Safe to arm and disarm from the test thread while other threads use connections.
class FaultyVfs {
public:
    static constexpr const char* name = "ostrel-faulty";

    enum class Operation { Write, Sync };
    enum class Files { Any, Database, Journal };

    struct Fault {
        Operation operation = Operation::Write;
        // The first matching call that fails, counted from 1 after arming.
        int failAt = 1;
        // Every matching call after the first failure fails too (a disk that stays full); otherwise only
        // that one call fails.
        bool sticky = false;
        // What the failing call returns: SQLITE_FULL, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC…
        int code = 0; // 0: SQLITE_IOERR_WRITE for writes, SQLITE_IOERR_FSYNC for syncs
        Files files = Files::Any;
        // Only files whose path starts with this count (the database and its journal share the prefix);
        // empty: every file opened through the VFS.
        QString pathPrefix;
    };

    // Registers the VFS (once; later calls only change whether it is the default).
    static void install(bool asDefault = false);
    // Gives the default back to the VFS that had it before install(…, true).
    static void restoreDefault();

    static void arm(const Fault& fault);
    static void disarm();
    // Calls that failed since the last arm().
    static int injected();
    // Matching calls seen since the last arm(), failed or not.
    static int matched();
};

// Arms a fault for one scope.
class ArmedFault {
public:
    explicit ArmedFault(const FaultyVfs::Fault& fault) { FaultyVfs::arm(fault); }
    ~ArmedFault() { FaultyVfs::disarm(); }
    ArmedFault(const ArmedFault&) = delete;
    ArmedFault& operator=(const ArmedFault&) = delete;
};

} // namespace ostrel::test
