// Browser clips end to end: 200 clips of a 1 MB PNG posted one after another to the clip server with
// the token, each saved by the store into a real library; clips per second and the p99 latency (from
// the first byte sent to the server closing the connection after its reply).
#include "import/ClipServer.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace ostrel;

namespace {

constexpr int clipCount = 200;

// Noise compresses badly, so a 580 × 580 picture gives a PNG of about 1 MB.
QByteArray megabytePng() {
    QImage image(580, 580, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = rng.generate() | 0xFF000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Posts one request and runs the event loop until the server has closed the connection.
QByteArray post(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray received;
    bool sent = false;
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!sent && socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(request);
            sent = true;
        }
        received += socket.readAll();
        if (sent && socket.state() == QAbstractSocket::UnconnectedState) break;
    }
    return received + socket.readAll();
}

void BM_ClipRoundtrip(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/clip_roundtrip-XXXXXX"));
    StoreOptions options;
    options.libraryPath = dir.filePath(QStringLiteral("Library"));
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    LibraryStore store(options);
    ClipServer::Options serverOptions;
    serverOptions.port = freePort();
    serverOptions.tokenFile = dir.filePath(QStringLiteral("clip.token"));
    store.imports().startClipServer(serverOptions);
    while (!store.imports().clipServer()->isListening())
        QThread::msleep(5);

    const QByteArray png = megabytePng();
    ClipPayload payload;
    payload.dataBase64 = QString::fromLatin1(png.toBase64());
    payload.filename = QStringLiteral("clip.png");
    const QByteArray body = payload.encode();
    const QByteArray request =
        "POST /clip HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(serverOptions.port) +
        "\r\nx-ostrel-token: " + store.imports().clipServer()->sessionToken().toUtf8() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n\r\n" + body;

    std::vector<double> latencies;
    double total = 0;
    for (auto _ : state) {
        latencies.clear();
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < clipCount; ++i) {
            QElapsedTimer one;
            one.start();
            const QByteArray reply = post(serverOptions.port, request);
            latencies.push_back(double(one.nsecsElapsed()) / 1e6);
            if (!reply.startsWith("HTTP/1.1 200 OK")) {
                state.SkipWithError("a clip was not saved");
                return;
            }
        }
        // The last clip's busy state ends after its reply; the library settles before the next round.
        while (store.imports().importInFlight())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        total += double(all.nsecsElapsed()) / 1e9;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["png_bytes"] = double(png.size());
    state.counters["clips_per_s"] = double(clipCount) * double(state.iterations()) / total;
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[size_t(double(latencies.size()) * 0.99) - 1];
}

} // namespace

BENCHMARK(BM_ClipRoundtrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The store's temporary files and preferences stay inside this run's folders.
    QTemporaryDir home;
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QFile::setPermissions(home.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
