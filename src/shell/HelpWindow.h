#pragma once

#include "ui/Palette.h"

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QShortcut;
class QStackedLayout;
class QTextBrowser;
class QWebEngineProfile;
class QWebEngineView;

namespace ostrel {

class BundledPage;
class OfflineRequestInterceptor;
class ToolbarIconButton;

// The help window: the bundled user guide in a web view that never reaches the network, with a
// floating find bar in its top-right corner. The guide is shown only after a probe request proved the
// network block is in place; otherwise the window says why and loads nothing (fail closed).
//
// Where the web engine cannot run (as root, Chromium refuses to start without its sandbox and ends
// the process), the same window shows the guide in a plain text browser instead: no web engine object
// is ever made, links within the guide work and every other address opens nothing.
//
// Keys while the window is active: Ctrl+F opens the find bar (and focuses its field), Ctrl+G and
// Ctrl+Shift+G find the next and previous match of the last query whether or not the bar is shown,
// Return and Shift+Return in the field do the same, Esc closes the bar. Closing the window keeps it,
// its page and its find state for the next showing.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    enum class State { Checking, Showing, Refused };

    struct Options {
        // The guide page among the program's resources.
        QUrl guide = QUrl(QStringLiteral("qrc:/ostrel/help/OstrelGuide.html"));
        // Only tests of the refusal turn this off; the guide is then never shown.
        bool blockNetwork = true;
        // False: the plain text browser, without the web engine.
        bool web = true;
    };

    // Whether this process may start the web engine: not as root. Decided before any web engine object
    // exists; `reason` says why not.
    static bool webEngineUsable(QString* reason = nullptr);

    explicit HelpWindow(QWidget* parent = nullptr) : HelpWindow(Options{}, parent) {}
    explicit HelpWindow(Options options, QWidget* parent = nullptr);
    ~HelpWindow() override;

    void setThemePalette(const Palette& palette);

    State state() const { return state_; }
    QString refusalText() const;
    BundledPage* page() const { return page_; }
    OfflineRequestInterceptor* interceptor() const { return interceptor_; }
    QWebEngineView* view() const { return view_; }
    // The text browser of the plain mode; null in the web mode.
    QTextBrowser* textView() const { return text_; }
    bool findBarShown() const { return findShown_; }
    QString query() const;
    QLineEdit* findField() const { return field_; }

    static constexpr int defaultWidth = 940;
    static constexpr int defaultHeight = 760;

public slots:
    void openFind();
    void closeFind();
    // Finds `query()` forward or backward, not case-sensitive, wrapping; nothing for an empty query.
    void find(bool forward);

signals:
    // The guide is shown, or refused (state() says which).
    void ready();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWebView();
    void buildTextView();
    void buildFindBar();
    void placeFindBar();
    void probeFinished(bool ok);
    void refuse(const QString& why);
    void applyPalette();

    Options options_;
    Palette palette_ = Palette::light();
    State state_ = State::Checking;
    QString refusal_;
    QWebEngineProfile* profile_ = nullptr;
    OfflineRequestInterceptor* interceptor_ = nullptr;
    BundledPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QTextBrowser* text_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QLabel* refusalLabel_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLabel* findIcon_ = nullptr;
    QLineEdit* field_ = nullptr;
    QWidget* separator_ = nullptr;
    ToolbarIconButton* previous_ = nullptr;
    ToolbarIconButton* next_ = nullptr;
    ToolbarIconButton* close_ = nullptr;
    QShortcut* escape_ = nullptr;
    bool findShown_ = false;
    QUrl probeUrl_;
};

} // namespace ostrel
