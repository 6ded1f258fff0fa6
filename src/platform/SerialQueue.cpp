#include "platform/SerialQueue.h"

#include <exception>
#include <future>
#include <memory>

namespace ostrel {

void SerialQueue::sync(const std::function<void()>& job) {
    if (isCurrent()) {
        job();
        return;
    }
    // The job shares the promise rather than pointing at this frame: the waiter below returns as soon
    // as the result is ready, which is inside set_value, so a promise on this stack could end (and
    // free the shared state) while the queue's thread is still in set_value.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([&job, done] {
        try {
            job();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

} // namespace ostrel
