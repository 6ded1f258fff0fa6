/*
 * Carries the launch from the stored library folder to one outcome, as a chain of questions and
 * callbacks. An attempt to open ends in finish, or its exception leads to a question, whose answer
 * starts another attempt, returns to an earlier question or quits. Both finish and quit hand the
 * outcome to the callback kept in done_, which is emptied on first use. The rebuild wish and
 * whether the launch folder was a remembered one are kept in members, because they are set in one
 * callback and read in a later one. Pending callbacks hold a shared pointer to the flow, so it
 * must be owned by a shared_ptr before run is called.
 */
#include "lifecycle/LaunchFlow.h"

#include "catalog/LibraryLock.h"
#include "session/LibraryFolders.h"
#include "session/LibrarySession.h"
#include "session/LifecycleClock.h"
#include "lifecycle/FolderPanel.h"
#include "platform/Log.h"
#include "store/AlertPresenter.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace ostrel {

namespace {

const QString openPanelTitle = QStringLiteral("Open Library");

// Leaves save at false and the proposed name empty, so the panel asks for an existing folder.
FolderPanel::Request openLibraryRequest() {
    FolderPanel::Request request;
    request.title = openPanelTitle;
    request.prompt = QStringLiteral("Open");
    return request;
}

} // namespace

void askIfCatalogMissing(AlertPresenter& alerts, const QString& root,
                         std::function<void(std::optional<MissingCatalogChoice>)> answered) {
    // With nothing to ask, the answer arrives before this function returns, so callers must have
    // their state ready before the call.
    if (!LibraryFolders::catalogMissingButHasFiles(root)) {
        answered(std::nullopt);
        return;
    }
    AlertPresenter::Question question;
    question.message = LaunchFlow::missingTitle();
    // cleanPath drops a trailing slash, without which fileName would be empty: "/data/Pictures/"
    // gives "Pictures".
    question.informative =
        QStringLiteral("“") + QFileInfo(QDir::cleanPath(root)).fileName() +
        QStringLiteral(
            "” has items or boards but no library database (library.sqlite). If it’s still syncing "
            "from another computer, click Cancel and wait for it to finish. Rebuild Library from "
            "Files makes a new database and restores your items, tags and boards.");
    // The callback below tells the buttons apart by their position here, so a change of order must
    // be made in both places.
    question.buttons = {QStringLiteral("Rebuild Library from Files"), QStringLiteral("Open Anyway"),
                        QStringLiteral("Cancel")};
    // An index other than 0 or 1 counts as cancel, so an unexpected answer opens nothing.
    alerts.ask(question, [answered = std::move(answered)](const AlertPresenter::Answer& answer) {
        if (answer.button == 0)
            answered(MissingCatalogChoice::rebuild);
        else if (answer.button == 1)
            answered(MissingCatalogChoice::openAnyway);
        else
            answered(MissingCatalogChoice::cancel);
    });
}

QString LaunchFlow::missingTitle() {
    return QStringLiteral("This library’s database is missing");
}

QString LaunchFlow::notFoundMessage(const QString& path) {
    return QStringLiteral("Ostrel couldn’t find a library at “") + path +
           QStringLiteral("”. It may have been moved, renamed or deleted.");
}

LaunchFlow::LaunchFlow(QSettings& prefs, AlertPresenter& alerts, FolderPanel& panel, Opener open,
                       LifecycleClock& clock)
    : prefs_(prefs), alerts_(alerts), panel_(panel), open_(std::move(open)), clock_(clock) {}

// Passes false, so a folder that has vanished is not made anew; what the opener throws goes on to
// the caller.
std::shared_ptr<LibrarySession> LaunchFlow::openExisting(const QString& root) {
    return open_(root, false);
}

std::shared_ptr<LibrarySession> LaunchFlow::openDefault() {
    return open_(LibraryFolders::defaultLibraryPath(), true);
}

void LaunchFlow::run(std::function<void(LaunchOutcome)> done) {
    // Stored before anything else, because the steps below may reach finish before run returns.
    done_ = std::move(done);
    const QString root = LibraryFolders::standardized(LibraryFolders::storedLibraryRoot(prefs_));
    // The default library is never reported missing: opening it creates it.
    launchRemembered_ = LibraryFolders::hasRememberedLibrary(prefs_);
    if (launchRemembered_ && LibraryFolders::libraryIsMissing(root)) {
        notFound(root);
        return;
    }
    // The root is captured by value, since the answer may come long after this function's locals
    // are gone.
    askIfCatalogMissing(alerts_, root,
                        [self = shared_from_this(), root](std::optional<MissingCatalogChoice> choice) {
                            if (choice == MissingCatalogChoice::cancel) {
                                self->unavailable(root, UnavailableReason::catalogMissing, root);
                                return;
                            }
                            // Set before the attempt to open, because finish copies the flag into
                            // the outcome.
                            if (choice == MissingCatalogChoice::rebuild) self->rebuildAfterLaunch_ = true;
                            // A remembered library is opened with mayCreateFolder false, the
                            // default one with true.
                            self->openOrRecover(root, !self->launchRemembered_);
                        });
}

void LaunchFlow::finish(std::shared_ptr<LibrarySession> session, bool recovered, bool remember) {
    LaunchOutcome outcome;
    outcome.session = std::move(session);
    outcome.recovered = recovered;
    outcome.remember = remember;
    outcome.rebuildAfterLaunch = rebuildAfterLaunch_;
    // done_ is emptied before the call, so a second finish or quit finds nothing to call, even
    // from inside the callback.
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
}

// The session stays null, which is how the receiver tells quitting from an opened library.
void LaunchFlow::quit(int status) {
    LaunchOutcome outcome;
    outcome.exitStatus = status;
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
}

// The caller passes in the reason of the failed opening. It is replaced when the lock is not free
// or when the recovery reports its own, so after a null result it is the one to show.
std::shared_ptr<LibrarySession> LaunchFlow::recoverIfFree(const QString& url, UnavailableReason& reason) {
    // A holder that is alive or recent may be writing this very file: never move it from under them.
    if (LibraryLock::verdict(LibraryLock::read(url), 0, true) != LibraryLockVerdict::free) {
        reason = UnavailableReason::unavailable;
        return nullptr;
    }
    // Reopening goes through openExisting, so recovery cannot create the library folder. The
    // clock's value is rounded down to a whole number: 12.7 becomes 12.
    auto session = CatalogRecovery::recoverCorrupt(
        url, [this](const QString& root) { return openExisting(root); }, qint64(std::floor(clock_.now())),
        [&reason](UnavailableReason why) { reason = why; });
    if (session) logLine(QStringLiteral("set aside the damaged catalog of %1 and made a new one").arg(url));
    return session;
}

void LaunchFlow::openOrRecover(const QString& url, bool mayCreateFolder) {
    try {
        // If the opener throws, finish has not run and done_ is still set, so the questions that
        // follow can still deliver an outcome.
        finish(open_(url, mayCreateFolder), false, true);
        return;
    } catch (...) {
        // Captured once, so that the reason and the test for corruption judge the same exception.
        const std::exception_ptr error = std::current_exception();
        UnavailableReason reason = CatalogRecovery::unavailableReason(error);
        if (CatalogRecovery::isCorrupt(error))
            if (auto session = recoverIfFree(url, reason)) {
                finish(std::move(session), true, true);
                return;
            }
        unavailable(url, reason, url);
    }
}

void LaunchFlow::notFound(const QString& url) {
    AlertPresenter::Question question;
    question.message = QStringLiteral("Library not found");
    question.informative = notFoundMessage(url);
    question.buttons = {QStringLiteral("Locate…"), QStringLiteral("Open Default Library"),
                        QStringLiteral("Create New Library Here"), QStringLiteral("Quit")};
    // The buttons are matched by position. Except for quitting, a choice that fails or is
    // cancelled leads to another question, so the launch stays undecided until a library opens or
    // the user quits.
    alerts_.ask(question, [self = shared_from_this(), url](const AlertPresenter::Answer& answer) {
        switch (answer.button) {
        case 0:
            self->panel_.chooseFolder(openLibraryRequest(), [self, url](std::optional<QString> chosen) {
                if (!chosen) {
                    // Asks again about the folder that was lost, not about the one picked in the
                    // panel.
                    self->notFound(url);
                    return;
                }
                askIfCatalogMissing(self->alerts_, *chosen,
                                    [self, url, chosen](std::optional<MissingCatalogChoice> c) {
                                        if (c == MissingCatalogChoice::cancel) {
                                            self->notFound(url);
                                            return;
                                        }
                                        if (c == MissingCatalogChoice::rebuild)
                                            self->rebuildAfterLaunch_ = true;
                                        try {
                                            self->finish(self->openExisting(*chosen), false, true);
                                        } catch (...) {
                                            // The reason the chosen folder failed is not shown;
                                            // the first question simply returns.
                                            self->notFound(url);
                                        }
                                    });
            });
            return;
        case 1:
            try {
                self->finish(self->openDefault(), false, true);
            } catch (...) {
                self->notFound(url);
            }
            return;
        case 2:
            // The one choice here that may create the lost folder. A failure leads to the
            // unavailable question, not back to this one.
            self->openOrRecover(url, true);
            return;
        default:
            self->quit(0);
        }
    });
}

// `url` is the library that Try Again opens, `shown` the path the message names. They part when
// another choice fails: if /a failed and then the chosen /b did too, the message names /b while
// Try Again still opens /a.
void LaunchFlow::unavailable(const QString& url, UnavailableReason reason, const QString& shown) {
    AlertPresenter::Question question;
    question.message = CatalogRecovery::alertTitle(reason);
    question.informative = CatalogRecovery::alertMessage(reason, shown);
    question.buttons = {QStringLiteral("Try Again"), QStringLiteral("Choose Another Library…"),
                        QStringLiteral("Open Default Library"), QStringLiteral("Quit")};
    alerts_.ask(question, [self = shared_from_this(), url, reason,
                           shown](const AlertPresenter::Answer& answer) {
        switch (answer.button) {
        case 0:
            self->tryAgain(url);
            return;
        case 1:
            self->panel_.chooseFolder(openLibraryRequest(), [self, url, reason,
                                                             shown](std::optional<QString> chosen) {
                if (!chosen) {
                    self->unavailable(url, reason, shown);
                    return;
                }
                askIfCatalogMissing(
                    self->alerts_, *chosen,
                    [self, url, reason, shown, chosen](std::optional<MissingCatalogChoice> c) {
                        if (c == MissingCatalogChoice::cancel) {
                            self->unavailable(url, reason, shown);
                            return;
                        }
                        if (c == MissingCatalogChoice::rebuild) self->rebuildAfterLaunch_ = true;
                        try {
                            self->finish(self->openExisting(*chosen), false, true);
                        } catch (...) {
                            // A damaged catalog in a chosen folder is not set aside here.
                            self->unavailable(
                                url, CatalogRecovery::unavailableReason(std::current_exception()), *chosen);
                        }
                    });
            });
            return;
        case 2: {
            const QString fallback = LibraryFolders::defaultLibraryPath();
            try {
                // The remembered library stays the one that failed, unless it is the default one.
                const bool same = LibraryFolders::standardized(fallback) == LibraryFolders::standardized(url);
                // With /a failed and the default at /d, `same` is false and the outcome asks not
                // to remember /d, so the stored library stays /a. Both paths are standardized
                // first, so that two spellings of one folder compare equal.
                self->finish(self->openDefault(), false, same);
            } catch (...) {
                self->unavailable(url, CatalogRecovery::unavailableReason(std::current_exception()),
                                  fallback);
            }
            return;
        }
        default:
            // Quitting here exits with status 1, while quitting from the not-found question exits
            // with 0.
            self->quit(1);
        }
    });
}

void LaunchFlow::tryAgain(const QString& url) {
    // The folder may have vanished since the last attempt, so it is checked again. The not-found
    // question is asked only when this is still the stored library; otherwise the attempt goes on
    // below.
    if (LibraryFolders::hasRememberedLibrary(prefs_) &&
        LibraryFolders::standardized(LibraryFolders::storedLibraryRoot(prefs_)) ==
            LibraryFolders::standardized(url) &&
        LibraryFolders::libraryIsMissing(url)) {
        notFound(url);
        return;
    }
    askIfCatalogMissing(alerts_, url,
                        [self = shared_from_this(), url](std::optional<MissingCatalogChoice> choice) {
                            if (choice == MissingCatalogChoice::cancel) {
                                self->unavailable(url, UnavailableReason::catalogMissing, url);
                                return;
                            }
                            if (choice == MissingCatalogChoice::rebuild) self->rebuildAfterLaunch_ = true;
                            try {
                                // Uses the same permission to create the folder as the first
                                // attempt in run, so retrying a remembered library does not make
                                // an empty one.
                                self->finish(self->open_(url, !self->launchRemembered_), false, true);
                                return;
                            } catch (...) {
                                const std::exception_ptr error = std::current_exception();
                                UnavailableReason reason = CatalogRecovery::unavailableReason(error);
                                // A damaged catalog gets the same treatment as in openOrRecover,
                                // with the lock read afresh, so a retry can succeed once the
                                // holder is gone.
                                if (CatalogRecovery::isCorrupt(error))
                                    if (auto session = self->recoverIfFree(url, reason)) {
                                        self->finish(std::move(session), true, true);
                                        return;
                                    }
                                self->unavailable(url, reason, url);
                            }
                        });
}

} // namespace ostrel
