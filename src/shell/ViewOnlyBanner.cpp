/*
 * Maps the reason a library is view-only to banner text and an optional button title, and draws
 * the strip that shows them. The mapping touches no widget; the strip receives its text, title and
 * callback through setContent. The constructor builds the children once, and later calls change
 * just their content, visibility and colours.
 */
#include "shell/ViewOnlyBanner.h"

#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace ostrel {

std::optional<BannerContent> bannerContent(std::optional<LibraryStore::ViewOnlyReason> reason,
                                           bool syncWaitExpired) {
    using R = LibraryStore::ViewOnlyReason;
    if (!reason) return std::nullopt;
    switch (*reason) {
    case R::readOnly:
        return BannerContent{QStringLiteral("This library is read-only"), std::nullopt};
    case R::openInOtherCopy:
        return BannerContent{QStringLiteral("This library is open in another copy of Ostrel"), std::nullopt};
    case R::openOnOtherMac:
        return BannerContent{QStringLiteral("This library is open on another computer"), std::nullopt};
    // The one reason that reads syncWaitExpired: the text stays the same either way, and the
    // button title is added once the flag is true.
    case R::waitingForSync:
        return BannerContent{
            QStringLiteral("Waiting for this library to finish syncing from the other computer"),
            syncWaitExpired ? std::optional(QStringLiteral("Try Again")) : std::nullopt};
    case R::checkingOtherMac:
        return BannerContent{QStringLiteral("Another computer may still be using this library — checking…"),
                             std::nullopt};
    case R::moved:
        return BannerContent{QStringLiteral("This library was moved or renamed while open"),
                             QStringLiteral("Reopen…")};
    }
    // Reached when the value matches no case. The switch has no default, so compilers that check
    // enum switches can warn when a reason is added without a text.
    return std::nullopt;
}

ViewOnlyBanner::ViewOnlyBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("viewOnlyBanner"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 7, 16, 8); // 7 below the text plus the 1-point rule
    outer->setSpacing(8);
    lock_ = new QLabel(this);
    lock_->setFixedSize(12, 12);
    title_ = new QLabel(QStringLiteral("View Only"), this);
    title_->setFont(Typeface::sans(11.5, QFont::DemiBold));
    text_ = new QLabel(this);
    text_->setFont(Typeface::sans(12));
    text_->setWordWrap(true);
    // Measured from the label's own font, so this has to follow setFont. With a line spacing of 15
    // the cap is 30, and text needing a third line is clipped instead of growing the strip.
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * 2);
    text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    outer->addWidget(lock_, 0, Qt::AlignVCenter);
    outer->addWidget(title_, 0, Qt::AlignVCenter);
    outer->addWidget(text_, 1, Qt::AlignVCenter);
    button_ = new QPushButton(this);
    button_->setFont(Typeface::sans(11));
    button_->setVisible(false);
    // Connected once and reads action_ at click time, so setContent can swap the callback without
    // reconnecting. The test matters because calling an empty std::function throws.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
    outer->addWidget(button_, 0, Qt::AlignVCenter);
    applyPalette();
}

void ViewOnlyBanner::setContent(const QString& text, const std::optional<QString>& actionTitle,
                                std::function<void()> action) {
    text_->setText(text);
    action_ = std::move(action);
    // Tests the member, since the parameter has just been moved from. A title with an empty
    // callback leaves the button hidden, although its text is set.
    const bool withButton = actionTitle.has_value() && action_ != nullptr;
    button_->setText(actionTitle.value_or(QString()));
    button_->setVisible(withButton);
}

void ViewOnlyBanner::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    applyPalette();
}

QString ViewOnlyBanner::text() const {
    return text_->text();
}

QPushButton* ViewOnlyBanner::actionButton() const {
    // isVisibleTo ignores whether the banner itself is on screen, so the answer is right even
    // before the window is shown; isVisible would be false then.
    return button_->isVisibleTo(this) ? button_ : nullptr;
}

void ViewOnlyBanner::applyPalette() {
    // Colour and pixel ratio are baked into the pixmap, so it has to be rendered again when the
    // palette changes.
    lock_->setPixmap(Icons::pixmap(QStringLiteral("lock.fill"), palette_.muted, 12, devicePixelRatioF()));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(palette_.ink.name()));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(palette_.muted.name()));
    update();
}

void ViewOnlyBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.surface);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette_.line);
}

} // namespace ostrel
