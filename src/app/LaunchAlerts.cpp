/*
 * Puts the launch questions on screen and lets environment variables script a test run. A question
 * reaches the dialog presenter once the worker pool is idle. An application-wide event filter
 * catches alerts as they are shown, prints them and queues the scripted click, so it must be
 * installed after the QApplication exists and before the first alert.
 */
#include "app/LaunchAlerts.h"

#include "platform/Log.h"
#include "platform/RemovableDrives.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace ostrel {

void LaunchAlerts::ask(const Question& question, Answered answered) {
    warmUp_.waitForDone();
    dialogs_->ask(question, std::move(answered));
}

namespace {

class ScriptedAnswers : public QObject {
public:
    ScriptedAnswers(QStringList answers, QObject* parent) : QObject(parent), answers_(std::move(answers)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<AlertDialog*>(watched); dialog && !answered_.contains(dialog))
                answer(dialog);
        return QObject::eventFilter(watched, event);
    }

private:
    void answer(AlertDialog* dialog) {
        // Recorded first, so a dialog hidden and shown again neither prints twice nor uses up a
        // second title.
        answered_.append(dialog);
        const QByteArray line = QByteArrayLiteral("question: ") + dialog->message().toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        // With no titles left, the question is still printed but the dialog stays open.
        if (answers_.isEmpty()) return;
        // Used up even if no button matches: with "Keep|Quit" the second alert gets "Quit"
        // regardless.
        const QString title = answers_.takeFirst();
        // Clicked on the next turn, once the dialog is on screen, as a person would.
        QTimer::singleShot(0, dialog, [dialog, title] {
            for (QPushButton* button : dialog->buttons())
                if (button->text() == title) {
                    button->click();
                    return;
                }
            logLine(QStringLiteral("the question has no button “%1”").arg(title));
        });
    }

    QStringList answers_;
    // QPointer turns null when its dialog is destroyed, so a new dialog at the same address still
    // counts as unanswered.
    QList<QPointer<AlertDialog>> answered_;
};

} // namespace

void answerQuestionsFromEnvironment() {
    if (!qEnvironmentVariableIsSet("OSTREL_TEST_ANSWERS")) return;
    const QStringList answers = qEnvironmentVariable("OSTREL_TEST_ANSWERS").split(u'|', Qt::SkipEmptyParts);
    qApp->installEventFilter(new ScriptedAnswers(answers, qApp));
}

void removableDrivesFromEnvironment() {
    // Either variable is enough; the unset one is passed as an empty string.
    if (qEnvironmentVariableIsSet("OSTREL_TEST_DRIVE_ROOT") ||
        qEnvironmentVariableIsSet("OSTREL_TEST_MOUNTINFO"))
        RemovableDrives::setSystemForTesting(qEnvironmentVariable("OSTREL_TEST_DRIVE_ROOT"),
                                             qEnvironmentVariable("OSTREL_TEST_MOUNTINFO"));
}

QStringList commandsFromEnvironment() {
    return qEnvironmentVariable("OSTREL_TEST_COMMANDS").split(u'|', Qt::SkipEmptyParts);
}

} // namespace ostrel
