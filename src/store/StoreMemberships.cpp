/*
 * Adds, moves and removes items' collection memberships in the catalog database, then brings the
 * board sidecar files and the on-screen lists into line. The entry points that write memberships
 * check that the store is writable, run a database write, and report an exception instead of
 * letting it escape. Sidecars are written after the database step because they follow it.
 * Operations that reach into sub-collections may first ask the user, and their answer callback
 * resumes through the store it is handed. Removal from all collections is split into a request,
 * held as shared pending state, and a later confirm or dismiss.
 */
#include "store/StoreMemberships.h"

#include "store/StoreInternal.h"

#include "catalog/MembershipQueries.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "store/AlertPresenter.h"
#include "store/CollectionRemoval.h"

namespace ostrel {

// A count of 1 gives "1 item" and 3 gives "3 items". All three values go into one arg() call, so a
// collection name that itself contains "%1" is inserted literally rather than expanded again.
QString CollectionRemoval::confirmTitle(int count, const QString& collection) {
    return QStringLiteral("Remove %1 item%2 from “%3” and its sub-collections?")
        .arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"), collection);
}

namespace {

const QString cardsAlsoRemoved = QStringLiteral("Their cards will also be removed from those boards.");

} // namespace

void Memberships::refreshMembershipViews() {
    s_.loadFolderCounts();
    s_.loadAssets();
    s_.loadUnsortedCount();
}

void Memberships::addMembership(QStringList ids, QString to) {
    if (!s_.ensureWritable()) return;
    addToCollection(ids, to);
}

// Returns true only if the database write went through. The board sidecar is written either way,
// but membershipsAdded is told only about a successful write.
bool Memberships::addToCollection(QStringList ids, QString collectionId) {
    if (!s_.ensureWritable()) return false;
    bool written = true;
    try {
        s_.db()->dbQueue().write(
            [&](sql::Connection& c) { MembershipQueries::insertMemberships(c, ids, collectionId); });
    } catch (const std::exception& error) {
        written = false;
        s_.reportFailure(QStringLiteral("add to the collection"), error);
    }
    s_.boardFiles().writeBoardSidecar(collectionId);
    if (written) s_.membershipsAdded(ids, collectionId);
    return written;
}

// With no source, or a source equal to the target, nothing is left behind and this is a plain add.
// When the source is the selected folder in file view, the items leave its whole subtree;
// otherwise they leave just the source.
void Memberships::moveMembership(QStringList ids, std::optional<QString> from, QString to) {
    if (!s_.ensureWritable()) return;
    QStringList leave;
    if (from && *from != to) {
        if (s_.selection() == Sel::folder(*from) && s_.viewMode() == ViewMode::file) {
            leave = s_.descendantFolderIds(*from);
            // The target must not be among the collections to leave, or the items would be taken
            // out again right after being added. With a subtree of A, B, C and target B, leave
            // becomes A, C and below becomes C. A stays first because it differs from the target.
            leave.removeAll(to);
            const QStringList below = leave.mid(1);
            if (!below.isEmpty() && !s_.collections().collectionsHolding(ids, below).isEmpty()) {
                s_.ask(CollectionRemoval::confirmTitle(
                           int(ids.size()),
                           s_.collections().currentCollectionName().value_or(QStringLiteral("Collection"))),
                       cardsAlsoRemoved, {QStringLiteral("Move"), QStringLiteral("Cancel")},
                       [ids, to, leave](LibraryStore& store, int button, const QString&) {
                           // Button 0 is Move. Writability is checked again because it may have
                           // changed while the question was open.
                           if (button != 0 || !store.ensureWritable()) return;
                           store.memberships().finishMove(ids, to, leave);
                       });
                return;
            }
        } else {
            leave = {*from};
        }
    }
    finishMove(ids, to, leave);
}

// Adds before removing, so a failed add never costs the items their old membership.
void Memberships::finishMove(const QStringList& ids, const QString& to, const QStringList& leave) {
    bool added = true;
    try {
        s_.db()->dbQueue().write(
            [&](sql::Connection& c) { MembershipQueries::insertMemberships(c, ids, to); });
    } catch (const std::exception& error) {
        added = false;
        s_.reportFailure(QStringLiteral("add to the collection"), error);
    }
    s_.boardFiles().writeBoardSidecar(to);
    refreshMembershipViews();
    if (!added) return; // the items keep their place
    if (leave.size() == 1)
        removeFromCollection(ids, leave.first());
    else if (leave.size() > 1)
        removeMemberships(ids, leave);
}

void Memberships::removeFromCollection(QStringList ids, QString collectionId) {
    if (!s_.ensureWritable()) return;
    removeMemberships(ids, {collectionId});
}

// The write returns the ids whose own sidecars need refreshing. On failure that list is empty, yet
// the board sidecars and views are still brought up to date.
void Memberships::removeMemberships(QStringList ids, QStringList from) {
    QStringList cleared;
    try {
        cleared = s_.db()->dbQueue().write(
            [&](sql::Connection& c) { return MembershipQueries::removeMemberships(c, ids, from); });
    } catch (const std::exception& error) {
        cleared.clear();
        s_.reportFailure(QStringLiteral("remove from the collection"), error);
    }
    for (const QString& collection : from)
        s_.boardFiles().writeBoardSidecar(collection);
    for (const QString& id : cleared)
        s_.boardFiles().refreshSidecar(id);
    refreshMembershipViews();
}

// Works on the selected folder together with its descendants, and does nothing unless a folder is
// selected. Items found nowhere in that scope only produce a toast.
void Memberships::removeFromCurrentCollection(QStringList ids, bool confirmed) {
    if (!s_.ensureWritable()) return;
    if (!s_.selection() || s_.selection()->kind != Sel::Kind::folder || ids.isEmpty()) return;
    const QStringList scope = s_.descendantFolderIds(s_.selection()->id);
    if (s_.collections().collectionsHolding(ids, scope).isEmpty()) {
        const QString name =
            s_.collections().currentCollectionName().value_or(QStringLiteral("this collection"));
        s_.showToast((ids.size() == 1 ? QStringLiteral("This item isn’t in “")
                                      : QStringLiteral("These items aren’t in “")) +
                     name + QStringLiteral("”"));
        return;
    }
    // mid(1) drops the selected folder itself, so the question appears only when sub-collections
    // hold some of the items. With scope A, B, C, items held just in A are removed without asking.
    if (!confirmed && !s_.collections().collectionsHolding(ids, scope.mid(1)).isEmpty()) {
        const QString title = CollectionRemoval::confirmTitle(
            int(ids.size()), s_.collections().currentCollectionName().value_or(QStringLiteral("Collection")));
        s_.ask(title, cardsAlsoRemoved, {QStringLiteral("Remove"), QStringLiteral("Cancel")},
               [ids, scope](LibraryStore& store, int button, const QString&) {
                   if (button != 0 || !store.ensureWritable()) return;
                   store.memberships().removeMemberships(ids, scope);
               });
        return;
    }
    removeMemberships(ids, scope);
}

// Removes nothing yet: it stores the request, replacing an earlier one still pending. The library
// path is kept so that confirming can detect a switch to another library.
void Memberships::requestRemoveFromAllCollections(QStringList ids) {
    if (!s_.ensureWritable()) return;
    QStringList kept;
    for (const QString& id : ids)
        if (!id.isEmpty()) kept.append(id);
    if (kept.isEmpty()) return;
    pendingRemoveAll_ = PendingRemoveAll{newUuid(), kept, s_.currentLibraryPath()};
    emit pendingRemoveAllChanged();
}

void Memberships::dismissPendingRemoveAll() {
    if (!pendingRemoveAll_) return;
    pendingRemoveAll_.reset();
    emit pendingRemoveAllChanged();
}

void Memberships::confirmPendingRemoveAll() {
    if (!pendingRemoveAll_) return;
    // Copied first because the reset destroys the original. The request is used up even if a check
    // below then stops the removal.
    const PendingRemoveAll request = *pendingRemoveAll_;
    pendingRemoveAll_.reset();
    emit pendingRemoveAllChanged();
    if (request.library != s_.currentLibraryPath()) return; // made in another library
    if (!s_.ensureWritable()) return;
    removeFromAllCollections(request.ids);
    // The raised generation makes two removals of the same ids distinguishable.
    removedFromAll_ =
        RemovedFromAll{removedFromAll_.gen + 1, QSet<QString>(request.ids.begin(), request.ids.end())};
    emit removedFromAllChanged();
}

void Memberships::removeFromAllCollections(QStringList ids) {
    if (!s_.ensureWritable()) return;
    // The affected collections must be gathered before the delete, which erases the memberships
    // they are found by. Chunks can overlap: A, B followed by B, C yields A, B, C. A chunk whose
    // read gives no result is skipped.
    QStringList collections;
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        auto found = s_.readCatalog(
            [&](sql::Connection& c) { return MembershipQueries::collectionsWithMembers(c, chunk); });
        if (found)
            for (const QString& id : *found)
                if (!collections.contains(id)) collections.append(id);
    });

    QStringList cleared;
    try {
        cleared = s_.db()->dbQueue().write(
            [&](sql::Connection& c) { return MembershipQueries::removeFromAllCollections(c, ids); });
    } catch (const std::exception& error) {
        cleared.clear();
        s_.reportFailure(QStringLiteral("remove from collections"), error);
    }
    for (const QString& collection : collections)
        s_.boardFiles().writeBoardSidecar(collection);
    for (const QString& id : cleared)
        s_.boardFiles().refreshSidecar(id);
    refreshMembershipViews();
}

bool Memberships::membershipTrackingActive() const {
    // Without the first test, a missing session would equal an expired tracked one, both being
    // null.
    return s_.session() && membershipTrackedSession_.lock() == s_.session();
}

void Memberships::installMembershipAddTracking() {
    if (!s_.db()) return;
    if (membershipTrackedSession_.lock() == s_.session()) return;
    try {
        s_.db()->dbQueue().write(
            [](sql::Connection& c) { MembershipQueries::installMembershipAddTracking(c); });
        // Recorded only after the write succeeds, so a failed install is tried again on the next
        // call.
        membershipTrackedSession_ = s_.session();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("membership tracking unavailable: ") + store_detail::describe(error));
    }
}

} // namespace ostrel
