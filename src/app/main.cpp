// Entry point: one running copy per user, then the one store on the remembered (or default) library,
// the main window with its menus, and the delegate that runs the quit sequence.
//
// Options: "--version" and "--help" print their answer and exit before anything else starts (no
// display is needed). "--quit-after-first-paint" (for the start-up benchmark and the start-up tests)
// prints "first-paint rss-kb=<n>" once the main window has painted, then quits through the normal
// quit sequence.
#include "app/AppComposition.h"
#include "app/FilePanels.h"
#include "app/LaunchAlerts.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "offlineweb/OfflineWeb.h"
#include "platform/Allocator.h"
#include "platform/StartupTrace.h"
#include "shell/AlertDialog.h"
#include "shell/AppDelegate.h"
#include "shell/SingleInstanceGuard.h"
#include "ui/ProgramStyle.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QSettings>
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

const char* const usage = "Usage: ostrel [--version] [--help]\n"
                          "\n"
                          "Opens the Ostrel library window: the library used last, or the default library\n"
                          "in ~/.local/share/Ostrel/DefaultLibrary. A second start brings the running\n"
                          "window forward.\n"
                          "\n"
                          "  --version  print the version and exit\n"
                          "  --help     print this help and exit\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists: they need no display.
    if (hasOption(argc, argv, "--version")) {
        std::printf("Ostrel %s\n", OSTREL_VERSION);
        return 0;
    }
    if (hasOption(argc, argv, "--help") || hasOption(argc, argv, "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    ostrel::keepFreedMemoryForReuse();
    ostrel::traceStartup("main");
    // Qt WebEngine takes custom URL schemes only before the application exists.
    ostrel::OfflineWeb::registerScheme();
    QApplication app(argc, argv);
    ostrel::traceStartup("application");
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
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
    QApplication::setStyle(new ostrel::ProgramStyle);

    // The window needs the bundled faces and the list of image format plugins; both take tens of
    // milliseconds, neither needs the library, so a worker makes them ready while the library loads.
    // The pool is main's own: every return below waits for the worker, so nothing runs once main
    // has returned.
    QThreadPool warmUp;
    warmUp.start([] {
        ostrel::Typeface::registerBundledFaces();
        QImageReader::supportedImageFormats();
    });
    ostrel::traceStartup("instance guard, style");
    ostrel::AppDelegate delegate;

    // Which library opens is decided before any window shows; its questions are application-modal
    // top-level dialogs, in the bundled faces.
    QSettings prefs;
    ostrel::FilePanels launchPanels(nullptr);
    ostrel::LaunchAlerts launchAlerts(warmUp);
    ostrel::answerQuestionsFromEnvironment();
    ostrel::AppComposition::Probes probes;
    probes.firstPaint = hasOption(argc, argv, "--quit-after-first-paint");
    for (int i = 1; i < argc; ++i)
        if (const QByteArray arg(argv[i]); arg.startsWith("--probe-launch="))
            probes.launchSeconds = arg.mid(int(qstrlen("--probe-launch="))).toDouble();

    // Everything that shows one library, made once the launch has its session.
    std::unique_ptr<ostrel::AppComposition> running;
    int launchExit = -1; // set when the launch ends the program before the event loop runs

    // While a launch question is up it is the only window: answering it must not end the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto start = [&](const ostrel::LaunchOutcome& outcome) {
        QGuiApplication::setQuitOnLastWindowClosed(true);
        if (!outcome.session) {
            if (QCoreApplication::instance()->property("ostrelEventLoopRunning").toBool())
                QCoreApplication::exit(outcome.exitStatus);
            else
                launchExit = outcome.exitStatus;
            return;
        }
        running = std::make_unique<ostrel::AppComposition>(outcome, delegate, guard, probes);
    };

    auto flow = ostrel::LibraryLifecycle::launchFlow(prefs, launchAlerts, launchPanels);
    flow->run(start);
    if (launchExit >= 0) return launchExit;
    app.setProperty("ostrelEventLoopRunning", true);
    ostrel::traceStartup("event loop");
    // The profile of library web previews, made once the window is up so the first preview need not
    // wait for it (the start-up probe quits before).
    if (!probes.firstPaint) QTimer::singleShot(3000, &app, [] { ostrel::OfflineWeb::prewarm(); });
    const int status = app.exec();
    running.reset();
    return status;
}
