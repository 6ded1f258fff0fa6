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
