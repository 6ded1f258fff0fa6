#pragma once

#include "BoardFixture.h"

#include "canvas/CanvasHost.h"
#include "canvas/CanvasView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

namespace ostrel::test {

// A board ("B") shown by the canvas host as the main window does, 1000 × 700 points, at zoom 1 with
// canvas (0, 0) at viewport point (100, 100). Events go to the canvas's viewport as the window system
// would send them.
class CanvasWidgetTest : public BoardTest {
protected:
    std::unique_ptr<CanvasHost> host;

    void showBoard(const QStringList& members) {
        openBoard(members);
        model.reset(); // the canvas owns its own model
        host = std::make_unique<CanvasHost>(*store);
        host->resize(1000, 700);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        ASSERT_NE(host->canvas(), nullptr);
        QTest::qWait(520); // the fits that follow the canvas's appearance have run
        store->boards().bridge().setZoom(1);
        canvasModel().setScrollOrigin(QPointF(1300, 1300));
    }
    void TearDown() override {
        host.reset();
        BoardTest::TearDown();
    }
    CanvasView& view() { return *host->canvas(); }
    CanvasModel& canvasModel() { return host->canvas()->model(); }
    QWidget* port() { return host->canvas() ? host->canvas()->viewport() : nullptr; }
    QPoint at(QPointF canvas) { return canvasModel().toViewport(canvas).toPoint(); }

    // Sent to the viewport of the canvas shown when the gesture began (a refused edit may replace
    // the canvas in the middle of it; the old one still gets the rest, as from the window system).
    QPointer<QWidget> target;
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {},
               Qt::MouseButton button = Qt::LeftButton) {
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || !target) target = port();
        if (!target) return;
        QMouseEvent event(type, QPointF(p), target->mapToGlobal(QPointF(p)), button, buttons, mods);
        QApplication::sendEvent(target, &event);
    }
    void click(QPoint p, Qt::KeyboardModifiers mods = {}) {
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, p, Qt::NoButton, mods);
    }
    void doubleClick(QPoint p, Qt::KeyboardModifiers mods = {}) {
        click(p, mods);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, p, Qt::NoButton, mods);
    }
    // A drag in `steps` moves, the modifiers held throughout.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}, int steps = 4) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
        for (int i = 1; i <= steps; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
    }
    void wheel(QPoint p, int angle, Qt::KeyboardModifiers mods) {
        QWheelEvent event(QPointF(p), port()->mapToGlobal(QPointF(p)), QPoint(), QPoint(0, angle), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(port(), &event);
    }
    void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(&view(), Qt::Key(k), mods); }
    QString cardIdAt(double x) {
        for (const QString& id : canvasModel().order())
            if (canvasModel().position(id).x() == x) return id;
        return {};
    }
    QString addElement(CanvasElementKind kind, double x, double y, double w, double h, QString text = {},
                       QString extra = {}) {
        const QString id = store->boards().addElement(boardId, kind, x, y, w, h, text, {}, extra);
        canvasModel().reload();
        return id;
    }
};

} // namespace ostrel::test
