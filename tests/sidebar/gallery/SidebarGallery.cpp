// Renders the sidebar's states into PNG files for review, in the light and the dark scheme: the file
// view with every section, the board view, a collection drag and an item drop over the tree, inline
// naming, the delete confirmation, a view-only library, and disk folders paused here, missing and on another
// drive with their menus. Usage: sidebar_gallery <output folder>
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "folders/SourceFolders.h"
#include "session/LibrarySession.h"
#include "sidebar/SidebarCollapse.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarView.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "support/InertLiveActions.h"
#include "support/TestHome.h"
#include "support/TestLibrary.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace ostrel;
using namespace ostrel::sidebar;

namespace {

// Set once in main(), before the first picture is saved.
QString outDir;

// A picture that can't be written is reported on stderr and skipped; the run goes on and its exit
// code doesn't change.
void save(const QPixmap& pixmap, const QString& name) {
    const QString path = outDir + u'/' + name + QStringLiteral(".png");
    if (!pixmap.save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// Writes the sample library in a single database write, past the store's own methods, and then has
// the store reload everything so that the views find the rows.
void fill(LibraryStore& store) {
    store.db()->dbQueue().write([](sql::Connection& c) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'690'000'000'000, Qt::UTC);
        // A null parent puts the collection at the top level, and order is its place among its
        // siblings. The calls below name each parent before its children, so a parent's row exists
        // by the time a child refers to it. Names are read as UTF-8 because one of them holds a
        // long dash.
        auto folder = [&](const char* id, const char* name, const char* parent, int order,
                          const char* color = "") {
            Folder{QString::fromLatin1(id),
                   QString::fromUtf8(name),
                   parent ? std::optional<QString>(QString::fromLatin1(parent)) : std::nullopt,
                   order,
                   at,
                   QString::fromLatin1(color)}
                .insert(c);
        };
        folder("c-trips", "Trips", nullptr, 0);
        folder("c-iceland", "Iceland 2024", "c-trips", 0);
        folder("c-lisbon", "Lisbon", "c-trips", 1);
        folder("c-ring", "Ring Road — day by day, with the long name that gets cut short", "c-iceland", 0);
        folder("c-clients", "Clients", nullptr, 1, "D9534F");
        folder("c-acme", "Acme & Sons", "c-clients", 0);
        folder("c-mood", "Moodboards", nullptr, 2);
        folder("c-type", "Type specimens", nullptr, 3, "6D5CC6");
        folder("c-refs", "References", nullptr, 4);
        for (int i = 0; i < 40; ++i) {
            Asset a = test::makeAsset(QStringLiteral("item%1").arg(i), QStringLiteral("Item %1").arg(i));
            a.insert(c);
            // Items 0–11 go to Ring Road, 12–19 to Lisbon, 20–25 to Acme and 26–29 to Moodboards,
            // which gives 12, 8, 6 and 4 members. The last ten stay outside every collection.
            const char* into = i < 12   ? "c-ring"
                               : i < 20 ? "c-lisbon"
                               : i < 26 ? "c-acme"
                               : i < 30 ? "c-mood"
                                        : nullptr;
            if (into)
                c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                          {QString::fromLatin1(into), a.id});
        }
        Tag{QStringLiteral("t1"), QStringLiteral("travel")}.insert(c);
        Tag{QStringLiteral("t2"), QStringLiteral("to print")}.insert(c);
        Tag{QStringLiteral("t3"), QStringLiteral("favourite")}.insert(c);
        // Gives "travel" nine items and "favourite" one, with item3 under both. "to print" gets
        // none, so a tag without items is in the pictures too.
        for (int i = 0; i < 9; ++i)
            AssetTag{QStringLiteral("item%1").arg(i), QStringLiteral("t1")}.insert(c);
        AssetTag{QStringLiteral("item3"), QStringLiteral("t3")}.insert(c);
        c.execute(QStringLiteral("INSERT INTO smartFolder (id, name, rule, createdAt) VALUES (?, ?, ?, 0)"),
                  {QStringLiteral("s1"), QStringLiteral("Four stars and up"),
                   QStringLiteral("{\"filter\":{\"minRating\":4},\"search\":\"\"}")});
        c.execute(QStringLiteral("INSERT INTO smartFolder (id, name, rule, createdAt) VALUES (?, ?, ?, 0)"),
                  {QStringLiteral("s2"), QStringLiteral("Portraits"),
                   QStringLiteral("{\"filter\":{\"shape\":\"portrait\"},\"search\":\"\"}")});
        // One watched folder with mirror on and one with it off. These paths are only sample text;
        // main() points them at real folders before the folder states are drawn.
        c.execute(QStringLiteral(
            "INSERT INTO watchFolder (id, path, createdAt, mirror, volumeID) VALUES "
            "('w1', '/home/me/Pictures/Camera', 0, 1, ''), ('w2', '/home/me/Downloads', 0, 0, '')"));
        c.execute(QStringLiteral("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES "
                                 "('h1', '/home/me/Desktop/Drop here', 0, '{}')"));
        c.execute(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt, volumeID) VALUES "
                                 "('l1', '/media/me/Archive/Scans', 0, '')"));
    });
    store.reloadAll();
}

// Puts the pointer over the middle of a row without a real cursor. sendEvent() delivers at once,
// so the list has handled the move when this returns.
void hover(SidebarView& view, const QString& key) {
    SidebarList& list = view.list();
    const QRect r = list.visualRect(view.model().index(view.model().rowOfKey(key)));
    QMouseEvent move(QEvent::MouseMove, QPointF(r.center()),
                     list.viewport()->mapToGlobal(QPointF(r.center())), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
}

// Plays a drag over one row by sending the events directly, with no QDrag behind them. fraction is
// the height within the row: on a row 30 pixels high, 0.1 lands 3 pixels below its top and 0.5 in
// the middle. The caller keeps ownership of data and must keep it alive until the drag has left.
void dragOver(SidebarView& view, const QString& key, double fraction, QMimeData* data,
              Qt::KeyboardModifiers mods) {
    SidebarList& list = view.list();
    const QRect r = list.visualRect(view.model().index(view.model().rowOfKey(key)));
    const QPoint at(r.center().x(), r.top() + int(fraction * r.height()));
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(list.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(list.viewport(), &move);
}

QPixmap grab(QWidget& widget) {
    // Runs pending layouts and updates first; without this the picture could show the state before
    // the last change.
    QApplication::processEvents();
    return widget.grab();
}

// Draws one scheme's set of pictures from a fresh view. The store is shared with the next scheme's
// call, so what is changed on it here is either set again at the start, like the view mode and
// selection, or undone on the way, like the view-only reason and the collapsed collection.
void render(LibraryStore& store, const Palette& palette, const QString& scheme) {
    store.display().setViewMode(ViewMode::file);
    store.setSelection(Sel::folder(QStringLiteral("c-lisbon")));
    SidebarView view(store);
    view.setThemePalette(palette);
    view.resize(250, 1020);
    view.show();
    // Nothing is hovered or grabbed until the window is really on the (offscreen) display.
    QTest::qWaitForWindowExposed(&view);
    hover(view, QStringLiteral("f:c-mood"));
    save(grab(view), QStringLiteral("sidebar-file-") + scheme);

    // A collection dragged over the tree: the line before a row, then the framed row it would go into;
    // an item drop with Ctrl while another collection is viewed shows "Move".
    auto* collection = new QMimeData;
    collection->setData(QStringLiteral("com.ostrel.collection"), QByteArray("c-refs"));
    dragOver(view, QStringLiteral("f:c-mood"), 0.1, collection, {});
    // QPixmap::copy() counts device pixels, hence the factor: at a ratio of 2 the 250 by 330 area
    // is 500 by 660 pixels.
    QPixmap before = grab(view).copy(0, 0, 250 * view.devicePixelRatio(), 330 * view.devicePixelRatio());
    dragOver(view, QStringLiteral("f:c-clients"), 0.5, collection, {});
    QPixmap into = grab(view).copy(0, 0, 250 * view.devicePixelRatio(), 330 * view.devicePixelRatio());
    auto* items = new QMimeData;
    items->setText(QStringLiteral("item1"));
    dragOver(view, QStringLiteral("f:c-type"), 0.5, items, Qt::ControlModifier);
    QPixmap move = grab(view).copy(0, 0, 250 * view.devicePixelRatio(), 330 * view.devicePixelRatio());
    QDragLeaveEvent leave;
    // Ends the drag while both mime objects still exist, since the view may hold on to them until
    // it hears that the drag is gone.
    QCoreApplication::sendEvent(view.list().viewport(), &leave);
    const SidebarRow& dragged = view.model().rowAt(view.model().rowOfKey(QStringLiteral("f:c-refs")));
    const QPixmap preview = view.list().dragPreview(dragged.title, dragged.colorHex);
    {
        const qreal dpr = view.devicePixelRatio();
        // Three shots 250 wide with gaps of 20 start at 0, 270 and 540 and end at 790, which is 3
        // * 250 + 40. The extra 60 below them hold the drag preview.
        QPixmap sheet(QSize(3 * 250 + 40, 330 + 60) * dpr);
        // With the ratio set before painting, the painter's coordinates are logical ones, so the
        // same offsets fit every ratio.
        sheet.setDevicePixelRatio(dpr);
        sheet.fill(palette.ground);
        QPainter p(&sheet);
        p.drawPixmap(0, 0, before);
        p.drawPixmap(270, 0, into);
        p.drawPixmap(540, 0, move);
        p.drawPixmap(QPointF(20, 340), preview);
        p.end();
        save(sheet, QStringLiteral("sidebar-drag-") + scheme);
        // No QDrag ever took these over, so they have to be deleted here.
        delete collection;
        delete items;
    }

    // Inline naming of a new nested collection.
    view.edits().createCollection(QStringLiteral("c-mood"));
    // Lets the inline editor open before keys are sent to it.
    QApplication::processEvents();
    QTest::keyClicks(view.list().editor(), QStringLiteral("Autumn pal"));
    save(grab(view).copy(0, 0, 250 * view.devicePixelRatio(), 330 * view.devicePixelRatio()),
         QStringLiteral("sidebar-rename-") + scheme);
    // The half-typed name is dropped, not committed, before the next pictures.
    view.edits().cancelEdit(view.edits().editing());
    QApplication::processEvents();

    // The context menu of a collection and the delete confirmation.
    std::unique_ptr<QMenu> menu(view.menuForRow(view.model().rowOfKey(QStringLiteral("f:c-trips")), &view));
    // popup() returns at once, where exec() would wait for a choice that nobody makes here. The
    // menu has the view as its parent but is declared after it, so the unique_ptr deletes it first
    // and it is never deleted twice.
    menu->popup(view.mapToGlobal(QPoint(120, 60)));
    save(grab(*menu), QStringLiteral("sidebar-menu-") + scheme);
    menu->close();
    if (const Folder* trips = view.model().tree().find(QStringLiteral("c-trips")))
        view.confirmations().requestDeleteFolder(*trips);
    QApplication::processEvents();
    // With no dialog open there is simply no confirmation picture; the rest still gets drawn.
    if (QMessageBox* box = view.openConfirmation())
        save(grab(*box), QStringLiteral("sidebar-confirm-") + scheme);
    // Closes the question unanswered, so c-trips is still there for the pictures that follow.
    view.confirmations().dismissAll();

    // View-only: the "+" buttons and add rows dimmed, rows still selectable.
    store.setViewOnlyReason(LibraryStore::ViewOnlyReason::openInOtherCopy);
    hover(view, QStringLiteral("f:c-trips"));
    save(grab(view), QStringLiteral("sidebar-viewonly-") + scheme);
    // Lifted again, as the store goes on to the board picture and to the next scheme.
    store.setViewOnlyReason(std::nullopt);

    // Board view lists only the collections; with one collapsed and the tags section collapsed.
    view.collapse().toggleCollection(QStringLiteral("c-trips"));
    store.display().setViewMode(ViewMode::board);
    hover(view, QString());
    save(grab(view).copy(0, 0, 250 * view.devicePixelRatio(), 300 * view.devicePixelRatio()),
         QStringLiteral("sidebar-board-") + scheme);
    // The second toggle takes back the one above, leaving c-trips as it was found.
    view.collapse().toggleCollection(QStringLiteral("c-trips"));
}

// Live and watched folders in each state on this computer: turned on, set up on another computer
// (paused), gone from their place (missing) and on another drive than the bound one, with the menus of
// the paused and the changed-drive rows.
void renderFolderStates(LibraryStore& store, const Palette& palette, const QString& scheme) {
    // Relies on the rows and drive bindings that main() sets up after the plain renders: l2 is the
    // paused folder and l3 the one on a changed drive.
    store.display().setViewMode(ViewMode::file);
    store.setSelection(Sel::live(QStringLiteral("l3")));
    SidebarView view(store);
    view.setThemePalette(palette);
    view.resize(250, 1020);
    // Hides the nested collections, which moves the folder sections further up in the view.
    view.collapse().toggleCollection(QStringLiteral("c-trips"));
    view.show();
    QTest::qWaitForWindowExposed(&view);
    // Row rectangles are in the list viewport's coordinates, while the picture is of the whole
    // view, so they are mapped before use.
    auto rowTop = [&](const QString& key) {
        const QRect r = view.list().visualRect(view.model().index(view.model().rowOfKey(key)));
        return view.list().viewport()->mapTo(&view, r.topLeft()).y();
    };
    auto rowBottom = [&](const QString& key) {
        const QRect r = view.list().visualRect(view.model().index(view.model().rowOfKey(key)));
        return view.list().viewport()->mapTo(&view, r.bottomLeft()).y();
    };
    const int top = rowTop(QStringLiteral("s:Watched Folders")) - 4;
    // Cuts from just above the first heading to just below the last add row. With the heading at
    // 400 and that row ending at 700, top is 396 and the height 312, so the cut ends at 708.
    const int height = rowBottom(QStringLiteral("a:Add Live Folder…")) - top + 8;
    const qreal dpr = view.devicePixelRatio();
    const QPixmap rows = grab(view).copy(0, top * dpr, 250 * dpr, height * dpr);
    std::unique_ptr<QMenu> paused(view.menuForRow(view.model().rowOfKey(QStringLiteral("d2:l2")), &view));
    paused->popup(view.mapToGlobal(QPoint(120, 60)));
    const QPixmap pausedMenu = grab(*paused);
    // Closed before the next menu opens, so that only one popup is up at a time.
    paused->close();
    std::unique_ptr<QMenu> moved(view.menuForRow(view.model().rowOfKey(QStringLiteral("d2:l3")), &view));
    moved->popup(view.mapToGlobal(QPoint(120, 60)));
    const QPixmap movedMenu = grab(*moved);
    moved->close();
    // Pixmap sizes are in device pixels and are divided by the ratio to get layout units. The
    // sheet is as wide as the rows, a gap of 20, the wider menu and a margin of 20. It is as high
    // as the rows or the two stacked menus with 30 to spare, whichever is more.
    QPixmap sheet(QSize(250 + 20 + std::max(pausedMenu.width(), movedMenu.width()) / int(dpr) + 20,
                        std::max(height, (pausedMenu.height() + movedMenu.height()) / int(dpr) + 30)) *
                  dpr);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(palette.ground);
    QPainter p(&sheet);
    p.drawPixmap(0, 0, rows);
    p.drawPixmap(QPointF(270, 0), pausedMenu);
    // Sits below the first menu with a gap of 20, inside the 30 that the sheet's height allows
    // for.
    p.drawPixmap(QPointF(270, pausedMenu.height() / dpr + 20), movedMenu);
    p.end();
    save(sheet, QStringLiteral("sidebar-folder-states-") + scheme);
    view.collapse().toggleCollection(QStringLiteral("c-trips"));
}

} // namespace

// Draws the ordinary states first and only then changes the library for the folder states, so the
// first pictures aren't affected by the added live folders. Returns 2 without an output folder and
// 1 when the library can't be opened.
int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so this has to come first. A value
    // set from outside is kept, which allows a run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    test::useTemporaryHome(home.path());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: sidebar_gallery <output folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    // Declared before the store, so the library is closed before its folder is removed.
    QTemporaryDir dir;
    StoreOptions options;
    options.libraryPath = dir.filePath(QStringLiteral("Library"));
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    LibraryStore store(options);
    if (!store.db()) return 1;
    fill(store);
    render(store, Palette::light(), QStringLiteral("light"));
    render(store, Palette::dark(), QStringLiteral("dark"));

    // The per-computer states: one live folder on a drive it wasn't bound to, one set up on another
    // computer, one gone (the gallery's folders under /media/me don't exist here). The watched and hot
    // folders are moved to folders that exist, so that only the live rows show these states.
    const QString existing = dir.filePath(QStringLiteral("Field notes"));
    QDir().mkpath(existing);
    const QString camera = dir.filePath(QStringLiteral("Pictures/Camera"));
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    const QString dropHere = dir.filePath(QStringLiteral("Desktop/Drop here"));
    for (const QString& folder : {camera, downloads, dropHere})
        QDir().mkpath(folder);
    // l2 gets a path that is never created here, while l3 points at the folder made above.
    store.db()->dbQueue().write([&](sql::Connection& c) {
        c.execute(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt, volumeID) VALUES "
                                 "('l2', '/media/me/Studio/Shoots', 0, ''), ('l3', ?, 0, '')"),
                  {existing});
        c.execute(QStringLiteral("UPDATE watchFolder SET path = ? WHERE id = 'w1'"), {camera});
        c.execute(QStringLiteral("UPDATE watchFolder SET path = ? WHERE id = 'w2'"), {downloads});
        c.execute(QStringLiteral("UPDATE inboxFolder SET path = ? WHERE id = 'h1'"), {dropHere});
    });
    test::InertLiveActions live;
    // live is declared after the store and so is destroyed before it; the pointer is cleared again
    // at the end of main() for that reason.
    store.setLiveFolderActions(&live);
    SourceFolders& sources = SourceFolders::install(store);
    // l2 is left out on purpose of the state it must show: a folder not marked as used here is a
    // paused one. l1 is marked, but its path doesn't exist, which makes it the missing one.
    sources.markSourceFoldersUsedHere({QStringLiteral("w1"), QStringLiteral("w2"), QStringLiteral("h1"),
                                       QStringLiteral("l1"), QStringLiteral("l3")});
    // No real drive has this id, so the drive that l3 is on can't match the one it is bound to.
    sources.bindDriveHere(QStringLiteral("l3"), QStringLiteral("uuid:the-drive-it-was-on"));
    // The paths were changed directly in the database, so the store has to read all three kinds
    // again before the check.
    store.loadWatchFolders();
    store.loadInboxFolders();
    store.loadLiveFolders();
    sources.checkSourceVolume(sources.cachedSourceRoot(existing), SourceFolders::Kind::live);
    // The result of the check arrives through the event loop, which qWait() runs. The loop ends as
    // soon as a missing folder is known, or after about two seconds (200 times 10 ms), and the
    // pictures are drawn either way.
    for (int i = 0; i < 200 && sources.missingSourceFolderPaths().isEmpty(); ++i)
        QTest::qWait(10);
    renderFolderStates(store, Palette::light(), QStringLiteral("light"));
    renderFolderStates(store, Palette::dark(), QStringLiteral("dark"));
    store.setLiveFolderActions(nullptr);
    return 0;
}
