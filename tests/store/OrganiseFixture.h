/*
 * Gives each test its own LibraryStore, with questions answered by a script instead of a person.
 * Rows put in through the helpers go straight to the catalog queue, past the store, so a test that
 * needs the store to know them must have it load them. Files are read back from disk: sidecar()
 * first drains the queue that writes them, while board() reads whatever is there. Two kinds of
 * write failure can be switched on and off, a trigger on one table or a catalog that refuses
 * writes.
 */
#pragma once

// A store on a real library in a temporary folder, with item folders on disk so sidecar rewrites land,
// and helpers that read the catalog and the library's files the way another program would.
#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "platform/SerialQueue.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ostrel::test {

// Stands in for the person at a dialog: it records what was asked and answers with a preset
// button. Only the latest question is kept, while `asked` counts them all.
class ScriptedAlerts : public AlertPresenter {
public:
    int choice = -1;          // the button index answered
    bool answerLater = false; // keep the answer in `pending` instead of answering at once
    int asked = 0;
    QString lastMessage;
    QString lastInformative;
    QStringList lastButtons;
    // Empty until a question comes with `answerLater` set; the test calls it to answer, and a
    // further question replaces it.
    Answered pending;
    void ask(const Question& question, Answered answered) override {
        // Recorded before the answer, because the callback runs inside this call and what it
        // starts could ask again.
        ++asked;
        lastMessage = question.message;
        lastInformative = question.informative;
        lastButtons = question.buttons;
        if (answerLater)
            pending = std::move(answered);
        else
            answered({choice, {}});
    }
};

class OrganiseTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    ScriptedAlerts alerts;

    // Fields that SetUp doesn't assign keep what a derived fixture gives them before calling it.
    StoreOptions options;

    void SetUp() override {
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        // Short delays keep waits brief, while a toast lasts 100 seconds so it is still there when
        // a test looks at it.
        options.refreshDelayMs = 5;
        options.toastDurationMs = 100000;
        options.boardSidecarDelayMs = 5;
        store = std::make_unique<LibraryStore>(options);
        // The helpers below use store->db() without a check; a fatal failure here keeps the test
        // body from running.
        ASSERT_NE(store->db(), nullptr);
        store->setAlertPresenter(&alerts);
    }

    // The store goes while `alerts` still exists. Members are destroyed in reverse order, so
    // without this reset `alerts` would go first and leave the store holding a pointer to it.
    void TearDown() override {
        store.reset(); // ending the session lets its queued work finish
    }

    QString root() const { return store->db()->root(); }

    void write(const std::function<void(sql::Connection&)>& body) { store->db()->dbQueue().write(body); }

    // Items with their folders on disk, imported one second apart in the order given.
    void addItems(const QStringList& ids, qint64 firstImportMs = 1'700'000'000'000) {
        write([&](sql::Connection& c) {
            // The time is advanced before it is used: by default the first item is imported at
            // 1'700'000'001'000, the second at 1'700'000'002'000.
            qint64 at = firstImportMs;
            for (const QString& id : ids) {
                Asset a = makeAsset(id, QStringLiteral("name ") + id);
                a.importedAt = QDateTime::fromMSecsSinceEpoch(at += 1000, Qt::UTC);
                a.insert(c);
                QDir().mkpath(root() + QStringLiteral("/assets/") + id);
            }
        });
    }

    void addFolder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt,
                   qint64 sortOrder = 0) {
        // The fixed creation time lies before the default import times of addItems.
        write([&](sql::Connection& c) {
            Folder{id, name, parent, sortOrder, QDateTime::fromMSecsSinceEpoch(1'690'000'000'000, Qt::UTC),
                   {}}
                .insert(c);
        });
    }

    void exec(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        write([&](sql::Connection& c) { c.execute(sqlText, args); });
    }

    // Gives -1 when the query yields no value, so that a missing row can't pass for a count of 0.
    qint64 count(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read(
            [&](sql::Connection& c) { return c.scalarInt(sqlText, args).value_or(-1); });
    }

    QString text(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read([&](sql::Connection& c) {
            return c.scalarText(sqlText, args).value_or(QStringLiteral("<none>"));
        });
    }

    // The first column of each row, in the query's order; a NULL becomes "<null>" so it differs
    // from an empty text.
    QStringList texts(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read([&](sql::Connection& c) {
            sql::Statement s = c.prepare(sqlText);
            s.bindAll(args);
            QStringList out;
            while (s.step())
                out.append(s.isNull(0) ? QStringLiteral("<null>") : s.text(0));
            return out;
        });
    }

    // A file that is missing or holds no JSON object gives an empty object, so a test that expects
    // a key to be absent should also know that the file exists.
    static QJsonObject readJson(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QJsonObject sidecar(const QString& id) {
        // Sidecars are written on their own queue; read before it drains, the file could still
        // hold the previous state.
        store->session()->queue(LibrarySession::Queue::sidecar).drain();
        return readJson(root() + QStringLiteral("/assets/") + id + QStringLiteral("/metadata.json"));
    }

    QString boardPath(const QString& id) const {
        return root() + QStringLiteral("/boards/") + id + QStringLiteral(".json");
    }
    // Nothing is drained here: a board file is written after a delay, so the test has to wait for
    // the change itself.
    QJsonObject board(const QString& id) const { return readJson(boardPath(id)); }

    QString toast() const { return store->toast().value_or(QString()); }

    // Every later UPDATE of `table` fails with an ordinary (not read-only) error.
    void failUpdatesOf(const QString& table, const QString& op = QStringLiteral("UPDATE")) {
        // Names can't be bound as values, so they are put into the text: "asset" and "UPDATE" give
        // injected_asset_UPDATE. Each pair of table and operation has its own trigger, and adding
        // the same pair twice fails. ABORT undoes the failing statement but leaves its transaction
        // open.
        exec(QStringLiteral(
                 "CREATE TRIGGER injected_%1_%2 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'injected'); END")
                 .arg(table, op));
    }
    void stopFailing(const QString& table, const QString& op = QStringLiteral("UPDATE")) {
        // Takes the same table and operation as the call that added the trigger; for another pair
        // there is nothing to drop and the statement fails.
        exec(QStringLiteral("DROP TRIGGER injected_%1_%2").arg(table, op));
    }
    // The catalog answers every write with SQLITE_READONLY, as a catalog on a locked volume does.
    void makeCatalogReadOnly() {
        // The setting belongs to this connection and not to the file. Helpers that write, such as
        // exec and addItems, are refused as well until makeCatalogWritable runs.
        store->db()->dbQueue().withConnection(
            [](sql::Connection& c) { c.exec(QStringLiteral("PRAGMA query_only = 1")); });
    }
    void makeCatalogWritable() {
        store->db()->dbQueue().withConnection(
            [](sql::Connection& c) { c.exec(QStringLiteral("PRAGMA query_only = 0")); });
    }
};

} // namespace ostrel::test
