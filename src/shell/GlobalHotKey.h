#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

struct xcb_connection_t;

namespace ostrel {

// The system-wide screenshot shortcut Ctrl+Alt+4. On an X11 session it grabs the key on the root
// window (with and without NumLock and CapsLock, which X11 counts as modifiers) and runs `action` on
// the main thread, queued, whenever it is pressed in any application. Registration fails when another
// client holds the combination, and always on a session that is not X11 (Wayland offers no global
// shortcut here; offscreen has no keyboard). One instance for the process. Main thread.
class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class Failure { none, taken, unsupported };

    explicit GlobalHotKey(QObject* parent = nullptr);
    // Grabs on another X11 connection than the application's (tests use a private display); key
    // presses still arrive through the application's native event filter.
    GlobalHotKey(xcb_connection_t* connection, QObject* parent);
    ~GlobalHotKey() override;

    // Registers Ctrl+Alt+4 (unregistering first when registered). True when it is registered.
    bool registerKey();
    void unregisterKey();
    bool registered() const { return keycode_ != 0; }
    // Why the last registration failed.
    Failure lastFailure() const { return lastFailure_; }

    void setAction(std::function<void()> action) { action_ = std::move(action); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_connection_t* connection() const;

    xcb_connection_t* connection_ = nullptr; // null: the application's
    std::function<void()> action_;
    unsigned keycode_ = 0; // 0: nothing registered
    bool filterInstalled_ = false;
    Failure lastFailure_ = Failure::none;
};

} // namespace ostrel
