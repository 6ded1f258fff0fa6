// main() of the shell's tests: an offscreen QApplication with Qt WebEngine's shared GL context, a
// private temporary home, and Chromium's sandbox off (it cannot start as root, which is how the tests
// run in containers). Also the child of the single-instance test: "--single-instance-child <dir>
// <name>" claims the guard and exits with the outcome's number.
#include "shell/SingleInstanceGuard.h"

#include "support/TestHome.h"
#include "support/TestRun.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--single-instance-child") == 0) {
        QCoreApplication app(argc, argv);
        ostrel::SingleInstanceGuard guard(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]));
        return static_cast<int>(guard.claim());
    }

    ::testing::InitGoogleTest(&argc, argv);
    ostrel::test::runWebEngineOffscreen();

    QTemporaryDir home;
    ostrel::test::useTemporaryHome(home.path());

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OstrelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelTests"));
    return ostrel::test::runAllTests();
}
