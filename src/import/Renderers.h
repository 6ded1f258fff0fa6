#pragma once

#include "platform/ReaderPool.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel::ImportService {

// The threads every import draws untrusted files on (SVG, text pages, PDF pages). A drawing that
// overruns its deadline is abandoned: it keeps its thread until it ends, but a fresh thread takes its
// place, so one file that never finishes holds up neither the next file nor the quit. Never destroyed,
// so a drawing still running at exit is not joined.
ReaderPool& renderers();

// The log line of a drawing given up on.
void logGaveUp(const QString& file, std::chrono::milliseconds deadline);

// Runs `draw` on those threads and waits at most `deadline`. A drawing that throws gives an empty
// Result; one that overruns gives nothing and a log line naming `file` (the caller then falls back to
// the placeholder). `draw` may look at the flag to stop early once it was given up.
template <class Result>
std::optional<Result> drawWithDeadline(const QString& file,
                                       std::function<Result(const std::atomic<bool>& abandoned)> draw,
                                       std::chrono::milliseconds deadline) {
    std::optional<Result> result = renderers().run<Result>(
        [draw = std::move(draw)](const std::atomic<bool>& abandoned) {
            try {
                return draw(abandoned);
            } catch (...) {
                return Result();
            }
        },
        deadline);
    if (!result) logGaveUp(file, deadline);
    return result;
}

} // namespace ostrel::ImportService
