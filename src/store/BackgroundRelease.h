#pragma once

#include <memory>

namespace ostrel {

// Drops `garbage` on a worker thread kept for the whole run, so freeing a library's worth of records
// (a few hundred thousand blocks) costs the caller nothing. Whatever it holds must be safe to destroy
// off the thread that made it (no QObjects). Any thread.
void releaseInBackground(std::shared_ptr<void> garbage);

// After what was handed over so far is freed, gives the freed pages back to the kernel
// (returnFreedMemory) on the same thread. Any thread.
void returnFreedMemoryInBackground();

// Waits until everything handed over so far has been freed; for measurements and tests.
void waitForBackgroundRelease();

} // namespace ostrel
