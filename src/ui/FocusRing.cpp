#include "ui/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace ostrel::FocusRing {

namespace {

// Takes a window out of keyboard use at a mouse press and repaints what showed the ring.
class MouseUse : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        if (!watched->isWidgetType()) return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (!window->testAttribute(Qt::WA_KeyboardFocusChange)) return false;
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        // The widget keeps the focus when the press lands on something that takes none; its ring goes.
        if (QWidget* focus = window->focusWidget()) focus->update();
        return false;
    }
};

QPointer<MouseUse>& follower() {
    static QPointer<MouseUse> instance;
    return instance;
}

} // namespace

bool shows(const QWidget* widget) {
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void followMouse() {
    if (follower() || !qApp) return;
    follower() = new MouseUse;
    follower()->setParent(qApp);
    qApp->installEventFilter(follower());
}

void stopFollowingMouse() {
    delete follower().data();
}

} // namespace ostrel::FocusRing
