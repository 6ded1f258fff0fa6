#include "platform/StartupTrace.h"

#include "platform/Log.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ctime>
#include <unistd.h>

namespace ostrel {

namespace {

double secondsSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The process's start in seconds since boot, from field 22 of /proc/self/stat (after the command name,
// which may hold spaces, so counting starts after its closing parenthesis).
double processStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return secondsSinceBoot();
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Field 3 (state) is the first after the name; field 22 is the 20th from there.
    if (fields.size() < 20) return secondsSinceBoot();
    return fields.at(19).toDouble() / double(::sysconf(_SC_CLK_TCK));
}

// Processor time of every thread of the process so far, in milliseconds: beside the wall time it shows
// whether a step waited or shared its work among threads.
double processCpuMs() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1000.0 + double(used.tv_nsec) / 1e6;
}

} // namespace

void traceStartup(const char* step) {
    static const bool enabled = qEnvironmentVariableIntValue("OSTREL_TRACE_STARTUP") != 0;
    if (!enabled) return;
    static const double start = processStart();
    logLine(QStringLiteral("startup %1 %2 (cpu %3)")
                .arg((secondsSinceBoot() - start) * 1000.0, 0, 'f', 1)
                .arg(QString::fromUtf8(step))
                .arg(processCpuMs(), 0, 'f', 1));
}

} // namespace ostrel
