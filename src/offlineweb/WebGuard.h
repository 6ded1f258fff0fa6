#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineProfile;

namespace ostrel {

// The page of every view of a library web file. It loads the file (read and sanitised on a worker,
// served through the preview scheme) and decides each navigation the content asks for: its own first
// load and moves within the document pass; other content of the file's folder and inline frames pass
// only when the sanitiser would leave them unchanged; "about:blank" passes; everything else, network
// addresses included, is cancelled so the view stays where it was. No page ever opens a window.
// GUI thread only.
class UntrustedNavigationGuard : public QWebEnginePage {
    Q_OBJECT
public:
    // Targets checked during a navigation decision are read on the GUI thread (Qt asks synchronously),
    // so larger local targets are refused unread.
    static constexpr qint64 syncCheckLimit = qint64(2) << 20;

    explicit UntrustedNavigationGuard(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~UntrustedNavigationGuard() override;

    // Reads and sanitises `path` on a worker, then loads the result, or the unavailable page when
    // the content cannot be shown safely. Call once.
    void loadFile(const QString& path);

    bool initialLoadAllowed() const { return initialLoadAllowed_; }
    QString token() const { return token_; }

    // Public for tests: the decision Qt WebEngine asks for before each navigation.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

    // True when `requested` has a fragment (an empty one counts) and equals `current` without it.
    static bool sameDocument(const QUrl& requested, const QUrl& current);

signals:
    // The main document was handed to the engine: the file's content, or the unavailable page.
    void contentChosen(bool unavailable);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void showUnavailable();

    bool initialLoadAllowed_ = false;
    bool loadStarted_ = false;
    QString token_;
};

} // namespace ostrel
