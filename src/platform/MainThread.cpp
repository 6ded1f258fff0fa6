/*
 * Wraps each job in HandedOver and queues it on the application object, so it runs later from the
 * event loop, even when posted from there.
 */
#include "platform/MainThread.h"

#include "platform/HandedOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ostrel {

void postToMain(std::function<void()> job) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, HandedOver(std::move(job)), Qt::QueuedConnection);
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace ostrel
