#include "catalog/sql/DatabaseQueue.h"
#include "catalog/sql/Sqlite.h"
#include "support/FaultyVfs.h"

#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace ostrel;
using test::FaultyVfs;

namespace {

// A small catalog with four tables on separate pages, opened through the fault-injecting VFS. A table's
// page goes to the rollback journal the first time a transaction changes it, so writing to a table not
// yet touched in the transaction is a journal write at that moment.
struct JournalledCatalog {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("library.sqlite")); }

    JournalledCatalog() {
        FaultyVfs::install();
        sql::Connection db = open();
        for (const char* table : {"a", "b", "c", "d"})
            db.exec(QStringLiteral("CREATE TABLE %1 (x INTEGER); INSERT INTO %1 VALUES (1);")
                        .arg(QLatin1String(table)));
    }
    sql::Connection open(int busyTimeoutMs = 5000) const {
        return {
            path(), sql::OpenMode::ReadWriteCreate, {.vfs = FaultyVfs::name, .busyTimeoutMs = busyTimeoutMs}};
    }
    // "a,b,c,d" row counts as another process sees them (one that may write: a failed write can leave a
    // journal behind, which the next writer plays back).
    QString counts() const {
        sql::Connection db(path(), sql::OpenMode::ReadWriteCreate);
        QStringList out;
        for (const char* table : {"a", "b", "c", "d"})
            out << QString::number(
                *db.scalarInt(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))));
        return out.join(QLatin1Char(','));
    }
};

FaultyVfs::Fault failing(FaultyVfs::Operation operation, FaultyVfs::Files files, int code,
                         bool sticky = false) {
    FaultyVfs::Fault fault;
    fault.operation = operation;
    fault.files = files;
    fault.code = code;
    fault.sticky = sticky;
    return fault;
}

void insert(sql::Connection& db, const char* table, int value) {
    db.execute(QStringLiteral("INSERT INTO %1 VALUES (?)").arg(QLatin1String(table)), {value});
}

} // namespace

TEST(Transactions, InnerTransactionIsASavepointUndoneAlone) {
    JournalledCatalog catalog;
    sql::Connection db = catalog.open();
    {
        sql::Transaction outer(db, sql::Transaction::Kind::Immediate);
        insert(db, "a", 2);
        {
            sql::Transaction inner(db, sql::Transaction::Kind::Immediate);
            EXPECT_TRUE(inner.isSavepoint());
            insert(db, "b", 2);
            // Destroyed without commit: only the inner insert goes.
        }
        {
            sql::Transaction inner(db, sql::Transaction::Kind::Immediate);
            insert(db, "b", 3);
            {
                sql::Transaction innermost(db, sql::Transaction::Kind::Deferred);
                insert(db, "b", 4);
                innermost.rollback();
            }
            inner.commit();
        }
        EXPECT_FALSE(outer.isSavepoint());
        outer.commit();
    }
    EXPECT_EQ(catalog.counts(), QStringLiteral("2,2,1,1"));
    EXPECT_EQ(*db.scalarInt(QStringLiteral("SELECT sum(x) FROM b")), 4); // 1 + 3

    // Released savepoints still vanish with the outer transaction.
    {
        sql::Transaction outer(db, sql::Transaction::Kind::Immediate);
        sql::Transaction inner(db, sql::Transaction::Kind::Immediate);
        insert(db, "a", 9);
        inner.commit();
    }
    EXPECT_EQ(catalog.counts(), QStringLiteral("2,2,1,1"));
}

TEST(Transactions, NestedQueueWriteThatThrowsUndoesOnlyItsPart) {
    JournalledCatalog catalog;
    sql::DatabaseQueue queue(catalog.open());
    queue.write([&](sql::Connection& c) {
        insert(c, "a", 2);
        EXPECT_THROW(queue.write([&](sql::Connection& inner) {
            insert(inner, "b", 2);
            throw std::runtime_error("inner step failed");
        }),
                     std::runtime_error);
        queue.write([&](sql::Connection& inner) { insert(inner, "b", 3); });
        // A nested read joins the open transaction and sees its writes.
        EXPECT_EQ(queue.read([](sql::Connection& r) {
            return *r.scalarInt(QStringLiteral("SELECT count(*) FROM b"));
        }),
                  2);
    });
    EXPECT_EQ(catalog.counts(), QStringLiteral("2,2,1,1"));
    EXPECT_EQ(
        queue.read([](sql::Connection& c) { return *c.scalarInt(QStringLiteral("SELECT max(x) FROM b")); }),
        3);
}

// An I/O error or a full disk while a transaction writes: SQLite may roll back the whole transaction.
// Whatever it did, what the connection reports must match the catalog: when it is abandoned every later
// statement and the commit fail with the original code, nothing of the transaction is kept, and the
// next transaction works once the disk does.
TEST(Transactions, InjectedWriteFailuresAreReportedAsTheyLeftTheCatalog) {
    using enum FaultyVfs::Operation;
    using enum FaultyVfs::Files;
    struct Case {
        const char* name;
        FaultyVfs::Fault fault;
        bool failsInStatement; // false: only the commit meets the fault
    };
    const Case cases[] = {
        {"journal write, I/O error", failing(Write, Journal, SQLITE_IOERR_WRITE), true},
        {"journal write, disk full", failing(Write, Journal, SQLITE_FULL), true},
        {"database write at commit, I/O error", failing(Write, Database, SQLITE_IOERR_WRITE), false},
        {"database write at commit, disk stays full", failing(Write, Database, SQLITE_FULL, true), false},
        {"journal sync at commit", failing(Sync, Journal, SQLITE_IOERR_FSYNC), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalledCatalog catalog;
        sql::Connection db = catalog.open();
        std::optional<int> failedCode;
        {
            sql::Transaction transaction(db, sql::Transaction::Kind::Immediate);
            insert(db, "a", 2); // journals table a's page before the fault is armed
            test::ArmedFault fault(c.fault);
            try {
                insert(db, "b", 2); // a new page: its original goes to the journal now
                EXPECT_FALSE(c.failsInStatement);
            } catch (const sql::DatabaseError& error) {
                EXPECT_TRUE(c.failsInStatement);
                EXPECT_EQ(error.extendedCode(), c.fault.code);
                EXPECT_EQ(error.transactionAbandoned(), !db.inTransaction());
                EXPECT_EQ(db.transactionAbandoned(), !db.inTransaction());
                failedCode = error.extendedCode();
            }
            if (db.transactionAbandoned()) {
                EXPECT_EQ(db.abandonedCode(), *failedCode);
                // Nothing runs in autocommit mode in its place: not a statement, not a savepoint.
                for (const auto& attempt : std::initializer_list<std::function<void()>>{
                         [&] { insert(db, "a", 3); }, [&] { db.exec(QStringLiteral("DELETE FROM b")); },
                         [&] { sql::Transaction inner(db, sql::Transaction::Kind::Immediate); },
                         [&] { transaction.commit(); }}) {
                    try {
                        attempt();
                        ADD_FAILURE() << "ran in an abandoned transaction";
                    } catch (const sql::DatabaseError& error) {
                        EXPECT_TRUE(error.transactionAbandoned());
                        EXPECT_EQ(error.extendedCode(), *failedCode);
                    }
                }
                EXPECT_TRUE(transaction.abandoned());
            } else {
                try {
                    transaction.commit();
                    ADD_FAILURE() << "the commit met no fault";
                } catch (const sql::DatabaseError& error) {
                    EXPECT_EQ(error.extendedCode(), c.fault.code);
                    EXPECT_EQ(error.transactionAbandoned(), !db.inTransaction());
                }
            }
            EXPECT_GE(FaultyVfs::injected(), 1);
        }
        // Nothing half-written: neither the insert before the fault nor anything after it.
        EXPECT_FALSE(db.inTransactionScope());
        EXPECT_FALSE(db.transactionAbandoned());
        EXPECT_EQ(catalog.counts(), QStringLiteral("1,1,1,1"));

        // The next transaction works on the same connection.
        {
            sql::Transaction transaction(db, sql::Transaction::Kind::Immediate);
            insert(db, "a", 4);
            insert(db, "b", 4);
            transaction.commit();
        }
        EXPECT_EQ(catalog.counts(), QStringLiteral("2,2,1,1"));
    }
}

// The store's pattern: one transaction, one savepoint per item, an item's failure undoes only that item.
// When the failure abandons the whole transaction the loop must stop instead of going on in autocommit
// mode, and the caller learns that nothing of the group was kept.
TEST(Transactions, AbandonedQueueWriteKeepsNothingAndSaysSo) {
    JournalledCatalog catalog;
    sql::DatabaseQueue queue(catalog.open());
    QList<int> kept;
    std::optional<sql::DatabaseError> reported;
    try {
        queue.write([&](sql::Connection&) {
            for (int item = 2; item <= 4; ++item) {
                std::optional<test::ArmedFault> fault;
                if (item == 3)
                    fault.emplace(
                        failing(FaultyVfs::Operation::Write, FaultyVfs::Files::Journal, SQLITE_IOERR_WRITE));
                try {
                    queue.write([&](sql::Connection& inner) {
                        insert(inner, "a", item);
                        insert(inner, item == 3 ? "d" : "c", item); // item 3 meets the failing journal write
                    });
                    kept << item;
                } catch (const sql::DatabaseError& error) {
                    if (error.transactionAbandoned()) throw;
                }
            }
        });
    } catch (const sql::DatabaseError& error) {
        reported = error;
    }
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->transactionAbandoned());
    EXPECT_EQ(reported->extendedCode(), SQLITE_IOERR_WRITE);
    EXPECT_EQ(kept, QList<int>({2})); // item 2 was released into a transaction that is gone
    EXPECT_EQ(catalog.counts(), QStringLiteral("1,1,1,1"));
    queue.write([](sql::Connection& c) { insert(c, "a", 5); });
    EXPECT_EQ(catalog.counts(), QStringLiteral("2,1,1,1"));
}

// Busy is not a rollback: the transaction stays usable and nothing is reported abandoned.
TEST(Transactions, BusyCatalogFailsWithoutAbandoning) {
    JournalledCatalog catalog;
    sql::Connection writer = catalog.open(50);
    sql::Connection other = catalog.open(50);

    // Another connection holds the write lock: BEGIN IMMEDIATE fails at once, nothing is open.
    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        sql::Transaction transaction(writer, sql::Transaction::Kind::Immediate);
        ADD_FAILURE() << "began while another connection writes";
    } catch (const sql::DatabaseError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_BUSY);
        EXPECT_FALSE(error.transactionAbandoned());
    }
    EXPECT_FALSE(writer.inTransactionScope());
    other.exec(QStringLiteral("ROLLBACK"));

    // A reader keeps the commit from finishing: the commit throws busy, the transaction is still open and
    // whole, and it commits once the reader is gone.
    sql::Statement reading = other.prepare(QStringLiteral("SELECT x FROM a"));
    other.exec(QStringLiteral("BEGIN"));
    ASSERT_TRUE(reading.step());
    {
        sql::Transaction transaction(writer, sql::Transaction::Kind::Immediate);
        insert(writer, "a", 2);
        insert(writer, "b", 2);
        try {
            transaction.commit();
            ADD_FAILURE() << "committed under a reader";
        } catch (const sql::DatabaseError& error) {
            EXPECT_EQ(error.primaryCode(), SQLITE_BUSY);
            EXPECT_FALSE(error.transactionAbandoned());
        }
        EXPECT_FALSE(transaction.abandoned());
        EXPECT_TRUE(writer.inTransaction());
        reading.reset();
        other.exec(QStringLiteral("COMMIT"));
        transaction.commit();
    }
    EXPECT_EQ(catalog.counts(), QStringLiteral("2,2,1,1"));
}
