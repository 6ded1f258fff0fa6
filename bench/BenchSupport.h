#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QFile>

#include <dirent.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <vector>

// What the benchmarks share: the process's resident memory, one scratch folder for the program's
// generated files, writing a generated picture as a JPEG, a photo-like picture, and mains that make the
// inputs before any timing starts.
namespace ostrel::bench {

// The resident memory of this process in KiB, from /proc/self/status; 0 when it cannot be read.
inline long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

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

// A photo-like picture: smooth gradients (shifted by `i`) with some grain from `random`; compresses
// about as well as a photo's thumbnail.
inline QImage grainyGradient(QSize size, int i, std::mt19937& random) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const unsigned n = random();
            row[x] = qRgb((x * 255 / size.width() + i * 7 + int(n & 7)) & 0xff,
                          (y * 255 / size.height() + int((n >> 3) & 7)) & 0xff,
                          ((x + y) / 5 + i + int((n >> 6) & 7)) & 0xff);
        }
    }
    return image;
}

// The files under `root` by the plainest walk there is (readdir and lstat of every entry, hidden entries
// left out): what a folder pass over the same tree is measured against.
inline size_t bareLstatWalk(const QString& root) {
    size_t files = 0;
    std::vector<QByteArray> stack{QFile::encodeName(root)};
    while (!stack.empty()) {
        const QByteArray dir = std::move(stack.back());
        stack.pop_back();
        DIR* handle = ::opendir(dir.constData());
        if (!handle) continue;
        while (dirent* entry = ::readdir(handle)) {
            if (entry->d_name[0] == '.') continue;
            const QByteArray path = dir + '/' + entry->d_name;
            struct stat st {};
            if (::lstat(path.constData(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                stack.push_back(path);
            else
                ++files;
        }
        ::closedir(handle);
    }
    return files;
}

// Runs the benchmarks named on the command line, once the application object exists; `prepare` makes
// the generated inputs first, so that no benchmark's first run pays for them.
inline int runBenchmarks(int& argc, char** argv, const std::function<void()>& prepare) {
    benchmark::Initialize(&argc, argv);
    if (prepare) prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// runBenchmarks under an offscreen GUI application.
inline int run(int argc, char** argv, const std::function<void()>& prepare = {}) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runBenchmarks(argc, argv, prepare);
}

// runBenchmarks under a core application, for benchmarks of the library without images or fonts (its
// sessions and queues need an application object).
inline int runWithoutGui(int argc, char** argv, const std::function<void()>& prepare = {}) {
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv, prepare);
}

} // namespace ostrel::bench
