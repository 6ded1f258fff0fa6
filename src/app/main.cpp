// Entry point: one running copy per user, then the one store on the remembered (or default) library,
// the main window with its menus, and the delegate that runs the quit sequence.
//
// Options: "--version" and "--help" print their answer and exit before anything else starts (no
// display is needed), as does an unknown option (the usage on standard error, exit status 2).
// "--quit-after-first-paint" (for the start-up benchmark and the start-up tests) prints "first-paint
// rss-kb=<n>" once the main window has painted, then quits through the normal quit sequence.
// "--probe-launch=<seconds>" (for the launch benchmark) watches the event loop and the memory for that
// long after the first paint, prints what it saw, then quits the same way.
#include "app/AppComposition.h"
#include "app/FilePanels.h"
#include "app/LaunchAlerts.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "offlineweb/OfflineWeb.h"
#include "platform/Allocator.h"
#include "platform/FileChooserPortal.h"
#include "platform/StartupTrace.h"
#include "shell/AlertDialog.h"
#include "shell/AppDelegate.h"
#include "shell/SingleInstanceGuard.h"
#include "shell/ThemeController.h"
#include "ui/ProgramStyle.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QByteArray>
#include <QByteArrayList>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const char* const usage = "Usage: ostrel [--version] [--help]\n"
                          "\n"
                          "Opens the Ostrel library window: the library used last, or the default library\n"
                          "in ~/.local/share/Ostrel/DefaultLibrary. A second start brings the running\n"
                          "window forward.\n"
                          "\n"
                          "  --version  print the version and exit\n"
                          "  --help     print this help and exit\n";

struct Options {
    bool version = false;
    bool help = false;
    bool quitAfterFirstPaint = false;
    double probeLaunchSeconds = 0; // "--probe-launch=<seconds>"
    QByteArray unknown; // the first option neither Ostrel nor Qt takes
};

// Read before the application object exists: an answer or a refusal needs no display. Qt's own options
// (-platform, -style, …, with one or two dashes) are left to Qt; other arguments are not options.
Options readOptions(int argc, char** argv) {
    static const QByteArrayList qtFlags = {"reverse", "widgetcount", "nograb", "dograb"};
    static const QByteArrayList qtWithValue = {
        "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
        "style",       "stylesheet",         "qmljsdebugger"};
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--") break;
        if (argument == "--version")
            options.version = true;
        else if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (argument == "--quit-after-first-paint")
            options.quitAfterFirstPaint = true;
        else if (argument.startsWith("--probe-launch="))
            options.probeLaunchSeconds = argument.mid(qsizetype(qstrlen("--probe-launch="))).toDouble();
        else if (argument.startsWith('-') && argument.size() > 1) {
            QByteArray name = argument.mid(argument.startsWith("--") ? 2 : 1);
            const qsizetype equals = name.indexOf('=');
            if (equals >= 0) name.truncate(equals);
            if (qtWithValue.contains(name)) {
                if (equals < 0) ++i; // the value follows
            } else if (!qtFlags.contains(name) || equals >= 0) {
                if (options.unknown.isEmpty()) options.unknown = argument;
            }
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists: they need no display.
    const Options options = readOptions(argc, argv);
    if (!options.unknown.isEmpty()) {
        std::fprintf(stderr, "ostrel: unknown option %s\n\n", options.unknown.constData());
        std::fputs(usage, stderr);
        return 2;
    }
    if (options.version) {
        std::printf("Ostrel %s\n", OSTREL_VERSION);
        return 0;
    }
    if (options.help) {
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
    ostrel::FilePanels launchPanels(nullptr, std::make_unique<ostrel::FileChooserPortal>());
    ostrel::LaunchAlerts launchAlerts(warmUp);
    const ostrel::Palette launchPalette = ostrel::ThemeController::launchPalette(prefs);
    launchPanels.setThemePalette(launchPalette);
    launchAlerts.setThemePalette(launchPalette);
    ostrel::answerQuestionsFromEnvironment();
    ostrel::removableDrivesFromEnvironment();
    ostrel::AppComposition::Probes probes;
    probes.firstPaint = options.quitAfterFirstPaint;
    probes.launchSeconds = options.probeLaunchSeconds;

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
