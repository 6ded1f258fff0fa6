// A generated 500-frame 1000 × 1000 GIF played for a whole loop in each mode of the animated player.
// Streaming: frame(i) is asked for every frame in order, as the display tick does, waiting for the
// decode thread between frames; full decode: every frame up front. Reported: the frame bytes the player
// holds at most (the goal: full decode within 240 frames or the 128 MiB budget plus the frame that
// crossed it; streaming within the look-ahead window plus the last frame shown), the process's growth
// in resident memory (goal: that plus 32 MiB) and the time of one frame(i) call on the GUI thread
// (goal: under 0.1 ms).
#include "BenchSupport.h"
#include "previews/AnimatedFrames.h"
#include "previews/GifFixture.h"
#include "previews/PreviewRules.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <ctime>

using namespace ostrel;

namespace {

constexpr int frameCount = 500;
constexpr int side = 1000;

QString& gif() {
    static QString path;
    return path;
}

qint64 threadCpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void writeGif() {
    std::vector<test::GifFrame> frames;
    for (int i = 0; i < frameCount; ++i)
        frames.push_back({2, [i](int x, int y) { return quint8((x / 50 + y / 50 + i) % 256); }});
    gif() = bench::folder().filePath(QStringLiteral("loop.gif"));
    QFile file(gif());
    if (file.open(QIODevice::WriteOnly)) file.write(test::makeGif(side, side, frames));
}

void BM_StreamingLoop(benchmark::State& state) {
    for (auto _ : state) {
        const qint64 before = residentBytes();
        AnimatedFrameStream stream(gif(), frameCount, 2880);
        if (!stream.prime()) {
            state.SkipWithError("prime failed");
            return;
        }
        qint64 maxHeld = 0, maxGrowth = 0, calls = 0, nanos = 0, slowest = 0, cpuNanos = 0;
        QElapsedTimer timer;
        for (int i = 0; i < frameCount; ++i) {
            const qint64 cpuBefore = threadCpuNanos();
            timer.start();
            stream.frame(i);
            const qint64 took = timer.nsecsElapsed();
            cpuNanos += threadCpuNanos() - cpuBefore;
            nanos += took;
            slowest = std::max(slowest, took);
            ++calls;
            stream.waitForDecodes();
            maxHeld = std::max(maxHeld, stream.heldBytes());
            maxGrowth = std::max(maxGrowth, residentBytes() - before);
        }
        const qint64 frameBytes = qint64(side) * side * 4;
        state.counters["held_MiB"] = double(maxHeld) / 1048576.0;
        state.counters["budget_MiB"] = double((stream.ahead() + 2) * frameBytes) / 1048576.0;
        state.counters["rss_growth_MiB"] = double(maxGrowth) / 1048576.0;
        state.counters["frame_call_us"] = double(nanos) / double(calls) / 1000.0;
        // The GUI thread's own time in the call: on a loaded machine the wall time includes waiting
        // for a core.
        state.counters["frame_call_cpu_us"] = double(cpuNanos) / double(calls) / 1000.0;
        state.counters["slowest_call_us"] = double(slowest) / 1000.0;
    }
}
BENCHMARK(BM_StreamingLoop)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FullDecode(benchmark::State& state) {
    for (auto _ : state) {
        const qint64 before = residentBytes();
        const std::atomic<bool> cancelled{false};
        const DecodedFrames frames = decodeAllFrames(gif(), 2880, cancelled);
        qint64 held = 0;
        for (const QImage& frame : frames.frames)
            held += frame.sizeInBytes();
        state.counters["frames"] = double(frames.frames.size());
        state.counters["held_MiB"] = double(held) / 1048576.0;
        state.counters["rss_growth_MiB"] = double(residentBytes() - before) / 1048576.0;
        // The display tick's lookup in full-decode mode.
        const std::vector<double> cumulative = PreviewRules::cumulativeSlots(frames.delays);
        QElapsedTimer timer;
        timer.start();
        int sum = 0;
        for (int i = 0; i < 100000; ++i)
            sum += PreviewRules::frameIndexAt(cumulative, i * 0.001);
        benchmark::DoNotOptimize(sum);
        state.counters["index_call_us"] = double(timer.nsecsElapsed()) / 100000.0 / 1000.0;
    }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, writeGif);
}
