#pragma once

#include "catalog/CanvasRecords.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace ostrel {

// One card of a board as the undo history keeps it.
struct BoardSnapshotItem {
    QString id;
    double x = 0;
    double y = 0;
    double w = 160;
    double h = 160;
    qint64 z = 0;

    bool operator==(const BoardSnapshotItem&) const = default;
};

// A whole board at one moment: its cards, its elements, when it was taken and the collection's members
// then. The three lists are shared, immutable values: consecutive snapshots of an unchanged list hold
// the same one, so a deep history of a large board costs little more than its changes.
struct BoardSnapshot {
    std::shared_ptr<const std::vector<BoardSnapshotItem>> items = empty<std::vector<BoardSnapshotItem>>();
    std::shared_ptr<const std::vector<CanvasElement>> elements = empty<std::vector<CanvasElement>>();
    QDateTime capturedAt;
    std::shared_ptr<const QSet<QString>> memberIDs = empty<QSet<QString>>();

    bool operator==(const BoardSnapshot& other) const {
        return *items == *other.items && *elements == *other.elements && capturedAt == other.capturedAt &&
               *memberIDs == *other.memberIDs;
    }

private:
    template <class T> static std::shared_ptr<const T> empty() {
        static const std::shared_ptr<const T> none = std::make_shared<const T>();
        return none;
    }
};

// One undo or redo step: the board to restore, the names to give back to collections (sub-board
// children) and the memberships of other collections to take away or add back.
struct BoardHistoryEntry {
    BoardSnapshot snap;
    QHash<QString, QString> folderRenames;
    QHash<QString, QStringList> leaveCollections;
    QHash<QString, QStringList> joinCollections;
};

} // namespace ostrel
