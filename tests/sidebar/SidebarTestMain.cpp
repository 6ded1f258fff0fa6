// main() of the sidebar tests: an offscreen QApplication (the sidebar is widgets) with settings and
// standard paths inside a per-run temporary home.
#include "support/TestHome.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    ostrel::test::useTemporaryHome(home.path());

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OstrelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelTests"));
    return RUN_ALL_TESTS();
}
