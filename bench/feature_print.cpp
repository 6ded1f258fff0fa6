// Visual feature prints as the duplicates screen uses them: one print from a 600-pixel thumbnail
// (goal 5 ms), the distance of one pair (goal 1 µs) and every pair among 6,000 prints, the screen's
// cap (goal 1 s on one core).
#include "BenchSupport.h"
#include "SceneImage.h"
#include "import/FeaturePrint.h"


#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace ostrel;

namespace {

const QImage& thumbnail() {
    static const QImage image = test::sceneImage(11, 600, 400);
    return image;
}

const QString& thumbnailFile() {
    static const QString path = bench::writeJpeg(QStringLiteral("thumb.jpg"), thumbnail(), 85);
    return path;
}

// 6,000 distinct prints: real prints of 100 generated pictures, each varied 60 ways.
const std::vector<FeaturePrint>& manyPrints() {
    static const std::vector<FeaturePrint> prints = [] {
        std::vector<FeaturePrint> out;
        std::mt19937 random(3);
        std::uniform_int_distribution<int> jitter(-60, 60);
        for (int s = 0; s < 100; ++s) {
            const FeaturePrint base =
                *VisionSimilarity::featurePrint(test::sceneImage(quint32(500 + s), 160, 120));
            for (int v = 0; v < 60; ++v) {
                FeaturePrint p = base;
                for (qint16& value : p.values)
                    value = qint16(
                        std::clamp(value + jitter(random), -FeaturePrint::scale, int(FeaturePrint::scale)));
                out.push_back(p);
            }
        }
        return out;
    }();
    return prints;
}

void PrintFromThumbnail(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(VisionSimilarity::featurePrint(thumbnail()));
}

// The same with the thumbnail file's decode included.
void PrintFromThumbnailFile(benchmark::State& state) {
    const QString path = thumbnailFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(VisionSimilarity::featurePrint(path));
}

void DistanceOfOnePair(benchmark::State& state) {
    const std::vector<FeaturePrint>& prints = manyPrints();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VisionSimilarity::distance(prints[i % 6000], prints[(i * 7 + 1) % 6000]));
        ++i;
    }
}

void AllPairsOf6000(benchmark::State& state) {
    const std::vector<FeaturePrint>& prints = manyPrints();
    for (auto _ : state) {
        size_t similar = 0;
        for (size_t a = 0; a < prints.size(); ++a)
            for (size_t b = a + 1; b < prints.size(); ++b)
                if (*VisionSimilarity::distance(prints[a], prints[b]) <= 0.3f) ++similar;
        benchmark::DoNotOptimize(similar);
    }
}

} // namespace

BENCHMARK(PrintFromThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(PrintFromThumbnailFile)->Unit(benchmark::kMillisecond);
BENCHMARK(DistanceOfOnePair)->Unit(benchmark::kNanosecond);
BENCHMARK(AllPairsOf6000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv, [] {
        thumbnailFile();
        manyPrints();
    });
}
