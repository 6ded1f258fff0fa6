#include "inspector/InspectorStyle.h"

#include "inspector/SectionLabel.h"
#include "shell/Icons.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel::InspectorStyle {

Box::Box(const QColor& fill, const QColor& stroke, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), stroke_(stroke), radius_(radius) {}

void Box::setColors(const QColor& fill, const QColor& stroke) {
    fill_ = fill;
    stroke_ = stroke;
    update();
}

void Box::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(path, fill_);
    QPen pen(stroke_, 1);
    if (dashed_) pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.drawPath(path);
}

Box* surfaceBox(const Palette& palette, QMargins padding, QWidget* parent) {
    auto* box = new Box(palette.surface, palette.line, 8, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    return box;
}

QWidget* captioned(const QString& title, QWidget* content, const Palette& palette, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    auto* caption = new SectionLabel(title, column);
    caption->setThemePalette(palette);
    layout->addWidget(caption);
    layout->addWidget(content);
    return column;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    return label;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, color, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setAccessibleName(QString());
    return label;
}

QToolButton* plainButton(const QString& title, const QString& symbol, const QColor& color, const QFont& font,
                         int symbolSize, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    if (!title.isEmpty()) button->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (!symbol.isEmpty()) {
        button->setIcon(Icons::icon(symbol, color, symbolSize, withOpacity(color, 0.4)));
        button->setIconSize(QSize(symbolSize, symbolSize));
    }
    button->setToolButtonStyle(title.isEmpty()    ? Qt::ToolButtonIconOnly
                               : symbol.isEmpty() ? Qt::ToolButtonTextOnly
                                                  : Qt::ToolButtonTextBesideIcon);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; "
                       "color: %1; } QToolButton:disabled { color: %2; }"
                       "QToolButton:focus { text-decoration: underline; }")
            .arg(color.name(QColor::HexArgb), withOpacity(color, 0.4).name(QColor::HexArgb)));
    return button;
}

QString menuTitle(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString thumbnailPath(const QString& libraryRoot, const QString& id) {
    return libraryRoot + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png");
}

QWidget* divider(const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, color);
    line->setPalette(colours);
    return line;
}

} // namespace ostrel::InspectorStyle
