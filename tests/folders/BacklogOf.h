#pragma once

#include "folders/HotBacklog.h"

#include <QStringList>

#include <utility>

namespace ostrel::test {

// A backlog by its counts and lists (designated initializers would leave the lists to a warning).
inline HotFolderBacklog backlogOf(int waiting, int failed = 0, int held = 0, QStringList untrashable = {},
                                  QStringList already = {}) {
    HotFolderBacklog b;
    b.waiting = waiting;
    b.importFailed = failed;
    b.heldBack = held;
    b.untrashable = std::move(untrashable);
    b.alreadyImported = std::move(already);
    return b;
}

} // namespace ostrel::test
