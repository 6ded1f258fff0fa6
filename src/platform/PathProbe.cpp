#include "platform/PathProbe.h"

#include "platform/Log.h"
#include "platform/WorkerGroup.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace ostrel {

struct PathProbe::Shared {
    std::mutex mutex;
    std::condition_variable answered;
    QSet<QString> stalled; // mounts with a call out that outlived its bound
    int outstanding = 0;   // calls not returned yet
};

namespace {

struct ProbeAnswer {
    bool done = false;
    std::optional<QString> directory;
};

} // namespace

PathProbe::PathProbe(std::chrono::milliseconds bound, Resolver resolver)
    : bound_(bound), resolver_(resolver ? std::move(resolver) : Resolver(&PathProbe::resolveDirectory)),
      shared_(std::make_shared<Shared>()),
      // One thread per mount that hangs at most, since a stalled mount gets no further calls.
      workers_(std::make_unique<WorkerGroup>(QStringLiteral("com.ostrel.source-folder-check"), 4)) {}

PathProbe::~PathProbe() {
    bool stuck = false;
    {
        std::lock_guard lock(shared_->mutex);
        stuck = shared_->outstanding > 0;
    }
    if (!stuck) return;
    // A thread blocked in the kernel on a dead share cannot be woken, and joining it would hang the
    // program's exit; what it holds goes with the process.
    logLine(QStringLiteral("a folder probe on an unanswering mount is still out; not waiting for it"));
    (void)workers_.release();
}

std::optional<QString> PathProbe::resolveDirectory(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return std::nullopt;
    const QByteArray bytes(resolved);
    std::free(resolved);
    struct stat st {};
    if (::stat(bytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return QFile::decodeName(bytes);
}

bool PathProbe::stalled(const QString& mount) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stalled.contains(mount);
}

std::optional<QString> PathProbe::directory(const QString& path, const QString& mount) {
    auto answer = std::make_shared<ProbeAnswer>();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stalled.contains(mount)) return std::nullopt;
        ++shared_->outstanding;
    }
    workers_->post([shared = shared_, answer, path, mount, resolver = resolver_] {
        std::optional<QString> found = resolver(path);
        std::lock_guard lock(shared->mutex);
        answer->directory = std::move(found);
        answer->done = true;
        --shared->outstanding;
        shared->stalled.remove(mount); // it answers again
        shared->answered.notify_all();
    });
    std::unique_lock lock(shared_->mutex);
    if (shared_->answered.wait_for(lock, bound_, [&] { return answer->done; })) return answer->directory;
    shared_->stalled.insert(mount);
    return std::nullopt;
}

} // namespace ostrel
