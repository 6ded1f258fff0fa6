#include "shell/AppDelegate.h"

#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/SerialQueue.h"
#include "session/LibrarySession.h"
#include "shell/GlobalHotKey.h"
#include "shell/HelpWindow.h"
#include "shell/MainWindow.h"
#include "shell/ShellPreferences.h"
#include "shell/ThemeController.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "ui/CommandIds.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {

namespace {

QPointer<AppDelegate>& sharedDelegate() {
    static QPointer<AppDelegate> delegate;
    return delegate;
}

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: one byte into the pipe; the main loop does the rest.
    [[maybe_unused]] ssize_t written = ::write(terminationPipe[0], &byte, 1);
}

QString hotKeyText() {
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_4).toString(QKeySequence::NativeText);
}

} // namespace

AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent), options_(options), hotKey_(new GlobalHotKey(this)) {
    savingNotice_ = new QTimer(this);
    savingNotice_->setSingleShot(true);
    savingNotice_->setInterval(options_.savingNoticeDelayMs);
    connect(savingNotice_, &QTimer::timeout, this, [this] {
        if (store_) store_->showToast(QStringLiteral("Saving changes…"));
    });
    connect(&Notifications::instance(), &Notifications::helpFind, this, [this] {
        if (help_) help_->openFind();
    });
    // Someone else ending the event loop (the desktop session ending, a test): the final steps still
    // run, without the wait for queued sidecars beyond their bound.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (!finished_) finalSteps();
        });
}

AppDelegate::~AppDelegate() {
    delete help_.data();
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate().data();
}

void AppDelegate::setWindow(MainWindow* window) {
    window_ = window;
    if (!window) return;
    connect(window, &MainWindow::helpRequested, this, &AppDelegate::showHelp);
    connect(window, &MainWindow::closeRequested, this, [this] {
        // Closing the main window while the help window is open only puts it away; closing the last
        // window quits.
        if (help_ && help_->isVisible()) {
            window_->hide();
            return;
        }
        requestQuit();
    });
}

void AppDelegate::launch(bool quitWhenLastWindowCloses) {
    sharedDelegate() = this;
    if (quitWhenLastWindowCloses) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
        connect(qGuiApp, &QGuiApplication::lastWindowClosed, this, &AppDelegate::requestQuit);
    }
    hotKey_->setAction([self = QPointer<AppDelegate>(this)] {
        if (!self || !self->store_ || !self->window_) return;
        // Runs whatever the library's state: a view-only library answers with its reason.
        self->window_->commands().invoke(CommandId::captureScreenshot);
    });
    if (!store_ || !ShellPreferences::captureAnywhere(store_->prefs())) {
        hotKey_->unregisterKey();
        return;
    }
    if (hotKey_->registerKey()) return;
    if (hotKey_->lastFailure() == GlobalHotKey::Failure::taken)
        ShellPreferences::setCaptureAnywhere(store_->prefs(), false);
    else
        logLine(QStringLiteral("this desktop session offers no global shortcuts; %1 works only inside Ostrel")
                    .arg(hotKeyText()));
    QTimer::singleShot(2000, this, [self = QPointer<AppDelegate>(this)] {
        if (self && self->store_) self->showHotKeyRefusal();
    });
}

void AppDelegate::showHotKeyRefusal() {
    if (hotKey_->lastFailure() == GlobalHotKey::Failure::taken)
        store_->showToast(QStringLiteral("%1 is already used by another app, so it only works in Ostrel")
                              .arg(hotKeyText()));
    else
        store_->showToast(
            QStringLiteral("This desktop session has no global shortcuts, so %1 only works in Ostrel")
                .arg(hotKeyText()));
}

void AppDelegate::setCaptureAnywhere(bool anywhere) {
    if (!store_) return;
    ShellPreferences::setCaptureAnywhere(store_->prefs(), anywhere);
    if (!anywhere) {
        hotKey_->unregisterKey();
        return;
    }
    if (hotKey_->registerKey()) return;
    ShellPreferences::setCaptureAnywhere(store_->prefs(), false);
    showHotKeyRefusal();
}

void AppDelegate::showHelp() {
    const bool made = !help_;
    if (!help_) {
        HelpWindow::Options options;
        QString reason;
        if (!HelpWindow::webEngineUsable(&reason)) {
            options.web = false;
            logLine(QStringLiteral("help shown without the web engine: %1").arg(reason));
        }
        help_ = new HelpWindow(options);
        help_->setWindowTitle(QStringLiteral("Ostrel Help"));
        help_->resize(HelpWindow::defaultWidth, HelpWindow::defaultHeight);
        if (theme_) {
            help_->setThemePalette(theme_->windowPalette());
            connect(theme_, &ThemeController::changed, help_, [this] {
                if (help_ && theme_) help_->setThemePalette(theme_->windowPalette());
            });
        }
    }
    // Over the main window the first time; where the person put it afterwards.
    if (made) placeCentredOver(help_, window_);
    help_->show();
    help_->raise();
    help_->activateWindow();
}

bool AppDelegate::auxWindowIsKey() const {
    return (help_ && help_->isActiveWindow()) || (promptLibrary_ && promptLibrary_->isActiveWindow());
}

void AppDelegate::requestQuit() {
    if (quitting_) return;
    quitting_ = true;
    if (!store_) {
        finalSteps();
        return;
    }
    // Board files whose delayed write is pending are written now; the quit waits until the sidecar
    // queue reaches a marker queued behind them.
    store_->boardFiles().flushBoardSidecars();
    const std::shared_ptr<LibrarySession> session = store_->session();
    const bool queued =
        session && session->post(LibrarySession::Queue::sidecar, [self = QPointer<QObject>(this)] {
            LibrarySession::deliver(self, [self] {
                if (auto* delegate = qobject_cast<AppDelegate*>(self.data())) delegate->sidecarsFlushed();
            });
        });
    if (!queued) {
        finalSteps();
        return;
    }
    savingNotice_->start();
}

void AppDelegate::sidecarsFlushed() {
    savingNotice_->stop();
    if (!finished_) finalSteps();
}

void AppDelegate::finalSteps() {
    if (finished_) return;
    finished_ = true;
    quitting_ = true;
    savingNotice_->stop();
    // Text fields end editing (and commit) when they lose focus; then everyone commits on the notice.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    Notifications::postCommitPendingEdits();
    if (store_) {
        store_->boardFiles().flushBoardSidecars();
        if (const std::shared_ptr<LibrarySession> session = store_->session()) {
            if (!session->queue(LibrarySession::Queue::sidecar).drainFor(options_.sidecarDrainBound))
                logLine(
                    QStringLiteral("item sidecars still being written after %1 ms at quit; quitting without "
                                   "waiting for them")
                        .arg(options_.sidecarDrainBound.count()));
        }
        // The store has no lock heartbeat of its own yet; ending the session stops the library's work
        // and releases the lock as its last step, waiting a bounded time for the lock queue.
        store_->replaceSession(nullptr);
    }
    emit quitFinished();
    if (exitWhenFinished_ && QCoreApplication::instance()) QCoreApplication::exit(0);
}

void AppDelegate::installTerminationSignals() {
    if (terminationPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationPipe) != 0) {
        logLine(QStringLiteral(
            "couldn’t set up the termination signal pipe; SIGTERM ends Ostrel without saving"));
        return;
    }
    auto* notifier =
        new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(terminationPipe[1], buffer, sizeof buffer) > 0) {
        }
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->requestQuit();
        else
            QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace ostrel
