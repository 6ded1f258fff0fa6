// The main window as the program composes it (tests/app/gallery composes it the same way): what the
// top bar says and what the grid paints agree at launch, the compare tray and the overlays are placed
// and stacked, "Preview" waits for something that presents it, the banner offers "Try Again" once the
// sync wait ran out, every busy count shows in the status bar, the frame is kept and restored, the
// title names folders whose path ends in "/", and selection moves reach assistive technology.
#include "BrowserLibrary.h"

#include "app/Panes.h"
#include "app/PromptLibraryWindow.h"
#include "app/WindowOverlays.h"
#include "browser/AssetGridView.h"
#include "browser/GridPane.h"
#include "inspector/CompareViews.h"
#include "inspector/InspectorView.h"
#include "inspector/LineageOverlay.h"
#include "inspector/PromptLibrary.h"
#include "platform/SystemAppearance.h"
#include "previews/PreviewController.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowTitle.h"
#include "shell/StatusBar.h"
#include "shell/ThemeController.h"
#include "shell/ToastOverlay.h"
#include "shell/TopBar.h"
#include "shell/ViewOnlyBanner.h"
#include "shell/WindowCommands.h"
#include "sidebar/SidebarView.h"
#include "store/StoreAppearance.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "ui/AccessibleEvents.h"
#include "ui/ButtonStyles.h"
#include "ui/CommandIds.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A library of `n` items and the window over it, composed as the program composes it.
struct Composed {
    BrowserLibrary library;
    SystemAppearance system{false};
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<MainWindow> window;
    Panes panes;

    explicit Composed(int n = 40) {
        library.open(generatedItems(n));
        system.setReduceMotion(true);
        compose();
    }
    LibraryStore& store() { return *library.store; }
    void compose() {
        theme = std::make_unique<ThemeController>(store(), system);
        window = std::make_unique<MainWindow>(store(), *theme);
        panes = placePanes(*window, store(), *theme);
        window->resize(1200, 800);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void dispose() {
        panes = {};
        window.reset();
        theme.reset();
    }
    AssetGridView* grid() const { return panes.grid->gridView(); }
    QString id(int i) const { return QStringLiteral("I%1").arg(i, 4, 10, QLatin1Char('0')); }
};

} // namespace

TEST(WindowComposition, TheGridPaintsTheLayoutTheTopBarShowsFromTheStart) {
    Composed c;
    EXPECT_EQ(c.window->layoutMode(), LayoutMode::grid);
    EXPECT_EQ(c.grid()->layoutMode(), LayoutMode::grid);
    EXPECT_TRUE(c.window->topBar()->segment(LayoutMode::grid)->selected());
    c.window->topBar()->segment(LayoutMode::list)->click();
    EXPECT_EQ(c.grid()->layoutMode(), LayoutMode::list);
    c.window->topBar()->segment(LayoutMode::grid)->click();
    EXPECT_EQ(c.grid()->layoutMode(), LayoutMode::grid);
    EXPECT_EQ(c.grid()->thumbSize(), c.window->thumbSize());
}

TEST(WindowComposition, TheCompareTraySitsOverTheGridAndTheOverlaysStackUnderTheToast) {
    Composed c;
    WindowOverlays& overlays = *c.panes.overlays;
    CompareTray* tray = overlays.tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->isVisible());

    c.store().display().toggleCompare(c.id(0));
    c.store().display().toggleCompare(c.id(1));
    ASSERT_TRUE(tray->isVisible());
    const QWidget* pane = c.window->detailArea();
    EXPECT_EQ(tray->parentWidget(), pane);
    EXPECT_EQ(tray->geometry().center().x(), pane->rect().center().x());
    EXPECT_EQ(tray->geometry().bottom() + 1 - CompareTray::shadowMargin,
              pane->height() - WindowOverlays::trayBottomGap);
    EXPECT_EQ(tray->openButton()->isEnabled(), true);

    // Open: the overlay covers the window and the tray steps aside; the lineage overlay lies above it
    // and a toast above both.
    tray->openButton()->click();
    CompareOverlay* compare = overlays.compare();
    ASSERT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->geometry(), c.window->centralWidget()->rect());
    EXPECT_EQ(compare->columnCount(), 2);
    EXPECT_FALSE(tray->isVisible());
    c.store().lineage().setLineageAssetID(c.id(0));
    LineageOverlay* lineage = overlays.lineage();
    ASSERT_TRUE(lineage->isVisible());
    c.store().showToast(QStringLiteral("Saved"));
    const QObjectList order = c.window->centralWidget()->children();
    EXPECT_LT(order.indexOf(compare), order.indexOf(lineage));
    EXPECT_LT(order.indexOf(lineage), order.indexOf(c.window->toast()));

    QTest::keyClick(lineage, Qt::Key_Escape);
    EXPECT_FALSE(lineage->isVisible());
    compare->closeButton()->click();
    EXPECT_FALSE(compare->isVisible());
    EXPECT_TRUE(tray->isVisible());

    // A hot folder's settings and the duplicates screen carry no tray; the grid again does.
    c.store().setSelection(Sel::duplicates());
    EXPECT_FALSE(tray->isVisible());
    c.store().setSelection(Sel::all());
    EXPECT_TRUE(tray->isVisible());

    // A new theme makes the views again; they keep following the store.
    c.store().appearance().setForcedScheme(ColorScheme::dark);
    ASSERT_NE(overlays.tray(), nullptr);
    EXPECT_TRUE(overlays.tray()->isVisible());
    c.store().display().setShowCompare(true);
    EXPECT_TRUE(overlays.compare()->isVisible());
}

TEST(WindowComposition, PreviewKeysWaitForSomethingThatPresentsThePreview) {
    Composed c;
    EXPECT_FALSE(c.grid()->previewAvailable());
    c.store().itemSelection().selectSingle(c.id(2));
    c.grid()->setFocus();
    QTest::keyClick(c.grid(), Qt::Key_Space);
    EXPECT_FALSE(c.store().previewAssetID().has_value());
    installPreviewCommands(c.window->commands(), c.store());
    EXPECT_TRUE(c.grid()->previewAvailable());
    QTest::keyClick(c.grid(), Qt::Key_Space);
    EXPECT_EQ(c.store().previewAssetID(), c.id(2));
}

TEST(WindowComposition, TheBannerOffersTryAgainOnceTheSyncWaitRanOut) {
    Composed c;
    int retries = 0;
    c.window->commands().install(CommandId::retrySyncWait, [&retries] { ++retries; });
    c.store().setViewOnlyReason(LibraryStore::ViewOnlyReason::waitingForSync);
    EXPECT_EQ(c.window->banner()->actionButton(), nullptr);
    c.window->setSyncWaitExpired(true);
    ASSERT_NE(c.window->banner()->actionButton(), nullptr);
    EXPECT_EQ(c.window->banner()->actionButton()->text(), QStringLiteral("Try Again"));
    c.window->banner()->actionButton()->click();
    EXPECT_EQ(retries, 1);
    c.window->setSyncWaitExpired(false);
    EXPECT_EQ(c.window->banner()->actionButton(), nullptr);
}

// While the library is view-only the inspector's item views are disabled, but its "Ostrel Help"
// stays usable, as F1 is.
TEST(WindowComposition, TheInspectorsHelpWorksInAViewOnlyLibrary) {
    Composed c;
    c.panes.inspector->setHelpHandler([] {});
    c.store().setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    ASSERT_NE(c.panes.inspector->helpButton(), nullptr);
    EXPECT_TRUE(c.panes.inspector->helpButton()->isEnabled());

    c.store().itemSelection().selectSingle(c.id(1));
    ASSERT_NE(c.panes.inspector->content(), nullptr);
    EXPECT_FALSE(c.panes.inspector->content()->isEnabled());
    c.store().setViewOnlyReason(std::nullopt);
    EXPECT_TRUE(c.panes.inspector->content()->isEnabled());
}

TEST(WindowComposition, EveryBusyCountShowsInTheStatusBar) {
    Composed c;
    StatusBar* bar = c.window->statusStrip();
    EXPECT_EQ(bar->statsText(), QString());
    c.store().imports().beginBusy(); // a rebuild, the board merge, copying Live Folder files in
    EXPECT_EQ(bar->statsText(), QStringLiteral("Updating library…"));
    c.store().imports().endBusy();
    EXPECT_EQ(bar->statsText(), QString());
    bar->setSwitchingLibrary(true);
    EXPECT_EQ(bar->statsText(), QStringLiteral("Updating library…"));
    bar->setSwitchingLibrary(false);
    EXPECT_EQ(bar->statsText(), QString());
}

TEST(WindowComposition, TheFrameIsKeptAndRestoredAndTheDefaultFitsTheScreen) {
    Composed c;
    const QRect room = c.window->screen()->availableGeometry();
    c.dispose();
    // No frame kept: the default size, within the available area.
    {
        c.theme = std::make_unique<ThemeController>(c.store(), c.system);
        MainWindow fresh(c.store(), *c.theme);
        EXPECT_EQ(fresh.size(),
                  QSize(MainWindow::defaultWidth, MainWindow::defaultHeight).boundedTo(room.size()));
        EXPECT_TRUE(room.contains(fresh.geometry()));
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        fresh.setGeometry(QRect(room.topLeft() + QPoint(30, 40), QSize(1000, 700)));
        QApplication::processEvents();
    } // kept when the window goes
    {
        MainWindow again(c.store(), *c.theme);
        EXPECT_EQ(again.size(), QSize(1000, 700));
        EXPECT_EQ(again.pos(), room.topLeft() + QPoint(30, 40));
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        again.showMaximized();
        QApplication::processEvents();
    }
    MainWindow maximised(c.store(), *c.theme);
    EXPECT_TRUE(maximised.windowState() & Qt::WindowMaximized);
}

TEST(WindowComposition, FolderNamesSurviveATrailingSlash) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/media/ana/Shots/"), QStringLiteral("Shots")},
        {QStringLiteral("/media/ana/Shots"), QStringLiteral("Shots")},
        {QStringLiteral("/media/ana/Shots//"), QStringLiteral("Shots")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QString(), QString()},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(MainWindowTitle::lastComponent(path), name) << path.toStdString();
}

TEST(WindowComposition, SelectionMovesReachAssistiveTechnology) {
    Composed c;
    std::vector<std::pair<QAccessible::Event, QObject*>> heard;
    AccessibleEvents::setListener(
        [&heard](QObject* object, QAccessible::Event type, int) { heard.emplace_back(type, object); });
    auto heardFrom = [&heard](QAccessible::Event type, QObject* object) {
        for (const auto& [t, o] : heard)
            if (t == type && o == object) return true;
        return false;
    };
    c.grid()->setFocus();
    c.store().itemSelection().selectSingle(c.id(3));
    EXPECT_TRUE(heardFrom(QAccessible::Selection, c.grid()));
    EXPECT_TRUE(heardFrom(QAccessible::Focus, c.grid()));
    EXPECT_TRUE(heardFrom(QAccessible::ObjectReorder, c.panes.inspector));
    EXPECT_EQ(c.panes.inspector->accessibleDescription(), c.store().findAsset(c.id(3))->name);
    heard.clear();
    c.store().setSelection(Sel::unsorted());
    EXPECT_TRUE(heardFrom(QAccessible::Selection, &c.panes.sidebar->list()));
    AccessibleEvents::setListener(nullptr);
}

TEST(WindowComposition, ThePromptLibraryWindowIsKeptAndComesForward) {
    Composed c;
    PromptLibraryWindow window(c.store(), *c.theme);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Prompt Library"));
    window.present(c.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(PromptLibraryWindow::defaultWidth, PromptLibraryWindow::defaultHeight));
    // Over the window it was asked from, not in a corner of the screen (within its decorations, which
    // are not known before it first shows).
    EXPECT_LE((window.frameGeometry().center() - c.window->frameGeometry().center()).manhattanLength(), 8);
    EXPECT_EQ(window.content()->list()->rowButton(0, QStringLiteral("Insert")), nullptr);
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.present(c.window.get());
    EXPECT_TRUE(window.isVisible());
    // Escape closes it as it closes the program's other panels.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    window.present(c.window.get());
    c.store().appearance().setForcedScheme(ColorScheme::dark);
    EXPECT_EQ(window.content()->themePalette().ground, Palette::dark().ground);
}
