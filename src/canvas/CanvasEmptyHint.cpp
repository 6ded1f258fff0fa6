/*
 * Builds a centred column of icon, texts and a row of insert buttons, and turns a click on one
 * into an Add command on the canvas model. The constructor creates the widgets once and sets no
 * colours itself; restyle gives them fonts, icons and colours from the stored palette. It runs at
 * the end of construction and again for each new palette.
 */
#include "canvas/CanvasEmptyHint.h"

#include "boards/CanvasModel.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

CanvasEmptyHint::CanvasEmptyHint(CanvasModel& model, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("canvasEmptyHint"));
    // Sized to its content and centred by the canvas, so presses around it reach the canvas (a pen
    // stroke on an empty board); drops go on to the canvas, which accepts them.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    icon_ = new QLabel(this);
    title_ = new QLabel(QStringLiteral("This board is empty"), this);
    subtitle_ = new QLabel(QStringLiteral("Drag files here to add them, or insert an element:"), this);
    tip_ = new QLabel(QStringLiteral("Tip: use the panel on the right for all board tools."), this);
    for (QLabel* label : {icon_, title_, subtitle_, tip_})
        label->setAlignment(Qt::AlignCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    struct Chip {
        const char* symbol;
        const char* label;
        CanvasElementKind kind;
    };
    const Chip chips[] = {{"note.text", "Text Note", CanvasElementKind::note},
                          {"paintpalette", "Color Swatch", CanvasElementKind::swatch},
                          {"rectangle.dashed", "Group Frame", CanvasElementKind::frame},
                          {"line.diagonal.arrow", "Connector", CanvasElementKind::connector}};
    for (const Chip& chip : chips) {
        auto* button = new QPushButton(QString::fromUtf8(chip.label), this);
        // The symbol's name travels with the button, so restyle can draw the icon again in another
        // accent without this local table.
        button->setProperty("symbol", QString::fromLatin1(chip.symbol));
        button->setObjectName(QStringLiteral("emptyChip"));
        button->setCursor(Qt::PointingHandCursor);
        // A click on a chip leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        // Copied out of the loop because the handler runs long after the table is gone.
        const CanvasElementKind kind = chip.kind;
        // The model is the connection's context, so the handler, which holds a reference to it, is
        // disconnected if the model is destroyed first.
        connect(button, &QPushButton::clicked, &model,
                [&model, kind] { model.executeCommand(BoardCommands::Add{kind}); });
        chips_.append(button);
        row->addWidget(button);
    }
    row->addStretch();
    stack->addWidget(icon_);
    stack->addWidget(title_);
    stack->addWidget(subtitle_);
    stack->addLayout(row);
    stack->addSpacing(2);
    stack->addWidget(tip_);
    // Comes last, since restyle uses the labels and walks chips_, which must be filled by then.
    restyle();
}

void CanvasEmptyHint::setThemePalette(const Palette& palette) {
    palette_ = palette;
    restyle();
}

void CanvasEmptyHint::restyle() {
    auto colour = [](QLabel* label, const QColor& c) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, c);
        label->setPalette(pal);
    };
    // The colour is drawn into the pixmap, so a palette change needs a new one; the same holds for
    // the chip icons below.
    icon_->setPixmap(Icons::pixmap(QStringLiteral("rectangle.3.group"), palette_.faint, 34, devicePixelRatioF()));
    title_->setFont(Typeface::sans(15, QFont::Medium));
    colour(title_, palette_.ink);
    subtitle_->setFont(Typeface::sans(12.5));
    colour(subtitle_, palette_.muted);
    tip_->setFont(Typeface::sans(11));
    colour(tip_, palette_.muted);
    // The selector matches the object name given to each chip in the constructor; renaming one
    // without the other would lose the styling.
    const QString sheet =
        QStringLiteral("QPushButton#emptyChip { background: %1; border: 1px solid %2; border-radius: 14px;"
                       " padding: 7px 12px; color: %3; }")
            .arg(palette_.surface.name(), palette_.line.name(), palette_.ink.name());
    for (QPushButton* chip : chips_) {
        chip->setIcon(Icons::icon(chip->property("symbol").toString(), palette_.accent, 11));
        chip->setIconSize(QSize(11, 11));
        chip->setFont(Typeface::sans(12.5));
        chip->setStyleSheet(sheet);
    }
}

} // namespace ostrel
