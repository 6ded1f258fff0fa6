#pragma once

#include <QObject>

namespace ostrel {

// Tells when the computer woke from sleep: logind's PrepareForSleep(false) on the system bus. Without
// a system bus (containers, tests) it never fires. Main thread.
class SleepWatcher : public QObject {
    Q_OBJECT

public:
    explicit SleepWatcher(QObject* parent = nullptr);
    // Whether the signal is being listened to.
    bool listening() const { return listening_; }

signals:
    void woke();

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    bool listening_ = false;
};

} // namespace ostrel
