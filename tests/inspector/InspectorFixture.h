#pragma once

// A store on a real temporary library (the store tests' fixture) with helpers for driving the
// inspector's widgets and counting catalog writes the way another program would see them.
#include "store/OrganiseFixture.h"

#include <QApplication>

namespace ostrel::test {

class InspectorTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"i1", "i2", "i3", "i4"});
        store->reloadAll();
    }

    // Counts every later UPDATE of one column of the asset table, one per statement row.
    void countWritesOf(const QString& column) {
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS writeLog (col TEXT)"));
        exec(QStringLiteral("CREATE TRIGGER log_%1 AFTER UPDATE OF %1 ON asset BEGIN "
                            "INSERT INTO writeLog VALUES ('%1'); END")
                 .arg(column));
    }
    qint64 writesOf(const QString& column) {
        return count(QStringLiteral("SELECT count(*) FROM writeLog WHERE col = ?"), {column});
    }
    QString column(const QString& id, const QString& name) {
        return text(QStringLiteral("SELECT %1 FROM asset WHERE id = ?").arg(name), {id});
    }
    // Lets deferred deletions and zero-delay timers run.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

} // namespace ostrel::test
