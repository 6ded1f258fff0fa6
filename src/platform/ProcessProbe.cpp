/*
 * Probes with kill and signal 0, which delivers nothing; zero and negative ids, which address
 * groups, are refused.
 */
#include "platform/ProcessProbe.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace ostrel {

int ProcessProbe::currentPid() {
    return static_cast<int>(::getpid());
}

bool ProcessProbe::isAlive(int pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

} // namespace ostrel
