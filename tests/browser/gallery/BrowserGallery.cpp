// Renders the asset browser into PNG files for review, in the light and the dark scheme: the masonry,
// the uniform grid and the list of a generated library (with selected, compared, missing, referenced
// and derived items), the welcome and no-match empty states, and the item context menu for one item
// and for a selection, and the folder bar of a live folder in each of its states on this computer.
// Usage: browser_gallery <output folder>
#include "BrowserLibrary.h"

#include "browser/AssetGridView.h"
#include "browser/AssetMenu.h"
#include "browser/FolderActionBar.h"
#include "browser/GridPane.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "support/InertLiveActions.h"
#include "ui/ThumbCache.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QStandardPaths>

#include <cstdio>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QString outDir;

void save(const QImage& image, const QString& name) {
    const QString path = outDir + QStringLiteral("/browser-") + name + QStringLiteral(".png");
    if (!image.save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// Paints the pane after its thumbnails have arrived.
QImage render(GridPane& pane) {
    QApplication::processEvents();
    pane.grab(); // asks for the window's thumbnails
    waitUntil([&] { return pane.gridView()->pendingThumbnails() == 0; }, 10000);
    QApplication::processEvents();
    pane.grab(); // has the arrived thumbnails scaled for their tiles
    pane.gridView()->waitForFitting(10000);
    return pane.grab().toImage();
}

std::vector<ItemSpec> galleryItems() {
    std::vector<ItemSpec> items = generatedItems(160, 11);
    items[0].name = QStringLiteral("Lighthouse at dusk, oil on canvas — final version with the long title");
    items[0].rating = 5;
    items[1].storage = QStringLiteral("referenced");
    items[1].parentId = items[0].id;
    items[2].missing = true;
    items[3].name = QStringLiteral("שקיעה מעל הים 🌅");
    items[4].thumbnail = false; // its file is missing: the failure symbol
    items[5].kind = QStringLiteral("video");
    items[5].format = QStringLiteral("MP4");
    items[5].duration = 75;
    items[6].kind = QStringLiteral("pdf");
    items[6].format = QStringLiteral("PDF");
    items[6].duration = 0;
    return items;
}

// The folder bar of a live folder on this computer: as usual, on another drive than the bound one, set up
// on another computer (paused), and gone from its place; one above the other.
void folderBarStates(LibraryStore& store, bool dark) {
    // Live folders as the folder bar asks about them: which are paused here and which are on another drive.
    InertLiveActions live;
    live.pausedHere = {QStringLiteral("L-paused")};
    live.onAnotherDrive = {QStringLiteral("L-drive")};
    store.setLiveFolderActions(&live);
    GridPane pane(store);
    pane.setThemePalette(contentSurfacePalette(dark, std::nullopt));
    pane.resize(1100, 300);
    pane.show();
    std::vector<QImage> bars;
    for (const char* id : {"L-here", "L-drive", "L-paused", "L-gone"}) {
        store.setSelection(Sel::live(QString::fromLatin1(id)));
        QApplication::processEvents();
        bars.push_back(pane.folderBar()->grab().toImage());
    }
    int height = 0;
    for (const QImage& bar : bars)
        height += bar.height();
    QImage sheet(bars.front().width(), height, QImage::Format_ARGB32);
    sheet.setDevicePixelRatio(bars.front().devicePixelRatio());
    QPainter painter(&sheet);
    qreal y = 0;
    for (const QImage& bar : bars) {
        painter.drawImage(QPointF(0, y), bar);
        y += bar.height() / bar.devicePixelRatio();
    }
    painter.end();
    save(sheet, QStringLiteral("folder-bar-states-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    store.setSelection(Sel::all());
    store.setLiveFolderActions(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: browser_gallery <output folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    BrowserLibrary library;
    const std::vector<ItemSpec> items = galleryItems();
    library.thumbnailSize = 512; // sharp at twice the scale
    library.open(items, [&](sql::Connection& c) {
        addCollection(c, QStringLiteral("C1"), QStringLiteral("Harbour series"));
        addCollection(c, QStringLiteral("C2"), QStringLiteral("Portraits"));
        for (int i = 0; i < 6; ++i)
            addMember(c, QStringLiteral("C1"), items[size_t(i)].id);
    });
    LibraryStore& store = *library.store;

    for (const bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        GridPane pane(store);
        pane.setThemePalette(contentSurfacePalette(dark, std::nullopt));
        pane.resize(1100, 760);
        pane.show();
        store.setSelection(Sel::all());
        store.itemSelection().setSelectedIDs({items[0].id, items[3].id});
        store.itemSelection().setSelectedAssetID(items[3].id);
        store.display().setCompareSelection({items[3].id, items[7].id});

        const std::pair<LayoutMode, const char*> layouts[] = {
            {LayoutMode::masonry, "masonry"}, {LayoutMode::grid, "grid"}, {LayoutMode::list, "list"}};
        for (const auto& [mode, name] : layouts) {
            pane.setLayoutMode(mode);
            pane.setThumbSize(mode == LayoutMode::grid ? 150 : 168);
            save(render(pane), QString::fromLatin1(name) + u'-' + scheme);
        }

        // The context menu for a selection of two, over the masonry.
        pane.setLayoutMode(LayoutMode::masonry);
        const QImage base = render(pane);
        for (const bool batch : {false, true}) {
            QMenu menu;
            menu.setPalette(asset_menu::menuPalette(contentSurfacePalette(dark, std::nullopt)));
            asset_menu::populate(menu, store, *store.findAsset(batch ? items[3].id : items[1].id));
            menu.popup(pane.mapToGlobal(QPoint(300, 120)));
            QApplication::processEvents();
            QImage shot = base.copy();
            QPainter painter(&shot);
            const QImage menuImage = menu.grab().toImage();
            painter.drawImage(QPointF(300, 120), menuImage);
            painter.end();
            save(shot, QStringLiteral("context-menu-") + (batch ? QStringLiteral("selection-") : QString()) +
                           scheme);
            menu.close();
        }

        // Empty states: no match for a search, then an empty collection.
        store.setSearchText(QStringLiteral("zebra"));
        waitUntil([&] { return store.displayedAssets().empty(); });
        save(render(pane), QStringLiteral("empty-search-") + scheme);
        store.setSearchText({});
        waitUntil([&] { return !store.displayedAssets().empty(); });
        store.display().setCompareSelection({});
        store.itemSelection().clearItemSelection();
    }

    // The folder bar's states: four live folders, three of them on disk.
    {
        BrowserLibrary folders;
        const QString base = outDir + QStringLiteral("/.gallery-live/");
        for (const char* name : {"Field notes", "Archive", "Studio"})
            QDir().mkpath(base + QLatin1String(name));
        folders.open({}, [&](sql::Connection& c) {
            addLiveFolder(c, QStringLiteral("L-here"), base + QStringLiteral("Field notes"));
            addLiveFolder(c, QStringLiteral("L-drive"), base + QStringLiteral("Archive"));
            addLiveFolder(c, QStringLiteral("L-paused"), base + QStringLiteral("Studio"));
            addLiveFolder(c, QStringLiteral("L-gone"), base + QStringLiteral("Scans"));
        });
        for (const bool dark : {false, true})
            folderBarStates(*folders.store, dark);
        QDir(outDir + QStringLiteral("/.gallery-live")).removeRecursively();
    }

    // The welcome of a library that never held an item, with its import buttons live.
    BrowserLibrary fresh;
    fresh.open({});
    for (const bool dark : {false, true}) {
        GridPane pane(*fresh.store);
        QObject::connect(&pane, &GridPane::importFilesRequested, &pane, [] {});
        pane.setThemePalette(contentSurfacePalette(dark, std::nullopt));
        pane.resize(1100, 760);
        pane.show();
        QApplication::processEvents();
        save(render(pane),
             QStringLiteral("empty-welcome-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    ThumbCache::shared().removeAll();
    return 0;
}
