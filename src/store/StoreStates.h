#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace ostrel {

// The values that domains publish through the store's getters (pendingRemoveAll, removedFromAll,
// pendingDelete, rebuildProgress, forcedScheme), kept apart so that the store's header names them without
// including the domains.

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

// One deletion waiting for the user's confirmation.
struct PendingDelete {
    QString id; // fresh for each request
    QStringList ids;
    int referenced = 0;
    int copied = 0; // ids that are not "referenced", unknown ids included
    bool trashPromised = false;
    QString libraryPath; // the library the request was made in; dropped when another is open
    bool operator==(const PendingDelete&) const = default;
};

// A rebuild from the library's files under way: item folders handled so far of those to read.
struct RebuildProgress {
    int done = 0;
    int total = 0;
    bool operator==(const RebuildProgress&) const = default;
};

enum class ColorScheme { light, dark };

} // namespace ostrel
