#pragma once

#include <QString>

#include <vector>

// The desktop's applications for a file, through GIO: listed by the file's type, launched with the
// file as an argument (GIO spawns the desktop entry's command directly, never through a shell).
namespace ostrel::OpenWith {

struct App {
    QString id;   // the desktop file id ("org.gnome.eog.desktop")
    QString name; // the display name
    bool operator==(const App&) const = default;
};

// The applications that open files of this one's type (by its name), the default one first and once;
// empty when the desktop knows none.
std::vector<App> apps(const QString& path);
// The file's type as GIO names it (a MIME type on this system).
QString contentType(const QString& path);
// False when the application is unknown or could not be started.
bool launch(const QString& appId, const QString& path);
// Opens the file with the application a ".desktop" file describes; false when it describes none.
bool launchDesktopFile(const QString& desktopFile, const QString& path);

} // namespace ostrel::OpenWith
