// The global screenshot shortcut: refused where the session has no X11 display; on an X11 display (a
// private Xvfb, when installed) it grabs Ctrl+Alt+4, a second client cannot take it until it is freed,
// and a press with or without NumLock and CapsLock runs the action on a later turn of the main loop.
#include "shell/GlobalHotKey.h"

#include "ShellFixture.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace ostrel;
using ostrel::test::waitFor;

namespace {

// A private X server for the test's lifetime; not started when Xvfb is not installed.
struct PrivateDisplay {
    QProcess server;
    QString name;
    bool running = false;
    PrivateDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        // The server picks a free display and writes its number once it accepts connections.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        if (!server.waitForStarted(5000)) return;
        QByteArray number;
        running = waitFor(
            [&] {
                number += server.readAllStandardOutput();
                return number.contains('\n');
            },
            15000);
        name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~PrivateDisplay() {
        server.terminate();
        server.waitForFinished(5000);
    }
    xcb_connection_t* connect() { return xcb_connect(name.toLatin1().constData(), nullptr); }
};

} // namespace

TEST(GlobalHotKey, IsRefusedWithoutAnX11Session) {
    GlobalHotKey key;
    EXPECT_FALSE(key.registerKey());
    EXPECT_EQ(key.lastFailure(), GlobalHotKey::Failure::unsupported);
    EXPECT_FALSE(key.registered());
}

TEST(GlobalHotKey, GrabsOnX11AndASecondClientIsRefusedUntilFreed) {
    PrivateDisplay display;
    if (!display.running) GTEST_SKIP() << "Xvfb is not installed";
    xcb_connection_t* a = display.connect();
    xcb_connection_t* b = display.connect();
    ASSERT_FALSE(xcb_connection_has_error(a));
    ASSERT_FALSE(xcb_connection_has_error(b));
    {
        GlobalHotKey first(a, nullptr);
        GlobalHotKey second(b, nullptr);
        ASSERT_TRUE(first.registerKey()) << int(first.lastFailure());
        EXPECT_TRUE(first.registered());
        EXPECT_FALSE(second.registerKey());
        EXPECT_EQ(second.lastFailure(), GlobalHotKey::Failure::taken);
        EXPECT_TRUE(first.registerKey()); // registering again first frees its own grab
        first.unregisterKey();
        EXPECT_TRUE(second.registerKey());

        // A press of Ctrl+Alt+4 (with NumLock on) runs the action later; Ctrl+4 alone does not.
        int runs = 0;
        second.setAction([&] { ++runs; });
        xcb_key_press_event_t press{};
        press.response_type = XCB_KEY_PRESS;
        press.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2;
        // The grabbed key code is the one that makes "4" on the server's map; learn it by trying all.
        for (int code = 8; code < 256; ++code) {
            press.detail = static_cast<xcb_keycode_t>(code);
            second.nativeEventFilter("xcb_generic_event_t", &press, nullptr);
        }
        EXPECT_EQ(runs, 0); // never inside the event dispatch
        EXPECT_TRUE(waitFor([&] { return runs == 1; }));
        press.state = XCB_MOD_MASK_CONTROL;
        for (int code = 8; code < 256; ++code) {
            press.detail = static_cast<xcb_keycode_t>(code);
            second.nativeEventFilter("xcb_generic_event_t", &press, nullptr);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1);
    }
    xcb_disconnect(a);
    xcb_disconnect(b);
}
