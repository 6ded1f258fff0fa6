#pragma once

#include <QString>
#include <QWidget>

class QWebEngineView;

namespace ostrel {

class UntrustedNavigationGuard;

// A library web file (HTML, XHTML, XML, a saved web archive) shown offline: JavaScript off, no
// network, the file read and sanitised off the GUI thread and served through the preview scheme.
// Where Qt WebEngine cannot run (as root) or its profile could not be set up, the view shows the
// unavailable text without making any WebEngine object. The page never takes the keyboard focus, so
// the preview's keys keep working; the mouse scrolls it and follows its links (within the guard).
// A new item or a replaced file needs a new view.
class WebFilePreview : public QWidget {
    Q_OBJECT
public:
    WebFilePreview(const QString& path, const QString& itemId, QWidget* parent = nullptr);

    QString path() const { return path_; }
    QString itemId() const { return itemId_; }
    // Nothing when the view shows its native unavailable text.
    QWebEngineView* webView() const { return view_; }
    UntrustedNavigationGuard* guard() const { return guard_; }
    bool showsUnavailable() const;

signals:
    // The page finished loading what the view chose to show (content or the unavailable page).
    void settled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepFocusAway(QWidget* widget);

    QString path_;
    QString itemId_;
    QWebEngineView* view_ = nullptr;
    UntrustedNavigationGuard* guard_ = nullptr;
    bool unavailable_ = false;
};

} // namespace ostrel
