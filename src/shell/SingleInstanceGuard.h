#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace ostrel {

// One running copy per user. A lock file in the user's runtime folder decides atomically which copy
// owns the session; the owner listens on a local socket that only this user can open and that accepts
// the one message "activate", on which it emits activationRequested(). A later copy finds the lock
// held, sends "activate" to the owner and is told to exit — before it opens a library, reads or writes
// the library lock or takes a port.
//
// The lock is held for the life of the object (released by the destructor or at process exit: a lock
// whose process is gone is stale and taken over). Main thread only.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Owner,            // this copy runs; it listens for activations
        HandedOver,       // another copy owns the session and was asked to come forward: exit 0
        OwnerUnreachable, // another live copy holds the lock but did not answer in time: exit 0
        Unguarded,        // the lock or socket could not be made (no runtime folder…): run anyway
    };

    // `name` names the lock and the socket ("com.ostrel" in the program, other names in tests);
    // `runtimeDir` is the user's private runtime folder ($XDG_RUNTIME_DIR; empty picks it).
    explicit SingleInstanceGuard(QString name, QString runtimeDir = {}, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // Decides once; later calls answer the first outcome. Blocks at most about two seconds, and only
    // when another copy holds the lock but is not yet listening.
    Outcome claim();

    QString lockPath() const;
    QString socketPath() const;

    static constexpr const char* activateMessage = "activate";

signals:
    void activationRequested();

private:
    void acceptConnections();
    void readMessage(QLocalSocket* socket);
    bool sendActivate();

    QString name_;
    QString runtimeDir_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::optional<Outcome> outcome_;
};

} // namespace ostrel
