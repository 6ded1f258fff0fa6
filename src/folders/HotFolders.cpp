#include "folders/HotFolders.h"

#include "folders/SourceFolders.h"

#include "store/LibraryStore.h"

namespace ostrel {

struct HotMemories {};
struct HotDrainResult {};

HotFolders::HotFolders(LibraryStore& store, SourceFolders& sources, QObject* parent)
    : QObject(parent), store_(store), sources_(sources), memories_(std::make_shared<HotMemories>()) {}

HotFolders::~HotFolders() = default;

HotFolders& HotFolders::install(LibraryStore& store) {
    if (HotFolders* existing = of(store))
        return *existing;
    return *new HotFolders(store, SourceFolders::install(store), &store);
}

HotFolders* HotFolders::of(const LibraryStore& store) {
    return store.findChild<HotFolders*>(QString(), Qt::FindDirectChildrenOnly);
}

void HotFolders::drainInboxFolder(const QString&, bool) {}
void HotFolders::runNow(const QString&) {}
void HotFolders::requestBacklog(const QString&, QPointer<QObject>, std::function<void(const HotFolderBacklog&)>) {}
HotFolderBacklog HotFolders::backlogNow(const QString&) const { return {}; }
bool HotFolders::hotFolderIsPaused(const QString&) const { return false; }
void HotFolders::setTrash(std::shared_ptr<Trash>) {}
void HotFolders::setClock(std::function<double()>) {}
void HotFolders::setDriveProbe(std::function<std::optional<QString>(const QString&)>) {}
void HotFolders::setAfterListingHook(std::function<void()>) {}
void HotFolders::setResultDetails(std::function<void(const QString&, const QStringList&)> show) {
    showDetails_ = std::move(show);
}
void HotFolders::finishPass(const HotDrainResult&, quint64) {}
void HotFolders::scheduleSettleRetry(const QString&, const QString&, bool, quint64) {}

} // namespace ostrel
