/*
 * Slides a side column open and shut next to a board widget and keeps a small toggle button over
 * the board's top-right corner. A click on the button only emits toggleRequested; the column moves
 * once the owner calls setShown, which flips shown_, updates the button and, in board view,
 * animates or sets the column's width. setBoardView decides whether the button shows and brings a
 * resting column in line with shown_. An event filter on the board and the column keeps the button
 * and the panel placed as those two move or resize.
 */
#include "shell/BoardToolsHost.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace ostrel {

namespace {

// The board-tools toggle: the symbol in `muted` on a 26 × 24 rounded rectangle of `surface` outlined
// with `line`.
class BoardToolsToggle : public QToolButton {
public:
    explicit BoardToolsToggle(QWidget* parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("boardToolsToggle"));
        setFixedSize(26, 24);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
    }
    Palette palette = Palette::light();
    QString symbol;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres a one-pixel outline on whole pixels: 26 × 24 gives a frame
        // from 0.5 to 25.5 across and 0.5 to 23.5 down.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool ring = FocusRing::shows(this);
        p.setPen(QPen(ring ? palette.accent : palette.line, ring ? 2 : 1));
        p.setBrush(isDown() ? palette.surface2 : palette.surface);
        p.drawRoundedRect(frame, 6, 6);
        const QPixmap icon = Icons::pixmap(symbol, palette.muted, 12, devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 12) / 2.0, (height() - 12) / 2.0), icon);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

} // namespace

BoardToolsHost::BoardToolsHost(QWidget* column, QWidget* board, QObject* parent)
    : QObject(parent), column_(column), board_(board) {
    column_->installEventFilter(this);
    board_->installEventFilter(this);
    // The board must already have its parent here: the button becomes the board's sibling, so both
    // share one coordinate system and place can use the board's geometry as it is.
    toggle_ = new BoardToolsToggle(board_->parentWidget());
    connect(toggle_, &QToolButton::clicked, this, &BoardToolsHost::toggleRequested);
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(slideMs);
    slide_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setColumnWidth(value.toInt()); });
    // Runs when a slide reaches its end; one cut short by stop does not get here, so a hide that
    // was reversed cannot hide the column.
    connect(slide_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) column_->setVisible(false);
    });
    setColumnWidth(panelWidth);
    column_->setVisible(false);
    toggle_->setVisible(false);
    refreshToggle();
}

void BoardToolsHost::setPanel(QWidget* panel) {
    if (panel_ == panel) return;
    if (panel_) panel_->deleteLater();
    panel_ = panel;
    if (!panel_) return;
    panel_->setParent(column_);
    panel_->setGeometry(0, 0, panelWidth, column_->height());
    panel_->show();
}

void BoardToolsHost::setShown(bool shown, bool animated) {
    if (shown_ == shown) return;
    shown_ = shown;
    refreshToggle();
    // Stopping first leaves the column at its present width, from which the new slide starts: a
    // hide reversed at 120 runs from 120 to 300.
    slide_->stop();
    if (boardView_) {
        if (animated) {
            column_->setVisible(true);
            slide_->setStartValue(column_->width());
            slide_->setEndValue(shown ? panelWidth : 0);
            slide_->start();
        } else {
            setColumnWidth(shown ? panelWidth : 0);
            column_->setVisible(shown);
        }
    }
    emit shownChanged(shown);
}

void BoardToolsHost::setBoardView(bool board) {
    boardView_ = board;
    // Applies what setShown left undone outside board view, where it changes only shown_ and the
    // button.
    if (slide_->state() != QAbstractAnimation::Running) {
        setColumnWidth(shown_ ? panelWidth : 0);
        column_->setVisible(board && shown_);
    }
    toggle_->setVisible(board);
    if (board) {
        place();
        toggle_->raise();
    }
}

void BoardToolsHost::setThemePalette(const Palette& palette) {
    palette_ = palette;
    static_cast<BoardToolsToggle*>(toggle_)->palette = palette;
    toggle_->update();
}

void BoardToolsHost::setColumnWidth(int width) {
    column_->setFixedWidth(std::max(width, 0));
}

void BoardToolsHost::refreshToggle() {
    auto* toggle = static_cast<BoardToolsToggle*>(toggle_);
    toggle->symbol = shown_ ? QStringLiteral("arrow.right.to.line") : QStringLiteral("sidebar.right");
    const QString help = shown_ ? QStringLiteral("Hide Board Tools") : QStringLiteral("Show Board Tools");
    toggle->setToolTip(help);
    toggle->setAccessibleName(help);
    toggle->update();
}

void BoardToolsHost::place() {
    const QRect area = board_->geometry();
    // right() is the last pixel column inside the rectangle, hence the + 1: for a board at x 0 and
    // 800 wide, 799 + 1 - 10 - 26 puts the button at 764.
    toggle_->move(area.right() + 1 - 10 - toggle_->width(), area.top() + 10);
}

bool BoardToolsHost::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        if (watched == board_) {
            place();
            toggle_->raise();
        } else if (watched == column_ && panel_) {
            // The panel keeps its width and hangs from the column's leading edge, so a narrowing column
            // carries it out past the trailing edge.
            panel_->setGeometry(0, 0, panelWidth, column_->height());
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
