#include "store/StoreInternal.h"

#include "platform/Log.h"
#include "platform/Uuid.h"
#include "store/AlertPresenter.h"
#include "store/CollectionRemoval.h"

namespace ostrel {

QString CollectionRemoval::confirmTitle(int count, const QString& collection) {
    return QStringLiteral("Remove %1 item%2 from “%3” and its sub-collections?")
        .arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"), collection);
}

namespace {

const QString cardsAlsoRemoved = QStringLiteral("Their cards will also be removed from those boards.");

void insertMemberships(sql::Connection& c, const QStringList& ids, const QString& collectionId) {
    sql::Statement insert =
        c.prepare(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId)\n"
                                 "SELECT ?, id FROM asset WHERE id = ? AND EXISTS (SELECT 1 FROM "
                                 "folder WHERE id = ?)"));
    for (const QString& id : ids) {
        insert.reset();
        insert.bindAll({collectionId, id, collectionId});
        insert.step();
    }
}

} // namespace

void LibraryStore::refreshMembershipViews() {
    loadFolderCounts();
    loadAssets();
    loadUnsortedCount();
}

void LibraryStore::addMembership(QStringList ids, QString to) {
    if (!ensureWritable()) return;
    addToCollection(ids, to);
}

bool LibraryStore::addToCollection(QStringList ids, QString collectionId) {
    if (!ensureWritable()) return false;
    bool written = true;
    try {
        db_->dbQueue().write([&](sql::Connection& c) { insertMemberships(c, ids, collectionId); });
    } catch (const std::exception& error) {
        written = false;
        reportEditFailure(QStringLiteral("add to the collection"), error);
    }
    writeBoardSidecar(collectionId);
    if (written) membershipsAdded(ids, collectionId);
    return written;
}

void LibraryStore::moveMembership(QStringList ids, std::optional<QString> from, QString to) {
    if (!ensureWritable()) return;
    QStringList leave;
    if (from && *from != to) {
        if (selection_ == Sel::folder(*from) && viewMode_ == ViewMode::file) {
            leave = descendantFolderIds(*from);
            leave.removeAll(to);
            const QStringList below = leave.mid(1);
            if (!below.isEmpty() && !collectionsHolding(ids, below).isEmpty()) {
                ask(CollectionRemoval::confirmTitle(
                        int(ids.size()), currentCollectionName().value_or(QStringLiteral("Collection"))),
                    cardsAlsoRemoved, {QStringLiteral("Move"), QStringLiteral("Cancel")},
                    [ids, to, leave](LibraryStore& store, int button, const QString&) {
                        if (button != 0 || !store.ensureWritable()) return;
                        store.finishMove(ids, to, leave);
                    });
                return;
            }
        } else {
            leave = {*from};
        }
    }
    finishMove(ids, to, leave);
}

void LibraryStore::finishMove(const QStringList& ids, const QString& to, const QStringList& leave) {
    bool added = true;
    try {
        db_->dbQueue().write([&](sql::Connection& c) { insertMemberships(c, ids, to); });
    } catch (const std::exception& error) {
        added = false;
        reportEditFailure(QStringLiteral("add to the collection"), error);
    }
    writeBoardSidecar(to);
    refreshMembershipViews();
    if (!added) return; // the items keep their place
    if (leave.size() == 1)
        removeFromCollection(ids, leave.first());
    else if (leave.size() > 1)
        removeMemberships(ids, leave);
}

void LibraryStore::removeFromCollection(QStringList ids, QString collectionId) {
    if (!ensureWritable()) return;
    removeMemberships(ids, {collectionId});
}

void LibraryStore::removeMemberships(QStringList ids, QStringList from) {
    QStringList cleared;
    try {
        cleared = db_->dbQueue().write([&](sql::Connection& c) {
            sql::Statement member = c.prepare(
                QStringLiteral("DELETE FROM collectionItem WHERE collectionId = ? AND assetId = ?"));
            sql::Statement card =
                c.prepare(QStringLiteral("DELETE FROM canvasItem WHERE collectionId = ? AND assetId = ?"));
            sql::Statement legacy =
                c.prepare(QStringLiteral("UPDATE asset SET folderId = NULL WHERE id = ? AND folderId = ?"));
            QStringList noted;
            for (const QString& id : ids) {
                for (const QString& collection : from) {
                    for (sql::Statement* s : {&member, &card}) {
                        s->reset();
                        s->bindAll({collection, id});
                        s->step();
                    }
                    legacy.reset();
                    legacy.bindAll({id, collection});
                    legacy.step();
                    if (c.changes() > 0) noted.append(id);
                }
            }
            return noted;
        });
    } catch (const std::exception& error) {
        cleared.clear();
        reportEditFailure(QStringLiteral("remove from the collection"), error);
    }
    for (const QString& collection : from)
        writeBoardSidecar(collection);
    for (const QString& id : cleared)
        refreshSidecar(id);
    refreshMembershipViews();
}

void LibraryStore::removeFromCurrentCollection(QStringList ids, bool confirmed) {
    if (!ensureWritable()) return;
    if (!selection_ || selection_->kind != Sel::Kind::folder || ids.isEmpty()) return;
    const QStringList scope = descendantFolderIds(selection_->id);
    if (collectionsHolding(ids, scope).isEmpty()) {
        const QString name = currentCollectionName().value_or(QStringLiteral("this collection"));
        showToast((ids.size() == 1 ? QStringLiteral("This item isn’t in “")
                                   : QStringLiteral("These items aren’t in “")) +
                  name + QStringLiteral("”"));
        return;
    }
    if (!confirmed && !collectionsHolding(ids, scope.mid(1)).isEmpty()) {
        const QString title = CollectionRemoval::confirmTitle(
            int(ids.size()), currentCollectionName().value_or(QStringLiteral("Collection")));
        ask(title, cardsAlsoRemoved, {QStringLiteral("Remove"), QStringLiteral("Cancel")},
            [ids, scope](LibraryStore& store, int button, const QString&) {
                if (button != 0 || !store.ensureWritable()) return;
                store.removeMemberships(ids, scope);
            });
        return;
    }
    removeMemberships(ids, scope);
}

void LibraryStore::requestRemoveFromAllCollections(QStringList ids) {
    if (!ensureWritable()) return;
    QStringList kept;
    for (const QString& id : ids)
        if (!id.isEmpty()) kept.append(id);
    if (kept.isEmpty()) return;
    pendingRemoveAll_ = PendingRemoveAll{newUuid(), kept, currentLibraryPath_};
    emit pendingRemoveAllChanged();
}

void LibraryStore::dismissPendingRemoveAll() {
    if (!pendingRemoveAll_) return;
    pendingRemoveAll_.reset();
    emit pendingRemoveAllChanged();
}

void LibraryStore::confirmPendingRemoveAll() {
    if (!pendingRemoveAll_) return;
    const PendingRemoveAll request = *pendingRemoveAll_;
    pendingRemoveAll_.reset();
    emit pendingRemoveAllChanged();
    if (request.library != currentLibraryPath_) return; // made in another library
    if (!ensureWritable()) return;
    removeFromAllCollections(request.ids);
    removedFromAll_ =
        RemovedFromAll{removedFromAll_.gen + 1, QSet<QString>(request.ids.begin(), request.ids.end())};
    emit removedFromAllChanged();
}

void LibraryStore::removeFromAllCollections(QStringList ids) {
    if (!ensureWritable()) return;
    QStringList collections;
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        auto found = readCatalog([&](sql::Connection& c) {
            sql::Statement s = sql::prepareIn(
                c, QStringLiteral("SELECT DISTINCT collectionId FROM collectionItem WHERE assetId IN ("),
                chunk);
            QStringList out;
            while (s.step())
                out.append(s.text(0));
            return out;
        });
        if (found)
            for (const QString& id : *found)
                if (!collections.contains(id)) collections.append(id);
    });

    QStringList cleared;
    try {
        cleared = db_->dbQueue().write([&](sql::Connection& c) {
            sql::Statement member = c.prepare(QStringLiteral("DELETE FROM collectionItem WHERE assetId = ?"));
            sql::Statement card = c.prepare(QStringLiteral("DELETE FROM canvasItem WHERE assetId = ?"));
            sql::Statement legacy = c.prepare(QStringLiteral(
                "UPDATE asset SET folderId = NULL WHERE id = ? AND folderId IS NOT NULL AND folderId <> ''"));
            QStringList noted;
            for (const QString& id : ids) {
                for (sql::Statement* s : {&member, &card, &legacy}) {
                    s->reset();
                    s->bind(1, id);
                    s->step();
                }
                if (c.changes() > 0) noted.append(id);
            }
            return noted;
        });
    } catch (const std::exception& error) {
        cleared.clear();
        reportEditFailure(QStringLiteral("remove from collections"), error);
    }
    for (const QString& collection : collections)
        writeBoardSidecar(collection);
    for (const QString& id : cleared)
        refreshSidecar(id);
    refreshMembershipViews();
}

void LibraryStore::installMembershipAddTracking() {
    if (!db_) return;
    if (membershipTrackedSession_.lock() == session_) return;
    try {
        db_->dbQueue().write([](sql::Connection& c) {
            c.exec(QStringLiteral(
                "CREATE TEMP TABLE IF NOT EXISTS membershipAdded (\n"
                "    collectionId TEXT NOT NULL, assetId TEXT NOT NULL, addedAt REAL NOT NULL,\n"
                "    PRIMARY KEY (collectionId, assetId))"));
            c.exec(QStringLiteral(
                "CREATE TEMP TRIGGER IF NOT EXISTS membershipAddedTrack AFTER INSERT ON collectionItem\n"
                "BEGIN\n"
                "    INSERT OR REPLACE INTO membershipAdded (collectionId, assetId, addedAt)\n"
                "    VALUES (NEW.collectionId, NEW.assetId, (julianday('now') - 2440587.5) * 86400.0);\n"
                "END"));
        });
        membershipTrackedSession_ = session_;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("membership tracking unavailable: ") + store_detail::describe(error));
    }
}

} // namespace ostrel
