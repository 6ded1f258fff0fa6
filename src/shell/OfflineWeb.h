#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <mutex>

namespace ostrel {

// Blocks every request a web view makes except to the program's own resources ("qrc:") and inline
// "data:" content: no web, WebSocket, FTP or file address is ever reached. Counts what it blocked so
// its owner can prove the block is in place before showing anything. Called by Qt WebEngine on the
// main thread; the counters are safe to read anywhere.
class OfflineRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    static bool isAllowed(const QUrl& url);

    int blockedCount() const { return blocked_.load(); }
    QUrl lastBlocked() const;

private:
    std::atomic<int> blocked_{0};
    mutable std::mutex mutex_;
    QUrl lastBlocked_;
};

// A page that navigates only within one bundled folder ("qrc:/ostrel/help/" for the guide): anchors
// and the folder's other files load, every other address is refused and opens nothing, and pages may
// not open windows.
class BundledPage : public QWebEnginePage {
    Q_OBJECT
public:
    BundledPage(QWebEngineProfile* profile, QString bundlePath, QObject* parent = nullptr);

    bool isInBundle(const QUrl& url) const;

    // One address outside the bundle that the next navigation may load (the network-block probe).
    void allowOnce(const QUrl& url) { allowedOnce_ = url; }

    int refusedNavigations() const { return refused_; }

    // Public for tests: the decision Qt WebEngine asks for before each navigation.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QString bundlePath_;
    QUrl allowedOnce_;
    int refused_ = 0;
};

} // namespace ostrel
