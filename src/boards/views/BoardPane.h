#pragma once

#include "boards/CanvasModel.h"
#include "ui/Palette.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

class QLineEdit;

namespace ostrel {

class LibraryStore;

// The board of the selected collection in board view: draws the canvas model, selects cards and
// elements with the mouse, moves the selection by dragging, edits labels in place, and carries the
// canvas keys (undo, redo, copy, paste, duplicate, delete) and a context menu of board commands. It
// follows the store: a board opens when board view shows a collection and closes otherwise.
class BoardPane : public QWidget {
    Q_OBJECT

public:
    explicit BoardPane(LibraryStore& store, QWidget* parent = nullptr);
    ~BoardPane() override;

    CanvasModel& model() { return *model_; }
    void setThemePalette(const Palette& palette);
    // Canvas point ↔ widget point at the bridge's zoom.
    QPointF toCanvas(QPointF widgetPoint) const;
    QPointF toWidget(QPointF canvasPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void follow();
    void publishViewport();
    void showEditor();
    void post(BoardCommand command);

    LibraryStore& store_;
    std::unique_ptr<CanvasModel> model_;
    Palette palette_ = Palette::light();
    QPointF center_{400, 300};
    QPoint pressAt_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF dragDelta_;
    QSet<QString> requested_;
    QLineEdit* editor_ = nullptr;
};

// The board's commands in the window's registry: the bridge the menus post into, and the board file
// backup. Called once by the application's composition.
class CommandRegistry;
void installBoardCommands(CommandRegistry& registry, LibraryStore& store);

} // namespace ostrel
