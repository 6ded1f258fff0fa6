/*
 * Takes one interactive screenshot, first by asking the desktop portal over the session bus, then
 * with a command-line tool when the bus is not connected or the portal call fails. capture()
 * stores the callback in done_, which doubles as the running flag. The portal's Response signal,
 * the tool's exit and the limit timer can each end the capture; the first to reach finish() takes
 * the callback and the others find done_ empty. requestPath_ is set while a Response signal is
 * watched, process_ while a tool runs.
 */
#include "import/ScreenCapture.h"

#include "platform/Uuid.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace ostrel {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

ScreenCapture::ScreenCapture(Options options, QObject* parent) : QObject(parent), options_(options) {
    limit_ = new QTimer(this);
    limit_->setSingleShot(true);
    connect(limit_, &QTimer::timeout, this, [this] {
        if (process_) {
            process_->kill(); // its finished signal ends the capture
            return;
        }
        // No tool is running, so it is the portal that has not answered in time. The caller hears
        // the same outcome as for a cancelled capture and finds no picture.
        stopPortalWatch();
        finish(Outcome::ended);
    });
}

ScreenCapture::~ScreenCapture() {
    stopPortalWatch();
    if (process_) {
        // Disconnected first, because kill() and waitForFinished() can emit signals whose handlers
        // would run on a half-destroyed object.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
    }
}

// The order of the list is the order of preference. With only scrot installed, the first two
// lookups answer empty and the result is scrot's full path with "-s" and the PNG path.
std::optional<ScreenCapture::Tool> ScreenCapture::fallbackTool(const QString& pngPath) {
    const std::vector<Tool> tools{
        {QStringLiteral("gnome-screenshot"), {QStringLiteral("-a"), QStringLiteral("-f"), pngPath}},
        {QStringLiteral("spectacle"), {QStringLiteral("-rbno"), pngPath}},
        {QStringLiteral("scrot"), {QStringLiteral("-s"), pngPath}},
    };
    for (const Tool& tool : tools) {
        const QString found = QStandardPaths::findExecutable(tool.program);
        if (!found.isEmpty()) return Tool{found, tool.arguments};
    }
    return std::nullopt;
}

void ScreenCapture::capture(const QString& pngPath, std::function<void(Outcome)> done) {
    path_ = pngPath;
    done_ = std::move(done);
    // Started once for the whole capture, so the wait for the portal and a fallback tool started
    // after it share the same limit.
    limit_->start(options_.limit);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!options_.usePortal || !bus.isConnected()) {
        runFallback();
        return;
    }
    // The portal names the request object after our bus name and a token of ours; watching it before
    // the call keeps a quick answer from being missed.
    const QString token = QStringLiteral("ostrel") + newUuid().remove(u'-');
    // A bus name such as ":1.42" becomes "1_42": the colon is cut off and dots turn into
    // underscores, as an object path allows neither. The hyphens of the UUID were removed for the
    // same reason.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    requestPath_ = portalPath + QStringLiteral("/request/") + sender + u'/' + token;
    bus.connect(portalService, requestPath_, requestInterface, QStringLiteral("Response"), this,
                SLOT(portalResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    // handle_token must be the token already built into requestPath_, or the signal would arrive
    // on a path nobody watches.
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), true}};
    // The reply only says that the request was accepted and names its path; the picture comes
    // later with the Response signal. So portalAnswer bounds the acceptance, not the time the
    // person takes to choose, and a timeout arrives here as an error.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, int(options_.portalAnswer.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *call;
        // The limit or a quick Response may have ended the capture before this reply.
        if (!done_) return;
        if (reply.isError()) {
            // No portal here (or it has no screenshot interface): the desktop's own tools.
            stopPortalWatch();
            runFallback();
            return;
        }
        const QString handle = reply.value().path();
        if (handle != requestPath_) {
            // An older portal picks its own request path.
            QDBusConnection bus = QDBusConnection::sessionBus();
            // The old path is dropped before requestPath_ changes, since stopPortalWatch() knows
            // only the current one.
            bus.disconnect(portalService, requestPath_, requestInterface, QStringLiteral("Response"), this,
                           SLOT(portalResponse(uint, QVariantMap)));
            requestPath_ = handle;
            bus.connect(portalService, requestPath_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(portalResponse(uint, QVariantMap)));
        }
    });
}

// Connected by its text signature, so a change of name or parameter types must be repeated in each
// SLOT() string.
void ScreenCapture::portalResponse(uint code, const QVariantMap& results) {
    if (!done_) return;
    stopPortalWatch();
    if (code == 0) {
        // The portal saved the picture where it keeps screenshots; it moves into our private file.
        const QString saved = QUrl(results.value(QStringLiteral("uri")).toString()).toLocalFile();
        // QFile::copy does not overwrite, so path_ must not exist yet. The portal's copy is
        // removed only once ours is complete.
        if (!saved.isEmpty() && QFile::copy(saved, path_)) QFile::remove(saved);
        finish(Outcome::ended);
    } else if (code == 1) {
        finish(Outcome::ended); // cancelled: no file
    } else {
        finish(Outcome::refused);
    }
}

void ScreenCapture::runFallback() {
    const std::optional<Tool> tool = fallbackTool(path_);
    if (!tool) {
        finish(Outcome::failedToStart);
        return;
    }
    process_ = new QProcess(this);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardInputFile(QProcess::nullDevice());
    // The exit code is not looked at; the file tells whether something was captured. process_ is
    // cleared before finish(), and deletion is deferred because this runs inside the process's own
    // signal.
    connect(process_, &QProcess::finished, this, [this] {
        process_->deleteLater();
        process_ = nullptr;
        finish(Outcome::ended);
    });
    // FailedToStart is the error that no finished signal follows. A crash, such as the one kill()
    // causes, is left to the finished handler.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !process_) return;
        process_->deleteLater();
        process_ = nullptr;
        finish(Outcome::failedToStart);
    });
    process_->start(tool->program, tool->arguments);
}

void ScreenCapture::stopPortalWatch() {
    if (requestPath_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(portalService, requestPath_, requestInterface,
                                             QStringLiteral("Response"), this,
                                             SLOT(portalResponse(uint, QVariantMap)));
    requestPath_.clear();
}

// done_ is emptied before the callback runs, so the callback may start the next capture. The
// delayed call is tied to this object and is dropped if the object is destroyed first.
void ScreenCapture::finish(Outcome outcome) {
    limit_->stop();
    if (!done_) return;
    auto done = std::move(done_);
    // A moved-from std::function has no specified state, and running() reads this one.
    done_ = nullptr;
    // Always later, so a caller's state is settled before it hears the outcome.
    QTimer::singleShot(0, this, [done = std::move(done), outcome] { done(outcome); });
}

} // namespace ostrel
