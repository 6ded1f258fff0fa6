#pragma once

#include <QObject>

namespace ostrel {

// The application's broadcast notices, posted with no sender. Listeners are connected directly and
// are told on the main thread before `post…` returns, so a view that holds typed text has committed it
// before the poster's next step. Main thread only.
class Notifications : public QObject {
    Q_OBJECT

public:
    static Notifications& instance();

    // "ostrel.commitPendingEdits": posted before another library is opened and at quit; every view
    // holding uncommitted text commits it (or drops a half-typed alert) when it arrives.
    static void postCommitPendingEdits();
    // "ostrel.help.find": the help window opens its find bar.
    static void postHelpFind();

signals:
    void commitPendingEdits();
    void helpFind();

private:
    Notifications() = default;
};

} // namespace ostrel
