// Stripping the metadata of a 24-megapixel JPEG (a generated picture with real detail, tagged with
// camera, GPS, IPTC and XMP data) against `exiftool -all= -o` on the same file in the same run, when
// exiftool is installed. Goal: no slower than exiftool.
#include "BenchSupport.h"
#include "SceneImage.h"
#include "import/ImageSource.h"
#include "import/MetadataStrip.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// Builds one tagged JPEG on first use and times three ways of copying it without its metadata: the
// import service, the bare Exiv2 copy and an external process. The path sits in a function-local
// static, so the picture is encoded and tagged once and every benchmark reads the same source.
// Each loop deletes its copy with the clock paused, which leaves every iteration the same starting
// state.
const QString& photoPath() {
    static const QString path = [] {
        const QString file = bench::writeJpeg(QStringLiteral("photo.jpg"), test::sceneImage(24, 6000, 4000), 92);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Ostrel Bench Camera";
        exif["Exif.Image.Model"] = "Model 24";
        exif["Exif.Image.Software"] = "Editor 5";
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        exif["Exif.Photo.LensModel"] = "35mm f/1.4";
        exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 09:59:58";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Degrees, minutes and seconds as three rationals: 48 + 51/60 + 30/3600 is about 48.858,
        // north because of the reference tag above.
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 30/1";
        image->iptcData()["Iptc.Application2.Caption"] = "A caption";
        image->xmpData()["Xmp.dc.creator"] = "Someone";
        // The assignments above change only the image object in memory; this call puts the tags
        // into the file.
        image->writeMetadata();
#pragma GCC diagnostic pop
        return file;
    }();
    return path;
}

void StripJpeg(benchmark::State& state) {
    const QString path = photoPath();
    for (auto _ : state) {
        const std::optional<QString> copy = ImportService::strippedExifCopy(path);
        if (!copy) {
            state.SkipWithError("no stripped copy");
            break;
        }
        state.PauseTiming();
        QFile::remove(*copy);
        state.ResumeTiming();
    }
    // Size of the tagged source, not of the copy, in units of 1,000,000 bytes.
    state.counters["MB"] = double(QFile(path).size()) / 1e6;
}

// The Exiv2 copy alone, without opening the source or verifying the copy.
void LosslessCopyOnly(benchmark::State& state) {
    const QString path = photoPath();
    const QString target = bench::folder().filePath(QStringLiteral("copy.jpg"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(losslessCopyWithoutMetadata(path, target));
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
}

void ExiftoolBaseline(benchmark::State& state) {
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) {
        state.SkipWithError("exiftool is not installed");
        for (auto _ : state) {
        }
        return;
    }
    const QString path = photoPath();
    const QString target = bench::folder().filePath(QStringLiteral("exiftool.jpg"));
    for (auto _ : state) {
        // A new process for each iteration, so the measured time includes starting exiftool.
        QProcess process;
        process.start(exiftool, {QStringLiteral("-all="), QStringLiteral("-o"), target, path});
        // -1 turns off the default 30-second timeout, so a slow run is waited for to its end.
        process.waitForFinished(-1);
        if (process.exitCode() != 0 || !QFile::exists(target)) {
            state.SkipWithError("exiftool failed");
            break;
        }
        state.PauseTiming();
        // exiftool does not overwrite an existing -o target, so a leftover copy would make the
        // next iteration fail.
        QFile::remove(target);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(StripJpeg)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(LosslessCopyOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
// exiftool works in a child process, so compare the wall-clock column: the CPU column does not
// include the child's work.
BENCHMARK(ExiftoolBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv, [] {
        // Called for its side effect of creating the picture; the returned path is not needed
        // here.
        photoPath();
    });
}
