/*
 * Covers the window with a dark backdrop and shows the tree of related items as clickable
 * thumbnails joined by curves. The lineage id in the store is the one switch: the close button,
 * Escape, the backdrop and the nodes just clear it, and follow(), connected to its change signal,
 * hides the overlay. When an id is set, follow() rebuilds the tree, shows the overlay and scrolls
 * to that item. While it is visible, changes to the assets lead to a rebuild as well, through a
 * timer.
 */
#include "inspector/LineageOverlay.h"

#include "inspector/InspectorStyle.h"
#include "store/LibraryStore.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "ui/Icons.h"
#include "ui/OverlayCloseButton.h"
#include "ui/RoundedThumb.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The connecting curves, drawn under the nodes.
class CurveCanvas : public QWidget {
public:
    CurveCanvas(std::vector<LineageLayout::Curve> curves, const QColor& color, QWidget* parent)
        : QWidget(parent), curves_(std::move(curves)), color_(color) {
        // Presses on the curves or between the nodes end here; passed on to the overlay they would
        // count as presses on the backdrop and close it.
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(color_, 0.55), 1.5));
        painter.setBrush(Qt::NoBrush);
        for (const LineageLayout::Curve& curve : curves_) {
            QPainterPath path(curve.start);
            path.cubicTo(curve.control1, curve.control2, curve.end);
            painter.drawPath(path);
        }
    }

private:
    std::vector<LineageLayout::Curve> curves_;
    QColor color_;
};

} // namespace

LineageOverlay::LineageOverlay(LibraryStore& store, const Palette& palette, QWidget* window,
                               LineageLayout::Metrics metrics)
    : QWidget(window), store_(store), palette_(palette), metrics_(metrics) {
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    auto* headerBox = new QWidget(this);
    // Keeps a press beside the title or the close button from closing the overlay.
    headerBox->setAttribute(Qt::WA_NoMousePropagation);
    auto* header = new QHBoxLayout(headerBox);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(InspectorStyle::plainLabel(
        QStringLiteral("Variations"), InspectorStyle::display(18, QFont::Bold), Qt::white, headerBox));
    count_ = InspectorStyle::plainLabel({}, InspectorStyle::mono(11), withOpacity(Qt::white, 0.6), headerBox);
    header->addWidget(count_);
    header->addStretch(1);
    close_ = new OverlayCloseButton(headerBox);
    header->addWidget(close_);
    column->addWidget(headerBox);

    // Takes turns with scroll_ in the same space: rebuild() shows one and hides the other.
    empty_ = InspectorStyle::plainLabel(QStringLiteral("No variations for this item."), font(),
                                        withOpacity(Qt::white, 0.6), this);
    empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(empty_, 1);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    // A tree narrower than the window stands in its middle; a larger one scrolls (see centreOnCurrent).
    scroll_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Neither the area nor its viewport fills its background, so the backdrop from paintEvent()
    // shows through.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // Scroll bars that sit on the dark backdrop: the handle is drawn in the text colour.
    QPalette bars = scroll_->palette();
    bars.setColor(QPalette::WindowText, Qt::white);
    bars.setColor(QPalette::Window, QColor(28, 28, 30));
    bars.setColor(QPalette::Button, QColor(70, 70, 74));
    bars.setColor(QPalette::Base, QColor(28, 28, 30));
    bars.setColor(QPalette::Light, QColor(90, 90, 94));
    bars.setColor(QPalette::Mid, QColor(50, 50, 54));
    bars.setColor(QPalette::Dark, QColor(20, 20, 22));
    bars.setColor(QPalette::ButtonText, QColor(200, 200, 200));
    scroll_->verticalScrollBar()->setPalette(bars);
    scroll_->horizontalScrollBar()->setPalette(bars);
    column->addWidget(scroll_, 1);

    connect(close_, &QToolButton::clicked, this, [this] { store_.lineage().setLineageAssetID(std::nullopt); });
    rebuild_ = new QTimer(this);
    rebuild_->setSingleShot(true);
    // Fires once control is back in the event loop, so a burst of assetsChanged signals ends in a
    // single rebuild.
    rebuild_->setInterval(0);
    connect(rebuild_, &QTimer::timeout, this, &LineageOverlay::rebuild);
    connect(&store_, &LibraryStore::lineageAssetIDChanged, this, &LineageOverlay::follow);
    connect(&store_, &LibraryStore::assetsChanged, this, [this] {
        // A hidden overlay can skip this, as follow() rebuilds before it shows.
        if (isVisible()) rebuild_->start();
    });
    // Lets eventFilter() see the window's resize events; no layout of the window is relied on to
    // size the overlay.
    if (window) window->installEventFilter(this);
    hide();
    // Picks up an id that was set before the overlay existed and for which no signal will come.
    follow();
}

// Also runs when the id moves from one item to another while the overlay is open. Size and tree
// are set before show(), so the first painting has both, and the focus is taken so that Escape
// arrives here. Centring comes last because it needs the final size of the view.
void LineageOverlay::follow() {
    if (!store_.lineageAssetID()) {
        hide();
        return;
    }
    if (parentWidget()) setGeometry(parentWidget()->rect());
    rebuild();
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
    centreOnCurrent();
}

void LineageOverlay::centreOnCurrent() {
    const std::optional<QString> current = store_.lineageAssetID();
    const auto position = current ? tree_.positions.constFind(*current) : tree_.positions.constEnd();
    if (position == tree_.positions.constEnd()) return;
    // The scroll area must have its size (and its scroll bars their ranges) before it can scroll.
    if (layout()) layout()->activate();
    const QSize view = scroll_->viewport()->size();
    // Scrolls the node's centre to the middle of the view. A scroll bar clamps its value to its
    // range, so a node near the edge of the tree stays off centre: x 96 in a view 600 wide asks
    // for -204 and gets 0.
    scroll_->horizontalScrollBar()->setValue(qRound(position->x() - view.width() / 2.0));
    scroll_->verticalScrollBar()->setValue(qRound(position->y() - view.height() / 2.0));
}

void LineageOverlay::rebuild() {
    ++builds_;
    const std::optional<QString> current = store_.lineageAssetID();
    LibraryStore* store = &store_;
    // Without a current id the start id is empty, and build() answers that with an empty tree.
    tree_ = LineageLayout::build(
        current.value_or(QString()), [store](const QString& id) { return store->assetByID(id); },
        [store](const QStringList& ids) { return store->lineage().childrenOfMany(ids); }, metrics_);
    const qsizetype n = tree_.positions.size();
    count_->setText(QString::number(n) + QStringLiteral(" image") +
                    (n == 1 ? QString() : QStringLiteral("s")));
    // An item without relatives still counts itself and reads "1 image"; the message appears only
    // when no node was placed.
    empty_->setVisible(n == 0);
    scroll_->setVisible(n > 0);

    // Has no parent until setWidget() takes it over at the end.
    auto* canvas = new QWidget;
    canvas->setAttribute(Qt::WA_NoMousePropagation);
    canvas->setAutoFillBackground(false);
    canvas->setFixedSize(tree_.size.toSize());
    // Created before the nodes, because later siblings are stacked above earlier ones.
    auto* curves = new CurveCanvas(LineageLayout::curves(tree_, metrics_), palette_.accent, canvas);
    curves->setGeometry(canvas->rect());
    const QString root = store_.libraryRoot();
    const int thumb = int(metrics_.thumb);
    for (const QString& id : tree_.order) {
        const auto position = tree_.positions.constFind(id);
        const AssetPtr item = tree_.byID.value(id);
        if (position == tree_.positions.constEnd() || !item) continue;
        const bool isCurrent = current && *current == id;
        auto* node = new InspectorStyle::BareButton(canvas);
        // The name under which nodeButton() finds the node.
        node->setObjectName(id);
        node->setFocusColor(withOpacity(Qt::white, 0.5));
        node->setFocusPolicy(Qt::StrongFocus);
        node->setAccessibleName(item->name);
        node->setCursor(Qt::PointingHandCursor);
        // Positions are centres, a geometry starts at the top left: by default a node centred at
        // (175, 100) starts at (109, 30).
        node->setGeometry(int(position->x() - metrics_.nodeW / 2), int(position->y() - metrics_.nodeH / 2),
                          int(metrics_.nodeW), int(metrics_.nodeH));
        auto* stack = new QVBoxLayout(node);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        auto* picture = new RoundedThumb(InspectorStyle::thumbnailPath(root, id), item->contentHash.hex(),
                                         ThumbContentMode::fill, QSize(thumb, thumb), 8, node);
        picture->setStroke(isCurrent ? palette_.accent : withOpacity(Qt::white, 0.18), isCurrent ? 2.5 : 1);
        stack->addWidget(picture, 0, Qt::AlignHCenter);
        auto* name = InspectorStyle::plainLabel(
            {}, InspectorStyle::sans(11, isCurrent ? QFont::DemiBold : QFont::Normal),
            isCurrent ? QColor(Qt::white) : withOpacity(Qt::white, 0.8), node);
        // Set only now because the text is shortened with the label's own font, which is heavier
        // for the current item.
        name->setText(name->fontMetrics().elidedText(item->name, Qt::ElideRight, int(metrics_.nodeW)));
        name->setAlignment(Qt::AlignHCenter);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(name);
        stack->addStretch(1);
        // The id is captured as a copy, since the reference from the loop points into a tree that
        // the next rebuild replaces.
        connect(node, &QToolButton::clicked, this, [this, id] {
            store_.itemSelection().selectSingle(id);
            store_.lineage().setLineageAssetID(std::nullopt);
        });
    }
    // The old tree is deleted after the event: its node may be the one being clicked.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The old canvas had to be taken out first: setWidget() deletes a widget it still holds at
    // once, not after the event.
    scroll_->setWidget(canvas);
    // setWidget() switches the background filling on, which would hide the backdrop behind the
    // tree.
    canvas->setAutoFillBackground(false);
}

QToolButton* LineageOverlay::nodeButton(const QString& id) const {
    return scroll_->widget() ? scroll_->widget()->findChild<QToolButton*>(id) : nullptr;
}

// Keeps the overlay as large as the window, also while hidden. The event is only observed and goes
// on to the window as usual.
bool LineageOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void LineageOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(Qt::black, 0.85));
}

void LineageOverlay::mousePressEvent(QMouseEvent* event) {
    store_.lineage().setLineageAssetID(std::nullopt); // the backdrop: closes without changing the selection
    event->accept();
}

// Also gets the keys that a focused node leaves unhandled, as Qt passes those on to the parent
// widgets, so Escape works from a node too.
void LineageOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        store_.lineage().setLineageAssetID(std::nullopt);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ostrel
