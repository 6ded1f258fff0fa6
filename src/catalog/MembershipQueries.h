#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>
#include <QStringList>

// The catalog statements of membership edits. Each runs inside the caller's transaction and throws
// sql::DatabaseError.
namespace ostrel::MembershipQueries {

// Adds the items that exist to the collection when it exists; existing memberships stay.
void insertMemberships(sql::Connection& c, const QStringList& ids, const QString& collectionId);
// Removes the items from each collection of `from`: membership, board card and the old single-folder
// link. Returns the items whose old link was cleared (their sidecars change).
QStringList removeMemberships(sql::Connection& c, const QStringList& ids, const QStringList& from);
// The collections holding any of `chunk` as members (at most sql::inListChunk ids).
QStringList collectionsWithMembers(sql::Connection& c, const QStringList& chunk);
// Removes the items from every collection; returns the items whose old link was cleared.
QStringList removeFromAllCollections(sql::Connection& c, const QStringList& ids);
// The temporary "membershipAdded" record of when memberships were added on this connection.
void installMembershipAddTracking(sql::Connection& c);

} // namespace ostrel::MembershipQueries
