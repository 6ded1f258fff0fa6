#pragma once

#include "shell/AlertDialog.h"
#include "store/AlertPresenter.h"

#include <QStringList>

#include <memory>

class QThreadPool;

namespace ostrel {

// The questions of the launch, asked before any window exists: application-modal top-level alerts.
// The first question waits for `warmUp` (the worker that registers the bundled faces), so it is drawn
// in the program's faces like every later alert.
class LaunchAlerts : public AlertPresenter {
public:
    explicit LaunchAlerts(QThreadPool& warmUp)
        : warmUp_(warmUp), dialogs_(DialogAlertPresenter::topLevel()) {}
    void ask(const Question& question, Answered answered) override;
    // The colours and accent of the questions (ThemeController::launchPalette).
    void setThemePalette(const Palette& palette) { dialogs_->setThemePalette(palette); }

private:
    QThreadPool& warmUp_;
    std::unique_ptr<DialogAlertPresenter> dialogs_;
};

// For the tests that run the real program: when OSTREL_TEST_ANSWERS holds button titles separated by
// "|", each alert the program shows prints "question: <message>" on standard output and is answered
// by clicking its button of the next title, in order. Without the variable nothing is installed.
void answerQuestionsFromEnvironment();

// For the same tests: OSTREL_TEST_DRIVE_ROOT names a folder that stands for "/" in front of the
// removable drives' folders ("media", "run/media", "mnt"), OSTREL_TEST_MOUNTINFO a file read in place of
// the mount table. Without them the system's are used.
void removableDrivesFromEnvironment();

// For the same tests: the command ids in OSTREL_TEST_COMMANDS (separated by "|"), run once the main
// window has painted. Empty without the variable.
QStringList commandsFromEnvironment();

} // namespace ostrel
