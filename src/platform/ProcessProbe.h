#pragma once

namespace ostrel {

// Whether a process id names a running process, probed with signal 0.
class ProcessProbe {
public:
    static int currentPid();
    // True when the probe succeeds or fails only for lack of permission (the process exists but
    // belongs to another user); false for any other failure.
    static bool isAlive(int pid);
};

} // namespace ostrel
