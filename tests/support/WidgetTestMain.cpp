// main() of the tests of widgets that show thumbnails (the UI kit's, the browser's): like the shared
// test main, but with a QApplication. Settings and standard paths stay inside a per-run temporary home.
#include "support/TestHome.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Read by the thread sanitizer's runtime in -DOSTREL_SANITIZE=thread builds, unused otherwise. Qt is
// not built with the sanitizer: what a decode thread hands to the GUI thread through Qt's event queue
// (the queued functor and the queue itself) is synchronised inside Qt, where the sanitizer cannot see
// it. The thumbnail cache's hand-over function is where its results enter that queue.
extern "C" const char* __tsan_default_suppressions() {
    return "race:ostrel::ThumbCache::Core::post\n";
}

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
