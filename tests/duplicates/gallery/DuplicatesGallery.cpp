// Renders the duplicates screen offscreen, in light and dark, into the folder given as argument: empty,
// computing, groups, scanning, over the limit, and the "Remove Duplicates?" confirmation. Runs on a
// library of generated pictures in a temporary folder.
#include "duplicates/DuplicateCatalog.h"
#include "duplicates/Duplicates.h"
#include "duplicates/views/DuplicatesView.h"
#include "shell/AlertDialog.h"
#include "store/LibraryStore.h"
#include "support/GalleryShots.h"
#include "views/DuplicatesLibrary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSlider>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace ostrel;

namespace {

// Set once in main before the first render; both save() and the hand-built path of the computing
// picture read it.
QString outDir;

using gallery::settle;
using gallery::waitFor;

void save(QWidget* widget, const QString& name) {
    gallery::save(widget, outDir, QStringLiteral("duplicates-") + name);
}

// One scene of its own: a temporary library, the store on it and a window showing the screen.
// Member order matters, since destruction runs backwards: the presenter goes first, then the
// window with its child view, then the store they refer to, and last the folder the library lives
// in.
struct Screen {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    Duplicates* dups = nullptr;
    std::unique_ptr<QWidget> window;
    DuplicatesView* view = nullptr;
    std::unique_ptr<DialogAlertPresenter> alerts;

    explicit Screen(bool dark) {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        dups = &Duplicates::install(*store);
        dups->setDebounceDelays(10, 10);
        store->setSelection(Sel::duplicates());
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        view = new DuplicatesView(*store, *dups, window.get());
        view->resize(window->size());
        const Palette palette = contentSurfacePalette(dark, std::nullopt);
        view->setThemePalette(palette);
        alerts = std::make_unique<DialogAlertPresenter>(window.get());
        alerts->setThemePalette(windowPalette(dark, std::nullopt, std::nullopt));
        view->setAlertPresenter(alerts.get());
        window->show();
    }
    // Waits until neither a clustering nor a scan is running, so that a picture shows a finished
    // state.
    void idle() { waitFor([&] { return !dups->isClustering() && !dups->scanRunning(); }); }
};

void render(bool dark) {
    const QString scheme = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    {
        Screen s(dark);
        s.idle();
        save(s.window.get(), QStringLiteral("empty") + scheme);
    }
    {
        Screen s(dark);
        test::importGeneratedPictures(*s.store, s.dir.filePath(QStringLiteral("pictures")), 5);
        s.idle();
        // Scanning: the print maker waits until the picture is taken.
        std::atomic<bool> release = false;
        // The lambda holds release by reference, and release dies before the screen does. The
        // idle() after release = true is therefore needed: it sees the scan end while the flag
        // still exists.
        s.dups->setPrintMaker([&](const QString& path) -> std::optional<QByteArray> {
            while (!release)
                std::this_thread::yield();
            return DuplicateCatalog::makePrint(path);
        });
        s.view->scanButton()->click();
        settle(200);
        save(s.window.get(), QStringLiteral("scanning") + scheme);
        release = true;
        s.idle();
        s.view->matchSlider()->setValue(300);
        // The slider change is answered later, so this waits for two groups to appear before the
        // picture, then for the work to come to rest.
        waitFor([&] { return s.dups->duplicateClusters().size() >= 2; });
        s.idle();
        save(s.window.get(), QStringLiteral("groups") + scheme);
        s.view->removeAllButton()->click();
        settle(200);
        // The dialog is not handed back by the click, so it is looked up among the top-level
        // widgets. The visibility test passes over dialogs that are already closed.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<AlertDialog*>(top); dialog && dialog->isVisible()) {
                save(dialog, QStringLiteral("confirmation") + scheme);
                // Rejecting closes the question without confirming it, so the scene ends with its
                // pictures still in the library.
                dialog->reject();
            }
        settle();
    }
    {
        Screen s(dark);
        // Computing: no groups yet and the first clustering not answered (grabbed before its answer is
        // delivered to this thread).
        test::insertExactPairs(*s.store, 4);
        s.dups->refreshDuplicateClusters();
        // If the answer is already in, the state can no longer be shown and the computing picture
        // is skipped rather than taken wrongly.
        if (s.dups->isClustering() && s.dups->duplicateClusters().empty()) {
            s.view->grab(); // lays the state out without running the event loop
            // Spells out the name that save() would build, for example
            // duplicates-computing-light.png, because this picture is grabbed directly.
            const QString path = outDir + QStringLiteral("/duplicates-computing") + scheme + QStringLiteral(".png");
            s.window->grab().save(path);
        }
        s.idle();
    }
    {
        Screen s(dark);
        // 3001 pairs are 6002 items, just past the size that the store test also uses as over the
        // limit (6001).
        test::insertExactPairs(*s.store, 3001);
        // A threshold above Exact asks for visual matching, which is what the limit applies to.
        s.dups->setSimilarityThreshold(0.5);
        s.idle();
        waitFor([&] { return s.dups->visualDedupOverCap(); });
        save(s.window.get(), QStringLiteral("over-limit") + scheme);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Without an argument the pictures go into the current folder.
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    render(false);
    render(true);
    return 0;
}
