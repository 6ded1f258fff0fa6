// Start-up of the program on a realistic library of 100,000 items (10,000 with OSTREL_BENCH_SMALL=1,
// 1,000,000 with OSTREL_BENCH_MILLION=1), offscreen, a fresh process each run: from starting the process to the first paint of its main window (the program reports it
// with --quit-after-first-paint, together with its resident memory), against the same binary started
// with --version, which exits before anything else starts. Each run quits through the normal quit
// sequence before the next starts; the library is made once per run in a private home folder
// (OSTREL_BENCH_HOME names a folder to keep it in instead, made on the first run and reused after).
// BM_AfterFirstPaint watches the program for some seconds after its first paint instead.
// OSTREL_BENCH_THUMBNAILS=1 makes the library with item folders holding real thumbnails.
#include "BenchSupport.h"
// OSTREL_BENCH_APP names another build of the program to start, to compare two builds on one library.
#include "RealisticLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QDir& home() {
    static QTemporaryDir scratch;
    static QDir dir(qEnvironmentVariableIsSet("OSTREL_BENCH_HOME") ? qEnvironmentVariable("OSTREL_BENCH_HOME")
                                                                   : scratch.path());
    return dir;
}

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home().path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home().filePath(QStringLiteral("runtime")));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void prepare() {
    const int items = qEnvironmentVariableIntValue("OSTREL_BENCH_MILLION") ? 1000000
                      : qEnvironmentVariableIntValue("OSTREL_BENCH_SMALL") ? 10000
                                                                          : 100000;
    QDir().mkpath(home().filePath(QStringLiteral("runtime")));
    QFile::setPermissions(home().filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString root = home().filePath(QStringLiteral(".local/share/Ostrel/DefaultLibrary"));
    if (QFile::exists(root + QStringLiteral("/library.sqlite"))) {
        std::fprintf(stderr, "using the library in %s\n", qPrintable(root));
        return;
    }
    QDir().mkpath(QFileInfo(root).path());
    QElapsedTimer timer;
    timer.start();
    ostrel::bench::RealisticLibraryOptions options;
    options.itemCount = items;
    options.thumbnails = qEnvironmentVariableIntValue("OSTREL_BENCH_THUMBNAILS") != 0;
    ostrel::bench::makeRealisticLibrary(root, options);
    std::fprintf(stderr, "made a library of %d items in %.1f s\n", items, timer.elapsed() / 1000.0);
}

// Seconds from starting the program until `done` reads true of its output; the process is waited
// for afterwards, outside the measured time.
double run(const QStringList& arguments, const QByteArray& marker, qint64* residentKb = nullptr,
           QByteArray* printed = nullptr) {
    QProcess program;
    program.setProcessEnvironment(environment());
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    program.start(qEnvironmentVariableIsSet("OSTREL_BENCH_APP") ? qEnvironmentVariable("OSTREL_BENCH_APP")
                                                                : QStringLiteral(OSTREL_APP_PATH),
                  arguments);
    QByteArray output;
    double seconds = -1;
    while (program.state() != QProcess::NotRunning || program.bytesAvailable() > 0) {
        program.waitForReadyRead(50);
        output += program.readAllStandardOutput();
        if (output.contains(marker)) {
            seconds = timer.nsecsElapsed() / 1e9;
            break;
        }
        if (timer.elapsed() > 600000) break;
    }
    program.waitForFinished(600000);
    output += program.readAllStandardOutput();
    if (printed) *printed = output;
    if (residentKb) {
        const qsizetype at = output.indexOf("rss-kb=");
        *residentKb = at < 0 ? -1 : output.mid(at + 7).split('\n').value(0).toLongLong();
    }
    if (seconds < 0 || program.exitCode() != 0)
        std::fprintf(stderr, "the program failed (exit %d):\n%s\n%s\n", program.exitCode(),
                     output.constData(), program.readAllStandardError().constData());
    return seconds;
}

// The middle of the runs' times in milliseconds: one run slowed by the machine moves the mean of five a
// lot, the median little.
double medianMs(std::vector<double> seconds) {
    if (seconds.empty()) return 0;
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    return (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2) * 1000;
}

void BM_ImmediateExit(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        const double seconds = run({QStringLiteral("--version")}, "Ostrel ");
        if (seconds < 0) state.SkipWithError("the program did not answer --version");
        state.SetIterationTime(std::max(seconds, 0.0));
        times.push_back(std::max(seconds, 0.0));
    }
    state.counters["median_ms"] = medianMs(times);
}
BENCHMARK(BM_ImmediateExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstPaint(benchmark::State& state) {
    std::vector<double> times, resident;
    for (auto _ : state) {
        qint64 residentKb = 0;
        const double seconds = run({QStringLiteral("--quit-after-first-paint")}, "first-paint", &residentKb);
        if (seconds < 0) state.SkipWithError("the program did not paint its window");
        state.SetIterationTime(std::max(seconds, 0.0));
        times.push_back(std::max(seconds, 0.0));
        resident.push_back(static_cast<double>(residentKb) / 1024.0);
    }
    state.counters["median_ms"] = medianMs(times);
    // The last run's, as before, and the highest: a goal on memory holds for every start.
    state.counters["resident_MB"] = resident.empty() ? 0 : resident.back();
    state.counters["max_resident_MB"] =
        resident.empty() ? 0 : *std::max_element(resident.begin(), resident.end());
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A number printed as "<name>=<value>" in the program's output; -1 when absent.
double printedValue(const QByteArray& output, const QByteArray& name) {
    const qsizetype at = output.indexOf(" " + name + "=");
    if (at < 0) return -1;
    const QByteArray rest = output.mid(at + name.size() + 2);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n')
        ++end;
    return rest.left(end).toDouble();
}

// After the first paint: the launch's repairs and folder checks run while the window waits for the
// user. Each run watches the program for OSTREL_BENCH_PROBE_SECONDS (10 by default) after its first
// paint: the longest time the window could not answer (a ping posted to its event loop every 2 ms),
// the blocks over 50 ms, and the resident memory less the thumbnail cache's pixels. The first run of a
// library also does the once-per-library repairs; the worst of the runs is reported.
void BM_AfterFirstPaint(benchmark::State& state) {
    const int seconds = qEnvironmentVariableIsSet("OSTREL_BENCH_PROBE_SECONDS")
                            ? qEnvironmentVariableIntValue("OSTREL_BENCH_PROBE_SECONDS")
                            : 10;
    double maxBlock = 0, maxResident = 0, maxLessThumbnails = 0, blocks = 0, firstBlock = -1;
    for (auto _ : state) {
        QByteArray output;
        const double wall = run({QStringLiteral("--probe-launch=%1").arg(seconds)}, "launch-probe", nullptr,
                                &output);
        if (wall < 0 || printedValue(output, "max-block-ms") < 0) {
            state.SkipWithError("the program did not report its launch probe");
            break;
        }
        state.SetIterationTime(wall);
        const double block = printedValue(output, "max-block-ms");
        if (firstBlock < 0) firstBlock = block;
        maxBlock = std::max(maxBlock, block);
        blocks = std::max(blocks, printedValue(output, "blocks-over-50ms"));
        maxResident = std::max(maxResident, printedValue(output, "max-rss-kb") / 1024);
        maxLessThumbnails = std::max(maxLessThumbnails, printedValue(output, "max-rss-less-thumbnails-kb") / 1024);
    }
    state.counters["max_block_ms"] = maxBlock;
    state.counters["first_run_max_block_ms"] = firstBlock;
    state.counters["blocks_over_50ms"] = blocks;
    state.counters["max_rss_MB"] = maxResident;
    state.counters["max_rss_less_thumbnails_MB"] = maxLessThumbnails;
}
BENCHMARK(BM_AfterFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithoutGui(argc, argv, prepare);
}
