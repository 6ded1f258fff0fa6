/*
 * Turns a Palette into the look of a dialog in two layers: a QPalette and font on the dialog
 * itself, and a style sheet for its buttons, text fields and labels. The message box variant runs
 * the dialog variant first and then gives its two text labels sheets of their own. Colours are
 * written into the sheets as text, so a changed palette shows only after another apply.
 */
#include "ui/DialogStyle.h"

#include "ui/Typeface.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel::DialogStyle {

namespace {

// Red, green and blue go in as 0 to 255 but alpha as a fraction, so opaque black becomes
// rgba(0,0,0,1).
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

} // namespace

QString sheet(const Palette& p) {
    const QColor onAccent = readableForeground(p.accent);
    // Rule order matters where selectors weigh the same: pressed follows hover, so a held button
    // gets the stronger wash, and disabled follows default, so a disabled default button loses its
    // accent fill. The first arg call fills the nine lowest markers, %1 to %9, and the second the
    // remaining %10 to %12; a new colour has to keep that numbering.
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 7px;"
                          " padding: 5px 14px; min-width: 52px; }"
                          " QPushButton:hover { background: %4; }"
                          " QPushButton:pressed { background: %5; }"
                          " QPushButton:checked { background: %5; border-color: %3; }"
                          " QPushButton:default { color: %6; background: %7; border-color: %7; }"
                          " QPushButton:default:hover { background: %8; }"
                          " QPushButton:default:pressed { background: %9; }"
                          " QPushButton:disabled { color: %10; background: %2; border-color: %11; }"
                          " QLineEdit { color: %1; background: %12; border: 1px solid %3; border-radius: 6px;"
                          " padding: 4px 7px; selection-background-color: %7; selection-color: %6; }"
                          " QLineEdit:focus { border-color: %7; }"
               " QLabel { color: %1; background: transparent; }")
        .arg(rgba(p.ink), rgba(p.surface2), rgba(p.lineStrong), rgba(overlaid(p.surface2, p.ink, 0.06)),
             rgba(overlaid(p.surface2, p.ink, 0.12)), rgba(onAccent), rgba(p.accent),
             rgba(overlaid(p.accent, Qt::black, 0.08)), rgba(overlaid(p.accent, Qt::black, 0.16)))
        .arg(rgba(p.faint), rgba(p.line), rgba(p.ground));
}

void apply(QDialog* dialog, const Palette& p) {
    // Starts from the dialog's current palette, so roles not named here keep their colours. Each
    // setColor without a group covers the active, inactive and disabled groups alike.
    QPalette colours = dialog->palette();
    colours.setColor(QPalette::Window, p.surface);
    colours.setColor(QPalette::WindowText, p.ink);
    colours.setColor(QPalette::Text, p.ink);
    colours.setColor(QPalette::Base, p.ground);
    colours.setColor(QPalette::Button, p.surface2);
    colours.setColor(QPalette::ButtonText, p.ink);
    colours.setColor(QPalette::Highlight, p.accent);
    colours.setColor(QPalette::HighlightedText, readableForeground(p.accent));
    colours.setColor(QPalette::PlaceholderText, p.faint);
    dialog->setPalette(colours);
    dialog->setAutoFillBackground(true);
    dialog->setFont(Typeface::sans(13)); // every part without a face of its own takes it
    dialog->setStyleSheet(sheet(p));
}

void apply(QMessageBox* box, const Palette& p) {
    box->setIcon(QMessageBox::NoIcon);
    // The cast selects the QDialog overload; without it this function would call itself without
    // end.
    apply(static_cast<QDialog*>(box), p);
    // Found by the object name Qt gives the label inside the box. If no label has that name, the
    // text simply keeps the general dialog look.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        message->setFont(Typeface::sans(14, QFont::DemiBold));
        message->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(p.ink)));
    }
    // Qt creates this label when an informative text is set, so set that text before calling
    // apply. The label's own sheet outranks the QLabel rule of the dialog's sheet, which would
    // otherwise paint it in ink.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setFont(Typeface::sans(12.5));
        informative->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(p.muted)));
    }
}

// The button's own sheet outranks the dialog's for the properties it names; padding, border width
// and radius still come from the dialog. An ordinary button only gets a coloured title, while a
// default one is filled with `hard` in place of the accent.
void markDestructive(QPushButton* button, const Palette& p) {
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; } QPushButton:default { color: %2; background: %1; border-color: %1; }")
            .arg(rgba(p.hard), rgba(readableForeground(p.hard))));
}

} // namespace ostrel::DialogStyle
