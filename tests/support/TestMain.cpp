// Shared main() of the test binaries: an offscreen QGuiApplication, so code that posts to the main
// thread or touches fonts and images works without a display. QSettings and standard paths are kept
// inside a per-run temporary home so no test reads or writes the developer's real settings.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    const QString root = home.path();
    for (const char* sub : {"/config", "/data", "/cache", "/runtime"}) QDir().mkpath(root + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OstrelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelTests"));
    return RUN_ALL_TESTS();
}

// ThreadSanitizer builds: the lock and database tests start helper processes through QProcess (a fork
// from a process with threads), which ThreadSanitizer would otherwise stop at the next thread start.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
