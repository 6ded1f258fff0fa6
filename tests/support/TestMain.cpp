// Shared main() of the test binaries: an offscreen QGuiApplication, so code that posts to the main
// thread or touches fonts and images works without a display. QSettings and standard paths are kept
// inside a per-run temporary home so no test reads or writes the developer's real settings.
#include "support/TestHome.h"
#include "support/TestRun.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    ostrel::test::useTemporaryHome(home.path());

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OstrelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelTests"));
    return ostrel::test::runAllTests();
}

// ThreadSanitizer builds: the lock and database tests start helper processes through QProcess (a fork
// from a process with threads), which ThreadSanitizer would otherwise stop at the next thread start.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

// ThreadSanitizer builds, where the C library and Qt order things with locks the sanitizer cannot
// see: glibc's tzset (reached from Qt's time-zone code on any thread) guards its state with a lock of
// its own; and at exit Qt frees the events a worker posted that never ran, and strings the workers
// shared with the application, after its own uninstrumented reference counts and queue locks.
extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n"
           "race:QCoreApplicationPrivate::cleanupThreadData\n"
           "race:QCoreApplicationPrivate::~QCoreApplicationPrivate\n";
}
