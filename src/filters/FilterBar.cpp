/*
 * Builds the row of filter chips and keeps it in step with the store. Clicks and menu picks change
 * the store's filter, the store's signals call refresh, and refresh rewrites the chips from the
 * store, so the chips hold no filter state of their own. Menus are refilled whenever they are
 * about to show; popovers and dialogs are created on demand and tracked by one pointer each, which
 * prevents a second copy and lets dismissPresentations close them all.
 */
#include "filters/FilterBar.h"

#include "filters/FilterChips.h"
#include "filters/FilterPopovers.h"
#include "platform/Notifications.h"
#include "store/LibraryStore.h"
#include "store/SmartFilterTexts.h"
#include "store/StoreSmartFilters.h"
#include "ui/DialogStyle.h"
#include "ui/FlowLayout.h"
#include "ui/Fmt.h"
#include "ui/Icons.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace ostrel {

namespace {

// Supplies the colours for chips built in the constructor, until setThemePalette brings others.
Palette defaultPalette(const LibraryStore& store) {
    return windowPalette(store.forcedScheme() == ColorScheme::dark, store.lightBackgroundHex(),
                         store.accentHex());
}

} // namespace

bool FilterBar::liveFilterIsEmpty(const LibraryStore& store) {
    return SmartFilterTexts::liveFilterIsEmpty(store.activeFilter(), store.searchText());
}

QString FilterBar::matchEverythingTitle(const LibraryStore& store, const std::optional<QString>& id) {
    return SmartFilterTexts::matchEverythingTitle(store.smartFilters(), id);
}

QString FilterBar::hex(const QColor& color) {
    return FilterChips::hexFromColor(color);
}

FilterBar::FilterBar(LibraryStore& store, QWidget* parent)
    : QWidget(parent), store_(store), palette_(defaultPalette(store)) {
    flow_ = new FlowLayout(8, this);
    flow_->setContentsMargins(18, 9, 18, 9);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Chips wrap onto further rows when the bar is narrow, so the height has to follow the width
    // that the parent layout gives.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Registers the chip in chips_, where refresh and setThemePalette find it, and appends it to
    // the flow. The order of the calls below is therefore the order on screen.
    auto make = [this](Chip which, ChipButton::Style style) {
        auto* chip = new ChipButton(style, this);
        chip->setThemePalette(palette_);
        chips_[which] = chip;
        flow_->addWidget(chip);
        return chip;
    };
    using S = ChipButton::Style;

    // This chip is shown only while its filter is on, so its active look is set once here and
    // refresh changes nothing but its visibility.
    ChipButton* missing = make(Chip::missing, S::button);
    missing->setSymbol(QStringLiteral("exclamationmark.triangle"));
    missing->setChipText(QStringLiteral("Missing"));
    missing->setTrailingSymbol(QStringLiteral("xmark"));
    missing->setActive(true);
    missing->setToolTip(
        QStringLiteral("Showing only items whose original file is missing. Click to remove this filter."));
    connect(missing, &QToolButton::clicked, this,
            [this] { changeFilter(store_, [](AssetFilter& f) { f.missingOnly.reset(); }); });

    for (Chip which : {Chip::shape, Chip::format, Chip::rating, Chip::size, Chip::date}) {
        ChipButton* chip = make(which, S::chip);
        auto* menu = new QMenu(chip);
        menus_[which] = menu;
        chip->setMenu(menu);
        chip->setPopupMode(QToolButton::InstantPopup);
        // InstantPopup opens the menu on press. Filling it at that moment lets the marks and
        // choices follow the store without rebuilding menus on each change.
        connect(menu, &QMenu::aboutToShow, this, [this, which, menu] { fillMenu(which, menu); });
    }
    make(Chip::dimensions, S::chip)->setSymbol(QStringLiteral("aspectratio"));
    connect(chip(Chip::dimensions), &QToolButton::clicked, this, &FilterBar::toggleDimensions);
    make(Chip::color, S::chip)->setChipText(QStringLiteral("Color"));
    connect(chip(Chip::color), &QToolButton::clicked, this, &FilterBar::toggleColor);
    ChipButton* prompt = make(Chip::prompt, S::chip);
    prompt->setSymbol(QStringLiteral("sparkles"));
    prompt->setChipText(QStringLiteral("Prompt"));
    prompt->setToolTip(QStringLiteral("Show only images with a saved prompt, or with variations"));
    connect(prompt, &QToolButton::clicked, this, &FilterBar::togglePrompt);
    for (Chip which : {Chip::model, Chip::tool}) {
        ChipButton* chip = make(which, S::chip);
        auto* menu = new QMenu(chip);
        menus_[which] = menu;
        chip->setMenu(menu);
        chip->setPopupMode(QToolButton::InstantPopup);
        connect(menu, &QMenu::aboutToShow, this, [this, which, menu] { fillMenu(which, menu); });
    }
    chip(Chip::model)->setSymbol(QStringLiteral("cpu"));
    chip(Chip::tool)->setSymbol(QStringLiteral("wand.and.stars"));
    // Reads the selection at click time with the same test that refresh uses for the label, so the
    // action matches "Update" or "Save".
    connect(make(Chip::smart, S::button), &QToolButton::clicked, this, [this] {
        if (store_.selection() && store_.selection()->kind == Sel::Kind::smart)
            updateClicked();
        else
            saveClicked();
    });
    ChipButton* clear = make(Chip::clear, S::button);
    clear->setSymbol(QStringLiteral("xmark"));
    clear->setChipText(QStringLiteral("Clear"));
    connect(clear, &QToolButton::clicked, this, [this] { store_.clearFilter(); });

    // The braced list has a single element type, so a signal added here must have the same
    // signature as the others.
    for (auto signal :
         {&LibraryStore::activeFilterChanged, &LibraryStore::searchTextChanged, &LibraryStore::formatsChanged,
          &LibraryStore::selectionChanged, &LibraryStore::smartFiltersChanged})
        connect(&store, signal, this, &FilterBar::refresh);
    connect(&Notifications::instance(), &Notifications::commitPendingEdits, this,
            &FilterBar::dismissPresentations);
    // A smart filter deleted while its update question is open is named "Smart Filter" from then on.
    connect(&store, &LibraryStore::smartFiltersChanged, this, [this] {
        if (!confirm_ || !confirmEmptyUpdateID_) return;
        const QString title = matchEverythingTitle(store_, confirmEmptyUpdateID_);
        confirm_->setWindowTitle(title);
        confirm_->setText(title);
        confirm_->setInformativeText(
            SmartFilterTexts::matchEverythingMessage(store_.smartFilters(), confirmEmptyUpdateID_));
    });
    // An open update question holds the id of a smart filter. Left open across a library change,
    // it could hand that id to the store after the switch.
    connect(&store, &LibraryStore::currentLibraryPathChanged, this, &FilterBar::dismissPresentations);
    refresh();
}

FilterBar::~FilterBar() {
    // The save dialog and the update question are created on window(), not on the bar, so they
    // could outlive it unless closed here.
    dismissPresentations();
}

// The stored copy also colours the background, the menu icons and the popovers and dialogs opened
// later.
void FilterBar::setThemePalette(const Palette& palette) {
    palette_ = palette;
    for (auto& [which, chip] : chips_)
        chip->setThemePalette(palette);
    update();
}

void FilterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette_.ground);
}

// Sets every chip from the store, whichever signal arrived, so it may run at any time and any
// number of times. The chips must all exist, which is why the constructor calls it last.
void FilterBar::refresh() {
    const AssetFilter& f = store_.activeFilter();
    const bool active = FilterChips::hasActive(f, store_.searchText());
    const bool smartSource = store_.selection() && store_.selection()->kind == Sel::Kind::smart;

    chip(Chip::missing)->setVisible(f.missingOnly.value_or(false));
    ChipButton* shape = chip(Chip::shape);
    shape->setSymbol(FilterChips::shapeIcon(f.shape));
    shape->setChipText(FilterChips::shapeText(f.shape));
    shape->setActive(f.shape != Shape::any);
    chip(Chip::format)->setSymbol(QStringLiteral("doc"));
    chip(Chip::format)->setChipText(FilterChips::formatText(f.formats));
    chip(Chip::format)->setActive(!f.formats.isEmpty());
    chip(Chip::rating)->setSymbol(QStringLiteral("star"));
    chip(Chip::rating)->setChipText(FilterChips::ratingText(f.minRating));
    chip(Chip::rating)->setActive(f.minRating > 0);
    chip(Chip::size)->setSymbol(QStringLiteral("arrow.up.left.and.arrow.down.right"));
    chip(Chip::size)->setChipText(FilterChips::sizeText(f.sizeClass));
    chip(Chip::size)->setActive(f.sizeClass != SizeClass::any);
    chip(Chip::date)->setSymbol(QStringLiteral("calendar"));
    chip(Chip::date)->setChipText(FilterChips::dateText(f.dateRange));
    chip(Chip::date)->setActive(f.dateRange != DateRange::any);
    chip(Chip::dimensions)->setChipText(FilterChips::dimensionsText(f));
    chip(Chip::dimensions)->setActive(FilterChips::dimensionsActive(f));
    ChipButton* color = chip(Chip::color);
    color->setSymbol(QStringLiteral("paintpalette"));
    // Without a colour the dot is cleared and the chip falls back to its symbol.
    color->setDot(f.color ? std::optional<QColor>(colorFromHex(*f.color)) : std::nullopt);
    color->setActive(f.color.has_value());
    chip(Chip::prompt)->setActive(f.aiOnly.value_or(false) || f.hasVariations.value_or(false));
    ChipButton* model = chip(Chip::model);
    model->setChipText(FilterChips::setText(f.models, QStringLiteral("Model"), QStringLiteral("model")));
    model->setActive(f.models && !f.models->isEmpty());
    // The menu is filled from the same choices call, so a chip with nothing to offer stays hidden.
    // The filter's own models go into the call along with the available ones.
    model->setVisible(!FilterChips::choices(store_.modelsAvailable(), f.models).isEmpty());
    ChipButton* tool = chip(Chip::tool);
    tool->setChipText(FilterChips::setText(f.tools, QStringLiteral("Tool"), QStringLiteral("tool")));
    tool->setActive(f.tools && !f.tools->isEmpty());
    tool->setVisible(!FilterChips::choices(store_.toolsAvailable(), f.tools).isEmpty());
    ChipButton* smart = chip(Chip::smart);
    if (smartSource) {
        smart->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
        smart->setChipText(QStringLiteral("Update Smart Filter"));
        smart->setActive(false);
    } else {
        smart->setSymbol(QStringLiteral("wand.and.stars"));
        smart->setChipText(QStringLiteral("Save as Smart Filter"));
        smart->setActive(true);
    }
    // With a smart filter selected the button stays even when no filter is active, because
    // updating to an empty filter is allowed once confirmed. Otherwise there must be something to
    // save.
    smart->setVisible(smartSource || active);
    chip(Chip::clear)->setVisible(active);
    // Hidden or relabelled chips can change the number of rows, so the flow drops its cached
    // layout and the parent is asked to read the height again.
    flow_->invalidate();
    updateGeometry();
}

// Fills the menu before returning it, so a caller can read its entries without opening it. Chips
// without a menu give null.
QMenu* FilterBar::menu(Chip which) {
    auto it = menus_.find(which);
    if (it == menus_.end()) return nullptr;
    fillMenu(which, it->second);
    return it->second;
}

// Rebuilds the menu from the current filter. The isOn tests read f by reference, which is fine as
// they run only during the fill; the change callbacks run later, on a pick, and are therefore
// copied into their connections.
void FilterBar::fillMenu(Chip which, QMenu* menu) {
    menu->clear();
    const AssetFilter& f = store_.activeFilter();
    const QColor ink = palette_.ink;
    auto icon = [&](const QString& symbol) { return Icons::icon(symbol, ink, 14); };
    // Adds a single-choice entry: the current value shows a checkmark in place of its own symbol.
    auto entry = [&](const QString& title, bool current, const QString& symbol, auto change) {
        menu->addAction(icon(current ? QStringLiteral("checkmark") : symbol), Fmt::menuText(title), this,
                        [this, change] { changeFilter(store_, change); });
    };
    auto checkboxes = [&](const QStringList& choices, auto isOn, auto change,
                          QString (*label)(const QString&) = nullptr) {
        for (const QString& value : choices) {
            QAction* action = menu->addAction(Fmt::menuText(label ? label(value) : value));
            action->setCheckable(true);
            action->setChecked(isOn(value));
            // Connected only after setChecked: in the other order, ticking the current values
            // would emit toggled and change the filter while the menu is still being filled.
            connect(action, &QAction::toggled, this, [this, value, change](bool on) {
                changeFilter(store_, [&](AssetFilter& g) { change(g, value, on); });
            });
        }
    };

    switch (which) {
    case Chip::shape:
        for (Shape s : allShapes)
            entry(label(s), f.shape == s, FilterChips::shapeIcon(s), [s](AssetFilter& g) { g.shape = s; });
        break;
    case Chip::size:
        for (SizeClass s : allSizeClasses)
            entry(FilterChips::sizeEntry(s), f.sizeClass == s,
                  QStringLiteral("arrow.up.left.and.arrow.down.right"),
                  [s](AssetFilter& g) { g.sizeClass = s; });
        break;
    case Chip::date:
        for (DateRange r : allDateRanges)
            entry(FilterChips::dateEntry(r), f.dateRange == r, QStringLiteral("calendar"),
                  [r](AssetFilter& g) { g.dateRange = r; });
        break;
    case Chip::rating:
        // Zero means no minimum. Picking the entry for 3 sets minRating to 3, and refresh then
        // shows the chip active because 3 > 0.
        entry(QStringLiteral("Any Rating"), f.minRating == 0, QStringLiteral("star"),
              [](AssetFilter& g) { g.minRating = 0; });
        for (int n = 1; n <= 5; ++n)
            entry(FilterChips::ratingEntry(n), f.minRating == n, QStringLiteral("star"),
                  [n](AssetFilter& g) { g.minRating = n; });
        break;
    case Chip::format: {
        const QStringList choices = FilterChips::choices(store_.formatsAvailable(), f.formats);
        // The format chip is not hidden when it has no choices, unlike model and tool, so a
        // disabled line stands in for an empty menu.
        if (choices.isEmpty()) {
            menu->addAction(QStringLiteral("No formats yet"))->setEnabled(false);
            break;
        }
        checkboxes(
            choices, [&](const QString& v) { return f.formats.contains(v); },
            [](AssetFilter& g, const QString& v, bool on) {
                g.formats = FilterChips::toggled(g.formats, v, on);
            },
            &FilterChips::formatLabel);
        break;
    }
    case Chip::model:
        checkboxes(
            FilterChips::choices(store_.modelsAvailable(), f.models),
            [&](const QString& v) { return f.models && f.models->contains(v); },
            [](AssetFilter& g, const QString& v, bool on) {
                g.models = FilterChips::toggled(g.models, v, on);
            });
        break;
    case Chip::tool:
        checkboxes(
            FilterChips::choices(store_.toolsAvailable(), f.tools),
            [&](const QString& v) { return f.tools && f.tools->contains(v); },
            [](AssetFilter& g, const QString& v, bool on) {
                g.tools = FilterChips::toggled(g.tools, v, on);
            });
        break;
    default:
        break;
    }
}

// Sizes the popup, then puts it 4 px below the chip, shifted sideways to stay on the chip's
// screen. On a screen spanning x 0 to 1919, a 320 px popup under a chip at 1700 moves left to
// 1599. The steps are ordered: the clamp needs the final width, and the position is set before the
// popup shows.
template <class Popup> void FilterBar::placeUnder(Popup* popup, ChipButton* chip) {
    popup->adjustSize();
    // The ratio presets wrap: the height follows the fixed width.
    if (popup->hasHeightForWidth()) popup->resize(popup->width(), popup->heightForWidth(popup->width()));
    QPoint at = chip->mapToGlobal(QPoint(0, chip->height() + 4));
    if (const QScreen* screen = chip->screen()) {
        const QRect room = screen->availableGeometry();
        // For a popup wider than the screen the upper bound would fall below the lower one, which
        // std::clamp does not allow; std::max then pins it to the left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popup->width())));
    }
    popup->move(at);
    popup->show();
}

// A second call while the popover is open closes it instead of opening another.
void FilterBar::togglePrompt() {
    if (prompt_) {
        prompt_->close();
        return;
    }
    prompt_ = new PromptPopover(store_, palette_, this);
    // Keeps the mouse press that closes a popup from being replayed to the widget beneath; on the
    // chip, that press would open the popover again.
    prompt_->setAttribute(Qt::WA_NoMouseReplay);
    placeUnder(prompt_.data(), chip(Chip::prompt));
}

void FilterBar::toggleDimensions() {
    if (dimensions_) {
        dimensions_->close();
        return;
    }
    dimensions_ = new DimensionsPopover(store_, palette_, this);
    dimensions_->setAttribute(Qt::WA_NoMouseReplay);
    placeUnder(dimensions_.data(), chip(Chip::dimensions));
}

void FilterBar::toggleColor() {
    if (color_) {
        color_->close();
        return;
    }
    color_ = new ColorPanel(store_, palette_, this);
    // Stored as a plain QWidget*, the type a reader of the property must ask for, since QVariant
    // does not convert it from ChipButton* by itself here.
    color_->setProperty("opener", QVariant::fromValue<QWidget*>(chip(Chip::color)));
    connect(color_, &ColorPanel::closeRequested, color_, &QWidget::close);
    placeUnder(color_.data(), chip(Chip::color));
}

// open() returns at once, so the name arrives through the accepted signal. saveAlert_ marks the
// dialog as open and makes further clicks do nothing until it is finished.
void FilterBar::saveClicked() {
    if (saveAlert_) return;
    auto* alert = new QInputDialog(window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(QStringLiteral("Save as Smart Filter"));
    alert->setLabelText(QStringLiteral("Saves the current filters and search as a Smart Filter."));
    alert->setTextValue(QString());
    alert->setOkButtonText(QStringLiteral("Save"));
    alert->setCancelButtonText(QStringLiteral("Cancel"));
    if (auto* field = alert->findChild<QLineEdit*>()) field->setPlaceholderText(QStringLiteral("Name"));
    DialogStyle::apply(alert, palette_);
    connect(alert, &QInputDialog::accepted, this, [this, alert] {
        // Only the dialog still tracked may save. The pointer is cleared before the store call, so
        // anything that call triggers already finds no dialog open. Spaces around the name are
        // dropped: "  Red cars " is saved as "Red cars".
        if (saveAlert_ != alert) return;
        saveAlert_ = nullptr;
        store_.smartFilterEdits().saveSmartFilter(alert->textValue().trimmed());
    });
    connect(alert, &QInputDialog::rejected, this, [this, alert] {
        if (saveAlert_ == alert) saveAlert_ = nullptr;
    });
    saveAlert_ = alert;
    alert->open();
}

// Writes the live filter into the selected smart filter. An empty filter and search would make it
// match everything, so that case asks first and updates only on confirmation.
void FilterBar::updateClicked() {
    const std::optional<Sel>& selection = store_.selection();
    if (!selection || selection->kind != Sel::Kind::smart) return;
    if (!liveFilterIsEmpty(store_)) {
        store_.smartFilterEdits().updateSmartFilter(selection->id);
        return;
    }
    // Must come before the id is set, because closing an earlier question also resets
    // confirmEmptyUpdateID_.
    closeUpdateConfirmation();
    confirmEmptyUpdateID_ = selection->id;
    auto* box = new QMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Keeps markup in a filter's name literal: a name such as <b>Red</b> appears as typed.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    const QString title = matchEverythingTitle(store_, confirmEmptyUpdateID_);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(
        SmartFilterTexts::matchEverythingMessage(store_.smartFilters(), confirmEmptyUpdateID_));
    QPushButton* update = box->addButton(QStringLiteral("Update"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(update);
    box->setEscapeButton(cancel);
    DialogStyle::apply(box, palette_);
    // Both members are cleared before the update, so a smartFiltersChanged signal raised by it
    // does not rewrite the finished box. The clicked button decides the outcome, as the result
    // code is not meaningful for custom buttons.
    connect(box, &QMessageBox::finished, this, [this, box, update] {
        if (confirm_ != box) return;
        confirm_ = nullptr;
        const std::optional<QString> id = std::exchange(confirmEmptyUpdateID_, std::nullopt);
        if (box->clickedButton() == update && id) store_.smartFilterEdits().updateSmartFilter(*id);
    });
    confirm_ = box;
    box->open();
}

// Drops the question without an answer. Disconnecting before close keeps the finished handler from
// running for a box that is being withdrawn.
void FilterBar::closeUpdateConfirmation() {
    confirmEmptyUpdateID_.reset();
    if (QMessageBox* box = std::exchange(confirm_, nullptr)) {
        box->disconnect(this);
        box->close();
    }
}

// Closes whatever the bar has open and saves nothing from the two dialogs. The save dialog is
// untracked and disconnected before it closes, so its handlers stay silent. Calling this with
// nothing open has no effect.
void FilterBar::dismissPresentations() {
    if (QInputDialog* alert = std::exchange(saveAlert_, nullptr)) {
        alert->disconnect(this);
        alert->close();
    }
    closeUpdateConfirmation();
    if (dimensions_) dimensions_->close();
    if (color_) color_->close();
    if (prompt_) prompt_->close();
}

} // namespace ostrel
