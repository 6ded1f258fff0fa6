#pragma once

#include <QString>
#include <QStringList>

namespace ostrel {

// What a hot folder still holds: the files the next pass would try (`waiting`), those whose import
// failed or was held back as incomplete and have not changed since, the files left in the folder because
// their originals could not go to the Trash, and the files the library already holds. Compared field
// by field, the lists element by element in order.
struct HotFolderBacklog {
    int waiting = 0;
    int importFailed = 0;
    QStringList untrashable;     // paths
    QStringList alreadyImported; // paths
    int heldBack = 0;

    bool operator==(const HotFolderBacklog&) const = default;
    bool empty() const { return *this == HotFolderBacklog{}; }
};

} // namespace ostrel
