#include "offlineweb/WebGuard.h"

#include "offlineweb/OfflineWeb.h"
#include "platform/TypeDatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

namespace ostrel {

namespace {

// Reading and sanitising previewed files: a small pool of our own, ended with the application.
QThreadPool& previewReaders() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

struct Prepared {
    enum class Kind { Unchanged, Rewritten, Archive, Unavailable } kind = Kind::Unchanged;
    std::optional<SanitizedContent> content;
    std::optional<WebArchive::Unpacked> archive;
};

Prepared prepare(const QString& path) {
    Prepared prepared;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return prepared;
    // Read, not mapped: a library file truncated by another program while it is scanned would end a
    // mapping's reader with a bus error.
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return prepared;
    const QString ext = QFileInfo(path).suffix().toLower();
    const auto type = TypeDatabase::typeForExtension(ext);
    if ((type && type->conformsTo(TypeDatabase::Family::WebArchive)) || bytes.startsWith("bplist00")) {
        // The engine cannot read archives: their resources are served one by one.
        prepared.archive = WebArchive::unpack(bytes);
        prepared.kind = prepared.archive ? Prepared::Kind::Archive : Prepared::Kind::Unavailable;
        return prepared;
    }
    prepared.content = WebSanitizer::sanitized(bytes, ext);
    if (!prepared.content) return prepared;
    const bool unavailable = prepared.content->data == QByteArrayView(unavailablePage.data(),
                                                                      static_cast<qsizetype>(unavailablePage.size()));
    prepared.kind = unavailable ? Prepared::Kind::Unavailable : Prepared::Kind::Rewritten;
    return prepared;
}

} // namespace

UntrustedNavigationGuard::UntrustedNavigationGuard(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

UntrustedNavigationGuard::~UntrustedNavigationGuard() {
    if (!token_.isEmpty()) OfflineWeb::releaseContent(token_);
}

void UntrustedNavigationGuard::loadFile(const QString& path) {
    if (loadStarted_) return;
    loadStarted_ = true;
    QPointer<UntrustedNavigationGuard> self(this);
    previewReaders().start([self, path] {
        Prepared prepared = prepare(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, prepared = std::move(prepared)]() mutable {
                if (!self) return;
                if (prepared.kind == Prepared::Kind::Unavailable) return self->showUnavailable();
                const QFileInfo info(path);
                OfflineWeb::PreviewContent content;
                content.folder = info.canonicalPath();
                content.mainPath = u'/' + info.fileName();
                if (prepared.kind == Prepared::Kind::Rewritten) content.main = std::move(prepared.content);
                if (prepared.kind == Prepared::Kind::Archive) {
                    const QString recorded = QUrl(prepared.archive->main.url).path(QUrl::FullyDecoded);
                    content.mainPath = recorded.startsWith(u'/') && recorded.size() > 1 ? recorded
                                                                                          : QStringLiteral("/index.html");
                    content.folder.clear();
                    content.archive = std::move(prepared.archive);
                }
                self->token_ = OfflineWeb::registerContent(std::move(content));
                self->load(OfflineWeb::mainUrl(self->token_));
                emit self->contentChosen(false);
            },
            Qt::QueuedConnection);
    });
}

void UntrustedNavigationGuard::showUnavailable() {
    setHtml(QString::fromUtf8(unavailablePage.data(), static_cast<qsizetype>(unavailablePage.size())));
    emit contentChosen(true);
}

bool UntrustedNavigationGuard::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    const QString scheme = url.scheme().toLower();
    // The view's own load of the file, of its sanitised copy or of the unavailable page.
    if (isMainFrame && !initialLoadAllowed_) {
        initialLoadAllowed_ = true;
        return true;
    }
    if (url.isEmpty()) return false;
    if (isMainFrame && !this->url().isEmpty() && sameDocument(url, this->url())) return true;
    if (scheme == u"file" || scheme == u"data") return OfflineWeb::loadsUnchanged(url, syncCheckLimit);
    if (scheme == QLatin1String(OfflineWeb::scheme)) {
        // Only this view's own content: another view's token would reach another folder.
        if (token_.isEmpty() || url.host() != token_) return false;
        if (OfflineWeb::servesArchive(token_)) return true;
        const QString file = OfflineWeb::fileForUrl(url);
        return !file.isEmpty() && OfflineWeb::loadsUnchanged(QUrl::fromLocalFile(file), syncCheckLimit);
    }
    if (scheme == u"about") return url.toString().toLower().startsWith(u"about:blank");
    // Network addresses are cancelled here rather than left to the request block, which would leave
    // the engine's error page in the view; every other scheme opens nothing.
    return false;
}

bool UntrustedNavigationGuard::sameDocument(const QUrl& requested, const QUrl& current) {
    if (!requested.isValid() || !current.isValid() || !requested.hasFragment()) return false;
    return requested.adjusted(QUrl::RemoveFragment) == current.adjusted(QUrl::RemoveFragment);
}

QWebEnginePage* UntrustedNavigationGuard::createWindow(WebWindowType) {
    return nullptr;
}

} // namespace ostrel
