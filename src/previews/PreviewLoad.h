#pragma once

#include "platform/ReaderPool.h"
#include "session/LibrarySession.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

namespace ostrel {

// A view's claim on its loads: cancelled when the view goes away or starts another load, so a result
// that arrives afterwards is dropped, a load not yet started is skipped, and a load still running is
// abandoned by the loads' pool (the next one does not wait for it). GUI thread.
class LoadToken {
public:
    LoadToken() = default;
    LoadToken(const LoadToken&) = delete;
    LoadToken& operator=(const LoadToken&) = delete;
    ~LoadToken() { cancel(); }

    // Cancels the previous load and gives the flag of the next one.
    ReaderPool::Flag renew() {
        cancel();
        flag_ = std::make_shared<std::atomic<bool>>(false);
        return flag_;
    }
    void cancel() {
        if (flag_) flag_->store(true);
    }

private:
    ReaderPool::Flag flag_;
};

// Runs `work` on the previews' loads (reading, decoding, parsing, sniffing: never the GUI thread) and
// then `apply` with its result on the GUI thread, unless `receiver` is gone or the load was superseded
// meanwhile. `work` captures plain values only; it may take the load's cancel flag to stop early.
template <class Result, class Work>
void runLoad(ReaderPool& loads, QObject* receiver, LoadToken& token, Work work,
             std::function<void(Result)> apply) {
    QPointer<QObject> target(receiver);
    ReaderPool::Flag cancelled = token.renew();
    loads.post(cancelled, [target, cancelled, work = std::move(work), apply = std::move(apply)] {
        if (cancelled->load()) return;
        std::shared_ptr<Result> result;
        if constexpr (std::is_invocable_v<Work, const std::atomic<bool>&>)
            result = std::make_shared<Result>(work(*cancelled));
        else
            result = std::make_shared<Result>(work());
        if (cancelled->load()) return;
        LibrarySession::deliver(target, [cancelled, result, apply] {
            if (!cancelled->load()) apply(std::move(*result));
        });
    });
}

} // namespace ostrel
