#pragma once

// A D-Bus daemon of the test's own, with nothing to activate, and a file-chooser portal on it that
// records what it is asked and answers as the test says. Header-only: the platform and application
// tests both ask the portal.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <vector>

namespace ostrel::test {

// Each failed step of the constructor returns early and leaves clientName_ empty, so ok() answers
// false instead of an exception being thrown. That also covers a machine without dbus-daemon.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !dir_.isValid()) return;
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        // The socket is created in the temporary folder, away from the user's session bus. Owning
        // any name is allowed, as the fake portal has to claim the real portal's name.
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                         "<auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/></policy></busconfig>\n")
                         .arg(dir_.path())
                         .toUtf8());
        // Closing writes out the buffered text, which the daemon reads as soon as it starts.
        config.close();
        // Without forking, the daemon stays the process that QProcess can kill later. It picks its
        // socket name itself, so the address has to be read from its output.
        daemon_.start(daemon, {QStringLiteral("--config-file=") + config.fileName(),
                               QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted(5000)) return;
        // Waits for a whole line, since the address may arrive in pieces. The loop ends when a
        // wait of five seconds brings nothing or the daemon exits.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address.isEmpty()) return;
        // Qt keeps connections in one table per process, by name, so the random part stops two
        // buses in one program from sharing a connection.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        clientName_ = QStringLiteral("client-") + tag;
        serviceName_ = QStringLiteral("service-") + tag;
        // The results are not checked here; ok() looks at both connections later.
        QDBusConnection::connectToBus(address, clientName_);
        QDBusConnection::connectToBus(address, serviceName_);
    }
    ~PrivateBus() {
        // The connections are closed while the daemon still runs, so they do not end as broken
        // ones.
        if (!clientName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(clientName_);
            QDBusConnection::disconnectFromBus(serviceName_);
        }
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !clientName_.isEmpty() && client().isConnected() && service().isConnected(); }
    // The program's side, and the side that serves the portal.
    QDBusConnection client() const { return QDBusConnection(clientName_); }
    QDBusConnection service() const { return QDBusConnection(serviceName_); }

private:
    // Declared before the daemon and so destroyed after it: the folder with the socket outlasts
    // the process using it.
    QTemporaryDir dir_;
    QProcess daemon_;
    QString clientName_;
    QString serviceName_;
};

// org.freedesktop.portal.FileChooser on the bus's service side: every question is recorded and
// answered at once with `code` and `uris`.
class FakeFileChooserPortal : public QDBusVirtualObject {
public:
    struct Question {
        QString method; // "OpenFile" or "SaveFile"
        QString parentWindow;
        QString title;
        QVariantMap options;
    };

    // Takes the portal's name and path on the service connection. SingleNode means that only calls
    // to this exact path arrive, not calls to the request paths below it.
    FakeFileChooserPortal(PrivateBus& bus, uint version) : bus_(bus), version_(version) {
        bus_.service().registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_.service().registerVirtualObject(path(), this, QDBusConnection::SingleNode);
    }
    ~FakeFileChooserPortal() override {
        bus_.service().unregisterObject(path());
        bus_.service().unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    std::vector<Question> questions;
    // Read when a question arrives, so a test has to set the code, the uris and whether to answer
    // before the program asks.
    uint code = 0;
    QStringList uris;
    bool answers = true; // false: the chooser stays up (no Response)

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        // A virtual object has no properties that Qt could serve, so the version query is answered
        // by hand; any other property gets an error.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get")) {
            if (arguments.value(0).toString() == QLatin1String("org.freedesktop.portal.FileChooser") &&
                arguments.value(1).toString() == QLatin1String("version"))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
            else
                connection.send(
                    message.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("no such")));
            return true;
        }
        if (message.interface() != QLatin1String("org.freedesktop.portal.FileChooser")) return false;
        // value() gives an empty variant for a missing argument, so a short message is recorded
        // with empty fields.
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(2));
        questions.push_back(
            {message.member(), arguments.value(0).toString(), arguments.value(1).toString(), options});
        // The request path is built from the caller's bus name: ":1.42" becomes "1_42", and with
        // the token "t1" the path ends in "/request/1_42/t1". A caller can work this out
        // beforehand and listen for the answer before it asks.
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString request = path() + QStringLiteral("/request/") + sender + u'/' +
                                options.value(QStringLiteral("handle_token")).toString();
        // The reply with the request's path goes out before the Response signal, so the caller has
        // the handle by the time the answer arrives.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (!answers) return true;
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << QVariantMap{{QStringLiteral("uris"), uris}};
        connection.send(response);
        return true;
    }

private:
    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

    PrivateBus& bus_;
    uint version_;
};

} // namespace ostrel::test
