#pragma once

#include <QList>

class QWindow;

namespace ostrel::Windows {

// Brings the main window (the top-level window named "main", else the first normal one) back to the
// front and activates it. Main thread.
void revealMainWindow();
// Puts windows hidden during a capture back on screen, the first on top, and activates `key` (else
// the first). Nothing for an empty list. Main thread.
void restoreWindows(const QList<QWindow*>& windows, QWindow* key = nullptr);

} // namespace ostrel::Windows
