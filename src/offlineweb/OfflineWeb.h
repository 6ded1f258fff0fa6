#pragma once

#include "offlineweb/WebArchive.h"
#include "offlineweb/WebSanitizer.h"

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <mutex>
#include <optional>

class QWebEngineProfile;

namespace ostrel {

// Web content in Qt WebEngine that never reaches the network. Library files (untrusted) are shown
// with JavaScript off through one off-the-record profile whose request interceptor blocks every
// address but inline content and our own preview scheme, which serves a sanitised copy of the file
// and the other files of its folder (never a path that leaves the folder). The help window is the
// one trusted caller: its bundled guide has a profile and a page of its own (BundledPage below).
// Everything here runs on the GUI thread unless a function says otherwise.
namespace OfflineWeb {

// The URL scheme of previewed library content: "ostrel-preview://<view token>/<path in the folder>".
inline constexpr char scheme[] = "ostrel-preview";

// Whether Chromium may start in this process. Run as root it refuses to start with its sandbox on,
// and the program never turns the sandbox off itself: then nothing may create a Qt WebEngine object,
// and callers show their fallback. `asRoot` says whether an environment that turned the sandbox off
// itself (the tests') lets a root process pass; `reason` says why not. Decided from the environment
// alone, before any WebEngine object exists; any thread.
enum class AsRoot { never, whenSandboxTurnedOff };
bool chromiumMayStart(AsRoot asRoot, QString* reason = nullptr);

// Whether library web content can be shown here: Chromium may start, as root only where the
// environment turned the sandbox off.
bool available();

// Registers the preview scheme; must run before the QApplication is made.
void registerScheme();

// Makes the library profile at launch so the first preview need not wait for it. Does nothing when
// the profile exists or web content is unavailable.
void prewarm();

// The library profile, or nothing when it could not be set up (or `available()` is false): then
// untrusted views show the unavailable page. The first failure logs one line.
QWebEngineProfile* libraryProfile();

// True when the content behind a "file" or "data" URL would be shown unchanged by the sanitiser.
// Content above `limit` bytes answers false without being read (a negative limit reads any size).
// Any thread.
bool loadsUnchanged(const QUrl& url, qint64 limit = -1);

// A preview's content, registered for the life of its page under a token of its own: the previewed
// file's folder bounds what the scheme serves; an archive serves only its own resources.
struct PreviewContent {
    QString folder;   // canonical folder of the previewed file
    QString mainPath; // path of the main document in URLs, "/" plus the file name for a file
    std::optional<SanitizedContent> main; // what the main document serves; nothing: the file as it is
    std::optional<WebArchive::Unpacked> archive;
};

// Registers content and answers its token; the address of its main document is `mainUrl(token)`.
QString registerContent(PreviewContent content);
void releaseContent(const QString& token);
QUrl mainUrl(const QString& token);

// The file of the previewed folder that a preview-scheme URL names: empty when the URL is not ours,
// its token is unknown, it names an archive's resource, or the path leaves the folder (through ".."
// or a link).
QString fileForUrl(const QUrl& url);
bool servesArchive(const QString& token);

} // namespace OfflineWeb

// Blocks every request a web view makes except to the allowed schemes: the program's own resources
// ("qrc:") and inline "data:" content for bundled pages; inline content ("data:", "blob:", "about:")
// and the preview scheme for library content, where a request for an address a previewed web archive
// holds is redirected to that archive's copy. No web, WebSocket, FTP or file address is ever reached.
// Counts what it blocked so its owner can prove the block is in place. Called by Qt WebEngine on the
// GUI thread; the counters are safe to read anywhere.
class OfflineRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    enum class Content { Bundled, Library };

    explicit OfflineRequestInterceptor(QObject* parent = nullptr) : OfflineRequestInterceptor(Content::Bundled, parent) {}
    OfflineRequestInterceptor(Content content, QObject* parent);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // The bundled pages' rule.
    static bool isAllowed(const QUrl& url);
    static bool isAllowed(const QUrl& url, Content content);

    int blockedCount() const { return blocked_.load(); }
    QUrl lastBlocked() const;

private:
    Content content_;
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
