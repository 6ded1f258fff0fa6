#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class WorkerGroup;

// Asks whether a folder is there on a mount that may not answer (a network share whose server is gone,
// a FUSE daemon that hangs) without holding the caller longer than a bound. The question runs on one of
// the probe's own threads; no answer within the bound counts as "not there", and from then on every
// question about that mount is answered "not there" at once until the stuck call returns. Main thread.
class PathProbe {
public:
    // The canonical form of the path when a directory is there; nothing otherwise. Runs off the caller.
    using Resolver = std::function<std::optional<QString>(const QString& path)>;

    explicit PathProbe(std::chrono::milliseconds bound = std::chrono::milliseconds(250), Resolver resolver = {});
    ~PathProbe();
    PathProbe(const PathProbe&) = delete;
    PathProbe& operator=(const PathProbe&) = delete;

    // The directory's canonical form, probed off the caller; `mount` names the mount the path lies on.
    std::optional<QString> directory(const QString& path, const QString& mount);
    // A call about the mount has not returned yet.
    bool stalled(const QString& mount) const;

    // realpath, then whether a directory is there (blocking; any thread).
    static std::optional<QString> resolveDirectory(const QString& path);

private:
    struct Shared;
    std::chrono::milliseconds bound_;
    Resolver resolver_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<WorkerGroup> workers_;
};

} // namespace ostrel
