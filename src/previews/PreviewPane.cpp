/*
 * Shows whichever item the store currently previews and turns keys and button clicks into changes
 * of that item. Control runs in a loop: step() and the closing keys write the store's previewed
 * id, the store's signals call refresh(), and refresh() reads the item back to fill the caption,
 * the buttons and the view. A view is costly, so it is rebuilt only when the item's identity
 * string differs from identity_; clearing identity_ forces a rebuild. makeMedia() picks the view
 * by route and hands it the load pool, the colours and the callbacks. A filter on the whole
 * application lets handleKey() see a key before the focused child does.
 */
#include "previews/PreviewPane.h"

#include "import/ImportService.h"
#include "previews/PreviewRules.h"
#include "previews/SceneView3D.h"
#include "previews/WebRoutes.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "store/StoreReveal.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The primary screen's longest side in device pixels: 2560 × 1440 at ratio 1.25 gives 3200.
// Without a screen the fallback of screenPixelCap() applies.
int mainScreenCap() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return PreviewRules::screenPixelCap(std::nullopt, 1);
    return PreviewRules::screenPixelCap(QSizeF(screen->geometry().size()), screen->devicePixelRatio());
}

} // namespace

PreviewPane::PreviewPane(LibraryStore& store, ReaderPool& loads, QWidget* parent)
    : QWidget(parent), store_(store), loads_(loads), name_(new QLabel(this)), details_(new QLabel(this)) {
    setObjectName(QStringLiteral("PreviewPane"));
    setMinimumSize(320, 240);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    // A layout of its own gives each new view the same place above the caption. Its stretch of 1
    // lets the view take the spare height while the caption keeps its own.
    mediaHost_ = new QVBoxLayout;
    mediaHost_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(mediaHost_, 1);
    auto* caption = new QVBoxLayout;
    caption->setSpacing(4);
    name_->setFont(Typeface::system(13, QFont::DemiBold));
    name_->setAlignment(Qt::AlignCenter);
    // Plain text, because a QLabel otherwise guesses the format and would render a name that looks
    // like HTML as markup.
    name_->setTextFormat(Qt::PlainText);
    details_->setFont(Typeface::system(11));
    details_->setAlignment(Qt::AlignCenter);
    details_->setTextFormat(Qt::PlainText);
    caption->addWidget(name_);
    caption->addWidget(details_);
    column->addLayout(caption);
    // The buttons belong to no layout: they float over the view, and placeButtons() positions
    // them.
    previous_ = navButton(QStringLiteral("chevron.left"), -1);
    next_ = navButton(QStringLiteral("chevron.right"), 1);
    previous_->setAccessibleName(QStringLiteral("Previous Item"));
    next_->setAccessibleName(QStringLiteral("Next Item"));
    // Must come after both labels and both buttons exist, since it restyles all four.
    setThemePalette(palette_);

    // Installed on the application, so events of every widget pass through eventFilter(). Qt drops
    // the filter itself when the pane is destroyed.
    qApp->installEventFilter(this);
    // A hidden pane ignores the store's signals. It misses nothing by that:
    // PreviewController::present() calls refresh() itself before it shows the window.
    connect(&store_, &LibraryStore::previewAssetIDChanged, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&store_, &LibraryStore::displayedAssetsChanged, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&store_, &LibraryStore::assetsChanged, this, [this] {
        if (isVisible()) refresh();
    });
}

PreviewPane::~PreviewPane() {
    // Expires the weak pointers held by the editingText callbacks before the base class deletes
    // the child views, so a view reporting during its own destruction no longer calls into the
    // pane.
    whole_.reset();
}

QToolButton* PreviewPane::navButton(const QString& symbol, int delta) {
    auto* button = new QToolButton(this);
    button->setFixedSize(34, 34);
    button->setIconSize(QSize(14, 14));
    // Kept on the button so that setThemePalette() can draw the icon again in new colours.
    button->setProperty("symbol", symbol);
    button->setFocusPolicy(Qt::NoFocus); // the keys step; the pane keeps the focus
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [this, delta] { step(delta); });
    return button;
}

void PreviewPane::setThemePalette(const Palette& palette) {
    palette_ = palette;
    QPalette colours = name_->palette();
    colours.setColor(QPalette::WindowText, palette.ink);
    name_->setPalette(colours);
    colours.setColor(QPalette::WindowText, palette.muted);
    details_->setPalette(colours);
    for (QToolButton* button : {previous_, next_}) {
        button->setIcon(Icons::icon(button->property("symbol").toString(), palette.ink, 14, palette.faint));
        // The radius of 17 is half the fixed side of 34, which makes the button a circle.
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 17px; }"
                                             "QToolButton:disabled { background: %3; border-color: %3; }")
                                  .arg(palette.surface.name(QColor::HexArgb), palette.line.name(QColor::HexArgb),
                                       withOpacity(palette.surface, 0.25).name(QColor::HexArgb)));
    }
    identity_.clear(); // the routed view takes the new colours when rebuilt
    // While the pane is hidden the empty identity stays, and the next refresh() does the rebuild.
    if (isVisible()) refresh();
    update();
}

QStringList PreviewPane::items() const {
    QStringList displayed;
    displayed.reserve(qsizetype(store_.displayedAssets().size()));
    for (const AssetPtr& asset : store_.displayedAssets())
        displayed.append(asset->id);
    // The previewed item may be missing from the displayed ones, for instance after a filter
    // change; stepItems() then adds it so that stepping still has a starting point.
    return PreviewRules::stepItems(displayed, store_.previewAssetID());
}

bool PreviewPane::canStep(int delta) const {
    return PreviewRules::stepTarget(items(), store_.previewAssetID(), delta).has_value();
}

void PreviewPane::step(int delta) {
    const std::optional<QString> target = PreviewRules::stepTarget(items(), store_.previewAssetID(), delta);
    if (!target) return;
    // The selection moves along with the preview. `target` holds its own copy of the id, so it
    // stays valid whatever these calls change in the store's list.
    store_.display().setPreviewAssetID(*target);
    store_.itemSelection().selectSingle(*target);
}

void PreviewPane::setEditingText(bool editing) {
    if (editingText_ == editing) return;
    editingText_ = editing;
    // When editing ends the pane takes the focus back from the field.
    if (!editing && isVisible()) setFocus(Qt::OtherFocusReason);
}

void PreviewPane::refresh() {
    const AssetPtr item = store_.display().previewAsset();
    if (!item) {
        dropMedia();
        // dropMedia() has just removed the view. With the old identity kept, opening the same item
        // again would return early below and show nothing.
        identity_.clear();
        name_->clear();
        details_->clear();
        previous_->hide();
        next_->hide();
        return;
    }
    name_->setText(item->name);
    details_->setText(PreviewRules::captionDetails(*item).join(QStringLiteral("  ")));
    previous_->show();
    next_->show();
    // Done before the identity check, because the displayed items can change around an unchanged
    // item.
    previous_->setEnabled(canStep(-1));
    next_->setEnabled(canStep(1));
    placeButtons();
    const QString identity = PreviewRules::viewIdentity(*item);
    if (identity == identity_) return;
    identity_ = identity;
    // A view dropped in the middle of an edit may not report its end. A flag left true would keep
    // the arrows and Space from working on the next item.
    editingText_ = false;
    dropMedia();
    media_ = makeMedia(*item);
    mediaHost_->addWidget(media_);
    // Siblings stack in the order they are created, so the new view would otherwise cover the
    // buttons.
    previous_->raise();
    next_->raise();
    setFocus(Qt::OtherFocusReason);
}

// The old view leaves the layout at once; its loads were cancelled with it and its results are dropped.
void PreviewPane::dropMedia() {
    if (!media_) return;
    mediaHost_->removeWidget(media_);
    // The widget remains a child of the pane until the event loop deletes it, so it must be hidden
    // now.
    media_->hide();
    // Not deleted at once: a key pressed inside the view can lead here through eventFilter() and
    // the store while that view's event is still being delivered.
    media_->deleteLater();
    media_ = nullptr;
}

QWidget* PreviewPane::makeMedia(const Asset& item) {
    PreviewContext context;
    context.loads = &loads_;
    context.palette = palette_;
    context.screenCap = mainScreenCap();
    const QString id = item.id;
    LibraryStore* store = &store_;
    // Captures the id and looks the item up on each call, so an item removed in the meantime is
    // simply not revealed.
    context.reveal = [store, id] {
        if (AssetPtr asset = store->findAsset(id)) store->reveal().revealInFinder(*asset);
    };
    // The views go with the pane, after its own destructor ran: `whole` tells them whether it still is.
    context.editingText = [this, whole = std::weak_ptr<bool>(whole_)](bool editing) {
        if (whole.lock()) setEditingText(editing);
    };
    const std::optional<QString> original = store_.originalLocation(item);
    // Without a location for the original there is nothing to route.
    if (!original) return new PreviewLoadFailed(palette_, {}, this);
    const QString path = *original;
    const QString thumbnail = store_.libraryRoot() + QStringLiteral("/assets/") + item.id + QStringLiteral("/thumbnail.png");

    auto centred = [this](QWidget* view) {
        auto* holder = new QWidget(this);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        // An aligned widget keeps its preferred size instead of being stretched. The layout also
        // makes the holder its parent, so deleting the holder deletes the view.
        layout->addWidget(view, 0, Qt::AlignCenter);
        return holder;
    };
    switch (PreviewRules::route(item, path)) {
    case PreviewRules::Route::still:
        return new NativeImagePreview(path, item.width, item.height, context, this);
    case PreviewRules::Route::animated:
        return new AnimatedImageView(path, PreviewRules::animatedDecodeSize(context.screenCap, item.width, item.height),
                                     true, QSizeF(double(item.width), double(item.height)), loads_, this);
    case PreviewRules::Route::video:
        return new PreviewVideo(path, palette_, this);
    case PreviewRules::Route::audio: {
        auto* holder = new QWidget(this);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new PreviewAudio(thumbnail, path, context, holder));
        return holder;
    }
    case PreviewRules::Route::font: {
        auto* font = new PreviewFont(path, context, this);
        return centred(font);
    }
    case PreviewRules::Route::pdf:
        return new PDFKindPreview(path, thumbnail, item.width, item.height, context, this);
    case PreviewRules::Route::svg:
        return makeSvgPreview(path, context, this);
    case PreviewRules::Route::model:
        return new SceneKitPreview(path, context, this);
    case PreviewRules::Route::bookmark:
        return centred(new BookmarkPreview(path, context, this));
    case PreviewRules::Route::unpreviewable:
        return new UnpreviewableFile(path, palette_, context.reveal, this);
    case PreviewRules::Route::web:
        return makeWebFilePreview(path, context, this);
    case PreviewRules::Route::fallback:
        return new FallbackPreview(path, thumbnail, context, this);
    }
    // Catches a route that has no case above.
    return new PreviewLoadFailed(palette_, {}, this);
}

namespace {

// A text field taking typed keys: the arrows and Space are its own then.
bool editsText(const QWidget* widget) {
    // A read-only field takes no typed text, so the pane may use its arrows and Space.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(widget)) return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

} // namespace

bool PreviewPane::handleKey(QKeyEvent* event, const QWidget* receiver) {
    // Combinations with these modifiers are left to shortcuts and to the view. Shift is not in the
    // mask, so Shift+Left still steps.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // `receiver` changes as an ignored key climbs from child to parent, while editingText_ holds
    // for as long as the view reports editing, also for editors that editsText() cannot recognise.
    const bool typing = editingText_ || (receiver && editsText(receiver));
    switch (event->key()) {
    case Qt::Key_Escape:
        store_.display().setPreviewAssetID(std::nullopt);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (typing) return false;
        step(event->key() == Qt::Key_Left ? -1 : 1);
        // Handled even at the end of the list, where step() does nothing; otherwise a focused
        // slider would move instead.
        return true;
    case Qt::Key_Space:
        if (typing) return false;
        store_.display().setPreviewAssetID(std::nullopt);
        return true;
    default:
        return false;
    }
}

// The window's keys reach the pane first, whichever part of the window has the focus (a slider, a page,
// a player's button): otherwise a click on a control would take the arrows and Escape away from it.
bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application comes through here, so the cheap type test goes first.
    if (event->type() != QEvent::KeyPress || !isVisible()) return QWidget::eventFilter(watched, event);
    const auto* widget = qobject_cast<QWidget*>(watched);
    // Leaves alone the keys of other windows, and the copy of a key event that Qt first sends to
    // the QWindow, which is not a widget.
    if (!widget || widget->window() != window()) return QWidget::eventFilter(watched, event);
    return handleKey(static_cast<QKeyEvent*>(event), widget) || QWidget::eventFilter(watched, event);
}

void PreviewPane::keyPressEvent(QKeyEvent* event) {
    if (handleKey(event, this))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

void PreviewPane::placeButtons() {
    // In a 640 × 480 pane with buttons of 34, y is (480 - 34) / 2 = 223, and the next button
    // starts at 640 - 8 - 34 = 598.
    const int y = (height() - previous_->height()) / 2;
    previous_->move(8, y);
    next_->move(width() - 8 - next_->width(), y);
}

void PreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.ground);
}

} // namespace ostrel
