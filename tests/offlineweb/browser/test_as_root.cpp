// Run as root with Chromium's sandbox on (as the program always runs), a library web file shows the
// unavailable text, no WebEngine object is made and one line is logged. A child process of this binary
// previews the file without the test environment's sandbox switch.
#include "offlineweb/OfflineWeb.h"
#include "previews/WebFilePreview.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace ostrel::test {

int previewChild(int argc, char** argv) {
    OfflineWeb::registerScheme();
    QApplication app(argc, argv);
    WebFilePreview first(QString::fromLocal8Bit(argv[2]), QStringLiteral("a"));
    WebFilePreview second(QString::fromLocal8Bit(argv[2]), QStringLiteral("b"));
    first.show();
    QTest::qWait(200);
    std::printf("unavailable=%d webview=%d profile=%d\n", first.showsUnavailable() && second.showsUnavailable(),
                first.webView() != nullptr || second.webView() != nullptr,
                OfflineWeb::libraryProfile() != nullptr);
    std::fflush(stdout);
    return 0;
}

namespace {

TEST(AsRoot, LibraryWebFilesShowTheUnavailablePageWithOneLogLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root keeps Chromium from starting";
    QTemporaryDir dir;
    QFile page(dir.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>hello</p>");
    page.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--preview-child"), page.fileName()});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("unavailable=1 webview=0 profile=0"));
    const QByteArray log = child.readAllStandardError();
    EXPECT_EQ(log.count("Ostrel: offline web previews unavailable: "), 1) << log.toStdString();
}

} // namespace
} // namespace ostrel::test
