// A real browser against the clip server: headless Chromium loads a page from a small HTTP server of
// this test and an unpacked extension. The page (a web origin) is refused whether or not it knows the
// token, and its preflights get no CORS grant; the extension's clip is saved.
#include "import/ClipServer.h"
#include "support/TestLibrary.h"

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Listening on port 0 makes the system pick a free port. The probe closes on return, which
// releases the number for the clip server to bind.
quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Serves one page and collects what the page and the extension report (POST /result/<who>).
class ReportServer {
public:
    // Read when the request arrives, so it may be set after start() but must be in place before
    // the browser launches.
    QByteArray page;
    // Keyed by the <who> part of the path. A repeated report replaces the earlier one, so the size
    // counts distinct reporters.
    QHash<QString, QString> reports;

    quint16 start() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Each connection gathers its own bytes; the handler's capture keeps the buffer
                // alive as long as the connection exists.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const auto parsed = ClipServer::parseHead(*buffer);
                    // TCP may deliver a request in pieces. Until the head parses, and then until
                    // the body has contentLength bytes, the handler returns and the next readyRead
                    // tries again with the longer buffer.
                    if (parsed.kind != ClipServer::HeadResult::Kind::head) return;
                    if (buffer->size() - parsed.head.bodyStart < parsed.head.contentLength) return;
                    const QByteArray body = buffer->mid(parsed.head.bodyStart, parsed.head.contentLength);
                    QByteArray content;
                    // "/result/" is 8 characters, so "/result/page" is stored as "page". Other
                    // paths, such as a favicon request, get an empty 200.
                    if (parsed.head.method == QLatin1String("POST") &&
                        parsed.head.path.startsWith(QLatin1String("/result/")))
                        reports.insert(parsed.head.path.mid(8), QString::fromUtf8(body));
                    else if (parsed.head.path == QLatin1String("/page.html"))
                        content = page;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n" +
                                  content);
                    // Closes only after the pending reply is written, in keeping with the
                    // Connection: close header.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server_.serverPort();
    }

private:
    QTcpServer server_;
};

// Base64 contains no quotes or backslashes, so the result can sit inside a single-quoted
// JavaScript string.
QByteArray pngBase64() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64();
}

TEST(ClipServerInChromium, OnlyTheExtensionSavesAClip) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";

    QTemporaryDir dir;
    ClipServer::Options options;
    options.port = unusedPort();
    options.tokenFile = dir.filePath(QStringLiteral("clip.token"));
    ClipServer server(options);
    int clips = 0;
    // Counts each clip that gets as far as the handler, whatever the reply, so a refused request
    // must never arrive here.
    server.setOnClip([&](ClipPayload payload, ClipServer::Reply reply) {
        ++clips;
        reply(QByteArray::fromBase64(payload.dataBase64.toLatin1()).startsWith("\x89PNG")
                  ? ClipOutcome::saved()
                  : ClipOutcome::invalidImage());
    });
    server.start();
    ASSERT_TRUE(waitUntil([&] { return server.isListening(); }));

    ReportServer reports;
    const quint16 reportPort = reports.start();
    // Same host as the page but another port, which makes it a different origin to the browser.
    const QByteArray clipURL = "http://127.0.0.1:" + QByteArray::number(options.port);
    const QByteArray reportURL = "http://127.0.0.1:" + QByteArray::number(reportPort) + "/result/";
    // A JavaScript expression, not finished JSON; the page and the worker each evaluate it when
    // they send their clip.
    const QByteArray body = "JSON.stringify({dataBase64: '" + pngBase64() + "', filename: 'shot.png'})";

    // Four attempts, each noted as a status or 'blocked'. A text/plain POST needs no preflight, so
    // 'plain' reaches the server and only its answer is withheld; no-cors turns that answer into
    // an opaque one with status 0. The JSON type and the token header force a preflight for
    // 'token'. The closing report goes to the page's own origin.
    reports.page =
        "<html><body><script>\n"
        "const C = '" +
        clipURL +
        "';\n"
        "async function attempt(f) { try { const r = await f(); return String(r.status); }"
        " catch (e) { return 'blocked'; } }\n"
        "(async () => {\n"
        "  const out = [];\n"
        "  out.push('ping=' + await attempt(() => fetch(C + '/ping')));\n"
        "  out.push('plain=' + await attempt(() => fetch(C + '/clip', {method: 'POST', headers: "
        "{'Content-Type': 'text/plain'}, body: " +
        body +
        "})));\n"
        "  out.push('opaque=' + await attempt(() => fetch(C + '/clip', {method: 'POST', mode: 'no-cors', "
        "headers: {'Content-Type': 'text/plain'}, body: " +
        body +
        "})));\n"
        "  out.push('token=' + await attempt(() => fetch(C + '/clip', {method: 'POST', headers: "
        "{'Content-Type': 'application/json', 'x-ostrel-token': '" +
        server.sessionToken().toUtf8() + "'}, body: " + body +
        "})));\n"
        "  await fetch('/result/page', {method: 'POST', body: out.join(' ')});\n"
        "})();\n"
        "</script></body></html>";

    const QString extension = dir.filePath(QStringLiteral("extension"));
    QDir().mkpath(extension);
    QFile manifest(extension + QStringLiteral("/manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // No host permissions are declared, so the worker's request is subject to CORS and can only be
    // read with the server's grant.
    manifest.write(R"({"manifest_version": 3, "name": "Clip test", "version": "1",
                       "background": {"service_worker": "worker.js"}})");
    manifest.close();
    QFile worker(extension + QStringLiteral("/worker.js"));
    ASSERT_TRUE(worker.open(QIODevice::WriteOnly));
    // Reports the status and body, or 'blocked'. The report is a plain string POST, which needs no
    // preflight, so it arrives even though ReportServer sends no CORS headers.
    worker.write("fetch('" + clipURL +
                 "/clip', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: " + body +
                 "})\n"
                 "  .then(async r => r.status + ' ' + await r.text(),"
                 " e => 'blocked')\n"
                 "  .then(t => fetch('" +
                 reportURL + "extension', {method: 'POST', body: t}));\n");
    // Closing flushes the script to disk before the browser loads it.
    worker.close();

    QProcess browser;
    // Joins standard error to the output, so the browser's messages show up if the wait below
    // fails.
    browser.setProcessChannelMode(QProcess::MergedChannels);
    // The profile lives in the temporary directory, so each run starts fresh, and the extension
    // switches load the test's extension and no other.
    browser.start(chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                             QStringLiteral("--load-extension=") + extension,
                             QStringLiteral("--disable-extensions-except=") + extension,
                             QStringLiteral("http://127.0.0.1:%1/page.html").arg(reportPort)});
    // The page and the worker finish in either order; two distinct reporters mean both are done.
    const bool reported = waitUntil([&] { return reports.reports.size() == 2; }, 90000);
    // The browser is stopped before the assertion, so a timeout does not leave it running while
    // the test returns.
    browser.kill();
    browser.waitForFinished(10000);
    ASSERT_TRUE(reported) << browser.readAll().toStdString();

    // The page: the ping and the clip without the token get no CORS grant, the opaque request is sent
    // but refused (403) unseen, and the request with the token stops at its preflight.
    EXPECT_EQ(reports.reports.value(QStringLiteral("page")),
              QStringLiteral("ping=blocked plain=blocked opaque=0 token=blocked"));
    // The extension's clip passed its preflight and was read back: the CORS grant was there.
    EXPECT_EQ(reports.reports.value(QStringLiteral("extension")), QStringLiteral(R"(200 {"ok":true})"));
    // 'blocked' only says that the page could not read an answer. The count shows that none of its
    // requests was saved either: the one clip is the extension's.
    EXPECT_EQ(clips, 1);
}

} // namespace
} // namespace ostrel::test
