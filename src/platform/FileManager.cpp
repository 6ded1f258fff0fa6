/*
 * Shows files in the desktop's file manager by a D-Bus call, and falls back to opening the first
 * file's folder when there is no session bus or the call fails. The outcome is not returned to the
 * caller; a fallback that fails too is only logged.
 */
#include "platform/FileManager.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace ostrel {

namespace {

void openParentFolder(const QString& path) {
    // Works on the path text alone: "/music/a.ogg" gives "/music", even if the file itself is
    // gone.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        logLine(QStringLiteral("couldn’t open ") + folder);
}

} // namespace

void FileManager::showItems(const QStringList& paths) {
    // Both fallbacks take the first path, so the list must not be empty beyond this point.
    if (paths.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolder(paths.first());
        return;
    }
    QStringList uris;
    for (const QString& path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes two arguments, the URIs and a startup id, so the second is sent even though
    // there is none to give.
    call << uris << QString();
    // Asynchronous, so a file manager that is slow to start never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // Copied, because the reply arrives after the caller's list may be gone.
    const QString first = paths.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [first](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) openParentFolder(first);
        // The watcher has no parent, so it must free itself here.
        finished->deleteLater();
    });
}

std::shared_ptr<FileManager> FileManager::system() {
    static const std::shared_ptr<FileManager> instance = std::make_shared<FileManager>();
    return instance;
}

} // namespace ostrel
