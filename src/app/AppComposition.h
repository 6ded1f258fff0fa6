#pragma once

#include "lifecycle/LaunchFlow.h"

#include <QPointer>

#include <memory>

namespace ostrel {

class AppDelegate;
class FilePanels;
class LibraryLifecycle;
class LibraryStore;
class MainWindow;
class PromptLibraryWindow;
class PreviewController;
class ReaderPool;
class SingleInstanceGuard;
class SystemAppearance;
class ThemeController;
class WindowOverlays;

// Everything that shows one library, made once the launch has opened it: the store on the launch's
// session, the theme, the main window with its panes and menus, the file panels and the lifecycle, and
// the commands each subsystem installs. Its remaining launch steps (leftover clean-up, repairs, the
// lock timer, the clip server) start after the window's first paint. Main thread; destroyed in reverse
// order, the window before the lifecycle before the store.
class AppComposition {
public:
    // What a measuring run asks for (the start-up benchmark and test); such a run never takes the clip
    // port. `firstPaint`: print "first-paint rss-kb=<n>" once the window has painted, then quit through
    // the normal quit sequence. `launchSeconds` above 0: watch the event loop and the memory for that
    // long after the first paint (EventLoopProbe), print its line, then quit the same way.
    struct Probes {
        bool firstPaint = false;
        double launchSeconds = 0;
        bool any() const { return firstPaint || launchSeconds > 0; }
    };
    AppComposition(const LaunchOutcome& outcome, AppDelegate& delegate, SingleInstanceGuard& guard,
                   Probes probes);
    ~AppComposition();
    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

private:
    std::unique_ptr<LibraryStore> store_;
    std::unique_ptr<SystemAppearance> appearance_;
    std::unique_ptr<ThemeController> theme_;
    std::unique_ptr<FilePanels> panels_;
    std::unique_ptr<LibraryLifecycle> lifecycle_;
    std::unique_ptr<MainWindow> window_;
    QPointer<WindowOverlays> overlays_; // a child of the window, deleted before it
    std::unique_ptr<PromptLibraryWindow> promptLibrary_; // made on the first request
    std::unique_ptr<PreviewController> previews_; // its window goes before the main window
    std::unique_ptr<ReaderPool> hoverLoads_;      // decodes of hover playback; outlives the window
};

} // namespace ostrel
