#include "shell/SingleInstanceGuard.h"

#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr int maxMessageBytes = 64;
constexpr int peerTimeoutMs = 2000;
constexpr int handoverBudgetMs = 2000;

QByteArray expectedMessage() {
    return QByteArray(SingleInstanceGuard::activateMessage) + '\n';
}

// The socket file is owner-only already; the peer's credentials are checked as well so a socket file
// planted by someone else in a shared folder could not make us act.
bool peerIsThisUser(const QLocalSocket* socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                   &length) != 0)
        return false;
    return credentials.uid == getuid();
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString name, QString runtimeDir, QObject* parent)
    : QObject(parent), name_(std::move(name)), runtimeDir_(std::move(runtimeDir)) {
    if (runtimeDir_.isEmpty())
        runtimeDir_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (server_) server_->close();
    if (lock_) lock_->unlock();
}

QString SingleInstanceGuard::lockPath() const {
    return QDir(runtimeDir_).filePath(QStringLiteral("%1-%2.lock").arg(name_).arg(getuid()));
}

QString SingleInstanceGuard::socketPath() const {
    return QDir(runtimeDir_).filePath(QStringLiteral("%1-%2.socket").arg(name_).arg(getuid()));
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim() {
    if (outcome_) return *outcome_;
    if (runtimeDir_.isEmpty() || !QDir(runtimeDir_).exists()) {
        logLine(QStringLiteral("no runtime folder for the single-instance lock; running unguarded"));
        return *(outcome_ = Outcome::Unguarded);
    }

    lock_ = std::make_unique<QLockFile>(lockPath());
    // Only a lock whose process is gone is stale, however old it is.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        // Holding the lock makes any socket file left behind a dead owner's; it is safe to replace.
        QLocalServer::removeServer(socketPath());
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        server_->setMaxPendingConnections(8);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptConnections);
        if (!server_->listen(socketPath()))
            logLine(QStringLiteral("couldn’t listen for other copies at %1: %2")
                        .arg(socketPath(), server_->errorString()));
        return *(outcome_ = Outcome::Owner);
    }

    if (lock_->error() != QLockFile::LockFailedError) {
        logLine(
            QStringLiteral("couldn’t create the single-instance lock %1; running unguarded").arg(lockPath()));
        lock_.reset();
        return *(outcome_ = Outcome::Unguarded);
    }
    lock_.reset();
    return *(outcome_ = sendActivate() ? Outcome::HandedOver : Outcome::OwnerUnreachable);
}

bool SingleInstanceGuard::sendActivate() {
    // The owner takes the lock a moment before it listens; a copy started in that moment retries.
    const QDeadlineTimer deadline(handoverBudgetMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(), QIODevice::WriteOnly);
        if (socket.waitForConnected(qMin<qint64>(250, qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(expectedMessage());
            const bool sent = socket.waitForBytesWritten(qMax<qint64>(1, deadline.remainingTime()));
            socket.disconnectFromServer();
            if (sent) return true;
        } else {
            QThread::msleep(50);
        }
    }
    logLine(QStringLiteral("another copy holds %1 but didn’t answer").arg(lockPath()));
    return false;
}

void SingleInstanceGuard::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that sends nothing, or too much, is dropped after a short while.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timeout->start(peerTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) readMessage(socket);
    }
}

void SingleInstanceGuard::readMessage(QLocalSocket* socket) {
    const QByteArray expected = expectedMessage();
    if (socket->bytesAvailable() > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < expected.size()) {
        // Wait for the rest unless what came already differs from the message.
        if (!expected.startsWith(socket->peek(socket->bytesAvailable()))) socket->abort();
        return;
    }
    const QByteArray message = socket->readAll();
    socket->disconnectFromServer();
    if (message == expected) emit activationRequested();
}

} // namespace ostrel
