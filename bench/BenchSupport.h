#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

// What the image benchmarks share: one scratch folder for the program's generated files, writing a
// generated picture as a JPEG, and a main that makes the inputs before any timing starts.
namespace ostrel::bench {

// Removed when the program ends.
inline QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// Writes `image` as a JPEG of the given quality under `name` in folder(); answers its path.
inline QString writeJpeg(const QString& name, const QImage& image, int quality) {
    const QString file = folder().filePath(name);
    QImageWriter writer(file, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return file;
}

// Runs the benchmarks named on the command line under an offscreen GUI application; `prepare` makes the
// generated inputs first, so that no benchmark's first run pays for them.
inline int run(int argc, char** argv, const std::function<void()>& prepare = {}) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (prepare) prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ostrel::bench
