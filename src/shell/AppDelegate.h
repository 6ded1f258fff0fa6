#pragma once

#include <QObject>
#include <QPointer>

#include "shell/HelpWindow.h"
#include "shell/ThemeController.h"

#include <chrono>

class QSocketNotifier;
class QTimer;

namespace ostrel {

class GlobalHotKey;
class LibraryStore;
class MainWindow;

// The application's delegate: the global screenshot shortcut, the help window, the answer to a close
// of the main window, and the quit sequence. Quitting is held at the first request (Quit, closing the
// main window, SIGTERM, SIGINT, SIGHUP, the session ending) until pending board files are written and
// the item-sidecar queue has run what was queued ("Saving changes…" shows after half a second); then,
// in order: every text field gives up focus, "ostrel.commitPendingEdits" is posted, board files are
// flushed again, the sidecar queue is drained within a bound, and the library's session ends, which
// releases the lock last (with a bounded wait). Without a store the application ends at once.
// One per process. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        int savingNoticeDelayMs = 500;
        std::chrono::milliseconds sidecarDrainBound{3000};
    };

    explicit AppDelegate(QObject* parent = nullptr) : AppDelegate(Options{}, parent) {}
    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The one delegate, or null.
    static AppDelegate* shared();

    void setStore(LibraryStore* store) { store_ = store; }
    void setWindow(MainWindow* window);
    void setTheme(ThemeController* theme) { theme_ = theme; }
    LibraryStore* store() const { return store_; }

    // The launch steps: becomes shared(), registers the screenshot shortcut unless the preference
    // turned it off (a refusal turns the preference off and says so in a toast two seconds later),
    // and, with `quitWhenLastWindowCloses`, quits when the last window closes.
    void launch(bool quitWhenLastWindowCloses = true);

    // The capture toggle of the File menu: stores the choice and registers or frees the shortcut at
    // once; a refusal leaves the preference off and shows the toast at once.
    void setCaptureAnywhere(bool anywhere);
    GlobalHotKey& hotKey() const { return *hotKey_; }

    void showHelp();
    HelpWindow* helpWindow() const { return help_; }
    // The prompt library's window once it is made (it belongs to the application's composition).
    void setPromptLibraryWindow(QWidget* window) { promptLibrary_ = window; }
    // Whether the key window is the help window or the prompt library window.
    bool auxWindowIsKey() const;

    // The quit sequence; later requests while it runs do nothing.
    void requestQuit();
    bool quitting() const { return quitting_; }
    bool finished() const { return finished_; }

    // Routes SIGTERM, SIGINT and SIGHUP through a self-pipe into requestQuit() of the delegate that
    // exists when the signal is read. Call once, early in main(), before the library is opened: a
    // signal that arrives during start-up is read when the event loop runs.
    static void installTerminationSignals();

signals:
    // The final steps ran; the application ends next (unless a test stops it).
    void quitFinished();

private:
    void sidecarsFlushed();
    void finalSteps();
    void showHotKeyRefusal();

    Options options_;
    QPointer<LibraryStore> store_;
    QPointer<MainWindow> window_;
    QPointer<ThemeController> theme_;
    GlobalHotKey* hotKey_ = nullptr;
    QPointer<HelpWindow> help_;
    QPointer<QWidget> promptLibrary_;
    QTimer* savingNotice_ = nullptr;
    bool quitting_ = false;
    bool finished_ = false;
    bool exitWhenFinished_ = true;

public:
    // Tests run the sequence without ending the process.
    void setExitWhenFinished(bool exit) { exitWhenFinished_ = exit; }
};

} // namespace ostrel
