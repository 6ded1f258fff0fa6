#pragma once

// What the mains of widget test programs share: gtest reads its arguments, the platform is offscreen
// unless one was chosen, settings and standard paths stay inside a per-run temporary home, and a
// QApplication runs the tests.
#include "support/TestHome.h"
#include "support/TestRun.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::test {

// `beforeApplication` sees the arguments gtest left (a gallery's output folder), before the
// application object is made.
inline int runWidgetTests(int& argc, char** argv,
                          const std::function<void(int, char**)>& beforeApplication = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (beforeApplication) beforeApplication(argc, argv);

    QTemporaryDir home;
    useTemporaryHome(home.path());

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OstrelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelTests"));
    return runAllTests();
}

} // namespace ostrel::test
