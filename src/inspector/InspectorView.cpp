/*
 * Shows one of three pages for the store's selection: a placeholder, a single-item view or a batch
 * view. Store signals lead to choose(), which picks the page and leaves a fitting one in place;
 * showMode() swaps pages, retiring the old one first. At most one page is current, with shown_
 * pointing at it and content_, batch_ or helpButton_ at its typed part. Palette, opener, help
 * handler and access are kept in the panel and applied to the next page, so they outlast a swap. A
 * retired single-item view must write its pending text before its pointer is dropped.
 */
#include "inspector/InspectorView.h"

#include "inspector/BatchInspector.h"
#include "inspector/InspectorStyle.h"
#include "store/LibraryStore.h"
#include "ui/AccessibleEvents.h"
#include "ui/Fmt.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// "Ostrel Help": symbol and title in the accent on an accent-tinted capsule.
class CapsuleButton : public QToolButton {
public:
    CapsuleButton(const Palette& palette, QWidget* parent) : QToolButton(parent), palette_(palette) {
        setText(QStringLiteral("Ostrel Help"));
        setFont(InspectorStyle::sans(12, QFont::Medium));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Open Ostrel Help"));
    }
    // 13 of padding, an 11-point symbol, a gap of 6, the text and 13 again: a text 70 wide gives
    // 113. paintEvent() places the symbol at 13 and the text at 30 by the same figures.
    QSize sizeHint() const override {
        return {13 + 11 + 6 + fontMetrics().horizontalAdvance(text()) + 13, fontMetrics().height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) painter.setOpacity(0.45);
        QPainterPath path;
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        path.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(path, withOpacity(palette_.accent, isDown() ? 0.2 : 0.12));
        if (FocusRing::shows(this)) {
            painter.setPen(QPen(palette_.accent, 1));
            painter.drawPath(path);
        }
        painter.drawPixmap(13, (height() - 11) / 2,
                           Icons::pixmap(QStringLiteral("book"), palette_.accent, 11, devicePixelRatioF()));
        painter.setPen(palette_.accent);
        painter.setFont(font());
        painter.drawText(QRect(13 + 11 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Palette palette_;
};

} // namespace

InspectorView::InspectorView(LibraryStore& store, QWidget* parent)
    : QWidget(parent), store_(store), opener_([](const QUrl& url) { return openExternalURL(url); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 0, 0); // the hairline on the leading edge
    layout->setSpacing(0);
    setAccessibleName(QStringLiteral("Inspector"));
    connect(&store_, &LibraryStore::selectedIDsChanged, this, &InspectorView::choose);
    connect(&store_, &LibraryStore::selectedAssetIDChanged, this, &InspectorView::choose);
    connect(&store_, &LibraryStore::assetsChanged, this, [this] {
        // A selected item that arrives with a reload replaces the placeholder; a shown item that goes
        // away is noticed by its view (itemVanished).
        if (mode_ == Mode::placeholder && store_.selectedAssetID() &&
            store_.loadedAsset(*store_.selectedAssetID()))
            choose();
    });
    choose();
    if (!shown_) showMode(Mode::placeholder);
}

// The content view is a child and still exists here, since the QWidget destructor deletes children
// after this body. The store must outlive the panel for the pending text to be written.
InspectorView::~InspectorView() {
    if (content_) content_->commitAndDropUndo();
}

void InspectorView::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    // Views read the palette when built: rebuild what is shown (a single-item view commits first).
    const Mode current = mode_;
    // Read before retire(), which clears content_ and with it the way to the id.
    const QString id = content_ ? content_->assetID() : QString();
    retire();
    showMode(current, id);
    update();
}

void InspectorView::setHelpHandler(std::function<void()> showHelp) {
    showHelp_ = std::move(showHelp);
    // The placeholder may be built before or after the handler is set: this covers the first case,
    // makePlaceholder() the second.
    if (helpButton_) helpButton_->setEnabled(bool(showHelp_));
}

void InspectorView::setUrlOpener(UrlOpener opener) {
    opener_ = std::move(opener);
    // The opener is passed in when the single-item view is built, so one on show is rebuilt; the
    // other pages are not given one.
    if (content_) {
        const QString id = content_->assetID();
        retire();
        showMode(Mode::single, id);
    }
}

void InspectorView::choose() {
    const QSet<QString>& ids = store_.selectedIDs();
    if (ids.size() >= 2) {
        if (mode_ == Mode::batch && batch_) {
            batch_->selectionChanged();
            announce();
            return;
        }
        showMode(Mode::batch);
        return;
    }
    if (const auto& id = store_.selectedAssetID()) {
        // Rebuilding for the same item would lose the focus and the undo history of its fields.
        if (mode_ == Mode::single && content_ && content_->assetID() == *id) return;
        if (store_.assetByID(*id)) {
            showMode(Mode::single, *id);
            return;
        }
    }
    // Reached when there is no selected item or the store cannot find it; the assetsChanged
    // handler tries again once that item is loaded.
    if (mode_ != Mode::placeholder || !shown_) showMode(Mode::placeholder);
}

void InspectorView::retire() {
    // The old single-item view writes its pending text into its item before it goes.
    if (content_) content_->commitAndDropUndo();
    if (shown_) {
        shown_->hide();
        shown_->deleteLater(); // it may be handling the click that changed the selection
    }
    // Cleared at once because the old page lives until the event loop deletes it, and nothing may
    // reach it through these pointers meanwhile.
    shown_ = nullptr;
    content_ = nullptr;
    batch_ = nullptr;
    helpButton_ = nullptr;
}

void InspectorView::showMode(Mode mode, const QString& id) {
    retire();
    mode_ = mode;
    QWidget* next = nullptr;
    switch (mode) {
    case Mode::batch:
        batch_ = new BatchInspector(store_, palette_, this);
        next = batch_;
        break;
    case Mode::single: {
        auto* content = new InspectorContent(store_, id, palette_, opener_, this);
        // The view emits this itself, so it is replaced during its own signal; that works because
        // retire() defers the deletion.
        connect(content, &InspectorContent::itemVanished, this, [this] { showMode(Mode::placeholder); });
        content_ = content;
        next = content;
        break;
    }
    case Mode::placeholder:
        next = makePlaceholder();
        break;
    }
    shown_ = next;
    layout()->addWidget(next);
    // Needs mode_ and shown_ already set; running before show(), it keeps a locked page from
    // appearing enabled.
    refreshAccess();
    next->show();
    announce();
}

void InspectorView::setEditable(bool editable) {
    if (editable_ == editable) return;
    editable_ = editable;
    refreshAccess();
}

void InspectorView::refreshAccess() {
    // The placeholder edits nothing: its help button works whatever the library allows.
    if (shown_) shown_->setEnabled(editable_ || mode_ == Mode::placeholder);
}

void InspectorView::announce() {
    // What the panel shows is its description; assistive technology hears of the new content.
    QString shown = QStringLiteral("No selection");
    if (mode_ == Mode::batch) {
        shown = QString::number(store_.selectedIDs().size()) + QStringLiteral(" items selected");
    } else if (mode_ == Mode::single && content_) {
        if (const auto item = store_.assetByID(content_->assetID())) shown = item->name;
    }
    setAccessibleDescription(shown); // sends DescriptionChanged when it changes
    // Sent even when the description stays the same, as between two items of equal name.
    AccessibleEvents::send(this, QAccessible::ObjectReorder);
}

QWidget* InspectorView::makePlaceholder() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20 + 32); // shifted 16 points up
    column->setSpacing(14);
    column->addStretch(1);
    auto* symbol = InspectorStyle::symbolLabel(QStringLiteral("sidebar.right"), palette_.faint, 30, page);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* text = InspectorStyle::plainLabel(QStringLiteral("Select an item to see its details."),
                                            InspectorStyle::sans(12.5), palette_.muted, page);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    helpButton_ = new CapsuleButton(palette_, page);
    helpButton_->setEnabled(bool(showHelp_));
    // The handler is looked up at the click, so one set later takes effect on this button.
    connect(helpButton_, &QToolButton::clicked, this, [this] {
        if (showHelp_) showHelp_();
    });
    column->addWidget(helpButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

void InspectorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.ground);
    // Drawn after the ground, which would cover it, in the strip the layout's left margin keeps
    // free of the page.
    painter.fillRect(QRect(0, 0, 1, height()), palette_.line);
}

} // namespace ostrel
