#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace ostrel {

void lowerThisThreadsPriority() {
    // On Linux a thread has its own nice value: 10 gives it about a tenth of the GUI thread's share of a
    // busy core. Failing changes nothing the user would notice, so it is not reported.
    thread_local const bool lowered = ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10) == 0;
    (void)lowered;
}

} // namespace ostrel
