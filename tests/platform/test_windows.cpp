#include "platform/Windows.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(Windows, RevealFindsTheMainWindowAndRestoreIgnoresAnEmptyList) {
    QWindow other;
    other.setObjectName(QStringLiteral("inspector"));
    other.show();
    QWindow main;
    main.setObjectName(QStringLiteral("main"));
    main.showMinimized();
    Windows::restoreWindows({});
    EXPECT_TRUE(main.windowStates() & Qt::WindowMinimized);
    Windows::revealMainWindow();
    EXPECT_FALSE(main.windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(main.isVisible());
    other.hide();
    Windows::restoreWindows({&other});
    EXPECT_TRUE(other.isVisible());
}

// A capture hides the windows and a second copy brings the first forward: neither may leave a
// window un-maximised, resized or moved.
TEST(Windows, ACaptureAndARevealLeaveEveryWindowAsItWas) {
    struct Case {
        const char* name;
        Qt::WindowStates states;
    };
    const Case cases[] = {{"normal", Qt::WindowNoState}, {"maximised", Qt::WindowMaximized}};
    for (const Case& c : cases) {
        QWindow window;
        window.setObjectName(QStringLiteral("main"));
        window.setGeometry(120, 80, 1000, 700);
        window.setWindowStates(c.states);
        window.setVisible(true);
        const QRect shown = window.geometry();

        Windows::hideForCapture(&window);
        EXPECT_FALSE(window.isVisible()) << c.name;
        // What the window manager does to a withdrawn window: it forgets the state.
        window.setWindowStates(Qt::WindowNoState);
        Windows::restoreWindows({&window}, &window);
        EXPECT_TRUE(window.isVisible()) << c.name;
        EXPECT_EQ(window.windowStates() & ~Qt::WindowActive, c.states) << c.name;
        EXPECT_EQ(window.geometry(), shown) << c.name;

        Windows::revealMainWindow();
        EXPECT_EQ(window.windowStates() & ~Qt::WindowActive, c.states) << c.name;
        EXPECT_EQ(window.geometry(), shown) << c.name;
    }
}
