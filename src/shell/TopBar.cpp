/*
 * Builds the bar above the content: sidebar toggle, title and count, search field, thumbnail
 * slider, layout switch and import button. The search field works straight on the store, which
 * holds the text; the other controls only emit signals, and the owner reports the resulting state
 * back through the setters. Those setters keep their value and run refreshControls, which derives
 * visibility, tips and selection from it. Title and count are read anew from MainWindowTitle
 * whenever one of the connected store signals fires. Colours reach the children from applyPalette.
 */
#include "shell/TopBar.h"

#include "shell/Chrome.h"
#include "duplicates/Duplicates.h"
#include "shell/MainWindowTitle.h"
#include "store/LibraryStore.h"
#include "ui/ButtonStyles.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// QSlider holds whole numbers, so a size is stored tenfold: 168 points is slider value 1680, and
// 1683 reads back as 168.3.
constexpr int sliderScale = 10; // the slider moves in tenths of a point

// HexArgb keeps the alpha; the plain name() would drop it and make a translucent colour solid.
QString colorRule(const QColor& color) {
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

// The rounded outline around the three layout segments.
class SegmentFrame : public QWidget {
public:
    using QWidget::QWidget;
    // Set by TopBar::applyPalette before the first paint.
    QColor line;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.strokePath(path, QPen(line, 1));
    }
};

// One row of the layout switch; `tip` serves as both tooltip and accessible name.
struct LayoutSegment {
    LayoutMode mode;
    const char* symbol;
    const char* tip;
};
// The order must match the numeric values of LayoutMode: the constructor fills segments_ by
// position in this table, while TopBar::segment() looks a button up by the value of its mode. The
// building loop also counts on three rows.
constexpr LayoutSegment layoutSegments[] = {
    {LayoutMode::masonry, "rectangle.3.offgrid", "Masonry"},
    {LayoutMode::grid, "square.grid.2x2", "Grid"},
    {LayoutMode::list, "list.bullet", "List"},
};

} // namespace

// ---- SearchField ----------------------------------------------------------------------------------

SearchField::SearchField(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("searchField"));
    setFixedSize(260, 30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(7);
    icon_ = new QLabel(this);
    icon_->setFixedSize(13, 13);
    row->addWidget(icon_);
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(QStringLiteral("Search your library"));
    edit_->setFont(Typeface::sans(13));
    // Reached by a click or by Find, never as the window's first focus.
    edit_->setFocusPolicy(Qt::ClickFocus);
    // The outline is painted by this widget but depends on the focus of the line edit, so the
    // edit's focus events have to be watched from here.
    edit_->installEventFilter(this);
    row->addWidget(edit_, 1);
    clear_ = new ToolbarIconButton(this);
    clear_->setSymbol(QStringLiteral("xmark.circle.fill"));
    clear_->setFixedSize(20, 20);
    clear_->setToolTip(QStringLiteral("Clear search"));
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    clear_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(clear_);
    // Clears the store and not the edit; searchTextChanged then brings the empty text back through
    // syncFromStore, which also hides the button.
    connect(clear_, &QAbstractButton::clicked, this, [this] { store_.setSearchText(QString()); });
    // textEdited fires for the user's typing but not for setText, so syncFromStore cannot send the
    // store its own text back.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { store_.setSearchText(text); });
    connect(&store_, &LibraryStore::searchTextChanged, this, &SearchField::syncFromStore);
    connect(&store_, &LibraryStore::searchFocusRequested, this, [this] {
        edit_->setFocus(Qt::ShortcutFocusReason);
        // Selects the old search so that typing replaces it.
        edit_->selectAll();
    });
    syncFromStore();
    applyPalette();
}

QWidget* SearchField::clearButton() const {
    // isVisibleTo leaves out whether the window itself is shown, so the answer depends on the
    // search text and not on the moment of the call.
    return clear_->isVisibleTo(this) ? clear_ : nullptr;
}

void SearchField::syncFromStore() {
    // While the user types, the store's text already equals the edit's. Skipping setText then
    // matters because it would move the cursor to the end on each key typed in the middle of a
    // word.
    if (edit_->text() != store_.searchText()) edit_->setText(store_.searchText());
    clear_->setVisible(!store_.searchText().isEmpty());
}

void SearchField::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    applyPalette();
}

void SearchField::applyPalette() {
    // The pixmap is rendered for the device pixel ratio of this moment and is made again at the
    // next palette change.
    icon_->setPixmap(
        Icons::pixmap(QStringLiteral("magnifyingglass"), palette_.faint, 13, devicePixelRatioF()));
    QPalette qp = edit_->palette();
    // The edit must not paint a ground of its own, or its square corners would cover the rounded
    // field that paintEvent draws beneath it.
    qp.setColor(QPalette::Base, Qt::transparent);
    qp.setColor(QPalette::Text, palette_.ink);
    qp.setColor(QPalette::PlaceholderText, palette_.faint);
    qp.setColor(QPalette::Highlight, palette_.accent);
    qp.setColor(QPalette::HighlightedText, readableForeground(palette_.accent));
    edit_->setPalette(qp);
    Palette clearPalette = palette_;
    clearPalette.ink = palette_.faint; // the clear symbol is faint, not ink
    clear_->setThemePalette(clearPalette);
    update();
}

bool SearchField::eventFilter(QObject* watched, QEvent* event) {
    // update() only schedules the repaint, so hasFocus() is read in paintEvent after the focus has
    // settled. The event is not consumed; the edit still handles it.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

void SearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-point inset puts the one-point stroke fully inside the widget; on the bare
    // rectangle its outer half would be cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, palette_.surface);
    painter.strokePath(path, QPen(edit_->hasFocus() ? palette_.accent : palette_.line, 1));
}

// ---- TopBar -----------------------------------------------------------------------------------------

TopBar::TopBar(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(Chrome::topBarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 1); // the bottom rule is the bar's own
    row->setSpacing(0);

    // Leading slice.
    toggle_ = new ToolbarIconButton(this);
    toggle_->setSymbol(QStringLiteral("sidebar.left"));
    toggle_->setFocusPolicy(Qt::NoFocus);
    connect(toggle_, &QAbstractButton::clicked, this, &TopBar::sidebarToggleRequested);
    row->addWidget(toggle_);
    gap_ = new QWidget(this);
    gap_->setFixedSize(titleGapWithSidebar, 1);
    row->addWidget(gap_);
    titleBlock_ = new QWidget(this);
    // A fixed width, so the search field after it stays in place whatever the title's length.
    titleBlock_->setFixedWidth(titleMaxWidth);
    auto* lines = new QVBoxLayout(titleBlock_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    title_ = new QLabel(titleBlock_);
    title_->setFont(Typeface::sans(13, QFont::DemiBold));
    count_ = new QLabel(titleBlock_);
    count_->setFont(Typeface::sans(11));
    lines->addWidget(title_);
    lines->addWidget(count_);
    row->addWidget(titleBlock_);
    searchBox_ = new QWidget(this);
    auto* searchRow = new QHBoxLayout(searchBox_);
    // The 18-point gap belongs to the box and not to the row, so it goes away with the search
    // field when refreshControls hides the box. The 14-point trailing margins of the size group
    // and the layout switch work the same way.
    searchRow->setContentsMargins(18, 0, 0, 0);
    search_ = new SearchField(store_, searchBox_);
    searchRow->addWidget(search_);
    row->addWidget(searchBox_);
    row->addStretch(1);

    // Trailing slice, 14 points between its groups.
    sizeGroup_ = new QWidget(this);
    sizeGroup_->setToolTip(QStringLiteral("Thumbnail size"));
    auto* sizeRow = new QHBoxLayout(sizeGroup_);
    sizeRow->setContentsMargins(0, 0, 14, 0);
    sizeRow->setSpacing(7);
    sizeIcon_ = new QLabel(sizeGroup_);
    sizeIcon_->setFixedSize(14, 14);
    sizeRow->addWidget(sizeIcon_);
    slider_ = new QSlider(Qt::Horizontal, sizeGroup_);
    // Set before the connection below: the range moves the slider from 0 to its minimum, which
    // would otherwise be announced as a size the user chose.
    slider_->setRange(static_cast<int>(minThumbSize * sliderScale),
                      static_cast<int>(maxThumbSize * sliderScale));
    slider_->setFixedWidth(96);
    slider_->setAccessibleName(QStringLiteral("Thumbnail size"));
    slider_->setFocusPolicy(Qt::NoFocus);
    // valueChanged also fires for changes made in code, which is why setThumbSize blocks the
    // slider's signals.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int value) { emit thumbSizeChosen(static_cast<double>(value) / sliderScale); });
    sizeRow->addWidget(slider_);
    row->addWidget(sizeGroup_);

    switchBox_ = new QWidget(this);
    auto* switchRow = new QHBoxLayout(switchBox_);
    switchRow->setContentsMargins(0, 0, 14, 0);
    auto* frame = new SegmentFrame(switchBox_);
    switch_ = frame;
    auto* segmentsRow = new QHBoxLayout(frame);
    segmentsRow->setContentsMargins(2, 2, 2, 2);
    segmentsRow->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto* segment = new SegmentButton(frame);
        segment->setSymbol(QString::fromLatin1(layoutSegments[i].symbol));
        segment->setToolTip(QString::fromLatin1(layoutSegments[i].tip));
        segment->setAccessibleName(QString::fromLatin1(layoutSegments[i].tip));
        segment->setFocusPolicy(Qt::NoFocus);
        const LayoutMode mode = layoutSegments[i].mode;
        // Passes the choice on without touching layout_; the owner answers with setLayoutMode,
        // which moves the selection.
        connect(segment, &QAbstractButton::clicked, this, [this, mode] { emit layoutChosen(mode); });
        segmentsRow->addWidget(segment);
        segments_[i] = segment;
    }
    // Three segments of 30 by 24 plus the 2-point margin on each side: 94 by 28.
    frame->setFixedSize(3 * 30 + 4, 24 + 4);
    switchRow->addWidget(frame, 0, Qt::AlignVCenter);
    row->addWidget(switchBox_);

    import_ = new PrimaryToolbarButton(this);
    import_->setSymbol(QStringLiteral("plus"));
    import_->setText(QStringLiteral("Import"));
    // Only names the key in the tooltip, written in the platform's manner; the button itself binds
    // no shortcut.
    import_->setToolTip(QStringLiteral("Import Files… (%1)")
                            .arg(QKeySequence(Qt::CTRL | Qt::Key_I).toString(QKeySequence::NativeText)));
    import_->setAccessibleName(QStringLiteral("Import Files"));
    import_->setFocusPolicy(Qt::NoFocus);
    connect(import_, &QAbstractButton::clicked, this, &TopBar::importRequested);
    row->addWidget(import_);

    // A braced list has a single element type, so the signals in it must share one signature; a
    // signal with other arguments needs a connect of its own.
    for (auto signal :
         {&LibraryStore::viewModeChanged, &LibraryStore::selectionChanged, &LibraryStore::foldersChanged,
          &LibraryStore::displayedAssetsChanged, &LibraryStore::selectedIDsChanged})
        connect(&store_, signal, this, &TopBar::refreshTitle);
    connect(&store_, &LibraryStore::tagsChanged, this, &TopBar::refreshTitle);
    connect(&store_, &LibraryStore::smartFiltersChanged, this, &TopBar::refreshTitle);
    connect(&store_, &LibraryStore::diskFoldersChanged, this, &TopBar::refreshTitle);
    // The count line of the duplicates screen follows its groups (the domain is made before the window).
    if (Duplicates* duplicates = Duplicates::of(store_))
        connect(duplicates, &Duplicates::duplicateClustersChanged, this, &TopBar::refreshTitle);

    // Gives the slider a starting position until the owner sets one; setThumbSize emits nothing.
    setThumbSize(168);
    refreshTitle();
    refreshControls();
    applyPalette();
}

void TopBar::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    applyPalette();
}

void TopBar::applyPalette() {
    title_->setStyleSheet(colorRule(palette_.ink));
    count_->setStyleSheet(colorRule(palette_.faint));
    sizeIcon_->setPixmap(
        Icons::pixmap(QStringLiteral("photo"), withOpacity(palette_.ink, 0.6), 14, devicePixelRatioF()));
    // Drawn here rather than by the widget style, whose groove is a shade of the ground and all but
    // vanishes on the dark one: a track in the text colour, the filled part in the accent, a round
    // knob with a hairline.
    const bool dark = palette_.ground.lightnessF() < 0.5;
    // The -5px margin lets the 14px knob stand out of the 4px groove by (14 - 4) / 2 above and
    // below. Track and hairline are written with alpha so that they blend with the ground. Whether
    // the bar is dark is judged from the ground colour, since no flag is passed in.
    slider_->setStyleSheet(
        QStringLiteral("QSlider { background: transparent; }"
                       "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                       "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                       "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; "
                       "border-radius: 7px; background: %3; border: 1px solid %4; }")
            .arg(withOpacity(palette_.ink, dark ? 0.26 : 0.16).name(QColor::HexArgb), palette_.accent.name(),
                 (dark ? palette_.ink : QColor(Qt::white)).name(),
                 withOpacity(palette_.ink, dark ? 0.1 : 0.22).name(QColor::HexArgb)));
    // The cast holds because the constructor sets switch_ to a SegmentFrame; a change of type
    // there must be followed here.
    static_cast<SegmentFrame*>(switch_)->line = palette_.line;
    toggle_->setThemePalette(palette_);
    for (SegmentButton* segment : segments_)
        segment->setThemePalette(palette_);
    import_->setThemePalette(palette_);
    search_->setThemePalette(palette_);
    update();
}

void TopBar::setSidebarShown(bool shown) {
    sidebarShown_ = shown;
    refreshControls();
}

// Off hides the search field, the size slider and the layout switch together.
void TopBar::setShowGridControls(bool show) {
    showGridControls_ = show;
    refreshControls();
}

void TopBar::setLayoutMode(LayoutMode layout) {
    layout_ = layout;
    refreshControls();
}

void TopBar::setThumbSize(double size) {
    // Clamped first, so an out-of-range size lands on the nearest end, then rounded to a tenth:
    // 168.26 becomes 1683.
    const int value = qRound(std::clamp(size, minThumbSize, maxThumbSize) * sliderScale);
    if (slider_->value() != value) {
        // Without the block the slider would emit thumbSizeChosen for a size that came from the
        // owner, and with the rounding it could even be a different one: 168.26 would return as
        // 168.3.
        QSignalBlocker block(slider_);
        slider_->setValue(value);
    }
}

void TopBar::setImportEnabled(bool enabled) {
    import_->setEnabled(enabled);
}

SegmentButton* TopBar::segment(LayoutMode mode) const {
    return segments_[static_cast<int>(mode)];
}

QString TopBar::titleText() const {
    // The label may hold a shortened title, so the full one is read from the tooltip, where
    // refreshTitle puts it.
    return title_->toolTip();
}

QString TopBar::countText() const {
    return count_->text();
}

void TopBar::refreshTitle() {
    const QString name = MainWindowTitle::name(store_);
    // Elided to the fixed width of the title block with the label's own font, so the font has to
    // be set before the first refresh.
    title_->setText(title_->fontMetrics().elidedText(name, Qt::ElideRight, titleMaxWidth));
    title_->setToolTip(name);
    titleBlock_->setToolTip(name);
    count_->setText(MainWindowTitle::countText(store_));
}

// Derives everything from sidebarShown_, showGridControls_ and layout_, so the setters can be
// called in any order and as often as needed.
void TopBar::refreshControls() {
    const QString toggleTip = sidebarShown_ ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar");
    toggle_->setToolTip(toggleTip +
                        QStringLiteral(" (%1)").arg(
                            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S).toString(QKeySequence::NativeText)));
    toggle_->setAccessibleName(toggleTip);
    gap_->setFixedWidth(sidebarShown_ ? titleGapWithSidebar : 6);
    searchBox_->setVisible(showGridControls_);
    // Needs both conditions: the list layout hides the slider even while the other grid controls
    // show.
    sizeGroup_->setVisible(showGridControls_ && layout_ != LayoutMode::list);
    switchBox_->setVisible(showGridControls_);
    // Visits all three segments, so the one chosen before is cleared in the same pass.
    for (const LayoutSegment& s : layoutSegments)
        segment(s.mode)->setSelected(s.mode == layout_);
}

void TopBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.ground);
    // Drawn over the fill, in the one-point bottom margin that the constructor leaves free.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette_.line);
}

} // namespace ostrel
