#pragma once

#include "platform/SystemAppearance.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace ostrel::test {

// A store on a fresh library in a temporary folder (its own INI preferences), the theme and the main
// window, as the program builds them. `prepare` may write preferences before the store reads them.
struct ShellFixture {
    QTemporaryDir dir;
    SystemAppearance system{false};
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<MainWindow> window;

    QString libraryPath() const { return dir.filePath(QStringLiteral("Library")); }
    QString settingsPath() const { return dir.filePath(QStringLiteral("prefs.ini")); }

    explicit ShellFixture(const std::function<void(QSettings&)>& prepare = {}, bool withWindow = true) {
        if (prepare) {
            QSettings prefs(settingsPath(), QSettings::IniFormat);
            prepare(prefs);
        }
        StoreOptions options;
        options.libraryPath = libraryPath();
        options.settingsFile = settingsPath();
        options.refreshDelayMs = 5;
        options.toastDurationMs = 50;
        options.sessionDrainBoundMs = 2000;
        store = std::make_unique<LibraryStore>(options);
        system.setReduceMotion(true);
        theme = std::make_unique<ThemeController>(*store, system);
        if (withWindow) window = std::make_unique<MainWindow>(*store, *theme);
    }
    ~ShellFixture() {
        window.reset();
        theme.reset();
        store.reset();
    }
};

// Processes events until `done` holds or `timeoutMs` passes.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace ostrel::test
