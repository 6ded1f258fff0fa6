#pragma once

#include "store/StoreStates.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ostrel {

class LibraryStore;
class LibrarySession;

// Which items belong to which collections: add, move, remove from one, the shown or every collection,
// with the removal from every collection that waits for its confirmation. Owned by the store and
// reached through `LibraryStore::memberships()`; the store relays its signals under the same names.
// Main thread only.
class Memberships : public QObject {
    Q_OBJECT
public:
    using PendingRemoveAll = ostrel::PendingRemoveAll;
    using RemovedFromAll = ostrel::RemovedFromAll;

    explicit Memberships(LibraryStore& store) : s_(store) {}
    Memberships(const Memberships&) = delete;
    Memberships& operator=(const Memberships&) = delete;

    void addMembership(QStringList ids, QString to);
    bool addToCollection(QStringList ids, QString collectionId);
    void moveMembership(QStringList ids, std::optional<QString> from, QString to);
    void removeFromCollection(QStringList ids, QString collectionId);
    void removeFromCurrentCollection(QStringList ids, bool confirmed = false);
    void requestRemoveFromAllCollections(QStringList ids);
    // The main window's Cancel.
    void dismissPendingRemoveAll();
    void confirmPendingRemoveAll();
    void removeFromAllCollections(QStringList ids);
    // Installs the temporary "membershipAdded" record of when memberships were added on the open
    // catalog's connection; board editing calls it before it loads or restores a board.
    void installMembershipAddTracking();
    // Whether that record is kept on the open catalog.
    bool membershipTrackingActive() const;

    const std::optional<PendingRemoveAll>& pendingRemoveAll() const { return pendingRemoveAll_; }
    const RemovedFromAll& removedFromAll() const { return removedFromAll_; }

signals:
    void pendingRemoveAllChanged();
    void removedFromAllChanged();

private:
    void finishMove(const QStringList& ids, const QString& to, const QStringList& leave);
    void removeMemberships(QStringList ids, QStringList from);
    void refreshMembershipViews();

    LibraryStore& s_;
    std::weak_ptr<LibrarySession> membershipTrackedSession_;
    std::optional<PendingRemoveAll> pendingRemoveAll_;
    RemovedFromAll removedFromAll_;
};

} // namespace ostrel
