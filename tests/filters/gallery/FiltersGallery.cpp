// Renders the filter bar into PNG files for review, in the light and the dark scheme: the bar idle and
// with active chips, the rating menu and a menu of check boxes (models), and the prompt, dimensions and
// colour popovers, in the program's own widget style.
// Usage: filters_gallery <output folder>
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "filters/FilterBar.h"
#include "filters/FilterPopovers.h"
#include "shell/ThemeController.h"
#include "store/LibraryStore.h"
#include "support/TestHome.h"
#include "support/TestLibrary.h"
#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace ostrel;

namespace {

// Fills a throwaway library with two assets and one smart folder, then drives a real filter bar
// over it and grabs the bar, its menus and its popovers as pictures. main sets up the environment,
// the store and the rows, and render then runs for the light and the dark palette on the same
// store. Because that store is shared, render first resets the filter and the selection left by
// the run before. The output folder is kept here for save, so main has to set it before the first
// render.
QString outDir;

// Pending events are handled first so that layout and repaints are done before the grab. A failed
// write is reported and the run goes on with the next picture.
void save(QWidget& widget, const QString& name) {
    QApplication::processEvents();
    const QString path = outDir + u'/' + name + QStringLiteral(".png");
    if (!widget.grab().save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

void render(LibraryStore& store, const Palette& palette, const QString& scheme) {
    // Menus take the application's palette, which the program sets from the theme.
    QApplication::setPalette(ThemeController::qtPalette(palette, scheme == QLatin1String("dark")));
    store.clearFilter();
    store.setSelection(Sel::all());
    FilterBar bar(store);
    bar.setThemePalette(palette);
    bar.resize(900, 60);
    // The height depends on the width because the chips wrap, so it is asked for again whenever
    // the width changes.
    bar.resize(900, bar.heightForWidth(900));
    bar.show();
    QTest::qWaitForWindowExposed(&bar);
    save(bar, QStringLiteral("filters-bar-idle-") + scheme);

    AssetFilter f;
    f.formats = {QStringLiteral("PNG")};
    f.minRating = 3;
    f.color = QStringLiteral("E23B3B");
    f.aspectRatio = 16.0 / 9.0;
    f.aiOnly = true;
    f.missingOnly = true;
    // These are the two models that main gives its assets, so the model menu below has matching
    // entries.
    f.models = QSet<QString>{QStringLiteral("sdxl"), QStringLiteral("flux-dev")};
    store.setActiveFilter(f);
    bar.resize(620, bar.heightForWidth(620)); // wraps onto a second row
    save(bar, QStringLiteral("filters-bar-active-") + scheme);

    QMenu* rating = bar.menu(FilterBar::Chip::rating);
    // popup() returns at once, which lets the open menu be grabbed; exec() would wait here until
    // the menu closes.
    rating->popup(bar.mapToGlobal(QPoint(200, 40)));
    save(*rating, QStringLiteral("filters-menu-rating-") + scheme);
    rating->close();

    QMenu* models = bar.menu(FilterBar::Chip::model);
    models->popup(bar.mapToGlobal(QPoint(260, 40)));
    save(*models, QStringLiteral("filters-menu-models-") + scheme);
    models->close();

    bar.chip(FilterBar::Chip::prompt)->click();
    // A popover that did not open gives a null pointer, and its picture is skipped.
    if (auto* prompt = bar.promptPopover()) save(*prompt, QStringLiteral("filters-prompt-") + scheme);
    bar.dismissPresentations();

    bar.chip(FilterBar::Chip::dimensions)->click();
    if (auto* dims = bar.dimensionsPopover()) {
        dims->minWidth()->setText(QStringLiteral("1920"));
        // The bound is also written straight to the store, so the filter holds 1920 whatever the
        // field does with text set by code.
        changeFilter(store, [](AssetFilter& g) { g.minWidth = 1920; });
        dims->ratioWidth()->setText(QStringLiteral("16"));
        dims->ratioHeight()->setText(QStringLiteral("9"));
        save(*dims, QStringLiteral("filters-dimensions-") + scheme);
    }
    bar.dismissPresentations();

    bar.chip(FilterBar::Chip::color)->click();
    if (auto* color = bar.colorPanel()) save(*color, QStringLiteral("filters-color-") + scheme);
    bar.dismissPresentations();

    // A smart filter as the source: "Update Smart Filter" in place of saving.
    store.setSelection(Sel::smart(QStringLiteral("s1")));
    // s1 is the row that main inserts. The bar was 620 wide, so its height is worked out again for
    // 900.
    bar.resize(900, bar.heightForWidth(900));
    save(bar, QStringLiteral("filters-bar-smart-") + scheme);
}

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when QApplication is built, so this has to come first. A value
    // already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    test::useTemporaryHome(home.path());
    QApplication app(argc, argv);
    // QApplication takes ownership of the style, so nothing deletes it here.
    QApplication::setStyle(new ProgramStyle); // as the program draws check boxes and menus
    if (argc < 2) {
        std::fprintf(stderr, "usage: filters_gallery <output folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    // Declared before the store and therefore destroyed after it, so the library folder outlasts
    // the store that uses it.
    QTemporaryDir dir;
    StoreOptions options;
    options.libraryPath = dir.filePath(QStringLiteral("Library"));
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    LibraryStore store(options);
    if (!store.db()) return 1;
    store.db()->dbQueue().write([](sql::Connection& c) {
        Asset a = test::makeAsset(QStringLiteral("a1"), QStringLiteral("one"));
        a.genModel = QStringLiteral("sdxl");
        a.genTool = QStringLiteral("ComfyUI");
        a.insert(c);
        Asset b = test::makeAsset(QStringLiteral("a2"), QStringLiteral("two"));
        b.genModel = QStringLiteral("flux-dev");
        b.insert(c);
        c.execute(QStringLiteral(
            "INSERT INTO smartFolder (id, name, rule, createdAt) VALUES "
            "('s1', 'Portraits', '{\"filter\":{\"shape\":\"portrait\"},\"search\":\"\"}', 0)"));
    });
    // The rows went straight into the database, so the store has to load them before the bar is
    // built on it.
    store.reloadAll();
    render(store, Palette::light(), QStringLiteral("light"));
    render(store, Palette::dark(), QStringLiteral("dark"));
    return 0;
}
