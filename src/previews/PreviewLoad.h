#pragma once

#include "platform/SerialQueue.h"
#include "session/LibrarySession.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace ostrel {

// A view's claim on its loads: cancelled when the view goes away or starts another load, so a result
// that arrives afterwards is dropped (and a load not yet started is skipped). GUI thread.
class LoadToken {
public:
    LoadToken() = default;
    LoadToken(const LoadToken&) = delete;
    LoadToken& operator=(const LoadToken&) = delete;
    ~LoadToken() { cancel(); }

    // Cancels the previous load and gives the flag of the next one.
    std::shared_ptr<std::atomic<bool>> renew() {
        cancel();
        flag_ = std::make_shared<std::atomic<bool>>(false);
        return flag_;
    }
    void cancel() {
        if (flag_) flag_->store(true);
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs `work` on the previews' load queue (reading, decoding, parsing, sniffing: never the GUI thread)
// and then `apply` with its result on the GUI thread, unless `receiver` is gone or the load was
// superseded meanwhile. `work` captures plain values only.
template <class Result>
void runLoad(SerialQueue& queue, QObject* receiver, LoadToken& token, std::function<Result()> work,
             std::function<void(Result)> apply) {
    QPointer<QObject> target(receiver);
    std::shared_ptr<std::atomic<bool>> cancelled = token.renew();
    queue.post([target, cancelled, work = std::move(work), apply = std::move(apply)] {
        if (cancelled->load()) return;
        auto result = std::make_shared<Result>(work());
        if (cancelled->load()) return;
        LibrarySession::deliver(target, [cancelled, result, apply] {
            if (!cancelled->load()) apply(std::move(*result));
        });
    });
}

} // namespace ostrel
