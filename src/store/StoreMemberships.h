#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ostrel {

class LibraryStore;
class LibrarySession;

// Which items belong to which collections: add, move, remove from one, the shown or every collection.
// Owned by the store and reached through `LibraryStore::memberships()`; main thread only.
class Memberships {
public:
    // Removing items from every collection, waiting for the main window's confirmation.
    struct PendingRemoveAll {
        QString id;
        QStringList ids;
        QString library;
        bool operator==(const PendingRemoveAll&) const = default;
    };
    // The last confirmed removal from every collection; `gen` grows with each.
    struct RemovedFromAll {
        int gen = 0;
        QSet<QString> ids;
        bool operator==(const RemovedFromAll&) const = default;
    };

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

private:
    void finishMove(const QStringList& ids, const QString& to, const QStringList& leave);
    void removeMemberships(QStringList ids, QStringList from);
    void refreshMembershipViews();

    LibraryStore& s_;
    std::weak_ptr<LibrarySession> membershipTrackedSession_;
};

} // namespace ostrel
