#include "catalog/LibraryLock.h"

#include "platform/SerialQueue.h"

namespace ostrel::LibraryLock {

const QString& thisHost() {
    static const QString host;
    return host;
}
SerialQueue& queue() {
    static SerialQueue q(QStringLiteral("com.ostrel.library-lock"));
    return q;
}
std::optional<LibraryLockInfo> decode(const QByteArray&) { return std::nullopt; }
QByteArray encode(const LibraryLockInfo&) { return {}; }
std::optional<LibraryLockInfo> read(const QString&) { return std::nullopt; }
bool write(const LibraryLockInfo&, const QString&) { return false; }
std::optional<LibraryLockInfo> acquire(const QString&, const std::optional<LibraryLockInfo>&) { return std::nullopt; }
std::pair<HeartbeatResult, std::optional<LibraryLockInfo>> heartbeat(const QString&, const LibraryLockInfo& held) {
    return {HeartbeatResult{}, held};
}
void release(const QString&, const LibraryLockInfo&) {}
LibraryLockVerdict verdict(const std::optional<LibraryLockInfo>&, double, bool) { return LibraryLockVerdict::free; }
bool staleUnobserved(const std::optional<LibraryLockInfo>&) { return false; }
std::optional<double> catalogModified(const QString&) { return std::nullopt; }
bool libraryMayBeShared(const QString&, const std::optional<QString>&) { return false; }

} // namespace ostrel::LibraryLock

namespace ostrel::LibraryLockLogic {
bool catalogCaughtUp(const std::optional<LibraryLockInfo>&, const QString&, std::optional<double>) { return true; }
bool superseded(const std::optional<LibraryLockInfo>&, const QString&) { return false; }
bool mayBeReachedByAnotherMac(const QString&, const QString&, bool, bool, const std::optional<QString>&,
                              const QString&) {
    return false;
}
} // namespace ostrel::LibraryLockLogic
