// Entry point: one running copy per user, then the one store on the remembered (or default) library,
// the main window with its menus, and the delegate that runs the quit sequence.
//
// Options: "--version" prints the version and exits before anything else starts. "--quit-after-first-
// paint" (for the start-up benchmark and the start-up test) prints "first-paint rss-kb=<n>" once the
// main window has painted, then quits through the normal quit sequence.
#include "app/AppComposition.h"
#include "app/FilePanels.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "offlineweb/OfflineWeb.h"
#include "platform/Allocator.h"
#include "platform/StartupTrace.h"
#include "shell/AlertDialog.h"
#include "shell/AppDelegate.h"
#include "shell/SingleInstanceGuard.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QSettings>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

bool hasOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], option) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    ostrel::traceStartup("main");
    // Qt WebEngine takes custom URL schemes only before the application exists.
    ostrel::OfflineWeb::registerScheme();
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

    // Everything that shows one library, made once the launch has its session.
    std::unique_ptr<ostrel::AppComposition> running;
    int launchExit = -1; // set when the launch ends the program before the event loop runs

    auto start = [&](const ostrel::LaunchOutcome& outcome) {
        if (!outcome.session) {
            if (QCoreApplication::instance()->property("ostrelEventLoopRunning").toBool())
                QCoreApplication::exit(outcome.exitStatus);
            else
                launchExit = outcome.exitStatus;
            return;
        }
        running = std::make_unique<ostrel::AppComposition>(outcome, delegate, guard, probeFirstPaint);
    };

    auto flow = ostrel::LibraryLifecycle::launchFlow(prefs, launchAlerts, launchPanels);
    flow->run(start);
    if (launchExit >= 0) return launchExit;
    app.setProperty("ostrelEventLoopRunning", true);
    ostrel::traceStartup("event loop");
    // The profile of library web previews, made once the window is up so the first preview need not
    // wait for it (the start-up probe quits before).
    if (!probeFirstPaint) QTimer::singleShot(3000, &app, [] { ostrel::OfflineWeb::prewarm(); });
    const int status = app.exec();
    running.reset();
    return status;
}
