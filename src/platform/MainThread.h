#pragma once

#include <functional>

namespace ostrel {

// Queues `job` to run on the main (GUI) thread's event loop. Safe from any thread; jobs posted before
// the application object exists, or after it is gone, are dropped.
void postToMain(std::function<void()> job);

bool isMainThread();

} // namespace ostrel
