#pragma once

// What the screenshot galleries share: running the event loop by hand (a gallery's main never runs
// one), waiting for thumbnails, and writing a widget's picture.
#include "WaitUntil.h"
#include "ui/ThumbView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace ostrel::gallery {

// Runs events for `ms`, deferred deletions too.
inline void settle(int ms = 150) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
}

// Runs events until `done` answers true; false when `ms` passed first.
inline bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    return test::waitUntil(done, ms);
}

// Waits (bounded) until every shown thumbnail under `root` has its picture or failed, then lets what
// arrived be painted.
inline void waitForThumbs(QWidget* root, int ms = 4000) {
    waitFor(
        [root] {
            for (ThumbView* view : root->findChildren<ThumbView*>())
                if (view->isVisible() && view->state() == ThumbView::State::loading) return false;
            return true;
        },
        ms);
    settle(100);
}

// Writes `widget` as `<folder>/<name>.png` once its thumbnails are in; says so when it cannot.
inline void save(QWidget* widget, const QString& folder, const QString& name) {
    waitForThumbs(widget);
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    if (!widget->grab().save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

} // namespace ostrel::gallery
