#pragma once

namespace ostrel {

// With OSTREL_TRACE_STARTUP=1 in the environment, writes "Ostrel: startup <ms> <step> (cpu <ms>)" to
// standard error: milliseconds since the process started (to the kernel's 10 ms tick; the gaps between
// steps are exact), and the processor time all of its threads used so far. Without it, does nothing
// beyond one environment look-up. Thread-safe.
void traceStartup(const char* step);

} // namespace ostrel
