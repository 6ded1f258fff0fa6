/*
 * Shows a bundled guide in a window with a floating find bar, using either a web view or a text
 * browser. In web mode the constructor builds the page, loads a probe address and waits:
 * probeFinished loads the guide only if the interceptor recorded the block, and otherwise refuse
 * puts the reason on screen. In text mode the guide opens at once. state_ carries the outcome, and
 * find does nothing until it is Showing. Only one of view_ and text_ is ever set, which is how the
 * find and palette code tells the modes apart.
 */
#include "shell/HelpWindow.h"

#include "platform/Log.h"
#include "offlineweb/OfflineWeb.h"
#include "ui/ButtonStyles.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>


namespace ostrel {

namespace {

// Turns a portable binding such as Ctrl+G into the text the platform uses for it, for the button
// tooltips.
QString keys(const char* binding) {
    return QKeySequence(QString::fromLatin1(binding)).toString(QKeySequence::NativeText);
}

// The floating bar: a rounded card with a hairline and a soft shadow.
class FindBarFrame : public QWidget {
public:
    using QWidget::QWidget;
    Palette palette = Palette::light();

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.fillPath(path, withOpacity(palette.surface, 0.96));
        painter.setPen(QPen(withOpacity(palette.ink, 0.08), 1));
        painter.drawPath(path);
    }
};

} // namespace

HelpWindow::HelpWindow(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    setWindowTitle(QStringLiteral("Ostrel Help"));
    // The window is still hidden, so Qt holds the resize event back until it is shown. That
    // matters because resizeEvent calls placeFindBar, which needs findBar_, and that is not built
    // yet.
    resize(defaultWidth, defaultHeight);

    refusalLabel_ = new QLabel(this);
    refusalLabel_->setAlignment(Qt::AlignCenter);
    refusalLabel_->setWordWrap(true);
    refusalLabel_->setMargin(40);
    refusalLabel_->setFont(Typeface::sans(14));

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    if (options_.web)
        buildWebView();
    else
        buildTextView();
    // Added after the guide's view, which as the first widget is the current one; this label comes
    // up only when refuse switches to it.
    stack_->addWidget(refusalLabel_);

    buildFindBar();
    // Touches the refusal label, the find bar and the bar's children without null checks, so it
    // must come after all of them are built.
    applyPalette();

    auto* findShortcut = new QShortcut(QKeySequence::Find, this, this, &HelpWindow::openFind);
    findShortcut->setContext(Qt::WindowShortcut);
    new QShortcut(QKeySequence(QStringLiteral("Ctrl+G")), this, this, [this] { find(true); });
    new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+G")), this, this, [this] { find(false); });

    if (!options_.web) {
        // Nothing here can reach the network: the browser loads only the program's resources.
        state_ = State::Showing;
        text_->setSource(options_.guide);
        // Queued, so that whoever creates the window can connect to ready after the constructor
        // returns.
        QTimer::singleShot(0, this, [this] { emit ready(); });
        return;
    }
    // buildWebView leaves this null when blockNetwork is off; neither the probe nor the guide is
    // loaded then.
    if (!interceptor_) {
        refuse(QStringLiteral("The network block for the help window couldn’t be set up."));
        return;
    }
    // Prove the block before showing anything: a request to an address that cannot exist must reach
    // the interceptor and be blocked there.
    probeUrl_ = QUrl(QStringLiteral("https://network-check.invalid/ostrel-help"));
    // The connection outlives the probe, and the guide's own load ends here too. The state check
    // lets only the probe's result through.
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (state_ == State::Checking) probeFinished(ok);
    });
    page_->allowOnce(probeUrl_);
    page_->load(probeUrl_);
}

void HelpWindow::buildWebView() {
    // An off-the-record profile of our own: nothing of the guide is written to disk, and the
    // interceptor guards only this window's requests.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // The interceptor goes onto the profile before the page is made, so the page never exists
    // without it.
    if (options_.blockNetwork) {
        interceptor_ = new OfflineRequestInterceptor(this);
        profile_->setUrlRequestInterceptor(interceptor_);
    }

    // section drops the last part of the path, leaving the guide's folder:
    // /ostrel/help/OstrelGuide.html becomes /ostrel/help.
    page_ = new BundledPage(profile_, options_.guide.path(QUrl::FullyDecoded).section(u'/', 0, -2), this);
    QWebEngineSettings* settings = page_->settings();
    // The guide needs no script: find works without it, and a page without script can do less.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    // The probe is meant to fail, and without this setting Chromium would put its own error page
    // in the view.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    stack_->addWidget(view_);
}

void HelpWindow::buildTextView() {
    text_ = new QTextBrowser(this);
    text_->setFrameShape(QFrame::NoFrame);
    // The guide's style sheet names its faces in a form the text browser skips: give it them here.
    text_->document()->setDefaultFont(Typeface::sans(13.5));
    text_->document()->setDocumentMargin(28);
    text_->setOpenExternalLinks(false);
    // Every link is judged here: pages and anchors of the guide's own folder open, nothing else does.
    text_->setOpenLinks(false);
    // The closing slash makes the prefix test stop at the folder's name: /ostrel/help/ does not
    // match a path such as /ostrel/help2/page.html.
    const QString bundle = options_.guide.path(QUrl::FullyDecoded).section(u'/', 0, -2) + u'/';
    connect(text_, &QTextBrowser::anchorClicked, this, [this, bundle](const QUrl& link) {
        // Relative links are resolved against the page now open, so the checks below see a full
        // address: page.html in the guide's folder becomes qrc:/ostrel/help/page.html.
        const QUrl target = text_->source().resolved(link);
        const QString path = target.path(QUrl::FullyDecoded);
        // The prefix alone would accept /ostrel/help/../other, so a path with two dots in a row
        // anywhere is turned down as well.
        if (target.scheme() != QLatin1String("qrc") || !path.startsWith(bundle) ||
            path.contains(QLatin1String("..")))
            return;
        // A link within the open page only scrolls, without loading the page again; one that has
        // no fragment does nothing.
        if (target.adjusted(QUrl::RemoveFragment) == text_->source().adjusted(QUrl::RemoveFragment)) {
            if (target.hasFragment()) text_->scrollToAnchor(target.fragment(QUrl::FullyDecoded));
            return;
        }
        text_->setSource(target);
    });
    stack_->addWidget(text_);
}

bool HelpWindow::webEngineUsable(QString* reason) {
    // Never as root, even where the environment turned the sandbox off: the guide gives up nothing
    // by falling back to the text browser.
    return OfflineWeb::chromiumMayStart(OfflineWeb::AsRoot::never, reason);
}

HelpWindow::~HelpWindow() {
    // The page must go before its profile.
    if (view_) view_->setPage(nullptr);
    // Left to QObject, the window's children would be deleted in the order they were added, which
    // puts profile_ before the page. In text mode page_ is null and the delete has no effect.
    delete page_;
    page_ = nullptr;
}

void HelpWindow::probeFinished(bool ok) {
    // A failed load proves nothing by itself, since this host name fails to resolve even with no
    // block in place. The interceptor must also have counted a blocked request, and the last one
    // must be the probe's own address.
    if (!ok && interceptor_->blockedCount() > 0 && interceptor_->lastBlocked() == probeUrl_) {
        // Set before the guide is loaded, so that the guide's loadFinished is not taken for
        // another probe result.
        state_ = State::Showing;
        page_->load(options_.guide);
        emit ready();
        return;
    }
    refuse(QStringLiteral("The network block for the help window didn’t stop a test request."));
}

// Final for this window: no code here leaves Refused again, so find stays off. refusal_ keeps the
// bare reason for refusalText, while the label adds the explanation.
void HelpWindow::refuse(const QString& why) {
    state_ = State::Refused;
    refusal_ = why;
    logLine(QStringLiteral("help guide not shown: %1").arg(why));
    refusalLabel_->setText(why +
                           QStringLiteral("\n\nThe guide is only shown when it cannot reach the network, "
                                          "so it isn’t shown now."));
    stack_->setCurrentWidget(refusalLabel_);
    // Ends anything the page is still loading; on both ways into this method the guide itself has
    // not been requested.
    if (page_) page_->triggerAction(QWebEnginePage::Stop);
    emit ready();
}

QString HelpWindow::refusalText() const {
    return refusal_;
}

void HelpWindow::setThemePalette(const Palette& palette) {
    palette_ = palette;
    applyPalette();
}

void HelpWindow::applyPalette() {
    // The cast holds because buildFindBar makes findBar_ a FindBarFrame; the pointer is a plain
    // QWidget since that class is local to this source file.
    static_cast<FindBarFrame*>(findBar_)->palette = palette_;
    findBar_->update();
    findIcon_->setPixmap(
        Icons::pixmap(QStringLiteral("magnifyingglass"), palette_.muted, 13, devicePixelRatioF()));
    for (ToolbarIconButton* button : {previous_, next_, close_})
        button->setThemePalette(palette_);
    // name() writes the colour as #rrggbb, so any transparency in the palette's colour is lost in
    // these style sheets.
    separator_->setStyleSheet(QStringLiteral("background: %1;").arg(palette_.line.name()));
    field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; color: %1; }")
                              .arg(palette_.ink.name()));
    refusalLabel_->setStyleSheet(
        QStringLiteral("color: %1; background: %2;").arg(palette_.muted.name(), palette_.ground.name()));
    if (text_) {
        // The guide's own colours are its light ones; the frame around them follows the page.
        QPalette qp = text_->palette();
        qp.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
        qp.setColor(QPalette::Text, QColor(0x17, 0x1b, 0x21));
        text_->setPalette(qp);
    }
}

void HelpWindow::buildFindBar() {
    auto* bar = new FindBarFrame(this);
    findBar_ = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);

    findIcon_ = new QLabel(bar);
    findIcon_->setFixedSize(13, 13);
    row->addWidget(findIcon_);

    field_ = new QLineEdit(bar);
    field_->setPlaceholderText(QStringLiteral("Find in Ostrel Help"));
    field_->setFixedWidth(190);
    field_->setFont(Typeface::system(12));
    // Lets eventFilter take Return and Shift+Return before the field handles them.
    field_->installEventFilter(this);
    // Searches as the user types. Clearing the field starts no search, so the last match stays as
    // it was.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) find(true);
    });
    row->addWidget(field_);

    separator_ = new QWidget(bar);
    separator_->setFixedSize(1, 16);
    row->addWidget(separator_);

    // Each call appends to the row, so the order of the three calls below is the order on screen.
    const auto makeButton = [bar, row](const char* symbol, const QString& tip) {
        auto* button = new ToolbarIconButton(bar);
        button->setSymbol(QString::fromLatin1(symbol));
        button->setToolTip(tip);
        button->setFixedSize(22, 22);
        row->addWidget(button);
        return button;
    };
    previous_ = makeButton("chevron.up", QStringLiteral("Previous match (%1)").arg(keys("Ctrl+Shift+G")));
    next_ = makeButton("chevron.down", QStringLiteral("Next match (%1)").arg(keys("Ctrl+G")));
    close_ = makeButton("xmark", QStringLiteral("Close (Esc)"));
    connect(previous_, &QAbstractButton::clicked, this, [this] { find(false); });
    connect(next_, &QAbstractButton::clicked, this, [this] { find(true); });
    connect(close_, &QAbstractButton::clicked, this, &HelpWindow::closeFind);

    auto* shadow = new QGraphicsDropShadowEffect(bar);
    shadow->setColor(withOpacity(Qt::black, 0.14));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    bar->setGraphicsEffect(shadow);

    // Esc belongs to the bar only while it is shown.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &HelpWindow::closeFind);
    escape_->setEnabled(false);
    bar->hide();
    bar->adjustSize();
}

QString HelpWindow::query() const {
    return field_->text();
}

void HelpWindow::openFind() {
    findShown_ = true;
    findBar_->show();
    findBar_->raise();
    // The bar belongs to no layout of the window, so its position must be set by hand here and on
    // each resize.
    placeFindBar();
    escape_->setEnabled(true);
    // The field takes the focus on the next turn of the event loop, once the bar is shown.
    QTimer::singleShot(0, field_, [this] { field_->setFocus(Qt::ShortcutFocusReason); });
}

void HelpWindow::closeFind() {
    // Only the bar goes away: field_ keeps its text, and find reads the query from the hidden
    // field.
    findShown_ = false;
    findBar_->hide();
    escape_->setEnabled(false);
    if (field_->hasFocus()) {
        if (view_)
            view_->setFocus();
        else
            text_->setFocus();
    }
}

void HelpWindow::find(bool forward) {
    const QString text = field_->text();
    if (text.isEmpty() || state_ != State::Showing) return;
    if (text_) {
        // Not case-sensitive, wrapping around the ends of the guide.
        const QTextDocument::FindFlags flags =
            forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
        if (text_->find(text, flags)) return;
        // No match between the cursor and the end of the guide in this direction: try once more
        // from the opposite end. A forward search past the last match thus lands on the first one.
        QTextCursor wrapped(text_->document());
        wrapped.movePosition(forward ? QTextCursor::Start : QTextCursor::End);
        const QTextCursor cursor = text_->textCursor();
        text_->setTextCursor(wrapped);
        // find starts at the browser's own cursor, so that had to be moved first. If the text
        // occurs nowhere, the old cursor and its selection are put back.
        if (!text_->find(text, flags)) text_->setTextCursor(cursor);
        return;
    }
    // Web mode: the engine wraps around by itself, so no second attempt is needed.
    page_->findText(text, forward ? QWebEnginePage::FindFlags() : QWebEnginePage::FindBackward);
}

void HelpWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFindBar();
}

void HelpWindow::placeFindBar() {
    // Sized first, because the position depends on the bar's width: in a window 940 wide, a bar of
    // 360 goes to x 566, leaving 14 at the right.
    findBar_->adjustSize();
    findBar_->move(width() - findBar_->width() - 14, 10);
}

bool HelpWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Plain Return searches forward and Shift+Return backward. Returning true keeps the
            // key from the field itself.
            find(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel
