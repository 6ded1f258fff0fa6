// Entry point: one running copy per user, then the one store on the remembered (or default) library,
// the main window with its menus, and the delegate that runs the quit sequence.
//
// Options: "--version" prints the version and exits before anything else starts. "--quit-after-first-
// paint" (for the start-up benchmark and the start-up test) prints "first-paint rss-kb=<n>" once the
// main window has painted, then quits through the normal quit sequence.
#include "app/FilePanels.h"
#include "app/Panes.h"
#include "browser/GridPane.h"
#include "filters/FilterPopovers.h"
#include "inspector/InspectorView.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "platform/Allocator.h"
#include "platform/StartupTrace.h"
#include "platform/SystemAppearance.h"
#include "platform/Windows.h"
#include "shell/AlertDialog.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenus.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstanceGuard.h"
#include "shell/ThemeController.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "ui/ThumbCache.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QSettings>
#include <QStyleFactory>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

bool hasOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], option) == 0) return true;
    return false;
}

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
            ostrel::traceStartup("first paint event");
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

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    ostrel::traceStartup("main");
    QApplication app(argc, argv);
    ostrel::traceStartup("application");
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    if (hasOption(argc, argv, "--version")) {
        std::printf("Ostrel %s\n", OSTREL_VERSION);
        return 0;
    }
    // A SIGTERM from here on, even during start-up, ends the program through the quit sequence.
    ostrel::AppDelegate::installTerminationSignals();

    // A second copy brings the running one forward and ends here, before it opens a library, reads or
    // writes the library lock or takes a port. The guard lives until main returns: it holds the lock.
    ostrel::SingleInstanceGuard guard(QStringLiteral("com.ostrel"));
    const auto outcome = guard.claim();
    if (outcome == ostrel::SingleInstanceGuard::Outcome::HandedOver ||
        outcome == ostrel::SingleInstanceGuard::Outcome::OwnerUnreachable)
        return 0;

    // Ties the windows to data/ostrel.desktop (the Wayland app id, the taskbar entry and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/ostrel/app/ostrel.svg")));
    // One widget style on every desktop, so the palettes draw the same everywhere.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The window needs the bundled faces and the list of image format plugins; both take tens of
    // milliseconds, neither needs the library, so a worker makes them ready while the library loads.
    QThreadPool::globalInstance()->start([] {
        ostrel::Typeface::registerBundledFaces();
        QImageReader::supportedImageFormats();
    });
    ostrel::traceStartup("instance guard, style");
    ostrel::AppDelegate delegate;

    // Which library opens is decided before any window shows; its questions are top-level dialogs.
    QSettings prefs;
    ostrel::FilePanels launchPanels(nullptr);
    ostrel::DialogAlertPresenter launchAlerts(nullptr);
    const bool probeFirstPaint = hasOption(argc, argv, "--quit-after-first-paint");

    // Everything that shows one library, made once the launch has its session. Destroyed in reverse
    // order: the lifecycle before the store, the window before both.
    struct Running {
        std::unique_ptr<ostrel::LibraryStore> store;
        std::unique_ptr<ostrel::SystemAppearance> appearance;
        std::unique_ptr<ostrel::ThemeController> theme;
        std::unique_ptr<ostrel::FilePanels> panels;
        std::unique_ptr<ostrel::LibraryLifecycle> lifecycle;
        std::unique_ptr<ostrel::MainWindow> window;
        ~Running() {
            window.reset();
            lifecycle.reset();
        }
    };
    auto running = std::make_unique<Running>();
    int launchExit = -1; // set when the launch ends the program before the event loop runs

    auto start = [&](ostrel::LaunchOutcome outcome) {
        if (!outcome.session) {
            if (QCoreApplication::instance()->property("ostrelEventLoopRunning").toBool())
                QCoreApplication::exit(outcome.exitStatus);
            else
                launchExit = outcome.exitStatus;
            return;
        }
        ostrel::StoreOptions options;
        options.sessionDrainBoundMs = 3000; // a dead volume delays quitting by seconds, not minutes
        options.session = outcome.session;
        options.rememberSession = outcome.remember;
        Running& r = *running;
        ostrel::traceStartup("launch flow opened the library");
        r.store = std::make_unique<ostrel::LibraryStore>(options);
        ostrel::traceStartup("store loaded");
        ostrel::LibraryStore& store = *r.store;
        r.appearance = std::make_unique<ostrel::SystemAppearance>();
        r.theme = std::make_unique<ostrel::ThemeController>(store, *r.appearance);
        ostrel::traceStartup("theme");
        r.window = std::make_unique<ostrel::MainWindow>(store, *r.theme);
        ostrel::traceStartup("main window");
        ostrel::MainWindow& window = *r.window;
        r.panels = std::make_unique<ostrel::FilePanels>(&window);
        r.lifecycle = std::make_unique<ostrel::LibraryLifecycle>(store, window.alertPresenter(), *r.panels);
        ostrel::LibraryLifecycle& lifecycle = *r.lifecycle;
        store.imports().setFileChooser(r.panels.get());

        // The panes.
        const ostrel::Panes panes = ostrel::placePanes(window, store, *r.theme);
        QObject::connect(panes.grid, &ostrel::GridPane::helpRequested, &delegate,
                         &ostrel::AppDelegate::showHelp);
        panes.inspector->setHelpHandler([&delegate] { delegate.showHelp(); });

        // The commands of the menus and bars that live outside the shell.
        ostrel::ShellCommands commands = window.commands();
        commands.chooseAndImport = [&store] { store.imports().chooseAndImport(); };
        commands.chooseAndImportFolder = [&store] { store.imports().chooseAndImportFolder(); };
        commands.captureScreenshot = [&store] { store.imports().captureScreenshot(); };
        commands.newLibrary = [&lifecycle] { lifecycle.newLibrary(); };
        commands.openLibrary = [&lifecycle] { lifecycle.openLibrary(); };
        commands.openRecentLibrary = [&lifecycle](const QString& path) { lifecycle.openRecentLibrary(path); };
        commands.rebuildIndexFromFiles = [&lifecycle] { lifecycle.rebuildIndexFromFiles(); };
        commands.makeLibraryPortable = [&lifecycle] { lifecycle.makeLibraryPortable(); };
        commands.retrySyncWait = [&lifecycle] { lifecycle.lockWatch().retrySyncWait(); };
        window.setCommands(commands);
        QObject::connect(&lifecycle, &ostrel::LibraryLifecycle::libraryReplaced, &window,
                         [] { ostrel::ThumbCache::shared().removeAll(); });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &lifecycle,
                         [&lifecycle] { lifecycle.prepareToQuit(); });

        delegate.setStore(&store);
        delegate.setTheme(r.theme.get());
        delegate.setWindow(&window);
        new ostrel::MainMenus(window, store, &delegate);
        QObject::connect(&guard, &ostrel::SingleInstanceGuard::activationRequested, &window,
                         [] { ostrel::Windows::revealMainWindow(); });

        ostrel::traceStartup("menus");
        window.show();
        ostrel::traceStartup("window shown");
        delegate.launch();
        ostrel::traceStartup("delegate launched");
        // The launch's remaining steps wait for the first paint: the window shows the library first,
        // then the leftover clean-up, the repairs (a catalog scan on this thread), the lock timer and the
        // clip server start, in that order, as they would right after the load.
        ostrel::LaunchOutcome after = outcome;
        after.session.reset(); // the store holds the session; the steps take it from there
        new AfterFirstPaint(
            window.centralWidget(), 2000, [&lifecycle, &store, &delegate, probeFirstPaint, after] {
                if (probeFirstPaint) {
                    std::printf("first-paint rss-kb=%lld\n", static_cast<long long>(residentKilobytes()));
                    std::fflush(stdout);
                }
                ostrel::traceStartup("first paint done");
                lifecycle.startAfterLaunch(after);
                ostrel::traceStartup("launch repairs started");
                // Test stores never take the port; the running program answers the browser extension.
                if (!probeFirstPaint) store.imports().startClipServer();
                QTimer::singleShot(600, &lifecycle,
                                   [&lifecycle] { lifecycle.presentRecoveryNoticeIfNeeded(); });
                if (probeFirstPaint) delegate.requestQuit();
            });
    };

    auto flow = ostrel::LibraryLifecycle::launchFlow(prefs, launchAlerts, launchPanels);
    flow->run(start);
    if (launchExit >= 0) return launchExit;
    app.setProperty("ostrelEventLoopRunning", true);
    ostrel::traceStartup("event loop");
    const int status = app.exec();
    running.reset();
    return status;
}
