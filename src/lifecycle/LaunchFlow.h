#pragma once

#include "session/CatalogRecovery.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace ostrel {

class AlertPresenter;
class FolderPanel;
class LibrarySession;
class LifecycleClock;

// The answer to the missing-catalog question.
enum class MissingCatalogChoice { rebuild, openAnyway, cancel };

// Asks the missing-catalog question when the folder has item or board files but no catalog; calls
// `answered` with nothing (at once) when there was nothing to ask. Main thread.
void askIfCatalogMissing(AlertPresenter& alerts, const QString& root,
                         std::function<void(std::optional<MissingCatalogChoice>)> answered);

// How the launch ended: an open library, or the user chose to quit (exit with `exitStatus`).
struct LaunchOutcome {
    std::shared_ptr<LibrarySession> session; // null: quit
    bool recovered = false;                  // a damaged catalog was set aside and a fresh one made
    bool remember = true;                    // store the folder as the current and most recent library
    bool rebuildAfterLaunch = false;         // the user asked to rebuild from files once the window is up
    int exitStatus = 0;
};

// Decides which library opens at launch, before any window is shown: the remembered library or the
// default one (created silently when absent); the "Library not found" loop for a remembered folder
// that vanished; the missing-catalog question; recovery of a damaged catalog; and the alert loop of a
// library that cannot be opened, also the one on a removable drive that isn't connected. Every question goes
// through the AlertPresenter and the folder panel and is answered later, so `run` returns at once and calls
// `done` exactly once (at once when nothing had to be asked). Main thread; keep the flow alive until `done`
// ran.
class LaunchFlow : public std::enable_shared_from_this<LaunchFlow> {
public:
    // Opens a library folder; creates the folder itself only when `mayCreateFolder`. Throws what the
    // opening throws.
    using Opener = std::function<std::shared_ptr<LibrarySession>(const QString& root, bool mayCreateFolder)>;

    LaunchFlow(QSettings& prefs, AlertPresenter& alerts, FolderPanel& panel, Opener open,
               LifecycleClock& clock);
    void run(std::function<void(LaunchOutcome)> done);

    static QString missingTitle();
    static QString notFoundMessage(const QString& path);

private:
    void finish(std::shared_ptr<LibrarySession> session, bool recovered, bool remember);
    void quit(int status);
    // Only the default library and "Create New Library Here" make a folder: a remembered library on a
    // drive that isn't connected must not come back as a new, empty one on the system disk.
    void openOrRecover(const QString& url, bool mayCreateFolder);
    std::shared_ptr<LibrarySession> openExisting(const QString& root);
    std::shared_ptr<LibrarySession> openDefault();
    void notFound(const QString& url);
    void unavailable(const QString& url, UnavailableReason reason, const QString& shown);
    void tryAgain(const QString& url);
    // Opens a damaged catalog's folder after judging its lock: a lock held by a live or recent holder
    // leaves it untouched; a free one lets the catalog be set aside. Null with the reason when not.
    std::shared_ptr<LibrarySession> recoverIfFree(const QString& url, UnavailableReason& reason);

    QSettings& prefs_;
    AlertPresenter& alerts_;
    FolderPanel& panel_;
    Opener open_;
    LifecycleClock& clock_;
    std::function<void(LaunchOutcome)> done_;
    bool rebuildAfterLaunch_ = false;
    bool launchRemembered_ = false; // the launch folder is a remembered library, not the default one
};

} // namespace ostrel
