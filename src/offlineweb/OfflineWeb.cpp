/*
 * Shows web content from the library through a URL scheme of its own and limits what its pages may
 * load. A caller registers content under a random token, which becomes the host of the preview's
 * URL; the scheme handler looks the token up and answers from memory, from an archive's resources
 * or from a file in the previewed folder. The interceptor blocks requests outside a short list of
 * schemes, or redirects them to an archive's own copy. The scheme must be registered before the
 * profile is first asked for, since a failure there is remembered. BundledPage separately keeps
 * navigation within one folder of the application's resources.
 */
#include "offlineweb/OfflineWeb.h"

#include "platform/Log.h"
#include "platform/TypeDatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <memory>
#include <unistd.h>

namespace ostrel {

namespace {

// Files the preview scheme serves are read whole; larger ones are refused.
constexpr qint64 maxServedBytes = qint64(512) << 20;

const QString& previewScheme() {
    static const QString name = QString::fromLatin1(OfflineWeb::scheme);
    return name;
}

// The registered previews, by token. GUI thread only; a worker gets its own reference to an entry.
QHash<QString, std::shared_ptr<const OfflineWeb::PreviewContent>>& registry() {
    static QHash<QString, std::shared_ptr<const OfflineWeb::PreviewContent>> entries;
    return entries;
}

// Null for another scheme or a token that was never registered or has been released. The caller's
// shared pointer keeps the entry alive even if it is released meanwhile.
std::shared_ptr<const OfflineWeb::PreviewContent> entryFor(const QUrl& url) {
    if (url.scheme().toLower() != previewScheme()) return nullptr;
    return registry().value(url.host(), nullptr);
}

// Markup the scheme serves only after the sanitiser has seen it.
bool isMarkup(const QString& ext) {
    static const QStringList markup = {QStringLiteral("html"), QStringLiteral("htm"),   QStringLiteral("xhtml"),
                                       QStringLiteral("xht"),  QStringLiteral("svg"),   QStringLiteral("svgz"),
                                       QStringLiteral("xml"),  QStringLiteral("xsl"),   QStringLiteral("xslt"),
                                       QStringLiteral("shtml"), QStringLiteral("webarchive")};
    return markup.contains(ext);
}

// An unknown type falls back to plain bytes, and the charset is named only when known: "text/html"
// with "utf-8" gives "text/html; charset=utf-8".
QByteArray contentType(const QString& mime, const QString& encoding) {
    QByteArray type = mime.isEmpty() ? QByteArrayLiteral("application/octet-stream") : mime.toLatin1();
    if (!encoding.isEmpty()) type += "; charset=" + encoding.toLatin1();
    return type;
}

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& data, const QByteArray& type) {
    // The job reads from the buffer after this function has returned, so the buffer can't live on
    // the stack; as the job's child it goes when the job does.
    auto* buffer = new QBuffer(job);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
}

// A failed read is the default: the early returns in readServed hand this back untouched, with ok
// still false.
struct Served {
    QByteArray data;
    QByteArray type;
    bool ok = false;
};

// Reads a file of the previewed folder as the scheme serves it. Runs on a worker.
Served readServed(const QString& path) {
    Served served;
    QFile file(path);
    // The size is tested before anything is read, so a file over the limit of 536,870,912 bytes
    // never reaches memory.
    if (file.size() > maxServedBytes || !file.open(QIODevice::ReadOnly)) return served;
    const QByteArray bytes = file.readAll();
    const QString ext = QFileInfo(path).suffix().toLower();
    // "bplist00" opens a binary property list, the form a web archive can take. Testing the bytes
    // as well as the extension catches one stored under another name.
    if (isMarkup(ext) || bytes.startsWith("bplist00")) {
        const auto content = WebSanitizer::sanitized(bytes, ext);
        // A web archive is shown only as the previewed file itself, never from inside a page.
        if (bytes.startsWith("bplist00") || ext == u"webarchive" ||
            (content && content->mime == u"application/x-webarchive"))
            return served;
        if (content) {
            served = {content->data, contentType(content->mime, content->encoding), true};
            return served;
        }
        // No result from the sanitiser is taken to mean that nothing had to change, as in
        // loadsUnchanged, so the bytes go out as they were read.
        served = {bytes, contentType(WebSanitizer::mimeForExtension(ext), QString()), true};
        return served;
    }
    // One database serves both reader threads, which its thread-safe functions allow. The type
    // comes from the name and the first 512 bytes.
    static const QMimeDatabase database;
    served = {bytes, database.mimeTypeForFileNameAndData(path, bytes.left(512)).name().toLatin1(), true};
    return served;
}

// Serves registered previews. Qt WebEngine calls it on the GUI thread; files are read on a worker
// of its own and answered back on the GUI thread, unless the view went away meanwhile.
class PreviewSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    explicit PreviewSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {
        // Files are read whole, so this also bounds memory: at most two are being read at a time,
        // however many a page asks for.
        readers_.setMaxThreadCount(2);
    }
    // Blocks until the running reads are done. Their answers are queued on the application object
    // and look at the job, not at this handler, so they may still arrive afterwards.
    ~PreviewSchemeHandler() override { readers_.waitForDone(); }

    // The order of the cases matters: an archive answers all of its own paths, the main page comes
    // from the copy held in memory, and only what is left is looked up in the folder.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const auto entry = entryFor(job->requestUrl());
        if (!entry || job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        const QString path = job->requestUrl().path(QUrl::FullyDecoded);
        if (entry->archive) return serveArchive(job, *entry, path);
        if (path == entry->mainPath && entry->main)
            return replyWith(job, entry->main->data, contentType(entry->main->mime, entry->main->encoding));
        const QString file = OfflineWeb::fileForUrl(job->requestUrl());
        if (file.isEmpty()) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        // The worker only carries this pointer along. It is tested in the queued call on the GUI
        // thread, where the job lives, so the job can't vanish between the test and the reply.
        QPointer<QWebEngineUrlRequestJob> pending(job);
        readers_.start([file, pending] {
            Served served = readServed(file);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [pending, served = std::move(served)] {
                    if (!pending) return;
                    if (!served.ok) return pending->fail(QWebEngineUrlRequestJob::RequestFailed);
                    replyWith(pending, served.data, served.type);
                },
                Qt::QueuedConnection);
        });
    }

private:
    // Finds a resource either by its index, the form interceptRequest redirects to, or by the path
    // of its recorded address, which is what relative references in the main page turn into.
    static void serveArchive(QWebEngineUrlRequestJob* job, const OfflineWeb::PreviewContent& entry,
                             const QString& path) {
        const WebArchive::Unpacked& archive = *entry.archive;
        const WebArchive::Resource* found = nullptr;
        if (path == entry.mainPath) {
            found = &archive.main;
        } else if (path.startsWith(u"/~archive/")) {
            bool ok = false;
            // The prefix "/~archive/" is 10 characters long, so "/~archive/3" leaves "3". Text
            // that is no number, or an index past the end, ends as not found.
            const auto index = path.mid(10).toULongLong(&ok);
            if (ok && index < archive.subresources.size()) found = &archive.subresources[index];
        } else {
            // Only the path is compared, since the host of the request is the token and not the
            // recorded host. If two resources share a path, the first one answers.
            for (const WebArchive::Resource& resource : archive.subresources)
                if (QUrl(resource.url).path(QUrl::FullyDecoded) == path) {
                    found = &resource;
                    break;
                }
        }
        if (!found) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        replyWith(job, found->data, contentType(found->mime, found->encoding));
    }

    QThreadPool readers_;
};

// An unset or empty variable and the value "0" don't count as turning the sandbox off; any other
// value does, as does the flag among the Chromium flags.
bool sandboxTurnedOffByEnvironment() {
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disable.isEmpty() && disable != "0") return true;
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

} // namespace

namespace OfflineWeb {

// Only root is ever refused. The reason is optional and is written on refusal only, so a caller
// must not read it after true.
bool chromiumMayStart(AsRoot asRoot, QString* reason) {
    if (::geteuid() != 0) return true;
    if (asRoot == AsRoot::whenSandboxTurnedOff && sandboxTurnedOffByEnvironment()) return true;
    if (reason) *reason = QStringLiteral("running as root, where the web engine cannot start");
    return false;
}

bool available() {
    return chromiumMayStart(AsRoot::whenSandboxTurnedOff);
}

// Qt WebEngine takes new schemes only before it is initialised, so this belongs at the very start
// of the program. An unknown scheme comes back with an empty name, so the test below makes a
// repeated call harmless.
void registerScheme() {
    if (QWebEngineUrlScheme::schemeByName(scheme).name() == scheme) return;
    QWebEngineUrlScheme previews(scheme);
    // Host syntax: relative references in a previewed page resolve against its folder. Secure so that
    // nothing is treated as mixed content; no local access, so a page here cannot read file: or qrc:.
    previews.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    previews.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(previews);
}

// Creates the one shared profile on first use and returns null when it can't. A failure is final
// for the run: later calls return null at once, without another attempt or log line.
QWebEngineProfile* libraryProfile() {
    static QPointer<QWebEngineProfile> profile;
    static bool failed = false;
    if (profile || failed) return profile;
    const auto fail = [](const QString& why) {
        failed = true;
        logLine(QStringLiteral("offline web previews unavailable: %1").arg(why));
        return nullptr;
    };
    if (!available())
        return fail(QStringLiteral("Chromium cannot start its sandbox when run as root"));
    if (QWebEngineUrlScheme::schemeByName(scheme).name() != scheme)
        return fail(QStringLiteral("the preview scheme was not registered at start-up"));

    // Off the record (no storage name): nothing of a preview is written to disk.
    auto* made = new QWebEngineProfile(QCoreApplication::instance());
    made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    made->setSpellCheckEnabled(false);
    QWebEngineSettings* settings = made->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // A DNS lookup made ahead of time is no URL request, so the interceptor would never see it; it
    // has to be turned off here.
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);

    // The interceptor and the handler are children of the profile, so deleting it on the failure
    // path below removes them as well.
    auto* interceptor = new OfflineRequestInterceptor(OfflineRequestInterceptor::Content::Library, made);
    made->setUrlRequestInterceptor(interceptor);
    auto* handler = new PreviewSchemeHandler(made);
    made->installUrlSchemeHandler(scheme, handler);
    // Installing reports no result, so the handler is read back to learn whether the profile
    // accepted it.
    if (made->urlSchemeHandler(scheme) != handler) {
        delete made;
        return fail(QStringLiteral("the preview scheme handler could not be installed"));
    }
    profile = made;
    return profile;
}

void prewarm() {
    // Testing first keeps a run as root from logging a failure and marking the profile as failed
    // before a preview was even wanted.
    if (available()) libraryProfile();
}

QString registerContent(PreviewContent content) {
    // This form of the id is 32 lowercase hex digits without braces or hyphens, so it works as a
    // URL host and comes back unchanged when a URL lowercases its host.
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    registry().insert(token, std::make_shared<const PreviewContent>(std::move(content)));
    return token;
}

// Later requests for this token fail as not found. A file read already under way still finishes,
// because it holds the path and not the entry.
void releaseContent(const QString& token) {
    registry().remove(token);
}

bool servesArchive(const QString& token) {
    const auto entry = registry().value(token, nullptr);
    return entry && entry->archive;
}

// Empty for an unknown token. The main path must begin with a slash, as a URL with a host is
// invalid otherwise.
QUrl mainUrl(const QString& token) {
    const auto entry = registry().value(token, nullptr);
    if (!entry) return {};
    QUrl url;
    url.setScheme(previewScheme());
    url.setHost(token);
    url.setPath(entry->mainPath);
    return url;
}

// Turns a preview URL into the real file behind it, or an empty string when there is none to
// serve. Archives have no folder to read from and always give an empty string here.
QString fileForUrl(const QUrl& url) {
    const auto entry = entryFor(url);
    if (!entry || entry->archive || entry->folder.isEmpty()) return {};
    const QString relative = url.path(QUrl::FullyDecoded);
    if (!relative.startsWith(u'/') || relative.contains(QChar(0))) return {};
    // The closing slash makes the prefix test stop at a folder boundary. For the folder /lib/page,
    // the path "/../page2/x" cleans to /lib/page2/x, which starts with /lib/page but not with
    // /lib/page/, and is refused.
    const QString folder = entry->folder.endsWith(u'/') ? entry->folder : entry->folder + u'/';
    const QString joined = QDir::cleanPath(folder + relative.mid(1));
    if (!joined.startsWith(folder)) return {};
    // Links may point anywhere: the file as the system resolves it must lie in the folder too.
    const QFileInfo info(joined);
    // The resolved path is compared with the folder as it was registered, so that folder must
    // itself be free of links, or every file in it would be refused.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(folder) || !info.isFile()) return {};
    return canonical;
}

// True when the sanitiser would leave the content as it is. A negative limit means no limit;
// content over the limit, unreadable content and schemes other than file and data give false.
bool loadsUnchanged(const QUrl& url, qint64 limit) {
    const QString scheme = url.scheme().toLower();
    QByteArray content;
    QString ext;
    if (scheme == u"file") {
        QFile file(url.toLocalFile());
        if (limit >= 0 && file.size() > limit) return false;
        if (!file.open(QIODevice::ReadOnly)) return false;
        content = file.readAll();
        // A read error can leave only part of the file in hand, and a verdict on that part would
        // say nothing about the rest.
        if (file.error() != QFileDevice::NoError) return false;
        ext = QFileInfo(file.fileName()).suffix().toLower();
    } else if (scheme == u"data") {
        const QByteArray encoded = url.toEncoded();
        // Base64 and percent-encoding never shrink a payload below three quarters of its text.
        if (limit >= 0 && encoded.size() / 4 * 3 > limit) return false;
        const qsizetype comma = encoded.indexOf(',');
        if (comma < 0) return false;
        // "data:" is 5 characters long, so this is the text between it and the comma. In
        // "data:text/html;base64,QQ==" it is "text/html;base64", and the payload decodes to "A".
        const QByteArray meta = encoded.mid(5, comma - 5);
        // Percent-encoding is undone first, because base64 text may itself contain escaped
        // characters such as "%3D" for "=".
        const QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
        content = meta.toLower().endsWith(";base64") ? QByteArray::fromBase64(payload) : payload;
        if (limit >= 0 && content.size() > limit) return false;
        const QString head = url.toString().mid(5, 64).toLower();
        // Any type other than SVG and XHTML, even a missing one, is examined as HTML.
        ext = head.startsWith(u"image/svg")           ? QStringLiteral("svg")
              : head.startsWith(u"application/xhtml") ? QStringLiteral("xhtml")
                                                      : QStringLiteral("html");
    } else {
        return false;
    }
    if (content.isEmpty()) return true;
    return !WebSanitizer::sanitized(content, ext);
}

} // namespace OfflineWeb

OfflineRequestInterceptor::OfflineRequestInterceptor(Content content, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), content_(content) {}

// A request ends in one of three ways: allowed and left alone, redirected to the archive's own
// copy, or blocked and recorded.
void OfflineRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    if (isAllowed(url, content_)) return;
    if (content_ == Content::Library) {
        // A previewed archive holds its own copy of what it refers to by its recorded address.
        const auto entry = entryFor(info.firstPartyUrl());
        if (entry && entry->archive) {
            // Fragments are dropped on both sides because they are not part of what is fetched: a
            // request for pic.svg#icon must still match a resource recorded as pic.svg.
            const QString wanted = url.adjusted(QUrl::RemoveFragment).toString();
            const auto& resources = entry->archive->subresources;
            for (size_t k = 0; k < resources.size(); ++k) {
                if (QUrl(resources[k].url).adjusted(QUrl::RemoveFragment).toString() != wanted) continue;
                QUrl copy;
                copy.setScheme(previewScheme());
                copy.setHost(info.firstPartyUrl().host());
                // The index is what serveArchive reads back, so the third resource becomes
                // "/~archive/2" under the same token. The new address has the preview scheme,
                // which isAllowed lets through.
                copy.setPath(QStringLiteral("/~archive/%1").arg(k));
                info.redirect(copy);
                return;
            }
        }
    }
    info.block(true);
    {
        // Assigning a QUrl is not atomic, so the lock keeps lastBlocked from copying a
        // half-written one. The counter is atomic and needs no lock.
        std::lock_guard lock(mutex_);
        lastBlocked_ = url;
    }
    blocked_.fetch_add(1);
}

bool OfflineRequestInterceptor::isAllowed(const QUrl& url) {
    return isAllowed(url, Content::Bundled);
}

// Bundled pages may load from the application's resources and library content may not; library
// content may load from the preview scheme and bundled pages may not. Network and file addresses
// are on neither list.
bool OfflineRequestInterceptor::isAllowed(const QUrl& url, Content content) {
    const QString scheme = url.scheme().toLower();
    if (content == Content::Bundled) return scheme == u"qrc" || scheme == u"data";
    return scheme == u"data" || scheme == u"blob" || scheme == u"about" || scheme == previewScheme();
}

QUrl OfflineRequestInterceptor::lastBlocked() const {
    std::lock_guard lock(mutex_);
    return lastBlocked_;
}

BundledPage::BundledPage(QWebEngineProfile* profile, QString bundlePath, QObject* parent)
    : QWebEnginePage(profile, parent), bundlePath_(std::move(bundlePath)) {
    // With the closing slash, a bundle at /help doesn't also admit /helpers.
    if (!bundlePath_.endsWith(u'/')) bundlePath_ += u'/';
}

bool BundledPage::isInBundle(const QUrl& url) const {
    if (url.scheme().toLower() != QLatin1String("qrc")) return false;
    // The path is decoded before the test, so ".." written as "%2e%2e" is caught too. A name that
    // merely contains two dots in a row is refused as well.
    const QString path = url.path(QUrl::FullyDecoded);
    // ".." could climb out of the folder; resource paths never need it.
    return path.startsWith(bundlePath_) && !path.contains(QLatin1String(".."));
}

// An address allowed once must match exactly and is used up by the first match; after that, the
// same address has to lie in the bundle like any other. Refusals are counted.
bool BundledPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (!allowedOnce_.isEmpty() && url == allowedOnce_) {
        allowedOnce_.clear();
        return true;
    }
    if (isInBundle(url)) return true;
    ++refused_;
    return false;
}

// Returning no page refuses every request for a new window or tab, so a page can't get round
// acceptNavigationRequest by opening one.
QWebEnginePage* BundledPage::createWindow(WebWindowType) {
    return nullptr;
}

} // namespace ostrel
