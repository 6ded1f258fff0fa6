// Renders a hot folder's settings panel offscreen, in light and dark, into the folder given as argument:
// a new folder (paused, files waiting), a folder paused on this computer, a started folder with files
// that failed, and the untrashable and already-imported banners. Runs on a library in a temporary folder.
#include "folders/FolderWatcher.h"
#include "folders/HotFolderManagement.h"
#include "folders/SourceFolders.h"
#include "folders/views/HotFolderSettingsView.h"
#include "store/LibraryStore.h"
#include "support/GalleryShots.h"

#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "folders/BacklogOf.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace ostrel;

using ostrel::test::backlogOf;

namespace {

// Draws the settings panel of a hot folder in several states and saves each one as a picture,
// first in the light and then in the dark scheme. render builds a Screen for each scene, registers
// a folder in it, opens the panel and hands it a made-up backlog before saving. Since a Screen has
// its own temporary library, no scene sees the folders of another. The output folder is shared by
// all scenes and has to be set before render runs.
QString outDir;



// The order of the members matters: they are destroyed from the last to the first, so the panel
// goes before the store it refers to, and the temporary folder goes last. The two raw pointers own
// nothing.
struct Screen {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    HotFolderManagement* hot = nullptr;
    SourceFolders* sources = nullptr;
    std::unique_ptr<HotFolderSettingsView> panel;

    Screen() {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.toastDurationMs = 1;
        store = std::make_unique<LibraryStore>(options);
        sources = &SourceFolders::install(*store);
        hot = &HotFolderManagement::install(*store);
    }
    // Creates the folder on disk before asking for its canonical path. A second call with the same
    // name is harmless, since mkpath() accepts a folder that exists.
    QString folder(const QString& name) {
        const QString path = dir.filePath(QStringLiteral("Desktop/") + name);
        QDir().mkpath(path);
        return FolderWatcher::canonical(path);
    }
    // Taking the first folder is enough because a scene adds one at most. The id is empty if
    // nothing was registered.
    QString add(const QString& name) {
        hot->addInboxFolderAt(folder(name));
        return store->inboxFolders().empty() ? QString() : store->inboxFolders().front().id;
    }
    // May be called again in one scene, and the new panel then replaces the old one. The backlog
    // is handed over after the panel has settled, so that it replaces what the panel showed on
    // opening; the counts need no real files behind them.
    void show(const QString& id, bool dark, const HotFolderBacklog& backlog) {
        panel = std::make_unique<HotFolderSettingsView>(*store, *hot, *sources, id);
        panel->setThemePalette(contentSurfacePalette(dark, std::nullopt));
        panel->resize(760, 1180);
        panel->show();
        gallery::settle(100);
        panel->showBacklog(backlog);
        gallery::settle(100);
    }
    void save(const QString& name, bool dark) {
        gallery::save(panel.get(), outDir,
                      QStringLiteral("hot-folder-") + name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
};

void render(bool dark) {
    {
        Screen s;
        const QString id = s.add(QStringLiteral("Screenshots Inbox"));
        s.show(id, dark, backlogOf(12));
        s.save(QStringLiteral("paused"), dark);
    }
    {
        Screen s;
        // Registered by another computer: no entry turns it on here.
        s.store->db()->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES "
                                     "('F1', ?, '2024-01-01T00:00:00Z', '{\"started\":false}')"),
                      {s.folder(QStringLiteral("Scans"))});
        });
        // The row was inserted past the store, so the store has to read its hot folders again
        // before the panel looks up F1.
        s.store->loadInboxFolders();
        s.show(QStringLiteral("F1"), dark, backlogOf(3));
        s.save(QStringLiteral("paused-here"), dark);
    }
    {
        Screen s;
        const QString id = s.add(QStringLiteral("Client Drops"));
        HotFolderConfig config;
        config.tags = {QStringLiteral("client"), QStringLiteral("2024")};
        config.rating = 3;
        config.renameTemplate = QStringLiteral("drop-{n}");
        config.stripExif = true;
        // The settings are stored before the folder is started, and both happen before the panel
        // opens, so it shows a started folder from the beginning.
        s.hot->setHotFolderConfig(id, config);
        s.hot->runHotFolderNow(id);
        // None waiting, two failed and one held back.
        s.show(id, dark, backlogOf(0, 2, 1));
        s.save(QStringLiteral("pending-failures"), dark);
        const QString root = s.folder(QStringLiteral("Client Drops"));
        // The paths are built on the folder's canonical path; the files themselves do not exist.
        // Same folder and library as the picture before, with a new panel.
        s.show(id, dark,
               backlogOf(0, 0, 0, {root + QStringLiteral("/locked.png")},
                         {root + QStringLiteral("/a.jpg"), root + QStringLiteral("/b.jpg")}));
        s.save(QStringLiteral("untrashable-already-imported"), dark);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Without an argument the pictures go into the current folder.
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(outDir);
    QTemporaryDir home;
    // Set before the first Screen exists, so the libraries are opened with the temporary home in
    // place.
    qputenv("HOME", home.path().toLocal8Bit());
    render(false);
    render(true);
    return 0;
}
