#pragma once

#include <QList>

class QWindow;

namespace ostrel::Windows {

// Brings the main window (the top-level window named "main", else the first normal one) back to the
// front and activates it. Main thread.
void revealMainWindow();
// Hides a window for a capture, noting its state (maximised, full screen) and frame first: the window
// manager forgets both while the window is withdrawn.
void hideForCapture(QWindow* window);
// Puts windows hidden during a capture back on screen as they were (position, size, maximised), the
// first on top, and activates `key` (else the first). Nothing for an empty list. Main thread.
void restoreWindows(const QList<QWindow*>& windows, QWindow* key = nullptr);

} // namespace ostrel::Windows
