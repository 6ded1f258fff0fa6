#pragma once

#include "ui/Palette.h"

#include <QString>

class QDialog;
class QMessageBox;
class QPushButton;

namespace ostrel {

// The look of every question and sheet of the program (alerts, naming, confirmations, batch rename),
// so none of them comes out as a stock dialog: the surface colour, the program's faces, rounded
// buttons with the default one filled in the accent, rounded text fields, and no stock icons.
namespace DialogStyle {

// The style sheet of a dialog's buttons and text fields.
QString sheet(const Palette& palette);

// Colours, faces and the style sheet on `dialog` and everything in it.
void apply(QDialog* dialog, const Palette& palette);

// As apply(), for a message box: no icon, the message in 14 pt semibold, the informative text in
// 12.5 pt muted.
void apply(QMessageBox* box, const Palette& palette);

// A destructive button's title in the palette's signal rose.
void markDestructive(QPushButton* button, const Palette& palette);

} // namespace DialogStyle

} // namespace ostrel
