// Renders the shell's building blocks into PNG files for review: button styles in their states,
// the palette swatches, a set of symbols and the three faces, in the light and the dark scheme, and
// the help window with its find bar, and the main window: empty, view-only, with a toast, with a
// confirmation, in board view and in the dark theme. Usage: shell_gallery <output folder>
#include "offlineweb/OfflineWeb.h"
#include "platform/SystemAppearance.h"
#include "shell/AlertDialog.h"
#include "shell/HelpWindow.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "store/LibraryStore.h"
#include "store/StoreAppearance.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "ui/ButtonStyles.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

#include <cstdio>

using namespace ostrel;

namespace {

// Puts a widget into its hover look without moving the real pointer. sendEvent runs the handler
// before it returns, so the event can live on the stack.
void hover(QWidget* widget) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(widget, &event);
}

// Small text in the muted colour. The parent owns the label, so callers pass the result straight
// to a layout.
QLabel* caption(const QString& text, const Palette& palette, QWidget* parent, double size = 11) {
    auto* label = new QLabel(text, parent);
    label->setFont(Typeface::sans(size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(palette.muted.name()));
    return label;
}

QLabel* heading(const QString& text, const Palette& palette, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Typeface::display(20, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(palette.ink.name()));
    return label;
}

// A labelled cell: the widget above its state's name.
QWidget* cell(QWidget* content, const QString& state, const Palette& palette, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The toolbar buttons arrive without a parent and the symbol labels with another one. From
    // here the box owns the content and deletes it with the rest of the sheet.
    content->setParent(box);
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addWidget(caption(state, palette, box), 0, Qt::AlignHCenter);
    return box;
}

// No single function applies all of these: apply() handles Pressed and Disabled, hover() the hover
// looks, and the segment row sets the selection itself. SelectedHover needs both of the last two.
enum class State { Normal, Hover, Pressed, Disabled, Selected, SelectedHover };

// The switch has no default, so a compiler can warn when a new state has no name. The empty string
// after it is reached only by a value outside the enum.
const char* stateName(State s) {
    switch (s) {
    case State::Normal:
        return "normal";
    case State::Hover:
        return "hover";
    case State::Pressed:
        return "pressed";
    case State::Disabled:
        return "disabled";
    case State::Selected:
        return "selected";
    case State::SelectedHover:
        return "selected + hover";
    }
    return "";
}

// Changes nothing for the normal, hover and selected states. setDown() draws the pressed look
// without a click, so no action is triggered.
template <typename Button> void apply(Button* button, State state) {
    if (state == State::Disabled) button->setEnabled(false);
    if (state == State::Pressed) button->setDown(true);
}

// Builds one tall page for a scheme: title, buttons, swatches, symbols and faces, from top to
// bottom. The sheet has no parent, so the caller owns it, and deleting it deletes everything built
// here.
QWidget* gallerySheet(const Palette& palette, const QString& schemeName) {
    auto* sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    QPalette qp = sheet->palette();
    qp.setColor(QPalette::Window, palette.ground);
    sheet->setPalette(qp);
    auto* page = new QVBoxLayout(sheet);
    page->setContentsMargins(32, 28, 32, 32);
    page->setSpacing(18);
    page->addWidget(heading(QStringLiteral("Ostrel shell — %1").arg(schemeName), palette, sheet));

    // Buttons on a bar-coloured strip, as they appear in the top bar.
    auto* buttons = new QWidget(sheet);
    // A child widget paints no background of its own unless told to; without this the sheet's
    // ground colour would show through the strip.
    buttons->setAutoFillBackground(true);
    QPalette bp = buttons->palette();
    bp.setColor(QPalette::Window, palette.surface);
    buttons->setPalette(bp);
    auto* grid = new QGridLayout(buttons);
    grid->setContentsMargins(18, 16, 18, 16);
    grid->setHorizontalSpacing(22);
    grid->setVerticalSpacing(14);

    grid->addWidget(caption(QStringLiteral("Segment"), palette, buttons, 12), 0, 0);
    // Column 0 holds the name of the row, so the states start at 1. Each row resets the counter.
    int column = 1;
    for (State s : {State::Normal, State::Hover, State::Pressed, State::Selected, State::SelectedHover}) {
        auto* b = new SegmentButton;
        b->setThemePalette(palette);
        b->setSymbol(QStringLiteral("square.grid.2x2"));
        // The selected hover state counts as selected here and gets its enter event below, so the
        // two looks combine.
        b->setSelected(s == State::Selected || s == State::SelectedHover);
        apply(b, s);
        grid->addWidget(cell(b, QString::fromLatin1(stateName(s)), palette, buttons), 0, column++);
        if (s == State::Hover || s == State::SelectedHover) hover(b);
    }

    grid->addWidget(caption(QStringLiteral("Primary"), palette, buttons, 12), 1, 0);
    column = 1;
    for (State s : {State::Normal, State::Hover, State::Pressed, State::Disabled}) {
        auto* b = new PrimaryToolbarButton;
        b->setThemePalette(palette);
        b->setSymbol(QStringLiteral("square.and.arrow.down"));
        b->setText(QStringLiteral("Import"));
        b->resize(b->sizeHint());
        // The width is fixed only after the symbol and text are set, because the size hint depends
        // on them.
        b->setFixedWidth(b->sizeHint().width());
        apply(b, s);
        grid->addWidget(cell(b, QString::fromLatin1(stateName(s)), palette, buttons), 1, column++);
        if (s == State::Hover) hover(b);
    }
    {
        // Goes in the column after the four states, with the same palette but a light amber
        // accent, to show whether the label stays readable on it.
        auto* amber = new PrimaryToolbarButton;
        amber->setThemePalette(palette.withAccent(QStringLiteral("F59E0B")));
        amber->setSymbol(QStringLiteral("square.and.arrow.down"));
        amber->setText(QStringLiteral("Import"));
        amber->setFixedWidth(amber->sizeHint().width());
        grid->addWidget(cell(amber, QStringLiteral("light accent"), palette, buttons), 1, column++);
    }

    grid->addWidget(caption(QStringLiteral("Icon"), palette, buttons, 12), 2, 0);
    column = 1;
    for (State s : {State::Normal, State::Hover, State::Pressed, State::Disabled}) {
        auto* b = new ToolbarIconButton;
        b->setThemePalette(palette);
        b->setSymbol(QStringLiteral("sidebar.left"));
        apply(b, s);
        grid->addWidget(cell(b, QString::fromLatin1(stateName(s)), palette, buttons), 2, column++);
        if (s == State::Hover) hover(b);
    }
    // The longest row, Segment, ends at column 6. The empty column 7 takes the spare width, so the
    // cells stay together on the left.
    grid->setColumnStretch(7, 1);
    page->addWidget(buttons);

    // Palette swatches with their names and readable labels.
    auto* swatches = new QWidget(sheet);
    auto* swatchRow = new QHBoxLayout(swatches);
    swatchRow->setContentsMargins(0, 0, 0, 0);
    swatchRow->setSpacing(6);
    const std::pair<const char*, QColor> colours[] = {
        {"ground", palette.ground}, {"surface", palette.surface},       {"surface2", palette.surface2},
        {"ink", palette.ink},       {"muted", palette.muted},           {"faint", palette.faint},
        {"line", palette.line},     {"lineStrong", palette.lineStrong}, {"accent", palette.accent},
        {"native", palette.native}, {"embed", palette.embed},           {"binary", palette.binary},
        {"hard", palette.hard},
    };
    for (const auto& [name, colour] : colours) {
        // name() gives a form like "#f4f6f9", and mid(1) drops the hash sign so that the chip
        // reads "f4f6f9" under the colour's name.
        auto* chip = new QLabel(QStringLiteral("%1\n%2").arg(QString::fromLatin1(name), colour.name().mid(1)),
                                swatches);
        chip->setFixedSize(74, 58);
        chip->setAlignment(Qt::AlignCenter);
        chip->setFont(Typeface::mono(9.5));
        // The text colour is worked out from the chip's own colour, so dark and light chips are
        // both readable. The border matters for the ground chip, which has the same colour as the
        // sheet behind it.
        chip->setStyleSheet(
            QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 6px;")
                .arg(colour.name(), readableForeground(colour).name(), palette.line.name()));
        swatchRow->addWidget(chip);
    }
    swatchRow->addStretch();
    page->addWidget(caption(QStringLiteral("Palette"), palette, sheet, 12));
    page->addWidget(swatches);

    // Symbols in ink, one row per ten.
    auto* symbols = new QWidget(sheet);
    auto* symbolGrid = new QGridLayout(symbols);
    symbolGrid->setContentsMargins(0, 0, 0, 0);
    symbolGrid->setSpacing(10);
    // Thirty names fill three rows of ten. The position in the list also decides which filled
    // symbols are drawn in the accent, so inserting a name can recolour those after it.
    const char* names[] = {"lock.fill",
                           "play.fill",
                           "magnifyingglass",
                           "sidebar.left",
                           "sidebar.right",
                           "star.fill",
                           "star",
                           "tag",
                           "folder",
                           "folder.badge.plus",
                           "trash",
                           "xmark.circle.fill",
                           "checkmark.circle.fill",
                           "exclamationmark.triangle.fill",
                           "flame.fill",
                           "moon.fill",
                           "sun.max.fill",
                           "circle.lefthalf.filled",
                           "sparkles",
                           "wand.and.stars",
                           "photo",
                           "waveform",
                           "textformat",
                           "doc.richtext",
                           "cube",
                           "pentagon",
                           "arrow.triangle.branch",
                           "square.grid.2x2",
                           "rectangle.3.group",
                           "list.bullet"};
    int i = 0;
    for (const char* name : names) {
        auto* glyph = new QLabel(symbols);
        // The accent goes to a name that ends in ".fill" and sits at a multiple of three:
        // lock.fill (0), checkmark.circle.fill (12) and moon.fill (15). The other filled symbols
        // stay in ink, such as play.fill at 1.
        const QColor colour = QByteArray(name).endsWith(".fill") && i % 3 == 0 ? palette.accent : palette.ink;
        // The screen's pixel ratio is passed along so that the symbols can be drawn sharp on a
        // scaled display.
        glyph->setPixmap(Icons::pixmap(QString::fromLatin1(name), colour, 20, sheet->devicePixelRatioF()));
        glyph->setToolTip(QString::fromLatin1(name));
        auto* item = cell(glyph, QString::fromLatin1(name), palette, symbols);
        // Ten to a row: index 12 lands in row 1, column 2.
        symbolGrid->addWidget(item, i / 10, i % 10);
        ++i;
    }
    page->addWidget(caption(QStringLiteral("Symbols"), palette, sheet, 12));
    page->addWidget(symbols);

    // The three faces.
    auto* faces = new QLabel(sheet);
    // Set explicitly, so the label doesn't have to guess from the text whether it is markup. One
    // label carries all three lines, and the family names are filled in by number.
    faces->setTextFormat(Qt::RichText);
    faces->setText(
        QStringLiteral("<span style='font-family:\"%1\"; font-size:15px;'>IBM Plex Sans — bars, banners, "
                       "buttons 0123456789</span><br><span style='font-family:\"%2\"; font-size:13px;'>"
                       "IBM Plex Mono — 1,204 items · 4:05 · 2.3 MB</span><br><span style='font-family:"
                       "\"%3\"; font-size:24px; font-weight:600;'>Bricolage Grotesque heading</span>")
            .arg(QString::fromLatin1(Typeface::sansFamily), QString::fromLatin1(Typeface::monoFamily),
                 QString::fromLatin1(Typeface::displayFamily)));
    faces->setStyleSheet(QStringLiteral("color: %1;").arg(palette.ink.name()));
    page->addWidget(caption(QStringLiteral("Faces"), palette, sheet, 12));
    page->addWidget(faces);
    return sheet;
}

// Sizes the widget to its layout, then shows it and runs the pending events, so that the picture
// is taken of a finished layout. The result ends up in the program's exit code.
bool save(QWidget* widget, const QString& path) {
    widget->adjustSize();
    widget->show();
    QCoreApplication::processEvents();
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "couldn't write", qPrintable(path));
    return ok;
}

// Captures the help window in the middle of a search. The order matters: wait for the window to be
// ready, let the page load, open the find bar, and only then type.
bool saveHelp(const QString& path) {
    HelpWindow help;
    // Made before the window is shown, so that a ready signal sent early is still counted.
    QSignalSpy ready(&help, &HelpWindow::ready);
    help.show();
    // A window that is already past its check may have no signal left to send, so it is waited for
    // only while still checking. Without an answer in 30 seconds there is no picture and the run
    // counts as failed.
    if (help.state() == HelpWindow::State::Checking && !ready.wait(30000)) return false;
    QSignalSpy loaded(help.page(), &QWebEnginePage::loadFinished);
    // The waits for the page and for the search have a limit, and their outcome isn't tested. When
    // the 10 seconds are over, the picture is taken of whatever is there.
    loaded.wait(10000);
    help.openFind();
    // Connected before the text is set, because setting it is what sets off the search.
    QSignalSpy found(help.page(), &QWebEnginePage::findTextFinished);
    help.findField()->setText(QStringLiteral("library"));
    found.wait(10000);
    // Give the compositor a moment to put the page on screen before grabbing it.
    QTest::qWait(1500);
    const bool ok = help.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "couldn't write", qPrintable(path));
    return ok;
}

// The window as it shows when the network block is missing: the reason, and no guide.
bool saveRefusedHelp(const QString& path) {
    HelpWindow help(HelpWindow::Options{.blockNetwork = false});
    help.resize(640, 360);
    help.show();
    // Unlike saveHelp there is no page to wait for here, so one round of events is enough before
    // the grab.
    QCoreApplication::processEvents();
    const bool ok = help.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "couldn't write", qPrintable(path));
    return ok;
}

// The main window on a fresh library, in the states the screenshots show. Each shot gets its own
// library and preferences, so one state never leaks into the next.
struct WindowShot {
    // Members are destroyed from the bottom up: the window before the theme and store it refers
    // to, and the folder last, once the store no longer needs its files.
    QTemporaryDir dir;
    SystemAppearance system{false};
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<MainWindow> window;

    // The order follows the dependencies: preferences and appearance first, then the theme that
    // reads them, then the window built on both. A forced scheme set later would reach a theme
    // that already exists.
    explicit WindowShot(bool dark) {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.toastDurationMs = 600000; // stays up until grabbed
        store = std::make_unique<LibraryStore>(options);
        system.setReduceMotion(true);
        if (dark) store->appearance().setForcedScheme(ColorScheme::dark);
        theme = std::make_unique<ThemeController>(*store, system);
        window = std::make_unique<MainWindow>(*store, *theme);
        // A fixed size keeps the shots comparable with one another.
        window->resize(1200, 760);
        window->show();
        QCoreApplication::processEvents();
    }

    // Events run twice, so that work queued during the first round, such as a repaint after a
    // change in the store, gets its turn before the picture is taken. Callers can therefore change
    // the store and grab straight away.
    QImage grab() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return window->grab().toImage();
    }
};

// The counterpart of save() for a picture already taken, which lets the alert shot be painted on
// before it is written.
bool write(const QImage& image, const QString& path) {
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "couldn't write", qPrintable(path));
    return ok;
}

// Each block destroys its window and library before the next begins. Results are gathered with &=,
// which doesn't cut short, so one failed file doesn't keep the later ones from being written.
bool saveWindows(const QDir& out) {
    bool ok = true;
    {
        WindowShot shot(false);
        ok &= write(shot.grab(), out.filePath(QStringLiteral("shell-window-empty-light.png")));
    }
    {
        WindowShot shot(true);
        ok &= write(shot.grab(), out.filePath(QStringLiteral("shell-window-empty-dark.png")));
    }
    {
        WindowShot shot(false);
        // Changed while the window is already open, so the shot shows the window following the
        // store and not just its starting state.
        shot.store->setViewOnlyReason(LibraryStore::ViewOnlyReason::openInOtherCopy);
        ok &= write(shot.grab(), out.filePath(QStringLiteral("shell-window-view-only.png")));
    }
    {
        WindowShot shot(false);
        // The toast is still up when grabbed because WindowShot gives toasts ten minutes.
        shot.store->showToast(QStringLiteral("Saved 3 boards to the library folder"));
        ok &= write(shot.grab(), out.filePath(QStringLiteral("shell-window-toast.png")));
    }
    {
        WindowShot shot(true);
        shot.store->display().setViewMode(ViewMode::board);
        ok &= write(shot.grab(), out.filePath(QStringLiteral("shell-window-board-dark.png")));
    }
    {
        // A delete confirmation: the window dimmed under the window-modal alert, as a desktop shows it.
        WindowShot shot(false);
        // Only asks for the deletion, which is what brings up the confirmation. Nothing here
        // answers it.
        shot.store->deletion().requestDeleteFromLibrary({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        QCoreApplication::processEvents();
        AlertDialog* alert = shot.window->openConfirmation();
        // Grabbing a widget draws that widget alone and leaves out the separate dialog window, so
        // the two pictures are put together by hand below.
        QImage image = shot.grab();
        if (alert) {
            alert->adjustSize();
            const QImage dialog = alert->grab().toImage();
            QPainter painter(&image);
            // The painter works in logical units, so the device-independent size is used: at a
            // ratio of 2 an image of 2400 × 1520 pixels is still 1200 × 760 here. The fill is
            // black at 60 of 255, about a quarter.
            painter.fillRect(QRect(QPoint(0, 0), image.deviceIndependentSize().toSize()),
                             QColor(0, 0, 0, 60));
            const QSizeF size = dialog.deviceIndependentSize();
            // Centred across and 120 units from the top. A dialog 400 wide in the 1200-wide window
            // starts at (1200 − 400) / 2 = 400.
            const QPointF at((image.deviceIndependentSize().width() - size.width()) / 2, 120);
            // A rectangle one unit larger on each side is filled first. The dialog drawn over it
            // leaves a thin rim, which stands in for the window frame.
            painter.fillRect(QRectF(at, size).adjusted(-1, -1, 1, 1),
                             shot.window->windowPalette().lineStrong);
            painter.drawImage(at, dialog);
        }
        // Without an alert the plain window is still written, which helps to see what happened,
        // but the run counts as failed.
        ok &= alert != nullptr;
        ok &= write(image, out.filePath(QStringLiteral("shell-window-alert.png")));
    }
    return ok;
}

} // namespace

// Exits with 2 for wrong usage, 1 when the folder or one of the pictures failed, and 0 when
// everything was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shell_gallery <output folder>\n");
        return 2;
    }
    // Must be set before the application object exists; Qt WebEngine, which shows the help page,
    // needs the shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // A fixed style keeps the desktop's own style out of the pictures.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Succeeds when the folder is already there, so the gallery can be run again into the same
    // place.
    if (!QDir().mkpath(out.path())) return 1;

    bool ok = true;
    for (const bool dark : {false, true}) {
        const Palette palette = windowPalette(dark, QStringLiteral("F4F6F9"), QStringLiteral("6366F1"));
        // Takes ownership of the parentless sheet and deletes it at the end of each pass, before
        // the next scheme is built.
        std::unique_ptr<QWidget> sheet(
            gallerySheet(palette, dark ? QStringLiteral("dark") : QStringLiteral("light")));
        ok &= save(sheet.get(), out.filePath(dark ? QStringLiteral("shell-buttons-dark.png")
                                                  : QStringLiteral("shell-buttons-light.png")));
    }
    ok &= saveWindows(out);
    ok &= saveHelp(out.filePath(QStringLiteral("shell-help-window.png")));
    ok &= saveRefusedHelp(out.filePath(QStringLiteral("shell-help-refused.png")));
    return ok ? 0 : 1;
}
