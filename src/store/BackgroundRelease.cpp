#include "store/BackgroundRelease.h"

#include "platform/Allocator.h"
#include "platform/SerialQueue.h"

namespace ostrel {

namespace {

// Never destroyed: a store may be torn down by a static destructor after this one would have run.
// What it still holds at exit stays reachable from here, so leak checkers see no loss.
SerialQueue& releaseQueue() {
    static SerialQueue* queue = new SerialQueue(QStringLiteral("com.ostrel.release"));
    return *queue;
}

} // namespace

void releaseInBackground(std::shared_ptr<void> garbage) {
    if (!garbage) return;
    releaseQueue().post([garbage = std::move(garbage)]() mutable { garbage.reset(); });
}

void returnFreedMemoryInBackground() {
    releaseQueue().post([] { returnFreedMemory(); });
}

void waitForBackgroundRelease() {
    releaseQueue().drain();
}

} // namespace ostrel
