// main() of the real-browser tests: the preview scheme registered before the application, an
// offscreen QApplication with Qt WebEngine's shared GL context, a private temporary home, and
// Chromium's sandbox off (it cannot start as root, which is how the tests run in containers).
#include "offlineweb/OfflineWeb.h"

#include "support/TestHome.h"
#include "support/TestRun.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel::test {
int previewChild(int argc, char** argv);
}

int main(int argc, char** argv) {
    // "--preview-child <file>": previews one file the way the program does, the sandbox as the
    // environment left it, and prints what the view shows (the root test's child).
    if (argc == 3 && qstrcmp(argv[1], "--preview-child") == 0) return ostrel::test::previewChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ostrel::test::runWebEngineOffscreen();

    QTemporaryDir home;
    ostrel::test::useTemporaryHome(home.path());

    ostrel::OfflineWeb::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OstrelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelTests"));
    return ostrel::test::runAllTests();
}
