/*
 * Counts the live claims on each staging path in one process-wide table guarded by a mutex.
 * Constructing a claim adds one and destroying it takes one away, while a move hands the path over
 * without touching the count.
 */
#include "catalog/StagingFolders.h"

#include <QHash>

#include <mutex>
#include <utility>

namespace ostrel::StagingFolders {

namespace {

std::mutex registryMutex;

QHash<QString, int>& registry() {
    static QHash<QString, int> claims;
    return claims;
}

void release(const QString& path) {
    if (path.isEmpty()) return;
    std::lock_guard lock(registryMutex);
    auto it = registry().find(path);
    // Two claims on one path count 2; the entry goes only when the second is released, since
    // inUse() tests presence, not the count.
    if (it != registry().end() && --*it <= 0) registry().erase(it);
}

} // namespace

Claim::Claim(QString path) : path_(std::move(path)) {
    if (path_.isEmpty()) return;
    std::lock_guard lock(registryMutex);
    ++registry()[path_];
}

Claim::~Claim() {
    release(path_);
}

Claim::Claim(Claim&& other) noexcept : path_(std::exchange(other.path_, QString())) {}

Claim& Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        release(path_);
        path_ = std::exchange(other.path_, QString());
    }
    return *this;
}

bool inUse(const QString& path) {
    std::lock_guard lock(registryMutex);
    return registry().contains(path);
}

} // namespace ostrel::StagingFolders
