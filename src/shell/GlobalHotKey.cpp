/*
 * Holds one key combination for the whole desktop by grabbing it on the X11 root window, and runs
 * a stored action when it is pressed. registerKey looks up the key code, grabs it once for each
 * lock-key variant and installs the object as a native event filter; nativeEventFilter then
 * recognises the press and queues the action. keycode_ ties these together: non-zero means the
 * grabs are held, the filter compares presses with it, and unregisterKey needs it to release them.
 */
#include "shell/GlobalHotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace ostrel {

namespace {

constexpr xcb_keysym_t keysymFour = 0x34;                                   // XK_4
constexpr uint16_t wantedModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1; // Ctrl+Alt
// NumLock is Mod2 and CapsLock is Lock on every common layout; a grab must list each combination.
constexpr uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                     XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_connection_t* x11Connection() {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem ? screens.data->root : XCB_NONE;
}

// The key code that produces "4" on the current keyboard map; 0 when none does.
xcb_keycode_t keycodeForFour(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // The table holds perCode symbols for each key code in turn: with 7 per code, index 2 covers
    // entries 14 to 20. Shifted levels are searched too, so a 4 that needs Shift counts, and the
    // lowest matching key code wins: index 5 with a first code of 8 gives 13.
    for (int code = 0; code < count && !found; ++code)
        for (int level = 0; level < perCode; ++level)
            if (syms[code * perCode + level] == keysymFour) {
                found = static_cast<xcb_keycode_t>(first + code);
                break;
            }
    std::free(reply);
    return found;
}

} // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::GlobalHotKey(xcb_connection_t* connection, QObject* parent)
    : QObject(parent), connection_(connection) {}

xcb_connection_t* GlobalHotKey::connection() const {
    return connection_ ? connection_ : x11Connection();
}

GlobalHotKey::~GlobalHotKey() {
    unregisterKey();
    if (filterInstalled_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool GlobalHotKey::registerKey() {
    // Old grabs go first, so a failed attempt leaves nothing registered.
    unregisterKey();
    xcb_connection_t* connection = this->connection();
    if (!connection) {
        lastFailure_ = Failure::unsupported;
        return false;
    }
    const xcb_window_t root = rootWindow(connection);
    const xcb_keycode_t code = keycodeForFour(connection);
    if (root == XCB_NONE || code == 0) {
        lastFailure_ = Failure::unsupported;
        return false;
    }
    bool refused = false;
    for (uint16_t variant : lockVariants) {
        // The checked form lets xcb_request_check wait for this grab's own error instead of having
        // it turn up later among the events.
        xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, root, wantedModifiers | variant, code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            refused = true; // BadAccess: another client holds the combination
            std::free(error);
        }
    }
    if (refused) {
        // All four or none: the variants that did succeed are released again, or the shortcut
        // would work only under some lock states.
        for (uint16_t variant : lockVariants)
            xcb_ungrab_key(connection, code, root, wantedModifiers | variant);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        lastFailure_ = Failure::taken;
        return false;
    }
    xcb_flush(connection);
    keycode_ = code;
    lastFailure_ = Failure::none;
    // The filter stays installed across later registrations and ignores events while keycode_ is
    // 0.
    if (!filterInstalled_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
    return true;
}

void GlobalHotKey::unregisterKey() {
    if (keycode_ == 0) return;
    if (xcb_connection_t* connection = this->connection()) {
        const xcb_window_t root = rootWindow(connection);
        for (uint16_t variant : lockVariants)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(keycode_), root, wantedModifiers | variant);
        // A round trip: the server has freed the key before this returns, so another client (or a new
        // registration) can take it at once.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    keycode_ = 0;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (keycode_ == 0 || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events made with SendEvent; masking it makes both kinds match.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (press->detail != keycode_) return false;
    // Drops the lock bits so the four grabbed variants compare equal: with NumLock on, 0x1C
    // becomes 0x0C, which is Ctrl+Alt. A press with Shift as well keeps that bit and is passed on.
    const uint16_t held = press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
    if (held != wantedModifiers) return false;
    // Never inside the event dispatch: the action runs on a later turn of the main loop.
    QTimer::singleShot(0, this, [this] {
        // Read when the queued call runs, so an action set in between is the one used; an empty
        // one is skipped.
        if (action_) action_();
    });
    return true; // the grab's key press is ours; the menu shortcut would capture a second time
}

} // namespace ostrel
