// Renders the program's main window as the program composes it (sidebar, grid with its filter bar,
// inspector, bars) into PNG files for review: a library with items, collections and tags and one item
// selected, the compare tray, the compare overlay, the lineage overlay, the prompt library window, and
// a library that never held an item at the default size and at the minimum size, each in the light
// and the dark scheme. Usage: app_gallery <output folder>
#include "BrowserLibrary.h"

#include "app/Panes.h"
#include "app/PromptLibraryWindow.h"
#include "boards/CanvasModel.h"
#include "canvas/CanvasHost.h"
#include "duplicates/Duplicates.h"
#include "browser/AssetGridView.h"
#include "browser/GridPane.h"
#include "inspector/InspectorView.h"
#include "platform/SystemAppearance.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "store/StoreAppearance.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreBoards.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "ui/CommandIds.h"
#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStyleFactory>

#include <cstdio>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QString outDir;

bool save(const QImage& image, const QString& name) {
    const QString path = outDir + QStringLiteral("/app-") + name + QStringLiteral(".png");
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "couldn't write", qPrintable(path));
    return ok;
}

// The window over one library in one scheme, composed as the program composes it.
struct Shot {
    SystemAppearance system{false};
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<MainWindow> window;
    Panes panes;

    Shot(LibraryStore& store, bool dark, QSize size) {
        system.setReduceMotion(true);
        store.appearance().setForcedScheme(dark ? ColorScheme::dark : ColorScheme::light);
        theme = std::make_unique<ThemeController>(store, system);
        Duplicates::install(store);
        window = std::make_unique<MainWindow>(store, *theme);
        panes = placePanes(*window, store, *theme);
        // What the program answers (importing, the help) is answered here by nothing, so the buttons
        // show enabled as they do there.
        QObject::connect(panes.grid, &GridPane::helpRequested, window.get(), [] {});
        QObject::connect(panes.grid, &GridPane::importFilesRequested, window.get(), [] {});
        panes.inspector->setHelpHandler([] {});
        window->commands().install(CommandId::chooseAndImport, [] {});
        window->resize(size);
        window->show();
    }

    // Grabs once the window's thumbnails have arrived and are scaled for their tiles.
    QImage grab() {
        // The first window of a run can be painted before its layout has followed the resize; the
        // central area spans the window once it has.
        waitUntil([&] { return window->centralWidget()->width() == window->width(); }, 5000);
        window->grab();
        AssetGridView* grid = panes.grid->gridView();
        waitUntil([&] { return grid->pendingThumbnails() == 0; }, 10000);
        QApplication::processEvents();
        window->grab();
        grid->waitForFitting(10000);
        QApplication::processEvents();
        return window->grab().toImage();
    }
};

std::vector<ItemSpec> galleryItems() {
    std::vector<ItemSpec> items = generatedItems(120, 23);
    items[0].name = QStringLiteral("Harbour at dusk, study in oil");
    items[0].kind = QStringLiteral("image");
    items[0].format = QStringLiteral("JPEG");
    items[0].width = 4032;
    items[0].height = 3024;
    items[0].rating = 4;
    // Variations: two children of the first item, and a grandchild.
    items[1].parentId = items[0].id;
    items[2].parentId = items[0].id;
    items[5].parentId = items[1].id;
    return items;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(new ostrel::ProgramStyle); // the program's own, thin scroll bars included
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_gallery <output folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    bool ok = true;

    BrowserLibrary library;
    const std::vector<ItemSpec> items = galleryItems();
    library.thumbnailSize = 512; // sharp at twice the scale
    library.open(items, [&](sql::Connection& c) {
        addCollection(c, QStringLiteral("C1"), QStringLiteral("Harbour series"));
        addCollection(c, QStringLiteral("C2"), QStringLiteral("Portraits"));
        addCollection(c, QStringLiteral("C3"), QStringLiteral("To print"));
        for (int i = 0; i < 8; ++i)
            addMember(c, QStringLiteral("C1"), items[size_t(i)].id);
        Tag{QStringLiteral("T1"), QStringLiteral("travel")}.insert(c);
        Tag{QStringLiteral("T2"), QStringLiteral("favourite")}.insert(c);
        for (int i = 0; i < 5; ++i)
            AssetTag{items[size_t(i)].id, QStringLiteral("T1")}.insert(c);
        AssetTag{items[0].id, QStringLiteral("T2")}.insert(c);
    });
    LibraryStore& store = *library.store;
    for (const bool dark : {false, true}) {
        Shot shot(store, dark, QSize(1440, 900));
        store.setSelection(Sel::all());
        store.itemSelection().selectSingle(items[0].id);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ok &= save(shot.grab(), QStringLiteral("window-") + scheme);

        // Compare: the tray over the grid with three chosen, then the comparison open.
        for (int i : {0, 1, 2})
            store.display().toggleCompare(items[size_t(i)].id);
        ok &= save(shot.grab(), QStringLiteral("compare-tray-") + scheme);
        store.display().setShowCompare(true);
        ok &= save(shot.grab(), QStringLiteral("compare-overlay-") + scheme);
        store.display().setCompareSelection({});
        store.display().setShowCompare(false);

        // The variations of the second item: its parent, its sibling and its child.
        store.lineage().setLineageAssetID(items[1].id);
        ok &= save(shot.grab(), QStringLiteral("lineage-overlay-") + scheme);
        store.lineage().setLineageAssetID(std::nullopt);
    }

    // The board of "Harbour series": its cards placed on the grid and a few elements beside them.
    store.display().setViewMode(ViewMode::board);
    store.setSelection(Sel::folder(QStringLiteral("C1")));
    store.boards().loadBoard(QStringLiteral("C1"));
    Boards& boards = store.boards();
    boards.addElement(QStringLiteral("C1"), CanvasElementKind::frame, 20, 420, 420, 250, QStringLiteral("Palette"), {}, {});
    boards.addElement(QStringLiteral("C1"), CanvasElementKind::note, 1010, 40, 220, 130,
                      QStringLiteral("Warmer light in the second row"), {}, {});
    for (int i = 0; i < 4; ++i)
        boards.addElement(QStringLiteral("C1"), CanvasElementKind::swatch, 40 + 96 * i, 460, 84, 110, {},
                          QStringList{QStringLiteral("C8553D"), QStringLiteral("F28F3B"), QStringLiteral("FFD5C2"),
                                      QStringLiteral("588B8B")}[i],
                          {});
    boards.addElement(QStringLiteral("C1"), CanvasElementKind::connector, 1010, 170, -120, 60, {},
                      QStringLiteral("5A6472"), {});
    for (const bool dark : {false, true}) {
        Shot shot(store, dark, QSize(1440, 900));
        store.itemSelection().selectSingle(items[1].id);
        if (CanvasModel* model = shot.panes.board->model()) model->fitToView();
        QApplication::processEvents();
        ok &= save(shot.grab(), QStringLiteral("window-board-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    store.display().setViewMode(ViewMode::file);

    // The prompt library's own window, with a few snippets (after the board: their toast stays up).
    for (const char* text :
         {"soft window light, shallow depth of field", "cinematic lighting, 8k, ultra detailed",
          "oil on canvas, visible brush strokes, muted harbour palette"})
        store.itemEdits().addSnippet(QString::fromUtf8(text));
    for (const bool dark : {false, true}) {
        SystemAppearance system(false);
        system.setReduceMotion(true);
        store.appearance().setForcedScheme(dark ? ColorScheme::dark : ColorScheme::light);
        ThemeController theme(store, system);
        PromptLibraryWindow window(store, theme);
        window.present();
        QApplication::processEvents();
        ok &= save(window.grab().toImage(), QStringLiteral("prompt-library-") +
                                                (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }

    // A library that never held an item: the welcome, at the default and at the minimum window size.
    BrowserLibrary fresh;
    fresh.open({});
    for (const bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        {
            Shot shot(*fresh.store, dark, QSize(1440, 900));
            ok &= save(shot.grab(), QStringLiteral("window-empty-") + scheme);
        }
        Shot shot(*fresh.store, dark, QSize(940, 620));
        ok &= save(shot.grab(), QStringLiteral("window-empty-minimum-") + scheme);
    }
    return ok ? 0 : 1;
}
