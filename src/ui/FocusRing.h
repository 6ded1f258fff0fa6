#pragma once

class QWidget;

// When a control draws its focus ring: only while the keyboard is how the person moves around, as
// browsers show :focus-visible. Qt marks a window when focus moves by Tab or a shortcut and never
// unmarks it; the program's style (ProgramStyle) unmarks it at the next mouse press, so a click leaves
// no ring behind, on our controls and on Qt's own alike.
namespace ostrel::FocusRing {

// `widget` has the focus and its window is in keyboard use.
bool shows(const QWidget* widget);

// Follows the mouse for every window of the application (installed once by the program's style).
void followMouse();
void stopFollowingMouse();

} // namespace ostrel::FocusRing
