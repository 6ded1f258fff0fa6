#include "support/TestLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace ostrel::test {

Asset makeAsset(const QString& id, const QString& name) {
    Asset a;
    a.id = id;
    a.name = name;
    a.ext = QStringLiteral("png");
    a.format = QStringLiteral("PNG");
    a.width = 640;
    a.height = 480;
    a.byteSize = 1234;
    a.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    a.importedAt = a.createdAt;
    return a;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace ostrel::test
