/*
 * Lays out the duplicates screen and keeps it in step with a Duplicates model. The constructor
 * builds the header, the controls and a stack of three pages, then connects the model's signals to
 * refresh methods that read the model again. Clicks and slider moves go to the model, and its
 * signals bring the result back to the widgets. The cards share picks_ with this view: after
 * changing it they call picksChanged(), which redraws cards and header. Both removals copy what
 * was shown before asking, and act on those copies once confirmed.
 */
#include "duplicates/views/DuplicatesView.h"

#include "duplicates/Duplicates.h"
#include "duplicates/views/GroupCards.h"
#include "duplicates/views/PlainButton.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "ui/Icons.h"
#include "ui/PaletteInk.h"
#include "ui/Spinner.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel {

using duplicates_views::GroupCard;
using duplicates_views::GroupList;
using duplicates_views::PlainButton;

namespace {

constexpr int sliderSteps = 1000;

// Fixes the format to plain text, since a QLabel left on its default guesses from the text whether
// to render it as markup. The parent owns the label.
QLabel* plainLabel(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// The build order matters: buildControls() creates scan_ and slider_, which the list and the
// connections below use, and the first refreshes touch widgets from all sections, so they come
// last.
DuplicatesView::DuplicatesView(LibraryStore& store, Duplicates& duplicates, QWidget* parent)
    : QWidget(parent), store_(store), duplicates_(duplicates) {
    setObjectName(QStringLiteral("duplicatesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    buildHeader(header);
    column->addWidget(header);
    auto* controls = new QWidget(this);
    buildControls(controls);
    column->addWidget(controls);
    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    column->addWidget(divider_);

    content_ = new QStackedWidget(this);
    list_ = new GroupList([this](int index, QWidget* parent) { return makeCard(index, parent); }, content_);
    list_->setLeadingStop(scan_);
    content_->addWidget(list_);

    computing_ = new QWidget(content_);
    {
        auto* layout = new QVBoxLayout(computing_);
        layout->setSpacing(10);
        layout->addStretch(1);
        computingSpinner_ = new Spinner(16, Spinner::Extent::fixed, computing_);
        layout->addWidget(computingSpinner_, 0, Qt::AlignHCenter);
        computingText_ = plainLabel(Typeface::sans(12), computing_);
        computingText_->setText(QStringLiteral("Finding duplicates…"));
        layout->addWidget(computingText_, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    content_->addWidget(computing_);

    empty_ = new QWidget(content_);
    {
        auto* layout = new QVBoxLayout(empty_);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(10);
        layout->addStretch(1);
        emptyIcon_ = new QLabel(empty_);
        layout->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
        emptyTitle_ = plainLabel(Typeface::sans(13), empty_);
        emptyTitle_->setText(QStringLiteral("No duplicates found"));
        layout->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
        emptyText_ = plainLabel(Typeface::mono(11), empty_);
        emptyText_->setText(QStringLiteral("Copies of the same image appear here, grouped so you can keep the best."));
        emptyText_->setAlignment(Qt::AlignHCenter);
        emptyText_->setWordWrap(true);
        layout->addWidget(emptyText_);
        layout->addStretch(1);
    }
    content_->addWidget(empty_);
    column->addWidget(content_, 1);

    connect(&duplicates_, &Duplicates::duplicateClustersChanged, this, &DuplicatesView::clustersChanged);
    // Clustering decides which page shows and whether the removal buttons are enabled, so header,
    // content and cards all follow it.
    connect(&duplicates_, &Duplicates::isClusteringChanged, this, [this] {
        refreshHeader();
        refreshContent();
        list_->refreshCards();
    });
    connect(&duplicates_, &Duplicates::isMergingChanged, this, [this] {
        refreshHeader();
        refreshControls();
        list_->refreshCards();
    });
    connect(&duplicates_, &Duplicates::mergeProgressChanged, this, &DuplicatesView::refreshControls);
    connect(&duplicates_, &Duplicates::visualStateChanged, this, &DuplicatesView::refreshControls);
    connect(&duplicates_, &Duplicates::similarityThresholdChanged, this, [this] {
        // Without the blocker, setValue() would emit valueChanged and send the rounded value
        // straight back to the model while it is announcing the change.
        const QSignalBlocker block(slider_);
        // Rounding instead of truncating keeps the round trip stable: position p is sent as p /
        // 1000, and a product that lands a hair below p still returns to p.
        slider_->setValue(int(std::lround(duplicates_.similarityThreshold() * sliderSteps)));
        // A new threshold regroups: the keeper picks no longer mean what they did.
        picks_.chosenKeepers.clear();
        picksChanged();
    });
    connect(&store_, &LibraryStore::selectedAssetIDChanged, this, [this] { list_->refreshCards(); });

    slider_->setValue(int(std::lround(duplicates_.similarityThreshold() * sliderSteps)));
    shownGroupIds_.clear();
    for (const DuplicateGroup& group : duplicates_.duplicateClusters())
        shownGroupIds_.append(group.id);
    list_->reset(int(duplicates_.duplicateClusters().size()));
    // pal_ starts as the light palette, and setThemePalette() returns early when given the same
    // palette, so the colours are applied here once.
    applyTheme();
    refreshHeader();
    refreshControls();
    refreshContent();
}

DuplicatesView::~DuplicatesView() = default;

// Creates the row without title text or button look; refreshHeader() fills those in from the
// model.
void DuplicatesView::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    headerIcon_ = new QLabel(header);
    row->addWidget(headerIcon_);
    title_ = plainLabel(Typeface::sans(13, QFont::Medium), header);
    row->addWidget(title_);
    row->addStretch(1);
    removeAll_ = new PlainButton(header);
    removeAll_->setToolTip(QStringLiteral("Keep the best copy in each group and remove the rest"));
    connect(removeAll_, &QAbstractButton::clicked, this, &DuplicatesView::removeAll);
    row->addWidget(removeAll_);
}

void DuplicatesView::buildControls(QWidget* controls) {
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(16, 0, 16, 10);
    column->setSpacing(5);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    matchLabel_ = plainLabel(Typeface::mono(10), controls);
    matchLabel_->setText(QStringLiteral("Match"));
    row->addWidget(matchLabel_);
    exactLabel_ = plainLabel(Typeface::mono(9), controls);
    exactLabel_->setText(QStringLiteral("Exact"));
    row->addWidget(exactLabel_);
    slider_ = new QSlider(Qt::Horizontal, controls);
    slider_->setRange(0, sliderSteps);
    // An arrow key moves the threshold by 25 / 1000 = 0.025, a page step by 0.1.
    slider_->setSingleStep(25);
    slider_->setPageStep(100);
    slider_->setFixedWidth(150);
    slider_->setFocusPolicy(Qt::StrongFocus);
    slider_->setAccessibleName(QStringLiteral("Match"));
    // Slider tracking is left on, so a drag reports positions along the way and not just the final
    // one.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int value) { duplicates_.setSimilarityThreshold(double(value) / sliderSteps); });
    row->addWidget(slider_);
    looseLabel_ = plainLabel(Typeface::mono(9), controls);
    looseLabel_->setText(QStringLiteral("Loose"));
    row->addWidget(looseLabel_);
    row->addStretch(1);
    scanSpinner_ = new Spinner(13, Spinner::Extent::fixed, controls);
    row->addWidget(scanSpinner_);
    progress_ = plainLabel(Typeface::mono(10), controls);
    row->addWidget(progress_);
    cancel_ = new PlainButton(controls);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { duplicates_.cancelVisualScan(); });
    row->addWidget(cancel_);
    scan_ = new PlainButton(controls);
    connect(scan_, &QAbstractButton::clicked, this, [this] { duplicates_.scanVisualDuplicates(true); });
    row->addWidget(scan_);
    column->addLayout(row);
    note_ = plainLabel(Typeface::mono(9.5), controls);
    note_->setWordWrap(true);
    note_->setText(DuplicateScreen::limitNote());
    column->addWidget(note_);
}

void DuplicatesView::setThemePalette(const Palette& palette) {
    if (pal_ == palette) return;
    pal_ = palette;
    applyTheme();
}

// Pushes pal_ into the widgets that hold their own copy of a colour. Icons are pixmaps rendered in
// one ink, so a new colour means a new pixmap; buttons get their colours in refreshHeader() and
// refreshControls(), and cards in their own refresh().
void DuplicatesView::applyTheme() {
    headerIcon_->setPixmap(Icons::pixmap(QStringLiteral("square.on.square"), pal_.hard, 12, devicePixelRatioF()));
    setLabelInk(title_, pal_.ink);
    setLabelInk(matchLabel_, pal_.muted);
    setLabelInk(exactLabel_, pal_.faint);
    setLabelInk(looseLabel_, pal_.faint);
    setLabelInk(progress_, pal_.muted);
    setLabelInk(note_, pal_.hard);
    setSliderColors(slider_, pal_);
    scanSpinner_->setInk(pal_.muted);
    computingSpinner_->setInk(pal_.muted);
    setLabelInk(computingText_, pal_.muted);
    emptyIcon_->setPixmap(
        Icons::pixmap(QStringLiteral("square.on.square.dashed"), pal_.faint, 30, devicePixelRatioF()));
    setLabelInk(emptyTitle_, pal_.muted);
    setLabelInk(emptyText_, pal_.muted);
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, pal_.line);
    divider_->setPalette(line);
    refreshHeader();
    refreshControls();
    list_->refreshCards();
    update();
}

void DuplicatesView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pal_.ground);
}

// Called by the list with an index into the current clusters, which must be in range because the
// card reads its group at once.
QWidget* DuplicatesView::makeCard(int index, QWidget* parent) {
    return new GroupCard(*this, index, parent);
}

// Picks are trimmed before the list is reset, because reset() builds cards that read picks_
// straight away. The reset happens even when the ids are unchanged, since a card takes its members
// when it is made and does not pick up new ones later.
void DuplicatesView::clustersChanged() {
    QStringList ids;
    for (const DuplicateGroup& group : duplicates_.duplicateClusters())
        ids.append(group.id);
    if (ids != shownGroupIds_) {
        shownGroupIds_ = ids;
        DuplicateScreen::trimPicks(duplicates_.duplicateClusters(), picks_);
    }
    list_->reset(int(ids.size()));
    refreshHeader();
    refreshContent();
}

// To be called after a change to picks_: the card buttons and the state of Remove All Extras are
// both worked out from it.
void DuplicatesView::picksChanged() {
    list_->refreshCards();
    refreshHeader();
}

// Works out the plan afresh and sums the copies it would remove: entries removing 2 and 1 give 3.
// The colours follow that sum alone, dimmed at 0, while the enabled state also needs clustering
// and merging to be idle.
void DuplicatesView::refreshHeader() {
    const auto& groups = duplicates_.duplicateClusters();
    title_->setText(DuplicateScreen::headerTitle(groups));
    int removable = 0;
    for (const auto& entry : DuplicateScreen::buildPlan(groups, picks_))
        removable += int(entry.remove.size());
    const QColor fore = readableForeground(pal_.accent);
    removeAll_->setLook(QStringLiteral("checkmark.circle"), 11, QStringLiteral("Remove All Extras"),
                        Typeface::sans(12, QFont::DemiBold), removable > 0 ? fore : withOpacity(fore, 0.6));
    removeAll_->setCapsule(removable > 0 ? pal_.accent : withOpacity(pal_.accent, 0.4), QMargins(12, 6, 12, 6));
    removeAll_->setFocusRingColor(pal_.ink);
    removeAll_->setEnabled(removable > 0 && !duplicates_.isClustering() && !duplicates_.isMerging());
}

void DuplicatesView::refreshControls() {
    const auto& scan = duplicates_.visualScan();
    const auto& merge = duplicates_.mergeProgress();
    const bool overCap = duplicates_.visualDedupOverCap();
    // A removal in progress shows how far it got where a scan's progress goes; meanwhile neither a
    // scan nor a new Match can start.
    scanSpinner_->setVisible(scan.has_value() || merge.has_value());
    progress_->setVisible(scan.has_value() || merge.has_value());
    cancel_->setVisible(scan.has_value());
    // The scan and Cancel buttons are never both visible; over the limit with no scan running,
    // neither is.
    scan_->setVisible(!scan && !overCap);
    scan_->setEnabled(!merge);
    slider_->setEnabled(!merge);
    if (merge)
        progress_->setText(DuplicateScreen::mergeProgressText(merge->done, merge->total));
    else if (scan)
        progress_->setText(DuplicateScreen::scanProgressText(scan->done, scan->total));
    cancel_->setLook({}, 0, QStringLiteral("Cancel"), Typeface::sans(11), pal_.hard);
    cancel_->setFocusRingColor(pal_.accent);
    // A backlog above zero switches icon and tooltip to the check of new images; zero or below
    // keeps those of the general search.
    const int backlog = duplicates_.visualBacklog();
    scan_->setLook(backlog <= 0 ? QStringLiteral("magnifyingglass") : QStringLiteral("arrow.clockwise"), 10,
                   DuplicateScreen::scanButtonText(backlog), Typeface::sans(11.5), pal_.accent);
    scan_->setFocusRingColor(pal_.accent);
    scan_->setToolTip(backlog <= 0 ? QStringLiteral("Find resized or cropped copies too. Then drag Match toward Loose.")
                                   : QStringLiteral("Check new images for similar copies"));
    note_->setVisible(duplicates_.visualDedupSuppressed() || overCap);
    // Tab enters the cards from the last visible control: Cancel during a scan, the slider when
    // the limit hides the scan button, otherwise the scan button.
    list_->setLeadingStop(scan ? static_cast<QWidget*>(cancel_) : overCap ? static_cast<QWidget*>(slider_) : scan_);
}

// Existing groups win over the busy page, so a regrouping that starts with groups on screen leaves
// them there; the spinner shows when there is nothing to display yet.
void DuplicatesView::refreshContent() {
    if (!duplicates_.duplicateClusters().empty()) content_->setCurrentWidget(list_);
    else if (duplicates_.isClustering()) content_->setCurrentWidget(computing_);
    else content_->setCurrentWidget(empty_);
}

DuplicatesView::Content DuplicatesView::content() const {
    if (content_->currentWidget() == list_) return Content::groups;
    return content_->currentWidget() == computing_ ? Content::computing : Content::empty;
}

QAbstractButton* DuplicatesView::removeAllButton() const {
    return removeAll_;
}

QAbstractButton* DuplicatesView::scanButton() const {
    return scan_;
}

QAbstractButton* DuplicatesView::cancelButton() const {
    return cancel_;
}

QWidget* DuplicatesView::cardAt(int index) const {
    return list_->card(index);
}

int DuplicatesView::realisedCards() const {
    return list_->realised();
}

void DuplicatesView::scrollToGroup(int index) {
    list_->ensureVisible(index);
}

// Spontaneous events come from the window system, such as restoring a minimised window. A show
// made by the program, like switching to this screen, asks the model to refresh its groups.
void DuplicatesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) duplicates_.refreshDuplicateClusters();
}

// Minimising the window sends a spontaneous hide, which keeps the picks.
void DuplicatesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the screen forgets the picks; coming back starts afresh.
    if (!event->spontaneous() && (!picks_.chosenKeepers.isEmpty() || !picks_.keepExtra.isEmpty())) {
        picks_ = {};
        picksChanged();
    }
}

// ---- Confirmations -------------------------------------------------------------------------------------

void DuplicatesView::removeAll() {
    // confirming_ stops a second click from stacking another question while one is open.
    if (!alerts_ || confirming_) return;
    const auto& groups = duplicates_.duplicateClusters();
    // What was shown when the button was pressed is what the answer acts on.
    std::vector<DuplicateScreen::PlanEntry> plan = DuplicateScreen::buildPlan(groups, picks_);
    if (plan.empty()) return;
    const int similar = DuplicateScreen::planCounts(groups, picks_).similar;
    QHash<QString, QString> hashes = DuplicateScreen::shownHashes(groups);
    AlertPresenter::Question question;
    question.message = QStringLiteral("Remove Duplicates?");
    question.informative = DuplicateScreen::removeAllMessage(plan, similar, duplicates_.libraryHasTrash());
    question.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    question.destructive = 0;
    confirming_ = true;
    // The answer may arrive after the view is gone, hence the QPointer. The plan and hashes are
    // moved into the callback; groups is a reference into the model and must not be used there.
    alerts_->ask(question, [self = QPointer<DuplicatesView>(this), plan = std::move(plan),
                            hashes = std::move(hashes)](const AlertPresenter::Answer& answer) {
        if (!self) return;
        // Cleared before the button is checked, so cancelling also allows a new question.
        self->confirming_ = false;
        if (answer.button != 0) return;
        std::vector<Duplicates::PlanEntry> entries;
        for (const auto& entry : plan)
            entries.push_back({entry.keeper, entry.remove});
        self->duplicates_.resolveDuplicates(std::move(entries), hashes);
    });
}

// Works from values copied out of group before the question is asked, because the card passes a
// reference into the model's clusters, which may be replaced while the question is open. Returns
// without asking when the picks leave nothing to remove.
void DuplicatesView::removeGroup(const DuplicateGroup& group) {
    if (!alerts_) return;
    const QString keeper = DuplicateScreen::keeper(group, picks_);
    QStringList ids = DuplicateScreen::removalIds(group, picks_);
    if (ids.isEmpty()) return;
    QHash<QString, QString> hashes = DuplicateScreen::shownHashes({group});
    AlertPresenter::Question question;
    question.message = QStringLiteral("Remove Copies?");
    question.informative =
        DuplicateScreen::removeGroupMessage(int(ids.size()), group.kind, duplicates_.libraryHasTrash());
    question.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    question.destructive = 0;
    alerts_->ask(question, [self = QPointer<DuplicatesView>(this), keeper, ids = std::move(ids),
                            hashes = std::move(hashes)](const AlertPresenter::Answer& answer) {
        if (!self || answer.button != 0) return;
        self->duplicates_.mergeAndRemove(ids, keeper, hashes);
    });
}

} // namespace ostrel
