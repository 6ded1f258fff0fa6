#pragma once

// Lock records as other copies and machines leave them, for the lock and library-opening tests.
#include "catalog/LibraryLock.h"

#include <QDateTime>
#include <QString>

namespace ostrel::test {

inline double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

// A host identity that is never this machine's.
inline const QString otherHost = QString(64, u'e');

inline LibraryLockInfo lockRecord(const QString& host, qint32 pid, double heartbeat, bool released = false) {
    LibraryLockInfo r;
    r.libraryId = QStringLiteral("LIBRARY-ID");
    r.host = host;
    r.pid = pid;
    r.appPath = QStringLiteral("/opt/ostrel/ostrel");
    r.heartbeat = heartbeat;
    r.released = released;
    r.token = QStringLiteral("THEIR-TOKEN");
    return r;
}

} // namespace ostrel::test
