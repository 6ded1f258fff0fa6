// Entry point: one running copy per user, then the one store on the remembered (or default) library,
// the main window with its menus, and the delegate that runs the quit sequence.
//
// Options: "--version" prints the version and exits before anything else starts. "--quit-after-first-
// paint" (for the start-up benchmark and the start-up test) prints "first-paint rss-kb=<n>" once the
// main window has painted, then quits through the normal quit sequence.
#include "platform/Allocator.h"
#include "platform/SystemAppearance.h"
#include "platform/Windows.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenus.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstanceGuard.h"
#include "shell/ThemeController.h"
#include "store/LibraryStore.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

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

// Reports the first paint of the main window once, then asks the delegate to quit.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* watched, ostrel::AppDelegate& delegate) : QObject(watched), delegate_(delegate) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // After this paint has finished: the window is on screen.
            QTimer::singleShot(0, this, [this] {
                std::printf("first-paint rss-kb=%lld\n", static_cast<long long>(residentKilobytes()));
                std::fflush(stdout);
                delegate_.requestQuit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ostrel::AppDelegate& delegate_;
    bool reported_ = false;
};

} // namespace

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    QApplication app(argc, argv);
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

    ostrel::AppDelegate delegate;
    ostrel::StoreOptions options;
    options.sessionDrainBoundMs = 3000; // a dead volume delays quitting by seconds, not minutes
    ostrel::LibraryStore store(options);
    ostrel::SystemAppearance appearance;
    ostrel::ThemeController theme(store, appearance);
    ostrel::MainWindow window(store, theme);
    delegate.setStore(&store);
    delegate.setTheme(&theme);
    delegate.setWindow(&window);
    new ostrel::MainMenus(window, store, &delegate);
    QObject::connect(&guard, &ostrel::SingleInstanceGuard::activationRequested, &window,
                     [] { ostrel::Windows::revealMainWindow(); });
    if (hasOption(argc, argv, "--quit-after-first-paint"))
        new FirstPaintProbe(window.centralWidget(), delegate);

    window.show();
    delegate.launch();
    return app.exec();
}
