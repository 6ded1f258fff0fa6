#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;
class QTimer;

namespace ostrel {

// The desktop's interactive capture: the xdg-desktop-portal Screenshot call (the person picks an area,
// a window or the screen), or, when no portal answers, the first installed of gnome-screenshot,
// spectacle and scrot, run with an argument list (never a shell). The picture lands in the PNG path
// given; no file there afterwards means the capture was cancelled. Main thread only; one capture at a
// time per object.
class ScreenCapture : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        ended,         // the capture ended; the file exists when something was captured
        failedToStart, // no portal answered and no capture tool could be started
        refused,       // the portal refused to take screenshots for this application
    };
    struct Options {
        bool usePortal = true;
        std::chrono::milliseconds portalAnswer{5000}; // how long the portal has to accept the call
        std::chrono::milliseconds limit{std::chrono::minutes(10)}; // an interactive capture left open
    };
    struct Tool {
        QString program;
        QStringList arguments;
        bool operator==(const Tool&) const = default;
    };

    explicit ScreenCapture(Options options, QObject* parent = nullptr);
    explicit ScreenCapture(QObject* parent = nullptr) : ScreenCapture(Options{}, parent) {}
    ~ScreenCapture() override;

    // Starts one capture into `pngPath`; `done` runs exactly once, on the main thread, later.
    void capture(const QString& pngPath, std::function<void(Outcome)> done);
    bool running() const { return bool(done_); }

    // The first capture tool installed on the search path, with its arguments for `pngPath`.
    static std::optional<Tool> fallbackTool(const QString& pngPath);

private slots:
    void portalResponse(uint code, const QVariantMap& results);

private:
    void runFallback();
    void finish(Outcome outcome);
    void stopPortalWatch();

    Options options_;
    QString path_;
    std::function<void(Outcome)> done_;
    QString requestPath_;
    QProcess* process_ = nullptr;
    QTimer* limit_ = nullptr;
};

} // namespace ostrel
