/*
 * Lays out and paints the bottom strip and turns store state into what it shows. Store signals
 * lead to two refreshers: refreshStats for the middle (spinner, busy text, dot, selected count)
 * and refreshControls for the rebuild button's enabled state and the theme icon. Colours arrive
 * through setThemePalette, which keeps them and runs applyPalette; that ends in refreshControls
 * because the theme icon depends on both palette and scheme. The theme menu is emptied and built
 * again each time it is about to show, and its entries write to the store's appearance.
 */
#include "shell/StatusBar.h"

#include "shell/Chrome.h"
#include "store/LibraryStore.h"
#include "store/StoreAppearance.h"
#include "store/StoreImports.h"
#include "store/StoreReveal.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace ostrel {

// A small indeterminate activity indicator: an arc turning while it is shown.
class BusySpinner : public QWidget {
public:
    // One turn is 360 / 30 = 12 steps of 80 ms, so just under a second (960 ms).
    explicit BusySpinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(12, 12);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }
    // Set by StatusBar::applyPalette and read at the next paint; while the spinner turns, the next
    // tick picks up a new colour.
    QColor color;

protected:
    // The timer runs between show and hide, so an idle bar causes no repaints. The angle is kept,
    // and the arc resumes where it stopped.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign makes
        // the growing angle turn clockwise. The span is three quarters of a circle, and the 1.5
        // inset keeps the 1.6-wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

namespace {

// Makes a flat icon button; the caller sets its icon later. With no text on it, the tip doubles as
// the accessible name. The style sheet also removes the arrow Qt would draw on a button that has a
// menu.
QToolButton* plainButton(QWidget* parent, const QString& tip, QSize size) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedSize(size);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    return button;
}

} // namespace

// Every child must exist before the refresh calls at the end, since these dereference them without
// a check. The closing applyPalette is needed because setThemePalette returns early when it is
// given the values the bar starts with (the light palette, not dark) and would leave the bar
// uncoloured.
StatusBar::StatusBar(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(Chrome::statusBarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 1, 12, 0); // the top rule is the bar's own
    row->setSpacing(0);

    reveal_ = new QToolButton(this);
    reveal_->setAutoRaise(true);
    reveal_->setText(QStringLiteral("Reveal Library"));
    reveal_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reveal_->setFont(Typeface::sans(11));
    reveal_->setIconSize(QSize(11, 11));
    reveal_->setToolTip(QStringLiteral("Show the library in your file manager"));
    reveal_->setFocusPolicy(Qt::NoFocus);
    connect(reveal_, &QToolButton::clicked, this, &StatusBar::revealRequested);
    row->addWidget(reveal_);
    row->addSpacing(12);
    // This stretch and its equal after the stats share the spare width, so the stats sit midway
    // between the left button and the right group, which is not the middle of the bar when those
    // two differ in width.
    row->addStretch(1);

    auto* stats = new QWidget(this);
    auto* statsRow = new QHBoxLayout(stats);
    statsRow->setContentsMargins(0, 0, 0, 0);
    statsRow->setSpacing(7);
    spinner_ = new BusySpinner(stats);
    busy_ = new QLabel(stats);
    busy_->setFont(Typeface::mono(10.5));
    // A plain 3 by 3 widget that fills itself with its palette's Window colour; applyPalette sets
    // that role to colour it.
    dot_ = new QWidget(stats);
    dot_->setFixedSize(3, 3);
    dot_->setAutoFillBackground(true);
    selected_ = new QLabel(stats);
    selected_->setFont(Typeface::mono(10.5));
    for (QWidget* part : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(busy_), dot_,
                          static_cast<QWidget*>(selected_)})
        statsRow->addWidget(part, 0, Qt::AlignVCenter);
    row->addWidget(stats);

    row->addStretch(1);
    row->addSpacing(12);
    auto* right = new QWidget(this);
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(8);
    rebuild_ =
        plainButton(right,
                    QStringLiteral("Rebuild Library from Files — find items in the library folder that "
                                   "Ostrel isn’t showing, and add them back"),
                    QSize(19, 17));
    rebuild_->setIconSize(QSize(13, 13));
    connect(rebuild_, &QToolButton::clicked, this, [this] {
        // The check matters because calling an empty std::function throws. refreshControls also
        // disables the button in that case.
        if (rebuildAction_) rebuildAction_();
    });
    theme_ = plainButton(right, QStringLiteral("Appearance, accent & background"), QSize(22, 20));
    theme_->setIconSize(QSize(13, 13));
    theme_->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the parent given here is what deletes the menu along
    // with the button.
    menu_ = new QMenu(theme_);
    menu_->setObjectName(QStringLiteral("themeMenu"));
    theme_->setMenu(menu_);
    // aboutToShow comes before the menu is laid out on screen, so the check marks and sections
    // match the store at that moment and no store signal has to keep the menu current.
    connect(menu_, &QMenu::aboutToShow, this, &StatusBar::buildThemeMenu);
    help_ = plainButton(right, QStringLiteral("Open Ostrel Help"), QSize(22, 20));
    help_->setIconSize(QSize(14, 14));
    connect(help_, &QToolButton::clicked, this, &StatusBar::helpRequested);
    rightRow->addWidget(rebuild_);
    rightRow->addWidget(theme_);
    rightRow->addWidget(help_);
    row->addWidget(right);

    connect(&store_, &LibraryStore::importInFlightChanged, this, &StatusBar::refreshStats);
    connect(&store_, &LibraryStore::isImportingChanged, this, &StatusBar::refreshStats);
    connect(&store_, &LibraryStore::selectedIDsChanged, this, &StatusBar::refreshStats);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &StatusBar::refreshControls);
    connect(&store_, &LibraryStore::appearanceChanged, this, &StatusBar::refreshControls);
    buildThemeMenu();
    refreshStats();
    refreshControls();
    applyPalette();
}

void StatusBar::setThemePalette(const Palette& palette, bool dark) {
    // Both values count: the same palette with another `dark` must still get through, because
    // buildThemeMenu reads dark_ the next time the menu opens.
    if (palette_ == palette && dark_ == dark) return;
    palette_ = palette;
    dark_ = dark;
    applyPalette();
}

void StatusBar::setSwitchingLibrary(bool switching) {
    if (switchingLibrary_ == switching) return;
    switchingLibrary_ = switching;
    refreshStats();
}

// Passing an empty function takes the command away again; refreshControls then disables the
// button.
void StatusBar::setRebuildAction(std::function<void()> rebuild) {
    rebuildAction_ = std::move(rebuild);
    refreshControls();
}

// The menu pointer stays the same over the bar's life, but its actions do not: the next build
// deletes them, so a caller must not keep a QAction from here.
QMenu* StatusBar::themeMenu() {
    buildThemeMenu();
    return menu_;
}

// isVisibleTo asks whether a label would show if the bar did, so the answer is right even before
// the window is on screen. With an import running and three items selected it gives "Importing… ·
// 3 selected"; idle with nothing selected, it is empty.
QString StatusBar::statsText() const {
    QStringList parts;
    if (busy_->isVisibleTo(this)) parts << busy_->text();
    if (selected_->isVisibleTo(this)) parts << selected_->text();
    return parts.join(QStringLiteral(" · "));
}

// A store with no forced scheme matches neither comparison and falls through to the half-filled
// circle, which stands for following the system.
QString StatusBar::themeSymbol() const {
    const auto scheme = store_.forcedScheme();
    if (scheme == ColorScheme::dark) return QStringLiteral("moon.fill");
    if (scheme == ColorScheme::light) return QStringLiteral("sun.max.fill");
    return QStringLiteral("circle.lefthalf.filled");
}

void StatusBar::refreshStats() {
    // Any long job raises the store's busy count (a rebuild, the board merge, copying Live Folder files
    // in, folder passes); imports say so by name. A library switch is busy until the new one shows.
    const bool importing = store_.imports().isImporting() || switchingLibrary_;
    spinner_->setVisible(importing);
    busy_->setVisible(importing);
    // The text is set even while the label is hidden, which is why statsText goes by visibility
    // and not by content. An import in flight takes precedence over a library switch when both are
    // under way.
    busy_->setText(store_.imports().importInFlight() ? QStringLiteral("Importing…")
                                                     : QStringLiteral("Updating library…"));
    const qsizetype selected = store_.selectedIDs().size();
    selected_->setVisible(selected > 0);
    selected_->setText(QString::number(selected) + QStringLiteral(" selected"));
    // The dot separates the two texts, so it needs both of them.
    dot_->setVisible(importing && selected > 0);
}

void StatusBar::refreshControls() {
    // Needs a command and a store that is not view-only; either one missing disables the button.
    // viewOnlyReasonChanged and setRebuildAction both lead here.
    rebuild_->setEnabled(rebuildAction_ != nullptr && !store_.viewOnlyReason());
    theme_->setIcon(Icons::icon(themeSymbol(), palette_.muted, 13));
}

void StatusBar::buildThemeMenu() {
    // Deletes the actions of the last build together with their connections, so nothing is
    // connected twice.
    menu_->clear();
    // Adds one titled section of mutually exclusive entries. Each pair is the title shown and the
    // value handed to `choose`; the entry whose value equals `chosen` is ticked, and none is when
    // the stored value is not in the list.
    auto addPicker = [this](const QString& header, const std::vector<std::pair<QString, QString>>& items,
                            const QString& chosen, std::function<void(const QString&)> choose) {
        menu_->addSection(header);
        auto* group = new QActionGroup(menu_);
        group->setExclusive(true);
        for (const auto& [title, value] : items) {
            QAction* action = menu_->addAction(title);
            action->setCheckable(true);
            action->setChecked(value == chosen);
            action->setData(value);
            group->addAction(action);
            // triggered fires when the user picks an entry, not on setChecked, so building the
            // menu never writes to the store. The lambda copies `choose` and `value` because both
            // are gone once the build returns, while the action lives on until the next one.
            connect(action, &QAction::triggered, this, [choose, value] { choose(value); });
        }
    };

    // The optional scheme is turned into one of the three strings used as entry values below, with
    // "system" for no forced scheme. The strings here and in the list must agree or the tick is
    // lost.
    const auto scheme = store_.forcedScheme();
    const QString schemeValue = scheme == ColorScheme::light  ? QStringLiteral("light")
                                : scheme == ColorScheme::dark ? QStringLiteral("dark")
                                                                            : QStringLiteral("system");
    addPicker(QStringLiteral("Appearance"),
              {{QStringLiteral("System"), QStringLiteral("system")},
               {QStringLiteral("Light"), QStringLiteral("light")},
               {QStringLiteral("Dark"), QStringLiteral("dark")}},
              schemeValue, [this](const QString& value) {
                  if (value == QLatin1String("light"))
                      store_.appearance().setForcedScheme(ColorScheme::light);
                  else if (value == QLatin1String("dark"))
                      store_.appearance().setForcedScheme(ColorScheme::dark);
                  else
                      store_.appearance().setForcedScheme(std::nullopt);
              });
    std::vector<std::pair<QString, QString>> accents;
    for (const auto& preset : AppearancePrefs::accentPresets())
        accents.emplace_back(preset.name, preset.hex);
    // With no accent stored, the fallback value decides which entry is ticked. The comparison is
    // on the exact text, so a stored hex in other letter case would leave the section without a
    // tick.
    addPicker(QStringLiteral("Accent"), accents, store_.accentHex().value_or(QStringLiteral("6366F1")),
              [this](const QString& hex) { store_.appearance().setAccentHex(hex); });
    // Goes by the dark_ last given to setThemePalette, not by the store's scheme, so under
    // "System" the section follows what the window really shows.
    if (!dark_) {
        std::vector<std::pair<QString, QString>> grounds;
        for (const auto& preset : AppearancePrefs::lightBackgrounds())
            grounds.emplace_back(preset.name, preset.hex);
        addPicker(QStringLiteral("Light Background"), grounds,
                  store_.lightBackgroundHex().value_or(QStringLiteral("FFFFFF")),
                  [this](const QString& hex) { store_.appearance().setLightBackgroundHex(hex); });
    }
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Reset to Defaults")), &QAction::triggered, this,
            [this] { store_.appearance().resetThemeToDefaults(); });
}

// Icons are rendered in a fixed colour and style sheets hold the colour as text, so neither
// follows a palette change by itself; each has to be made again here.
void StatusBar::applyPalette() {
    reveal_->setIcon(Icons::icon(QStringLiteral("folder"), palette_.muted, 11));
    QPalette rp = reveal_->palette();
    rp.setColor(QPalette::ButtonText, palette_.muted);
    reveal_->setPalette(rp);
    reveal_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                               .arg(palette_.muted.name()));
    spinner_->color = palette_.muted;
    busy_->setStyleSheet(QStringLiteral("color: %1;").arg(palette_.muted.name()));
    selected_->setStyleSheet(QStringLiteral("color: %1;").arg(palette_.accent.name()));
    QPalette dp = dot_->palette();
    dp.setColor(QPalette::Window, palette_.faint);
    dot_->setPalette(dp);
    rebuild_->setIcon(Icons::icon(QStringLiteral("arrow.triangle.2.circlepath"), palette_.muted, 13,
                                  withOpacity(palette_.faint, 0.6)));
    help_->setIcon(Icons::icon(QStringLiteral("questionmark.circle"), palette_.muted, 14));
    refreshControls();
    update();
}

// The line is drawn after the fill, or the fill would cover it. It takes the one-point top margin
// that the constructor keeps free of children.
void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.surface);
    painter.fillRect(QRect(0, 0, width(), 1), palette_.line);
}

} // namespace ostrel
