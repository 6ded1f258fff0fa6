#pragma once

#include <QByteArray>

class QSettings;

namespace ostrel {

// The shell's own preferences, read from the store's settings each time (a value written elsewhere is
// seen at once). A key holding anything but a Boolean reads as its default.
namespace ShellPreferences {

// "ostrel.sidebarShown", default true.
bool sidebarShown(QSettings& prefs);
void setSidebarShown(QSettings& prefs, bool shown);
// "ostrel.captureShortcutAnywhere", default true.
bool captureAnywhere(QSettings& prefs);
void setCaptureAnywhere(QSettings& prefs, bool anywhere);

// "ostrel.windowFrame": the main window's frame as QWidget::saveGeometry writes it (position, size,
// maximised, screen); empty when none was kept.
QByteArray windowFrame(QSettings& prefs);
void setWindowFrame(QSettings& prefs, const QByteArray& frame);

// A Boolean preference: a stored Boolean (or the texts "true"/"false" an INI file reads back), else
// `fallback`.
bool readBool(QSettings& prefs, const char* key, bool fallback);

} // namespace ShellPreferences

} // namespace ostrel
