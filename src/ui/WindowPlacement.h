#pragma once

class QWidget;

namespace ostrel {

// Where an auxiliary window (help, prompt library) first appears: centred on the window it was opened
// from, moved inside that window's screen when it would overhang it; centred on the primary screen when
// there is no such window or it is hidden. Call before the first show, after the window has its size.
void placeCentredOver(QWidget* window, const QWidget* over);

} // namespace ostrel
