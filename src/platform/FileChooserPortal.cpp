/*
 * Asks the desktop portal over D-Bus to show a file chooser and hands the answer back through a
 * callback. A question runs from open, which learns the interface version once, to ask, which
 * sends the call, and then to response, which receives the portal's signal; every ending goes
 * through finish. A non-empty answered_ means a question is open, and a non-empty requestPath_
 * means its Response signal is being watched. generation_ moves on at each open and each finish,
 * so a late D-Bus reply can tell that its question is over.
 */
#include "platform/FileChooserPortal.h"

#include "platform/Uuid.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace ostrel {

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint folderVersion = 3; // "directory" arrived with version 3 of the interface

// The portal takes folders as NUL-terminated bytes.
QByteArray pathBytes(const QString& path) {
    // QByteArray's own terminator is not counted in its size and would not be sent, so the NUL is
    // appended as data: "/a" goes out as three bytes.
    QByteArray bytes = QFile::encodeName(path);
    bytes.append('\0');
    return bytes;
}

} // namespace

FileChooserPortal::FileChooserPortal(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Without a bus there is nothing to watch; open then answers unavailable by itself.
    if (!options_.bus.isConnected()) return;
    // A portal that goes away while its chooser is up leaves the question unanswered: the caller's own
    // dialog takes over.
    auto* watcher = new QDBusServiceWatcher(options_.service, options_.bus,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // A portal that comes back may serve another version, so the next question asks for it
        // again.
        version_.reset();
        if (!requestPath_.isEmpty()) {
            stopWatching();
            finish(Outcome::unavailable);
        }
    });
}

FileChooserPortal::~FileChooserPortal() {
    // An empty path means no request is up, so there is nothing to close.
    if (requestPath_.isEmpty()) return;
    // NoBlock sends Close without waiting for a reply, so destruction is not held up by the
    // portal.
    options_.bus.call(QDBusMessage::createMethodCall(options_.service, requestPath_, requestInterface,
                                                     QStringLiteral("Close")),
                      QDBus::NoBlock);
    stopWatching();
}

QString FileChooserPortal::windowHandle(const QWindow* window) {
    // Only X11 windows get a handle here; on other platforms the empty result goes to the portal
    // as the parent window.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    // The id is written in hexadecimal without a prefix: window 255 becomes "x11:ff".
    return QStringLiteral("x11:") + QString::number(quintptr(window->winId()), 16);
}

void FileChooserPortal::open(const Request& request, Answered answered) {
    // The second caller is refused through its own callback, still later and not inside this call;
    // answered_ and the generation stay untouched, so the open question goes on.
    if (answered_) {
        QTimer::singleShot(0, this, [answered = std::move(answered)] { answered(Outcome::cancelled, {}); });
        return;
    }
    answered_ = std::move(answered);
    // Example: the first open makes this 1 and its finish makes it 2, so a reply that captured 1
    // no longer matches, even when the next open has already made it 3.
    const int generation = ++generation_;
    if (!options_.bus.isConnected()) {
        finish(Outcome::unavailable);
        return;
    }
    // The version is kept between questions, so only the first one, or the first after the portal
    // went away, pays for the extra round trip.
    if (version_) {
        ask(request);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(options_.service, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << chooserInterface << QStringLiteral("version");
    // The accept time bounds only how long the reply may take; a timeout arrives as an error reply
    // and ends in unavailable.
    auto* call = new QDBusPendingCallWatcher(options_.bus.asyncCall(get, int(options_.accept.count())), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, call, request, generation](QDBusPendingCallWatcher*) {
                call->deleteLater();
                // The question may have ended while the version was being fetched; asking now
                // would show a chooser nobody waits for.
                if (generation != generation_ || !answered_) return;
                const QDBusPendingReply<QDBusVariant> reply = *call;
                if (reply.isError()) {
                    finish(Outcome::unavailable); // no portal, or one without a file chooser
                    return;
                }
                version_ = reply.value().variant().toUInt();
                ask(request);
            });
}

void FileChooserPortal::ask(const Request& request) {
    // Both callers set version_ first. Turning folders down here matters because "directory" would
    // mean nothing to an older portal, which could then offer files instead.
    if (request.folders && version_ < folderVersion) {
        finish(Outcome::unavailable);
        return;
    }
    // The portal names the request object after our bus name and a token of ours; watching it before
    // the call keeps a quick answer from being missed.
    const QString token = QStringLiteral("ostrel") + newUuid().remove(u'-');
    // The request path must match the one the portal builds: bus name ":1.42" loses its colon and
    // has its dot replaced, giving "/org/freedesktop/portal/desktop/request/1_42/" followed by the
    // token.
    QString sender = options_.bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    watch(portalPath + QStringLiteral("/request/") + sender + u'/' + token);

    QVariantMap choices{{QStringLiteral("handle_token"), token}, {QStringLiteral("modal"), true}};
    if (!request.acceptLabel.isEmpty()) choices.insert(QStringLiteral("accept_label"), request.acceptLabel);
    if (!request.folder.isEmpty())
        choices.insert(QStringLiteral("current_folder"), pathBytes(request.folder));
    // A save question takes a starting name, while "multiple" and "directory" belong to OpenFile
    // only, so request.multiple and request.folders add no option when saving.
    if (request.save) {
        if (!request.proposedName.isEmpty())
            choices.insert(QStringLiteral("current_name"), request.proposedName);
    } else {
        choices.insert(QStringLiteral("multiple"), request.multiple);
        if (request.folders) choices.insert(QStringLiteral("directory"), true);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(options_.service, portalPath, chooserInterface,
                                                       request.save ? QStringLiteral("SaveFile")
                                                                    : QStringLiteral("OpenFile"));
    call << request.parentWindow << request.title << choices;
    const int generation = generation_;
    auto* pending =
        new QDBusPendingCallWatcher(options_.bus.asyncCall(call, int(options_.accept.count())), this);
    // This reply says only that the portal took the request and under which path; the user's
    // choice comes later through the Response signal.
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, pending, generation](QDBusPendingCallWatcher*) {
                pending->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *pending;
                if (generation != generation_ || !answered_) {
                    // Accepted after the question was given up: the chooser must not show up on its own.
                    if (!reply.isError())
                        options_.bus.call(
                            QDBusMessage::createMethodCall(options_.service, reply.value().path(),
                                                           requestInterface, QStringLiteral("Close")),
                            QDBus::NoBlock);
                    return;
                }
                if (reply.isError()) {
                    // Clearing the path as well keeps the destructor from sending Close for a
                    // request the portal refused.
                    stopWatching();
                    finish(Outcome::unavailable);
                    return;
                }
                // An older portal picks its own request path.
                if (reply.value().path() != requestPath_) watch(reply.value().path());
            });
}

// Watches one request at a time: the earlier subscription is dropped first, because requestPath_
// is the only record of what to disconnect.
void FileChooserPortal::watch(const QString& path) {
    stopWatching();
    requestPath_ = path;
    // The slot is named by its signature text, so a change to the parameters of response must be
    // repeated here and in stopWatching.
    options_.bus.connect(options_.service, requestPath_, requestInterface, QStringLiteral("Response"), this,
                         SLOT(response(uint, QVariantMap)));
}

void FileChooserPortal::stopWatching() {
    if (requestPath_.isEmpty()) return;
    options_.bus.disconnect(options_.service, requestPath_, requestInterface, QStringLiteral("Response"),
                            this, SLOT(response(uint, QVariantMap)));
    requestPath_.clear();
}

void FileChooserPortal::response(uint code, const QVariantMap& results) {
    if (!answered_) return;
    // The request is over once it has answered, so its path is cleared before finish and no Close
    // is sent for it later.
    stopWatching();
    // In the portal's protocol 0 is success, 1 is the user cancelling and any other code is some
    // other ending.
    if (code == 1) {
        finish(Outcome::cancelled);
        return;
    }
    if (code != 0) {
        finish(Outcome::unavailable); // the chooser could not be shown
        return;
    }
    QStringList paths;
    for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        // Addresses that are not local files are dropped, since callers receive plain paths; if
        // none is left, the answer becomes cancelled, which keeps the chosen list from ever being
        // empty.
        const QUrl url(uri);
        if (url.isLocalFile()) paths.append(QDir::cleanPath(url.toLocalFile()));
    }
    finish(paths.isEmpty() ? Outcome::cancelled : Outcome::chosen, paths);
}

void FileChooserPortal::finish(Outcome outcome, const QStringList& paths) {
    if (!answered_) return;
    // answered_ is emptied before the callback runs, so isOpen is already false and the callback
    // may open the next question. With this as the timer's context, destroying the object first
    // drops the answer.
    auto answered = std::move(answered_);
    answered_ = nullptr;
    ++generation_;
    // Always later, so a caller's state is settled before it hears the answer.
    QTimer::singleShot(0, this,
                       [answered = std::move(answered), outcome, paths] { answered(outcome, paths); });
}

} // namespace ostrel
