/*
 * Keeps web content local at two levels: the interceptor judges each request by its scheme, and
 * the page judges each navigation by its folder.
 */
#include "shell/OfflineWeb.h"

#include "platform/Log.h"

namespace ostrel {

void OfflineRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (isAllowed(info.requestUrl())) return;
    info.block(true);
    {
        std::lock_guard lock(mutex_);
        lastBlocked_ = info.requestUrl();
    }
    // Raised after the address is stored, so a reader who sees the new count finds this address or
    // a later one.
    blocked_.fetch_add(1);
}

bool OfflineRequestInterceptor::isAllowed(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}

QUrl OfflineRequestInterceptor::lastBlocked() const {
    std::lock_guard lock(mutex_);
    return lastBlocked_;
}

BundledPage::BundledPage(QWebEngineProfile* profile, QString bundlePath, QObject* parent)
    : QWebEnginePage(profile, parent), bundlePath_(std::move(bundlePath)) {
    // The closing "/" keeps a sibling out: "/a/help" would otherwise also match "/a/helper/x".
    if (!bundlePath_.endsWith(u'/')) bundlePath_ += u'/';
}

bool BundledPage::isInBundle(const QUrl& url) const {
    if (url.scheme().toLower() != QLatin1String("qrc")) return false;
    // Decoded first, so that an escaped ".." is caught too.
    const QString path = url.path(QUrl::FullyDecoded);
    // ".." could climb out of the folder; resource paths never need it.
    return path.startsWith(bundlePath_) && !path.contains(QLatin1String(".."));
}

bool BundledPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (!allowedOnce_.isEmpty() && url == allowedOnce_) {
        // Cleared on use; a navigation to another address leaves it pending.
        allowedOnce_.clear();
        return true;
    }
    if (isInBundle(url)) return true;
    ++refused_;
    return false;
}

QWebEnginePage* BundledPage::createWindow(WebWindowType) {
    return nullptr;
}

} // namespace ostrel
