// Renders the board inspector offscreen, in light and dark, into the folder given as argument: no
// selection, one card, a card and an element, one swatch, a note being typed and a view-only library.
// The selections are set on the bridge as the canvas publishes them. Usage: board_inspector_gallery <folder>
#include "canvas/BoardInspector.h"
#include "canvas/BoardInspectorControls.h"
#include "shell/ThemeController.h"
#include "store/BoardBridge.h"
#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace ostrel;

namespace {

// Set once in main before the first save(), which builds its paths from it.
QString outDir;

// Spends the whole time even when no event is waiting, so timers that fall due within it also run
// before a picture is taken.
void settle(int ms = 80) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QWidget* widget, const QString& name, bool keepFocus = false) {
    // Only the typing state shows a focused control, as a pointer user sees the panel.
    if (!keepFocus)
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // Comes after the focus change, so the repaint it causes is done before the grab.
    settle();
    const QString path = outDir + QStringLiteral("/canvas-inspector-") + name + QStringLiteral(".png");
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "couldn't write", qPrintable(path));
    return ok;
}

// Only the text is read as UTF-8; the other strings must be Latin-1. Position keeps its default,
// and an omitted colour stays empty.
CanvasElement element(const char* id, const char* kind, const char* text = "", const char* color = "") {
    CanvasElement e;
    e.id = QString::fromLatin1(id);
    e.kind = QString::fromLatin1(kind);
    e.w = e.h = 120;
    e.text = QString::fromUtf8(text);
    e.color = QString::fromLatin1(color);
    return e;
}

} // namespace

int main(int argc, char** argv) {
    // Has to precede QApplication, which picks its platform while being constructed. A value set
    // by the caller wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Points the standard paths at test locations, away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(new ProgramStyle);
    // Checked after QApplication has removed the options it knows from argv, so a Qt option isn't
    // taken for the folder.
    if (argc < 2) {
        std::fprintf(stderr, "usage: board_inspector_gallery <output folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    bool ok = true;

    // Declared before the store so that it is destroyed after it; the folder is deleted only once
    // the store is gone.
    QTemporaryDir dir;
    StoreOptions options;
    options.libraryPath = dir.filePath(QStringLiteral("Library"));
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    LibraryStore store(options);
    BoardBridge& bridge = store.boards().bridge();
    const QStringList colors = {QStringLiteral("1F7A7A"), QStringLiteral("5FB3B3"), QStringLiteral("A8D5D5"),
                                QStringLiteral("E3F1F1"), QStringLiteral("0E3D3D")};

    // Each scheme gets a new panel, but the store and bridge are shared, so whatever one round
    // changes must be set back for the next.
    for (const bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        const Palette palette = contentSurfacePalette(dark, std::nullopt);
        QApplication::setPalette(ThemeController::qtPalette(palette, dark));
        store.setViewOnlyReason(std::nullopt);
        BoardInspector panel(store);
        panel.setThemePalette(palette);
        panel.resize(300, 900);
        panel.show();
        // Sets the whole selection each time, so nothing lingers from the previous picture:
        // omitted card colours clear the old ones. The element itself is handed over only when
        // exactly one is selected; otherwise just the count goes out.
        auto publish = [&](std::vector<CanvasElement> elements, int cards, QStringList cardColors = {}) {
            bridge.setBoardOpen(true);
            bridge.setCardCount(cards);
            const int count = int(elements.size());
            bridge.setElementSelection(count, count == 1 ? std::optional(elements.front()) : std::nullopt);
            bridge.setSelectedCardColors(std::move(cardColors));
        };
        // The view-only picture leaves the zoom at 0.75, so the dark round needs this reset.
        bridge.setZoom(1.0);

        publish({}, 0);
        // &= doesn't short-circuit: after a failed picture the rest are still written, and the
        // exit code becomes 1.
        ok &= save(&panel, QStringLiteral("nothing") + scheme);
        publish({}, 1, colors);
        ok &= save(&panel, QStringLiteral("one-card") + scheme);
        // The element count is still 1 beside the card, so the note is published along with it.
        publish({element("n", "note", "Warmer light in the second row")}, 1);
        ok &= save(&panel, QStringLiteral("card-and-element") + scheme);
        publish({element("s", "swatch", "", "C8553D")}, 0);
        ok &= save(&panel, QStringLiteral("swatch") + scheme);
        publish({element("t", "note", "Warm light, soft sh")}, 0);
        // Focus follows publish() so that it lands on the field for this note, and the final true
        // stops save() from clearing it.
        panel.textField()->setFocus();
        panel.textField()->moveCursor(QTextCursor::End);
        ok &= save(&panel, QStringLiteral("note-typing") + scheme, true);
        store.setViewOnlyReason(LibraryStore::ViewOnlyReason::openOnOtherMac);
        publish({}, 0);
        bridge.setZoom(0.75);
        ok &= save(&panel, QStringLiteral("view-only") + scheme);
        store.setViewOnlyReason(std::nullopt);
        bridge.setBoardOpen(false);
    }
    return ok ? 0 : 1;
}
