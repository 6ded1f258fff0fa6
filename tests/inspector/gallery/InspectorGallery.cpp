// Renders the inspector's states offscreen, in light and dark, into the folder given as argument:
// placeholder, single item with generation data, batch, rename sheet, prompt library, compare tray and
// overlay, lineage. Runs on a generated library in a temporary folder (thumbnails drawn here).
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "inspector/BatchInspector.h"
#include "inspector/CompareViews.h"
#include "inspector/InspectorView.h"
#include "inspector/LineageOverlay.h"
#include "inspector/PromptLibrary.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "store/StoreTags.h"
#include "support/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

using namespace ostrel;

namespace {

// Set once in main before the first shot; save relies on it.
QString outDir;

using gallery::settle;

void save(QWidget* widget, const QString& name) {
    gallery::save(widget, outDir, QStringLiteral("inspector-") + name);
}

void drawThumb(const QString& root, const QString& id, QColor a, QColor b, int w, int h) {
    QDir().mkpath(root + QStringLiteral("/assets/") + id);
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, a);
    gradient.setColorAt(1, b);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 70));
    painter.drawEllipse(QPointF(w * 0.65, h * 0.35), w * 0.18, w * 0.18);
    // The painter has to finish before the image is saved, as it is still alive at that point.
    painter.end();
    image.save(root + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png"));
}

// Owns the temporary library and the store opened on it. Members are destroyed in reverse order,
// so the store goes before the folder that holds its files; swapping the two would delete the
// files under an open store.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;

    Fixture() {
        StoreOptions options;
        // Both the library and the settings file live in the temporary folder, so a run starts
        // from nothing and leaves the user's own data alone.
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        const QString root = store->db()->root();
        // The parent column builds the tree for the lineage shot: harbour has the children v2 and
        // v3, and v4 descends from v2. The list names parents before their children, and dunes and
        // forest stand alone.
        const struct {
            const char* id;
            const char* name;
            const char* parent;
            QColor a, b;
        } items[] = {
            {"harbour", "Harbour at dusk", "", QColor("#1d3557"), QColor("#e76f51")},
            {"harbour-v2", "Harbour at dusk — v2", "harbour", QColor("#264653"), QColor("#f4a261")},
            {"harbour-v3", "Harbour, wider", "harbour", QColor("#2a9d8f"), QColor("#e9c46a")},
            {"harbour-v4", "Harbour, night", "harbour-v2", QColor("#0b132b"), QColor("#5bc0be")},
            {"dunes", "Dunes", "", QColor("#bc6c25"), QColor("#fefae0")},
            {"forest", "Forest path", "", QColor("#283618"), QColor("#a3b18a")},
        };
        store->db()->dbQueue().write([&](sql::Connection& c) {
            qint64 at = 1'760'000'000'000;
            for (const auto& item : items) {
                Asset a;
                a.id = item.id;
                a.name = QString::fromUtf8(item.name);
                a.ext = QStringLiteral("png");
                a.format = QStringLiteral("PNG");
                a.width = 1536;
                // The recorded size is four times that of the drawn thumbnail in each direction,
                // so both have the ratio 3 : 2 and the picture is not distorted.
                a.height = 1024;
                a.byteSize = 2'481'337;
                a.createdAt = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
                // The addition also moves the clock on for the next item. The first is created at
                // the start time and imported a minute later, and that minute is the second one's
                // creation time, so the dates are distinct and the same in every run.
                a.importedAt = QDateTime::fromMSecsSinceEpoch(at += 60'000, Qt::UTC);
                a.parentId = QString::fromLatin1(item.parent);
                a.colors = QStringLiteral("1D3557,E76F51,F4A261,2A9D8F");
                a.rating = 4;
                // Only the four harbour items get generation data, notes and camera details. The
                // batch shot combines one of them with dunes and forest and so shows a mixed
                // selection.
                if (a.id.startsWith(QStringLiteral("harbour"))) {
                    a.genTool = QStringLiteral("ComfyUI");
                    a.genModel = QStringLiteral("sdxl-base-1.0");
                    a.genParams = QStringLiteral(
                        "{\"Seed\":\"1873401\",\"Steps\":\"30\",\"CFG\":\"6.5\",\"Sampler\":\"dpmpp_2m\","
                        "\"Size\":\"1536x1024\",\"denoise\":\"0.8\"}");
                    a.prompt = QStringLiteral("a quiet harbour at dusk, fishing boats, warm lamps, cinematic "
                                              "lighting, 35mm film grain");
                    a.negPrompt = QStringLiteral("blurry, oversaturated, text, watermark");
                    a.notes = QStringLiteral("Pick for the autumn issue cover.");
                    a.sourceURL = QStringLiteral("https://example.com/harbour");
                    a.exif = QStringLiteral("{\"Camera\":\"Virtual\",\"Lens\":\"35 mm\"}");
                }
                a.insert(c);
                drawThumb(root, a.id, item.a, item.b, 384, 256);
            }
            Folder{QStringLiteral("covers"),
                   QStringLiteral("Covers"),
                   std::nullopt,
                   0,
                   QDateTime::currentDateTimeUtc(),
                   {}}
                .insert(c);
            Folder{QStringLiteral("autumn"),
                   QStringLiteral("Autumn & Harvest"),
                   std::nullopt,
                   1,
                   QDateTime::currentDateTimeUtc(),
                   {}}
                .insert(c);
            // Puts harbour into both collections. The rows refer to collections and assets by id,
            // so they come after the inserts above.
            c.execute(QStringLiteral(
                "INSERT INTO collectionItem (collectionId, assetId) VALUES ('covers','harbour'),"
                " ('autumn','harbour')"));
        });
        // The rows above went straight into the database, past the store. It has to load them
        // before the tag and snippet edits below, which go through the store itself.
        store->reloadAll();
        for (const char* tag : {"harbour", "dusk", "boats"})
            store->tagEdits().addTag(QString::fromLatin1(tag), QStringLiteral("harbour"));
        store->itemEdits().addSnippet(QStringLiteral("cinematic lighting, 8k, ultra detailed"));
        store->itemEdits().addSnippet(QStringLiteral("35mm film grain, soft halation"));
        store->itemEdits().addSnippet(
            QStringLiteral("golden hour, long shadows, warm rim light on the subject, shallow depth of "
                           "field, bokeh lamps in the background"));
        store->showToast({});
    }
};

// Takes the complete set of shots for one colour scheme. It runs twice on the same store, so it
// clears the item selection at the start and resets the compare and lineage state as it goes;
// anything left over would show up in the second set. Each change is followed by settle() before
// the shot is saved.
void renderScheme(Fixture& f, bool dark) {
    const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    const Palette palette = dark ? Palette::dark() : Palette::light();
    LibraryStore& store = *f.store;

    store.itemSelection().clearItemSelection();
    InspectorView view(store);
    view.setThemePalette(palette);
    view.setHelpHandler([] {});
    view.resize(320, 1500);
    view.show();
    settle();
    {
        // A second view with its own height is used for the empty state, so the tall one can stay
        // open for the single and batch shots.
        InspectorView placeholder(store);
        placeholder.setThemePalette(palette);
        placeholder.setHelpHandler([] {});
        placeholder.resize(320, 560);
        placeholder.show();
        settle();
        save(&placeholder, QStringLiteral("placeholder-") + scheme);
    }

    store.itemSelection().selectSingle(QStringLiteral("harbour"));
    settle();
    view.content()->widget()->adjustSize();
    // Takes the height from the content once the item is shown, with 900 as the minimum, so that
    // the shot holds the whole column without scrolling.
    view.resize(320, std::max(900, view.content()->widget()->sizeHint().height()));
    settle();
    save(&view, QStringLiteral("single-") + scheme);

    // Selecting three items switches the same view from the single item to the batch form, which
    // is needed before the rename sheet can be opened.
    store.itemSelection().setSelectedIDs({QStringLiteral("harbour"), QStringLiteral("dunes"), QStringLiteral("forest")});
    view.resize(320, 620);
    settle();
    save(&view, QStringLiteral("batch-") + scheme);
    view.batch()->openRenameSheet();
    settle();
    // The sheet is looked up after settling and may be null, in which case its two shots are left
    // out and the run goes on.
    if (auto* sheet = view.batch()->renameSheet()) {
        sheet->adjustSize();
        settle();
        save(sheet, QStringLiteral("rename-sheet-") + scheme);
        sheet->setMode(1);
        settle();
        save(sheet, QStringLiteral("rename-sheet-sequential-") + scheme);
        sheet->reject();
    }
    settle();

    {
        // The callback ignores the chosen snippet, as nothing is picked here. The popover is shown
        // without a host window, so it is given a filled background in the scheme's ground colour.
        PromptLibraryPopover popover(store, palette, false, [](const QString&) {});
        popover.setAutoFillBackground(true);
        QPalette colours = popover.palette();
        colours.setColor(QPalette::Window, palette.ground);
        popover.setPalette(colours);
        popover.show();
        popover.adjustSize();
        settle();
        save(&popover, QStringLiteral("prompt-library-") + scheme);
        PromptLibraryWindowContent window(store, dark);
        window.resize(380, 460);
        window.show();
        settle();
        save(&window, QStringLiteral("prompt-library-window-") + scheme);
    }

    {
        QWidget pane;
        pane.setAutoFillBackground(true);
        QPalette colours = pane.palette();
        colours.setColor(QPalette::Window, palette.ground);
        pane.setPalette(colours);
        pane.resize(520, 120);
        // The tray is a local object that also has a parent. It is declared after the pane and
        // therefore destroyed first, which removes it from the pane's children; in the opposite
        // order the pane would try to delete an object on the stack. The same holds for both
        // overlays below.
        CompareTray tray(store, palette, &pane);
        // Keeps the shot from catching the tray in the middle of an animation.
        tray.setReduceMotion(true);
        pane.show();
        store.display().setCompareSelection(
            {QStringLiteral("harbour"), QStringLiteral("harbour-v2"), QStringLiteral("dunes")});
        // Having items to compare brings up the tray; the overlay stays off until its own shot.
        store.display().setShowCompare(false);
        settle();
        // Placed only after settling, because its size is read here. The tray is centred and
        // lowered by its shadow margin, so that the gap of 14 is measured from the visible edge
        // and not from the shadow around it.
        tray.move((pane.width() - tray.width()) / 2,
                  pane.height() - tray.height() - 14 + CompareTray::shadowMargin);
        settle();
        save(&pane, QStringLiteral("compare-tray-") + scheme);

        QWidget window;
        window.resize(1100, 720);
        window.setAutoFillBackground(true);
        window.setPalette(colours);
        CompareOverlay overlay(store, palette, &window);
        window.show();
        // The overlay is created and its window shown before the state is switched on, so it
        // appears in response to the store, as it would in use. It is given a longer settling time
        // than the tray.
        store.display().setShowCompare(true);
        settle(300);
        save(&window, QStringLiteral("compare-overlay-") + scheme);
        store.display().setShowCompare(false);
    }

    {
        QWidget window;
        window.resize(1000, 640);
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, palette.ground);
        window.setPalette(colours);
        LineageOverlay overlay(store, palette, &window);
        window.show();
        // harbour-v2 sits in the middle of the tree, with a parent, a sibling and a child, so the
        // shot shows relations in all directions.
        store.lineage().setLineageAssetID(QStringLiteral("harbour-v2"));
        settle(300);
        save(&window, QStringLiteral("lineage-") + scheme);
        store.lineage().setLineageAssetID(std::nullopt);
    }
    // Empties the compare list so that the next scheme starts without a tray selection.
    store.display().setCompareSelection({});
    settle();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Redirects Qt's standard locations to test folders. It must come before the store is built,
    // so that nothing is looked up in the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: inspector_gallery <output folder>\n");
        // A missing argument ends the run with status 2 before any library is created.
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    // One library serves both schemes, so the light and dark shots show the same items. Being
    // declared after the application object, it is destroyed before it.
    Fixture fixture;
    renderScheme(fixture, false);
    renderScheme(fixture, true);
    return 0;
}
