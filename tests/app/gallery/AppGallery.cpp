// Renders the program's main window as the program composes it (sidebar, grid with its filter bar,
// inspector, bars) into PNG files for review: a library with items, collections and tags and one item
// selected, and a library that never held an item at the default size and at the minimum size, each in
// the light and the dark scheme. Usage: app_gallery <output folder>
#include "BrowserLibrary.h"

#include "app/Panes.h"
#include "duplicates/Duplicates.h"
#include "browser/AssetGridView.h"
#include "browser/GridPane.h"
#include "inspector/InspectorView.h"
#include "platform/SystemAppearance.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "store/StoreAppearance.h"
#include "ui/CommandIds.h"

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
        QApplication::processEvents();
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
    return items;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
        ok &= save(shot.grab(),
                   QStringLiteral("window-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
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
