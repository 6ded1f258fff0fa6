#include "app/AppComposition.h"

#include "app/EventLoopProbe.h"

#include "app/AppCommands.h"
#include "app/FilePanels.h"
#include "app/LaunchAlerts.h"
#include "app/Panes.h"
#include "app/PromptLibraryWindow.h"
#include "app/WindowOverlays.h"
#include "browser/GridPane.h"
#include "browser/HoverPlayer.h"
#include "duplicates/Duplicates.h"
#include "folders/HotFolderManagement.h"
#include "folders/HotFolders.h"
#include "folders/WatchedFolders.h"
#include "folders/SourceFolders.h"
#include "inspector/InspectorView.h"
#include "lifecycle/LibraryLifecycle.h"
#include "lifecycle/LockWatch.h"
#include "platform/FileChooserPortal.h"
#include "platform/Log.h"
#include "platform/MountMonitor.h"
#include "platform/ReaderPool.h"
#include "platform/StartupTrace.h"
#include "platform/SystemAppearance.h"
#include "platform/Windows.h"
#include "previews/PreviewController.h"
#include "previews/RichViews.h"
#include "shell/AlertDialog.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenus.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstanceGuard.h"
#include "shell/StatusBar.h"
#include "shell/ThemeController.h"
#include "sources/LiveFolders.h"
#include "store/BackgroundRelease.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "ui/CommandIds.h"
#include "ui/ThumbCache.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <utility>

namespace ostrel {

namespace {

qint64 residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Runs `then` once, on the turn of the event loop after the watched widget's first paint, so the window
// is on screen before it; or after `fallbackMs` when the widget is never painted (a window opened
// minimised or on a hidden workspace). Dies with the widget.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* watched, int fallbackMs, std::function<void()> then)
        : QObject(watched), then_(std::move(then)) {
        watched->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && then_) {
            traceStartup("first paint event");
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run() {
        if (auto then = std::exchange(then_, nullptr)) {
            parent()->removeEventFilter(this);
            then();
        }
    }

    std::function<void()> then_;
};

} // namespace

namespace {

// Hot folders: management (add, relocate, remove, settings, Run Now) reaches the drain, Run Now's pass
// and the backlog through the hot folders' passes, and tells the settings panels when files arrive in a
// folder that is not started.
void installHotFolderManagement(LibraryStore& store, HotFolders& hot) {
    HotFolderManagement& management = HotFolderManagement::install(store);
    HotFolderManagement::Passes passes;
    passes.drain = [&hot](const QString& path) { hot.drainInboxFolder(path, false); };
    passes.runNow = [&hot](const QString& id) { hot.runNow(id); };
    passes.requestBacklog = [&hot](const QString& id, QPointer<QObject> receiver,
                                   std::function<void(const HotFolderBacklog&)> done) {
        hot.requestBacklog(id, std::move(receiver), std::move(done));
    };
    management.setPasses(std::move(passes));
    QObject::connect(&hot, &HotFolders::hotFolderDropTickChanged, &management, &HotFolderManagement::noteDropTick);
}

// Live folders: the source folders' domain (watcher, per-computer state) as a child of the store, the
// live folders' panels, and their actions for the views. Folders are caught up once the window shows and
// after a library switch; mounts, unmounts, wake and the program becoming active again lead to the source
// folders' root check, which picks up folders that came back or vanished.
void installLiveFolders(LibraryStore& store, LiveFolders& live, FilePanels& panels) {
    // One source-folder domain (and so one watcher) serves watched and live folders; it runs the
    // catch-up when a library opens.
    SourceFolders* sources = &SourceFolders::install(store);
    sources->setMountMonitor(new MountMonitor(sources));
    live.setSourceFolders(sources);
    live.setPanels(&panels);
    store.setLiveFolderActions(&live);
    // The views read the paused and changed-drive states with the folder lists.
    QObject::connect(&live, &LiveFolders::stateChanged, &store, [&store] { store.loadLiveFolders(); });
}

} // namespace

AppComposition::AppComposition(const LaunchOutcome& outcome, AppDelegate& delegate,
                               SingleInstanceGuard& guard, Probes probes) {
    StoreOptions options;
    options.sessionDrainBoundMs = 3000; // a dead volume delays quitting by seconds, not minutes
    options.session = outcome.session;
    options.rememberSession = outcome.remember;
    // Handed back below, once the window is made.
    options.returnScratchAtFirstOpen = false;
    traceStartup("launch flow opened the library");
    store_ = std::make_unique<LibraryStore>(options);
    traceStartup("store loaded");
    LibraryStore& store = *store_;
    // Made before the window, whose sidebar and top bar show its count and groups.
    Duplicates::install(store);
    // The source folders' domains: the folder watcher, the per-computer state, the watched folders and
    // the hot folders' drain (which the watcher's reports and the catch-up after opening reach).
    WatchedFolders& watched = WatchedFolders::install(store);
    HotFolders& hot = HotFolders::install(store);
    installHotFolderManagement(store, hot);
    appearance_ = std::make_unique<SystemAppearance>();
    theme_ = std::make_unique<ThemeController>(store, *appearance_);
    traceStartup("theme");
    window_ = std::make_unique<MainWindow>(store, *theme_);
    traceStartup("main window");
    MainWindow& window = *window_;
    panels_ = std::make_unique<FilePanels>(&window, std::make_unique<FileChooserPortal>());
    panels_->setThemePalette(theme_->windowPalette());
    QObject::connect(theme_.get(), &ThemeController::changed, &window,
                     [this] { panels_->setThemePalette(theme_->windowPalette()); });
    lifecycle_ = std::make_unique<LibraryLifecycle>(store, window.alertPresenter(), *panels_);
    LibraryLifecycle& lifecycle = *lifecycle_;
    store.imports().setFileChooser(panels_.get());
    watched.setFileChooser(panels_.get());
    HotFolderManagement::of(store)->setFileChooser(panels_.get());
    watched.setAlertPresenter(&window.alertPresenter());

    // Hover playback in the grid plays with the preview window's players.
    hoverLoads_ = std::make_unique<ReaderPool>(QStringLiteral("com.ostrel.hover-decode"), 1);
    ReaderPool* hoverLoads = hoverLoads_.get();
    HoverPlayer::setMedia({
        [](const QString& path, bool cover, QWidget* parent) -> QWidget* {
            auto* view = new VideoLoopView(path, parent);
            view->setCover(cover);
            return view;
        },
        [hoverLoads](const QString& path, int maxPixel, bool cover, QWidget* parent) -> QWidget* {
            // Full decode; drawn at the tile's size rather than the frames' own.
            auto* view = new AnimatedImageView(path, maxPixel, false, QSizeF(1e6, 1e6), *hoverLoads, parent);
            view->setCover(cover);
            return view;
        },
    });
    installLiveFolders(store, lifecycle.liveFolders(), *panels_);

    // The panes.
    const Panes panes = placePanes(window, store, *theme_);
    overlays_ = panes.overlays;
    QObject::connect(panes.grid, &GridPane::helpRequested, &delegate, &AppDelegate::showHelp);
    panes.inspector->setHelpHandler([&delegate] { delegate.showHelp(); });

    // The preview window follows the store's previewed item.
    previews_ = std::make_unique<PreviewController>(store, &window);
    previews_->setDark(theme_->dark());
    QObject::connect(theme_.get(), &ThemeController::changed, previews_.get(),
                     [this] { previews_->setDark(theme_->dark()); });

    // The commands each subsystem provides; the shell installs its own with the menus.
    installSubsystemCommands(window.commands(), store, lifecycle);
    // The view-only banner offers "Try Again" once the wait for a synced catalog has run out.
    QObject::connect(
        &lifecycle.lockWatch(), &LockWatch::syncWaitExpiredChanged, &window,
        [&window, &lifecycle] { window.setSyncWaitExpired(lifecycle.lockWatch().syncWaitExpired()); });
    window.setSyncWaitExpired(lifecycle.lockWatch().syncWaitExpired());
    QObject::connect(&lifecycle, &LibraryLifecycle::libraryReplaced, &window,
                     [] { ThumbCache::shared().removeAll(); });
    // Opening another library is busy from the moment it starts until the new one is painted.
    QObject::connect(&lifecycle, &LibraryLifecycle::switchingLibraryChanged, &window, [&window, &lifecycle] {
        if (lifecycle.switchingLibrary()) {
            window.statusStrip()->setSwitchingLibrary(true);
            return;
        }
        window.centralWidget()->update();
        new AfterFirstPaint(window.centralWidget(), 2000,
                            [&window] { window.statusStrip()->setSwitchingLibrary(false); });
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &lifecycle,
                     [&lifecycle] { lifecycle.prepareToQuit(); });

    // The prompt library is one window for the whole run, made on the first request.
    window.commands().install(CommandId::showPromptLibrary, [this, &store, &delegate, &window] {
        if (!promptLibrary_) {
            promptLibrary_ = std::make_unique<PromptLibraryWindow>(store, *theme_);
            delegate.setPromptLibraryWindow(promptLibrary_.get());
        }
        promptLibrary_->present(&window);
    });

    delegate.setStore(&store);
    delegate.setTheme(theme_.get());
    delegate.setWindow(&window);
    new MainMenus(window, store, &delegate);
    QObject::connect(&guard, &SingleInstanceGuard::activationRequested, &window,
                     [] { Windows::revealMainWindow(); });

    traceStartup("menus");
    // The window's panes, the grid above all, reused most of the blocks the library's read freed; what
    // is left of them goes back now, beside the showing and painting, which allocate little. (Handed
    // back while the window was made, the pages were faulted in again at once and the hand-back's
    // system calls held the window up.)
    returnFreedMemoryInBackground();
    window.show();
    traceStartup("window shown");
    delegate.launch();
    traceStartup("delegate launched");
    // The launch's remaining steps wait for the first paint: the window shows the library first, then
    // the leftover clean-up and the repairs start on the session's workers, the lock timer and the
    // clip server start, in that order, as they would right after the load.
    LaunchOutcome after = outcome;
    after.session.reset(); // the store holds the session; the steps take it from there
    new AfterFirstPaint(
        window.centralWidget(), 2000, [&lifecycle, &store, &delegate, &window, probes, after] {
            if (probes.firstPaint) {
                std::printf("first-paint rss-kb=%lld\n", static_cast<long long>(residentKilobytes()));
                std::fflush(stdout);
            }
            traceStartup("first paint done");
            // Watching from here, the launch's own steps below are measured too.
            if (probes.launchSeconds > 0)
                new EventLoopProbe(probes.launchSeconds, [&delegate](const EventLoopProbe::Report&) {
                    delegate.requestQuit();
                }, &window);
            lifecycle.startAfterLaunch(after);
            traceStartup("launch repairs started");
            // What changed in the source folders while the program was not running.
            if (SourceFolders* sources = lifecycle.liveFolders().sourceFolders()) sources->catchUpSourceFolders();
            // Test stores never take the port; the running program answers the browser extension.
            if (!probes.any()) store.imports().startClipServer();
            QTimer::singleShot(600, &lifecycle, [&lifecycle] { lifecycle.presentRecoveryNoticeIfNeeded(); });
            // Folders set up on another computer: offered to be turned on here, once the window is up.
            QTimer::singleShot(600, &store, [&store] {
                if (SourceFolders* sources = SourceFolders::of(store)) sources->presentSourceFolderPromptIfNeeded();
            });
            // The start-up tests may ask for commands to run once the window is up (opening Help
            // as root must leave the program running); the quit then waits a moment for them.
            const QStringList commands = commandsFromEnvironment();
            for (const QString& command : commands)
                if (!window.commands().invoke(command))
                    logLine(QStringLiteral("no command “%1”").arg(command));
            if (!probes.firstPaint) return;
            if (commands.isEmpty())
                delegate.requestQuit();
            else
                QTimer::singleShot(1500, &lifecycle, [&delegate] { delegate.requestQuit(); });
        });
}

AppComposition::~AppComposition() {
    previews_.reset();
    promptLibrary_.reset();
    // The overlays' event filters go before the widgets they watch.
    delete overlays_.data();
    window_.reset();
    HoverPlayer::setMedia({});
    hoverLoads_.reset();
    lifecycle_.reset();
}

} // namespace ostrel
