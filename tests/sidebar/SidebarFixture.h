/*
 * Gives each sidebar test its own LibraryStore over a temporary library, along with short ways to
 * fill it and look into it. Setup records go straight through the database queue, not through the
 * store's own methods, and checks read back with plain SQL, so a test compares the store's
 * behaviour with what is really in the catalog. All of it works through store->db(), so the
 * helpers need SetUp() to have succeeded.
 */
#pragma once

// A store on a real library in a temporary folder, with item folders on disk, and helpers that read the
// catalog and the preferences as another program would.
#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ostrel::test {

class SidebarFixture : public ::testing::Test {
protected:
    // Declared before the store so that it is destroyed after it; the folder must outlive the open
    // library. TearDown() closes the store earlier still.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    StoreOptions options;

    void SetUp() override {
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        // Refreshes and board files follow within a few milliseconds, so waits stay short, while a
        // toast lasts 100 seconds and can't vanish before a test reads it.
        options.refreshDelayMs = 5;
        options.toastDurationMs = 100000;
        options.boardSidecarDelayMs = 5;
        store = std::make_unique<LibraryStore>(options);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no helper runs on a
        // null database.
        ASSERT_NE(store->db(), nullptr);
    }
    void TearDown() override { store.reset(); }

    QString root() const { return store->db()->root(); }
    void write(const std::function<void(sql::Connection&)>& body) { store->db()->dbQueue().write(body); }
    void exec(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        write([&](sql::Connection& c) { c.execute(sqlText, args); });
    }

    void addItems(const QStringList& ids) {
        write([&](sql::Connection& c) {
            qint64 at = 1'700'000'000'000;
            for (const QString& id : ids) {
                Asset a = makeAsset(id, QStringLiteral("name ") + id);
                // Import times rise by one second an item: the first id gets 1,700,000,001,000,
                // the second 1,700,000,002,000. Sorting by import date thus gives the order of the
                // list, but each call starts again from the same time.
                a.importedAt = QDateTime::fromMSecsSinceEpoch(at += 1000, Qt::UTC);
                a.insert(c);
                QDir().mkpath(root() + QStringLiteral("/assets/") + id);
            }
        });
    }
    void addFolder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt,
                   qint64 sortOrder = 0, const QString& color = {}) {
        write([&](sql::Connection& c) {
            Folder{id,   name, parent, sortOrder, QDateTime::fromMSecsSinceEpoch(1'690'000'000'000, Qt::UTC),
                   color}
                .insert(c);
        });
    }
    void addMember(const QString& folder, const QString& item) {
        exec(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
             {folder, item});
    }
    void addTag(const QString& id, const QString& name, const QStringList& items = {}) {
        write([&](sql::Connection& c) {
            Tag{id, name}.insert(c);
            for (const QString& item : items)
                AssetTag{item, id}.insert(c);
        });
    }

    // -1 stands for a query without a value, which keeps it apart from a real count of 0.
    qint64 count(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read(
            [&](sql::Connection& c) { return c.scalarInt(sqlText, args).value_or(-1); });
    }
    QString text(const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read([&](sql::Connection& c) {
            return c.scalarText(sqlText, args).value_or(QStringLiteral("<none>"));
        });
    }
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
    QString boardPath(const QString& id) const {
        return root() + QStringLiteral("/boards/") + id + QStringLiteral(".json");
    }
    // The preferences file as a later run reads it.
    QStringList storedList(const QString& key) {
        // sync() writes out pending changes first; the second QSettings then reads them from the
        // file by its path.
        store->prefs().sync();
        QSettings prefs(options.settingsFile, QSettings::IniFormat);
        return prefs.value(key).toStringList();
    }
    // The children of a collection (none: the top level) in the order the catalog keeps them.
    QStringList siblings(const std::optional<QString>& parent) {
        QStringList ids;
        for (const Folder& f : store->collections().childFolders(parent))
            ids.append(f.id);
        return ids;
    }
};

} // namespace ostrel::test
