/*
 * Draws the groups of duplicates as cards in a list that keeps widgets just for the rows near the
 * view. GroupList asks its factory for a card by index, places cards by arithmetic on one common
 * height, and deletes those that scroll out of range. A GroupCard looks its group up by index in
 * the model's clusters and holds one MemberCell per copy, tied to an asset id. Cells change the
 * picks held by DuplicatesView and call its picksChanged(), which comes back as refresh() on the
 * cards. Cards take their members when built, so changed clusters need reset().
 */
#include "duplicates/views/GroupCards.h"

#include "catalog/IdValidation.h"
#include "duplicates/Duplicates.h"
#include "duplicates/views/DuplicatesView.h"
#include "duplicates/views/PlainButton.h"
#include "store/LibraryStore.h"
#include "store/StoreItemSelection.h"
#include "ui/Fmt.h"
#include "ui/RoundedThumb.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel::duplicates_views {

namespace {

constexpr int thumbSide = 118;
constexpr int listMargin = 16;
constexpr int listSpacing = 12;
constexpr int beyondView = 2; // cards kept on each side of the visible ones

QFont spaced(QFont font, double spacing) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// Inside the list's viewport a label draws with the Text role (the viewport's background is Base).
void setInk(QLabel* label, const QColor& ink) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    label->setPalette(palette);
}

} // namespace

// ---- Capsule ---------------------------------------------------------------------------------------

Capsule::Capsule(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The font is set before the size, because sizeHint() measures text_ with font(). Text 30 wide and
// 11 high with padding 7, 2, 7, 2 gives a fixed size of 44 by 15.
void Capsule::setLook(const QString& text, const QFont& font, const QColor& ink, const QColor& fill, QMargins padding) {
    text_ = text;
    setFont(font);
    ink_ = ink;
    fill_ = fill;
    padding_ = padding;
    setFixedSize(sizeHint());
    update();
}

QSize Capsule::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + padding_.left() + padding_.right(),
            metrics.height() + padding_.top() + padding_.bottom()};
}

void Capsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    const QRectF frame(rect());
    p.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    p.setPen(ink_);
    p.setFont(font());
    p.drawText(rect().marginsRemoved(padding_), Qt::AlignCenter, text_);
}

// ---- Group card ------------------------------------------------------------------------------------------

GroupCard::GroupCard(DuplicatesView& view, int index, QWidget* parent)
    : QWidget(parent), view_(view), index_(index), chip_(new Capsule(this)), count_(new QLabel(this)),
      remove_(new PlainButton(this)), strip_(new QScrollArea(this)) {
    // The index must lie within the current clusters, as operator[] does not check it. The
    // reference is used in the constructor and not stored, since the model may replace its
    // clusters.
    const DuplicateGroup& group = view_.duplicates_.duplicateClusters()[size_t(index)];
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(chip_, 0, Qt::AlignVCenter);
    count_->setFont(Typeface::sans(12, QFont::Medium));
    count_->setText(DuplicateScreen::memberCountText(int(group.members.size())));
    top->addWidget(count_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(remove_, 0, Qt::AlignVCenter);
    column->addLayout(top);
    // The group is looked up again at click time, and an index past the end does nothing.
    QObject::connect(remove_, &QAbstractButton::clicked, this, [this] {
        const auto& groups = view_.duplicates_.duplicateClusters();
        if (size_t(index_) < groups.size()) view_.removeGroup(groups[size_t(index_)]);
    });

    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(false);
    strip_->setFocusPolicy(Qt::NoFocus);
    strip_->viewport()->setAutoFillBackground(false);
    strip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 2, 0, 2);
    cells->setSpacing(12);
    cells->setSizeConstraint(QLayout::SetFixedSize);
    for (const Asset& asset : group.members) {
        auto* cell = new MemberCell(view_, group, asset, row);
        cells->addWidget(cell, 0, Qt::AlignTop);
        cells_.push_back(cell);
    }
    strip_->setWidget(row);
    // setWidget() turns the background fill on for the widget it takes, so it is turned off again
    // afterwards to let the card show through.
    strip_->widget()->setAutoFillBackground(false);
    // Fixing the height to the row's hint makes a card's height independent of its width, so
    // GroupList can use one measurement for all cards.
    strip_->setFixedHeight(row->sizeHint().height());
    column->addWidget(strip_);
    refresh();
}

QSize GroupCard::sizeHint() const {
    return layout()->sizeHint();
}

QList<QWidget*> GroupCard::focusStops() const {
    QList<QWidget*> stops{remove_};
    for (MemberCell* cell : cells_)
        stops += cell->focusStops();
    return stops;
}

// Brings colours, counts and states up to date without adding or removing cells. The index is
// checked because the clusters may have shrunk before the list is reset.
void GroupCard::refresh() {
    const auto& groups = view_.duplicates_.duplicateClusters();
    if (size_t(index_) >= groups.size()) return;
    const DuplicateGroup& group = groups[size_t(index_)];
    const Palette& pal = view_.pal_;
    const bool similar = group.kind == DuplicateGroup::Kind::similar;
    const QColor chipInk = similar ? pal.accent : pal.hard;
    chip_->setLook(similar ? QStringLiteral("SIMILAR") : QStringLiteral("IDENTICAL"), spaced(Typeface::mono(9), 0.8),
                   chipInk, withOpacity(chipInk, 0.12), QMargins(7, 2, 7, 2));
    setInk(count_, pal.ink);
    const int n = int(DuplicateScreen::removalIds(group, view_.picks_).size());
    remove_->setLook({}, 0, DuplicateScreen::cardRemoveText(n), Typeface::sans(11.5, QFont::DemiBold),
                     n > 0 ? pal.hard : pal.faint);
    remove_->setFocusRingColor(pal.accent);
    remove_->setEnabled(n > 0 && !view_.duplicates_.isClustering() && !view_.duplicates_.isMerging());
    const QString keeper = DuplicateScreen::keeper(group, view_.picks_);
    for (MemberCell* cell : cells_)
        cell->refresh(group, keeper);
    update();
}

void GroupCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the 1 pixel pen on the edge pixels: a width of 200 is
    // outlined from 0.5 to 199.5, inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(view_.pal_.surface);
    p.setPen(QPen(view_.pal_.line, 1));
    p.drawRoundedRect(frame, 12, 12);
}

// ---- Member cell -------------------------------------------------------------------------------------

MemberCell::MemberCell(DuplicatesView& view, const DuplicateGroup& group, const Asset& asset, QWidget* parent)
    : QWidget(parent), view_(view), id_(asset.id), square_(new QWidget(this)),
      // Only an id that names a folder inside the library leads to a thumbnail.
      thumb_(new RoundedThumb(IDValidation::isSafe(asset.id) && !view.store_.libraryRoot().isEmpty()
                                  ? view.store_.libraryRoot() + QStringLiteral("/assets/") + asset.id +
                                        QStringLiteral("/thumbnail.png")
                                  : QString(),
                              asset.contentHash.hex(), ThumbContentMode::fill, QSize(thumbSide, thumbSide), 8, square_)),
      dim_(new QGraphicsOpacityEffect(thumb_)), badge_(new Capsule(square_)), check_(new PlainButton(square_)),
      name_(new QLabel(this)), meta_(new QLabel(this)), keepThis_(new PlainButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(5);
    square_->setFixedSize(thumbSide, thumbSide);
    square_->setCursor(Qt::PointingHandCursor);
    square_->installEventFilter(this);
    thumb_->setGraphicsEffect(dim_);
    // Badge and tick button share one corner; refresh() shows the badge on the keeper and the
    // button on the other copies, not both at once.
    badge_->move(5, 5);
    check_->move(5, 5);
    check_->setDisc(true);
    check_->setAccessibleName(QStringLiteral("Remove this copy"));
    QObject::connect(check_, &QAbstractButton::clicked, this, [this] {
        DuplicateScreen::toggleSpared(id_, view_.picks_);
        view_.picksChanged();
    });
    column->addWidget(square_, 0, Qt::AlignHCenter);

    name_->setTextFormat(Qt::PlainText); // names come from files and the web: never markup
    name_->setFont(Typeface::sans(10.5));
    name_->setFixedWidth(thumbSide);
    name_->setAlignment(Qt::AlignHCenter);
    name_->setText(QFontMetrics(name_->font()).elidedText(asset.name, Qt::ElideRight, thumbSide));
    name_->setToolTip(asset.name.toHtmlEscaped());
    column->addWidget(name_, 0, Qt::AlignHCenter);
    meta_->setTextFormat(Qt::PlainText);
    meta_->setFont(Typeface::mono(9));
    meta_->setText(QString::number(asset.width) + QStringLiteral("×") + QString::number(asset.height) +
                   QStringLiteral(" · ") + Fmt::bytes(asset.byteSize));
    column->addWidget(meta_, 0, Qt::AlignHCenter);
    column->addWidget(keepThis_, 0, Qt::AlignHCenter);
    // The cell knows its id but not its group, so the group is searched for at click time. If no
    // current group holds the id, the click does nothing.
    QObject::connect(keepThis_, &QAbstractButton::clicked, this, [this] {
        const auto& groups = view_.duplicates_.duplicateClusters();
        for (const DuplicateGroup& g : groups)
            for (const Asset& a : g.members)
                if (a.id == id_) {
                    DuplicateScreen::keepThis(g, id_, view_.picks_);
                    view_.picksChanged();
                    return;
                }
    });
    column->addStretch(1);
    // Gives a first look with the group's own keeper; the card's constructor ends in refresh(),
    // which applies the user's picks.
    refresh(group, group.keeperID);
}

QList<QWidget*> MemberCell::focusStops() const {
    return {check_, keepThis_};
}

// Sorts the copy into one of three states, with the keeper test first. With keeper a, and b in
// keepExtra, a gets the accent stroke and the badge, b the plain line with an empty circle, and c
// is marked for removal, drawn at half opacity with a filled tick.
void MemberCell::refresh(const DuplicateGroup&, const QString& keeper) {
    const Palette& pal = view_.pal_;
    const bool isKeeper = id_ == keeper;
    const bool spared = !isKeeper && view_.picks_.keepExtra.contains(id_);
    const bool marked = !isKeeper && !spared;
    selected_ = view_.store_.selectedAssetID() == std::optional<QString>(id_);
    if (isKeeper) thumb_->setStroke(pal.accent, 2);
    else if (marked) thumb_->setStroke(withOpacity(pal.hard, 0.7), 1);
    else thumb_->setStroke(pal.line, 1);
    dim_->setOpacity(marked ? 0.5 : 1.0);
    badge_->setLook(QStringLiteral("KEEP"), spaced(Typeface::mono(8.5), 0.5), readableForeground(pal.accent), pal.accent,
                    QMargins(5, 2, 5, 2));
    badge_->setVisible(isKeeper);
    check_->setLook(marked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 15, {},
                    Typeface::system(15), marked ? pal.hard : pal.muted);
    check_->setCapsule(QColor(), QMargins(3, 3, 3, 3));
    check_->setFocusRingColor(pal.accent);
    check_->setFixedSize(check_->sizeHint().expandedTo(QSize(23, 23)));
    check_->setVisible(!isKeeper);
    // While a removal runs the picks can no longer change what it does.
    const bool merging = view_.duplicates_.isMerging();
    check_->setEnabled(!merging);
    check_->setToolTip(marked ? QStringLiteral("Will be removed — click to keep") : QStringLiteral("Kept — click to remove"));
    setInk(name_, pal.ink);
    setInk(meta_, pal.muted);
    keepThis_->setLook({}, 0, QStringLiteral("Keep This"), Typeface::sans(9.5), pal.accent);
    keepThis_->setFocusRingColor(pal.accent);
    // The keeper's cell keeps the line's height so every cell lines up.
    keepThis_->setVisible(true);
    // On the keeper the button stays laid out but cannot be pressed, and the transparent ink below
    // hides its text.
    keepThis_->setEnabled(!isKeeper && !merging);
    if (isKeeper) keepThis_->setLook({}, 0, QStringLiteral("Keep This"), Typeface::sans(9.5), QColor(0, 0, 0, 0));
    keepThis_->setFocusPolicy(isKeeper ? Qt::NoFocus : Qt::StrongFocus);
    update();
}

void MemberCell::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(withOpacity(view_.pal_.accent, 0.14));
    p.setPen(QPen(withOpacity(view_.pal_.accent, 0.5), 1));
    p.drawRoundedRect(frame, 10, 10);
}

// A left press on the square selects the asset in the store and stops there; the highlight follows
// when the store announces the new selection and the view refreshes its cards. Other events pass
// through.
bool MemberCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == square_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        view_.store_.itemSelection().selectSingle(id_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The lazy list -------------------------------------------------------------------------------------

GroupList::GroupList(Factory factory, QWidget* parent) : QAbstractScrollArea(parent), factory_(std::move(factory)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
}

// Throws away all cards and starts again. The height has to be known before the range is set and
// realise() runs, so card 0 is built first for measuring and then kept as a normal card.
void GroupList::reset(int count) {
    for (auto& [index, card] : cards_)
        delete card;
    cards_.clear();
    count_ = count;
    cardHeight_ = 0;
    if (count_ > 0) {
        // Every card has the same height (one row of cells); the first one measures it.
        QWidget* first = factory_(0, viewport());
        // At least 1, since realise() takes a height of 0 as nothing to show.
        cardHeight_ = std::max(first->sizeHint().height(), 1);
        cards_.emplace(0, first);
        first->installEventFilter(this);
        // The factory must return GroupCard objects; this cast and those in refreshCards() and
        // realise() depend on it.
        for (QWidget* stop : static_cast<GroupCard*>(first)->focusStops())
            stop->installEventFilter(this);
    }
    // Counts the margins at both ends and the gaps between cards: 3 cards of 200 give 32 + 600 +
    // 24 = 656, so a viewport of 500 scrolls from 0 to 156.
    const int total = count_ == 0 ? 0 : 2 * listMargin + count_ * cardHeight_ + (count_ - 1) * listSpacing;
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    realise();
}

void GroupList::refreshCards() {
    for (auto& [index, card] : cards_)
        static_cast<GroupCard*>(card)->refresh();
}

QWidget* GroupList::card(int index) const {
    auto it = cards_.find(index);
    return it == cards_.end() ? nullptr : it->second;
}

// Position in the full list, before scrolling: with a height of 200, row 2 starts at 16 + 2 * 212
// = 440.
int GroupList::rowTop(int index) const {
    return listMargin + index * (cardHeight_ + listSpacing);
}

// Moves the bar just far enough to show the card with its margin. In a viewport of 500 at offset
// 0, a row from 440 to 640 moves the bar to 640 + 16 - 500 = 156; a row already in view moves
// nothing.
void GroupList::ensureVisible(int index) {
    if (index < 0 || index >= count_) return;
    const int top = rowTop(index);
    const int bottom = top + cardHeight_;
    QScrollBar* bar = verticalScrollBar();
    if (top - listMargin < bar->value()) bar->setValue(top - listMargin);
    else if (bottom + listMargin > bar->value() + viewport()->height())
        bar->setValue(bottom + listMargin - viewport()->height());
}

// Makes the set of cards match the scroll position: drops those out of range, builds the missing
// ones, then relinks the tab order and places everything. Cards that are already present and in
// range are reused.
void GroupList::realise() {
    if (count_ == 0 || cardHeight_ == 0) return;
    const int stride = cardHeight_ + listSpacing;
    const int y = verticalScrollBar()->value();
    // With a stride of 212, an offset of 1000 and a viewport of 500, the visible rows are 4 to 7
    // and rows 2 to 9 are kept. Clamping handles both ends of the list.
    const int first = std::max(0, (y - listMargin) / stride - beyondView);
    const int last = std::min(count_ - 1, (y + viewport()->height()) / stride + beyondView);
    QWidget* focused = QApplication::focusWidget();
    for (auto it = cards_.begin(); it != cards_.end();) {
        // Deleting the card with the focused button would drop keyboard focus, so it stays, out of
        // view, until a later pass finds the focus elsewhere.
        const bool holdsFocus = focused && it->second->isAncestorOf(focused);
        if ((it->first < first || it->first > last) && !holdsFocus) {
            delete it->second;
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        if (cards_.count(i)) continue;
        QWidget* card = factory_(i, viewport());
        card->installEventFilter(this);
        for (QWidget* stop : static_cast<GroupCard*>(card)->focusStops())
            stop->installEventFilter(this);
        card->show();
        cards_.emplace(i, card);
    }
    // Keyboard order follows the list, whatever order the cards were made in.
    QWidget* previous = leading_;
    // Needs cards_ to run in index order. The chain starts at leading_, the control before the
    // list, or at the first stop when that is null.
    for (auto& [index, card] : cards_)
        for (QWidget* stop : static_cast<GroupCard*>(card)->focusStops()) {
            if (stop->focusPolicy() == Qt::NoFocus) continue;
            if (previous) QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    place();
}

// Cards are children of the viewport, so their position is the list position less the scroll
// offset: 440 at an offset of 156 becomes 284.
void GroupList::place() {
    const int y = verticalScrollBar()->value();
    const int width = std::max(0, viewport()->width() - 2 * listMargin);
    for (auto& [index, card] : cards_) {
        card->setGeometry(listMargin, rowTop(index) - y, width, cardHeight_);
        card->show();
    }
}

void GroupList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int total = count_ == 0 ? 0 : 2 * listMargin + count_ * cardHeight_ + (count_ - 1) * listSpacing;
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    realise();
}

// The cards are moved by place() within realise() instead of shifting the viewport's contents, so
// the deltas are not used.
void GroupList::scrollContentsBy(int, int) {
    realise();
}

// Tabbing can land on a card kept beyond the visible part, so the list scrolls it into view. The
// event is not consumed here.
bool GroupList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        auto* widget = qobject_cast<QWidget*>(watched);
        for (auto& [index, card] : cards_)
            if (widget && card->isAncestorOf(widget)) {
                // This may scroll and so run realise(), which can erase entries of cards_ during
                // this loop. The card in use survives because it holds the focus, and the break
                // below keeps the loop from stepping on.
                ensureVisible(index);
                // Inside the card, the member strip scrolls the stop into view too.
                if (auto* strip = card->findChild<QScrollArea*>()) strip->ensureWidgetVisible(widget, 8, 0);
                break;
            }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace ostrel::duplicates_views
