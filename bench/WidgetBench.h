#pragma once

#include <QApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

// The main of the benchmarks that show widgets: the benchmarks named on the command line, under an
// offscreen widget application (unless a platform is set) with the test mode's standard paths.
namespace ostrel::bench {

inline int runWidgetBenchmarks(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ostrel::bench
