#include "previews/WebFilePreview.h"

#include "offlineweb/OfflineWeb.h"
#include "offlineweb/WebGuard.h"
#include "ui/Typeface.h"

#include <QChildEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace ostrel {

WebFilePreview::WebFilePreview(const QString& path, const QString& itemId, QWidget* parent)
    : QWidget(parent), path_(path), itemId_(itemId) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Nothing where Chromium cannot run (the profile is then never made) or the profile failed.
    QWebEngineProfile* profile = OfflineWeb::libraryProfile();
    if (!profile) {
        // The unavailable page as the engine would show it: 13-point grey on white, 24 points in.
        unavailable_ = true;
        auto* text = new QLabel(QStringLiteral("Preview unavailable offline."), this);
        text->setObjectName(QStringLiteral("unavailableText"));
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setContentsMargins(24, 24, 24, 24);
        QFont font = Typeface::system(13);
        text->setFont(font);
        text->setStyleSheet(QStringLiteral("color: #888888; background: white;"));
        layout->addWidget(text);
        return;
    }
    view_ = new QWebEngineView(this);
    guard_ = new UntrustedNavigationGuard(profile, view_);
    view_->setPage(guard_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    keepFocusAway(view_);
    view_->installEventFilter(this);
    layout->addWidget(view_);
    connect(guard_, &UntrustedNavigationGuard::contentChosen, this, [this](bool chosenUnavailable) {
        unavailable_ = chosenUnavailable;
    });
    connect(guard_, &QWebEnginePage::loadFinished, this, [this] { emit settled(); });
    guard_->loadFile(path);
}

bool WebFilePreview::showsUnavailable() const {
    return unavailable_;
}

void WebFilePreview::keepFocusAway(QWidget* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
}

bool WebFilePreview::eventFilter(QObject* watched, QEvent* event) {
    // The engine adds its render widget later; it must not take the focus from the preview either.
    if (watched == view_ && event->type() == QEvent::ChildAdded) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->setFocusPolicy(Qt::NoFocus);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel
