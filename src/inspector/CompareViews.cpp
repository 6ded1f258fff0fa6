/*
 * Shows the images gathered for comparison, first as a small tray and then side by side over the
 * whole window. Both widgets take their state from the store, its compare selection and its show
 * flag, and re-read it on compareChanged. Their buttons only write to the store, and the visible
 * change follows from its signal. CompareTray slides in while something is gathered and the
 * comparison is closed; CompareOverlay covers its parent while it is open and builds one column
 * per item the store can resolve.
 */
#include "inspector/CompareViews.h"

#include "inspector/InspectorStyle.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "ui/ButtonStyles.h"
#include "ui/Fmt.h"
#include "ui/Icons.h"
#include "ui/OverlayCloseButton.h"
#include "ui/ThumbView.h"
#include "ui/Typeface.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace CompareTexts {

// Only a count of 1 gets the hint to add another; 0 gives "0 of 4 images" and 3 gives "3 of 4
// images".
QString trayLine(qsizetype count) {
    if (count == 1) return QStringLiteral("1 image — add 1 more");
    return QString::number(count) + QStringLiteral(" of 4 images");
}

QString openTooltip(qsizetype count) {
    if (count > 1)
        return QStringLiteral("Compare the ") + QString::number(count) +
               QStringLiteral(" images side by side");
    return QStringLiteral("Add at least 2 images to compare");
}

QString trayAccessible(qsizetype count) {
    return QStringLiteral("Compare tray, ") + QString::number(count) + QStringLiteral(" of 4 images");
}

QString itemCount(qsizetype count) {
    return QString::number(count) + QStringLiteral(" item") + (count == 1 ? QString() : QStringLiteral("s"));
}

// Joins only the parts that are present, so a lone tool or model has no separator. When both are
// empty the result is empty, and rebuild() then leaves the label out.
QString toolAndModel(const Asset& item) {
    QStringList parts;
    if (!item.genTool.isEmpty()) parts << item.genTool;
    if (!item.genModel.isEmpty()) parts << item.genModel;
    return parts.join(QStringLiteral(" · "));
}

// A space joins key and value, and three spaces separate the pairs: steps = 20 and seed = 7 give
// "steps 20   seed 7". No pairs give an empty string.
QString parameters(const std::vector<KeyValuePair>& pairs) {
    QStringList parts;
    for (const KeyValuePair& pair : pairs)
        parts << pair.key + QLatin1Char(' ') + pair.value;
    return parts.join(QStringLiteral("   "));
}

} // namespace CompareTexts

namespace {

// Paints a filled pill with a thin outline: the corner radius is half the height, so the ends are
// half circles at whatever size the layout gives it.
class Capsule : public QWidget {
public:
    Capsule(const Palette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(path, palette_.surface);
        painter.setPen(QPen(palette_.line, 1));
        painter.drawPath(path);
    }

private:
    Palette palette_;
};

QLabel* whiteLabel(const QString& text, const QFont& font, double opacity, QWidget* parent) {
    return InspectorStyle::plainLabel(text, font, withOpacity(Qt::white, opacity), parent);
}


} // namespace

// The fade effect, the animation and the capsule must exist before setReveal() and refresh() run
// at the end, since both use them. The tray starts hidden at reveal 0, and refresh() then shows it
// if the store already holds images.
CompareTray::CompareTray(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QWidget(parent), store_(store), palette_(palette) {
    capsule_ = new Capsule(palette, this);
    auto* row = new QHBoxLayout(capsule_);
    row->setContentsMargins(14, 7, 8, 7);
    row->setSpacing(12);
    auto* symbol =
        InspectorStyle::symbolLabel(QStringLiteral("rectangle.split.2x1"), palette.accent, 13, capsule_);
    row->addWidget(symbol);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(InspectorStyle::plainLabel(
        QStringLiteral("Compare"), InspectorStyle::sans(12.5, QFont::DemiBold), palette.ink, capsule_));
    line_ = InspectorStyle::plainLabel({}, InspectorStyle::sans(11), palette.muted, capsule_);
    lines->addWidget(line_);
    row->addLayout(lines);
    clear_ = InspectorStyle::plainButton(QStringLiteral("Clear"), {}, palette.muted,
                                         InspectorStyle::sans(12.5), 12, capsule_);
    clear_->setToolTip(QStringLiteral("Empty the Compare tray"));
    row->addWidget(clear_);
    open_ = new PrimaryToolbarButton(capsule_);
    open_->setText(QStringLiteral("Open"));
    open_->setThemePalette(palette);
    row->addWidget(open_);

    connect(clear_, &QToolButton::clicked, this, [this] {
        store_.display().setCompareSelection({});
        store_.display().setShowCompare(false);
    });
    connect(open_, &QAbstractButton::clicked, this, [this] { store_.display().setShowCompare(true); });

    fade_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(fade_);
    // The animation finds the property by this name, so the string must stay the same as the
    // property's declared name.
    animation_ = new QPropertyAnimation(this, "reveal", this);
    animation_->setDuration(180);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // The finish of a slide-in comes here too, so the tray is hidden only when the animation ended
    // at 0.
    connect(animation_, &QPropertyAnimation::finished, this, [this] {
        if (reveal_ <= 0) hide();
    });
    connect(&store_, &LibraryStore::compareChanged, this, &CompareTray::refresh);
    setReveal(0);
    hide();
    refresh();
}

void CompareTray::paintEvent(QPaintEvent*) {
    // The capsule's shadow (black at 10 %, radius 10, 3 down), painted here: a graphics effect on the
    // capsule inside the tray's own fade effect does not render.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF capsule = QRectF(capsule_->geometry()).translated(0, 3);
    // Ten nested pills are filled from the outermost inwards, growing from barely visible (factor
    // 1/11 at i = 10) to stronger (10/11 at i = 1). Points near the capsule lie inside more of
    // them and get darker, which gives a soft edge.
    for (int i = 10; i >= 1; --i) {
        const QRectF ring = capsule.adjusted(-i, -i, i, i);
        QPainterPath path;
        path.addRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        painter.fillPath(path, withOpacity(Qt::black, 0.1 / 10 * (1 - i / 11.0)));
    }
}

// An open comparison hides the tray but keeps the selection, so the tray can return when the
// comparison closes.
bool CompareTray::wanted() const {
    return !store_.compareSelection().isEmpty() && !store_.showCompare();
}

// Sets opacity and position together. At 1 the capsule sits at the top of the tray; at 0 it is
// moved down by its height plus the margin, which is the tray's full height, so none of it shows;
// at 0.5 it is half way.
void CompareTray::setReveal(qreal reveal) {
    reveal_ = reveal;
    fade_->setOpacity(reveal);
    const QSize inner = capsule_->sizeHint();
    capsule_->setGeometry(shadowMargin, int((1 - reveal) * (inner.height() + shadowMargin)), inner.width(),
                          inner.height());
    // The shadow is drawn from the capsule's geometry, so the tray must be repainted whenever the
    // capsule moves.
    QWidget::update();
}

void CompareTray::setSuppressed(bool suppressed) {
    if (suppressed_ == suppressed) return;
    suppressed_ = suppressed;
    refresh();
}

// Brings texts, size and visibility in line with the store. The order matters: the new texts
// change the capsule's size hint, and the tray's size and the reveal position are both worked out
// from that hint.
void CompareTray::refresh() {
    const qsizetype n = store_.compareSelection().size();
    // Ids whose items have gone still count here.
    line_->setText(CompareTexts::trayLine(n));
    open_->setEnabled(n >= 2);
    open_->setToolTip(CompareTexts::openTooltip(n));
    setAccessibleName(CompareTexts::trayAccessible(n));
    capsule_->adjustSize();
    const QSize inner = capsule_->sizeHint();
    setFixedSize(inner.width() + 2 * shadowMargin, inner.height() + shadowMargin);

    const qreal target = wanted() && !suppressed_ ? 1 : 0;
    // Shown before the animation so that the slide-in can be seen. For the way out the tray stays
    // visible until the animation's finished handler hides it.
    if (target > 0) QWidget::show();
    // With reduced motion, or when the tray is not on screen, for example because its parent is
    // hidden, there is nothing to animate and the final state is set at once.
    if (reduceMotion_ || !isVisible()) {
        animation_->stop();
        setReveal(target);
        if (target <= 0) hide();
        return;
    }
    // The tray is already where it should be, but the text may have changed the capsule's width,
    // so setReveal() runs again to lay it out.
    if (qFuzzyCompare(reveal_, target) && animation_->state() != QAbstractAnimation::Running) {
        setReveal(target);
        return;
    }
    animation_->stop();
    // Starting from the present value lets a slide be reversed half way without a jump: one
    // stopped at 0.4 goes back from 0.4.
    animation_->setStartValue(reveal_);
    animation_->setEndValue(target);
    animation_->start();
}

// Built once and kept hidden between uses. The last call to follow() opens it straight away if the
// store already has the comparison switched on.
CompareOverlay::CompareOverlay(LibraryStore& store, const Palette& palette, QWidget* window)
    : QWidget(window), store_(store), palette_(palette) {
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    // Presses on the header and the columns stay there; only the backdrop closes.
    auto* headerBox = new QWidget(this);
    // Without this an unhandled press on the header would travel up to the overlay, whose press
    // handler closes the comparison.
    headerBox->setAttribute(Qt::WA_NoMousePropagation);
    auto* header = new QHBoxLayout(headerBox);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(
        whiteLabel(QStringLiteral("Compare"), InspectorStyle::display(18, QFont::Bold), 1, this));
    count_ = whiteLabel({}, InspectorStyle::mono(11), 0.6, this);
    header->addWidget(count_);
    header->addStretch(1);
    clear_ = InspectorStyle::plainButton(QStringLiteral("Clear"), {}, withOpacity(Qt::white, 0.8),
                                         InspectorStyle::mono(12), 12, this);
    header->addWidget(clear_);
    close_ = new OverlayCloseButton(this);
    header->addWidget(close_);
    column->addWidget(headerBox);
    row_ = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    column->addWidget(row_, 1);

    connect(clear_, &QToolButton::clicked, this, [this] {
        store_.display().setCompareSelection({});
        store_.display().setShowCompare(false);
    });
    connect(close_, &QToolButton::clicked, this, [this] { store_.display().setShowCompare(false); });

    // A zero-interval single-shot timer runs once control is back in the event loop, so several
    // assetsChanged signals in a row lead to one rebuild.
    rebuild_ = new QTimer(this);
    rebuild_->setSingleShot(true);
    rebuild_->setInterval(0);
    connect(rebuild_, &QTimer::timeout, this, &CompareOverlay::rebuild);
    connect(&store_, &LibraryStore::compareChanged, this, &CompareOverlay::follow);
    connect(&store_, &LibraryStore::assetsChanged, this, [this] {
        // A hidden overlay can skip this because follow() rebuilds the columns on opening.
        if (isVisible()) rebuild_->start();
    });
    // A child widget does not resize with its parent by itself, so the overlay watches the
    // parent's resize events to keep covering it.
    if (window) window->installEventFilter(this);
    hide();
    follow();
}

// Runs on every compareChanged, so removing one image while open also passes through here and
// rebuilds the columns. The size and the columns are set before show(), so the overlay does not
// appear with old content.
void CompareOverlay::follow() {
    const bool open = store_.showCompare();
    if (open) {
        if (parentWidget()) setGeometry(parentWidget()->rect());
        rebuild();
        raise();
        show();
        // Escape reaches keyPressEvent() only when the keyboard focus is in the overlay, so it is
        // taken on opening.
        setFocus(Qt::OtherFocusReason);
    } else {
        hide();
    }
}

void CompareOverlay::rebuild() {
    QLayout* layout = row_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old column is hidden now to keep it from
            // showing beside the new ones.
            widget->hide();
            widget->deleteLater(); // its remove button may be the one being clicked
        }
        // takeAt() hands the layout item to the caller. Deleting the item does not delete its
        // widget, which is dealt with above.
        delete item;
    }
    // Resolved once per change: ids not loaded are read from the catalog here, not while painting.
    const std::vector<AssetPtr> items = store_.display().compareAssets();
    // Counts the items that could be resolved, so this can be lower than the tray's number, which
    // counts ids.
    count_->setText(CompareTexts::itemCount(qsizetype(items.size())));
    const QString root = store_.libraryRoot();
    for (const AssetPtr& item : items) {
        auto* column = new QWidget(row_);
        column->setObjectName(QStringLiteral("compareColumn"));
        column->setAttribute(Qt::WA_NoMousePropagation);
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);

        auto* card = new InspectorStyle::Box(withOpacity(Qt::white, 0.06), Qt::transparent, 8, column);
        card->setMinimumHeight(180);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(8, 8, 8, 8);
        // The card's layout holds the thumbnail alone. The remove button is a plain child of the
        // card, placed by eventFilter(), so it can lie over the picture.
        cardLayout->addWidget(new ThumbView(InspectorStyle::thumbnailPath(root, item->id),
                                            ThumbContentMode::fit, item->contentHash.hex(), card));
        auto* remove = InspectorStyle::plainButton({}, QStringLiteral("xmark.circle.fill"),
                                                   withOpacity(Qt::white, 0.7), font(), 16, card);
        remove->setObjectName(QStringLiteral("remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + item->name + QStringLiteral(" from Compare"));
        // The handler outlives the list of items, so it keeps its own copy of the id.
        const QString id = item->id;
        connect(remove, &QToolButton::clicked, this, [this, id] { store_.display().toggleCompare(id); });
        // Over the card's top-trailing corner, kept there as the card resizes.
        card->installEventFilter(this);
        remove->setProperty("cornerButton", true);
        stack->addWidget(card, 1);

        auto* name = whiteLabel(item->name, InspectorStyle::sans(12, QFont::Medium), 1, column);
        name->setAlignment(Qt::AlignHCenter);
        // The object name "text" marks labels for columnTexts(); a label without it would not be
        // reported there.
        name->setObjectName(QStringLiteral("text"));
        stack->addWidget(name);
        const QString info = item->format + QStringLiteral("  ·  ") + QString::number(item->width) +
                             QStringLiteral("×") + QString::number(item->height) + QStringLiteral("  ·  ") +
                             Fmt::bytes(item->byteSize);
        auto* infoLabel = whiteLabel(info, InspectorStyle::mono(9.5), 0.7, column);
        infoLabel->setAlignment(Qt::AlignHCenter);
        infoLabel->setObjectName(QStringLiteral("text"));
        stack->addWidget(infoLabel);

        // The extra block is built only for items that report themselves as AI-made, and each of
        // its three parts is left out when it has no text.
        if (item->isAI()) {
            auto* block = new QVBoxLayout;
            block->setSpacing(5);
            block->setContentsMargins(0, 2, 0, 0);
            const QString toolModel = CompareTexts::toolAndModel(*item);
            if (!toolModel.isEmpty()) {
                auto* label =
                    InspectorStyle::plainLabel(toolModel, InspectorStyle::mono(9.5), palette_.accent, column);
                label->setObjectName(QStringLiteral("text"));
                block->addWidget(label);
            }
            const QString params = CompareTexts::parameters(item->genPairs());
            if (!params.isEmpty()) {
                auto* label = whiteLabel(params, InspectorStyle::mono(9), 0.6, column);
                label->setWordWrap(true);
                // Longer text wraps and is cut off after the second line, so one item with many
                // parameters does not stretch its column.
                label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2); // two lines at most
                label->setObjectName(QStringLiteral("text"));
                block->addWidget(label);
            }
            if (!item->prompt.isEmpty()) {
                auto* box = new InspectorStyle::Box(withOpacity(Qt::white, 0.06), Qt::transparent, 6, column);
                auto* boxLayout = new QVBoxLayout(box);
                boxLayout->setContentsMargins(8, 8, 8, 8);
                auto* prompt = new QPlainTextEdit(box);
                prompt->setObjectName(QStringLiteral("prompt"));
                prompt->setReadOnly(true);
                prompt->setPlainText(item->prompt);
                prompt->setFont(InspectorStyle::sans(11));
                prompt->setFrameShape(QFrame::NoFrame);
                // The height is capped and a longer prompt scrolls inside the box. Being
                // read-only, the text can still be selected and copied.
                prompt->setMaximumHeight(130);
                QPalette colours = prompt->palette();
                // The editor normally paints its own background; the transparent base and the
                // viewport setting let the faint box behind it show through.
                colours.setColor(QPalette::Base, Qt::transparent);
                colours.setColor(QPalette::Text, withOpacity(Qt::white, 0.85));
                prompt->setPalette(colours);
                prompt->viewport()->setAutoFillBackground(false);
                boxLayout->addWidget(prompt);
                block->addWidget(box);
            }
            stack->addLayout(block);
        }
        // The cast gives access to the overload that takes a stretch and an alignment, and holds
        // because the constructor gives row_ a QHBoxLayout. Equal stretch shares the width evenly.
        static_cast<QHBoxLayout*>(layout)->addWidget(column, 1, Qt::AlignTop);
    }
}

// Counts through the layout and not through the child widgets, because columns waiting to be
// deleted are still children of row_ but have already left its layout.
int CompareOverlay::columnCount() const {
    int n = 0;
    for (int i = 0; i < row_->layout()->count(); ++i)
        if (row_->layout()->itemAt(i)->widget()) ++n;
    return n;
}

// An index out of range makes itemAt() return null, and the result is then null as well.
QToolButton* CompareOverlay::removeButton(int column) const {
    QLayoutItem* item = row_->layout()->itemAt(column);
    return item && item->widget() ? item->widget()->findChild<QToolButton*>(QStringLiteral("remove"))
                                  : nullptr;
}

// The marked labels are direct children of the column and come in the order they were made: name,
// file details, tool and model, parameters. The prompt is added last, and an index out of range
// gives an empty list.
QStringList CompareOverlay::columnTexts(int index) const {
    QStringList texts;
    QLayoutItem* item = row_->layout()->itemAt(index);
    if (!item || !item->widget()) return texts;
    for (QLabel* label : item->widget()->findChildren<QLabel*>(QStringLiteral("text")))
        texts << label->text();
    if (auto* prompt = item->widget()->findChild<QPlainTextEdit*>(QStringLiteral("prompt")))
        texts << prompt->toPlainText();
    return texts;
}

bool CompareOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The filter is installed only on the parent and on the cards, so anything else that resizes
    // here is a card and the cast below holds. Installing it on another kind of object would break
    // that.
    if (event->type() == QEvent::Resize && watched != parentWidget()) {
        auto* card = static_cast<QWidget*>(watched);
        for (QToolButton* button : card->findChildren<QToolButton*>(QStringLiteral("remove"))) {
            button->adjustSize();
            // Keeps the button 6 pixels from the top and right edges: a card 200 wide with a 24
            // wide button puts it at x = 170. It is then raised above the thumbnail.
            button->move(card->width() - button->width() - 6, 6);
            button->raise();
        }
    }
    // The base class returns false, so the watched widgets still handle their own resize.
    return QWidget::eventFilter(watched, event);
}

void CompareOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(Qt::black, 0.85));
}

// Only the store is changed here; the overlay hides when the store's signal brings follow() round.
void CompareOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses on the backdrop reach the overlay itself; those on its content stop at the content.
    store_.display().setShowCompare(false);
    event->accept();
}

void CompareOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        store_.display().setShowCompare(false);
        event->accept();
        return;
    }
    // Other keys keep their normal handling and can pass on to the parent.
    QWidget::keyPressEvent(event);
}

} // namespace ostrel
