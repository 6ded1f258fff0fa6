#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QWindow;

namespace ostrel {

// The desktop's own file chooser, asked through the xdg-desktop-portal (org.freedesktop.portal
// .FileChooser): GNOME's, KDE's or whichever chooser the session's portal serves, which Qt's own file
// dialog shows only where a platform theme provides one. One question at a time; main thread only.
//
// The portal first says which version of the interface it serves (choosing folders needs 3). A session
// without a portal, a portal without a file chooser, an older one asked for folders, a call that is not
// accepted in time or a chooser that could not be shown all answer `unavailable`: the caller then shows
// its own dialog. A question still open when the object goes is closed, without an answer.
class FileChooserPortal : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString title{};        // the chooser's title
        QString acceptLabel{};  // the confirming button ("Import", "Relocate")
        bool folders = false;   // folders only; otherwise files only
        bool multiple = false;  // several entries at once
        bool save = false;      // names a new entry (its parent folder and name) instead of choosing one
        QString proposedName{}; // the name a save question starts with
        QString folder{};       // where the chooser opens; empty: its own choice
        QString parentWindow{}; // the window it belongs to, as the portal names windows ("x11:<id>")
        bool operator==(const Request&) const = default;
    };
    enum class Outcome { chosen, cancelled, unavailable };
    // The chosen local paths (only with `chosen`, never empty then).
    using Answered = std::function<void(Outcome outcome, const QStringList& paths)>;

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        std::chrono::milliseconds accept{5000}; // how long the portal has to take a call
    };

    explicit FileChooserPortal(Options options, QObject* parent = nullptr);
    explicit FileChooserPortal(QObject* parent = nullptr) : FileChooserPortal(Options{}, parent) {}
    ~FileChooserPortal() override;

    // Asks the question; `answered` runs exactly once, later, unless the object goes first. A question
    // asked while another is open is answered `cancelled`.
    void open(const Request& request, Answered answered);
    bool isOpen() const { return bool(answered_); }

    // The portal's name for a top-level window of this program on the running platform; empty where
    // the portal cannot name it (Wayland without an exported handle).
    static QString windowHandle(const QWindow* window);

private slots:
    void response(uint code, const QVariantMap& results);

private:
    void ask(const Request& request);
    void watch(const QString& path);
    void stopWatching();
    void finish(Outcome outcome, const QStringList& paths = {});

    Options options_;
    std::optional<uint> version_; // the interface version, once the portal told it
    Answered answered_;
    QString requestPath_;
    int generation_ = 0; // replies of an earlier question are dropped
};

} // namespace ostrel
