#include "sources/LiveFolders.h"

#include "catalog/Enums.h"
#include "catalog/FilterModel.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/LiveFolderQueries.h"
#include "catalog/sql/DatabaseQueue.h"
#include "session/LibrarySession.h"
#include "platform/Log.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace ostrel {

namespace {

QString files(int n) {
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}

// The toast of a conversion nobody waits on.
QString conversionToast(const LiveFolderConversion::Counts& c) {
    if (c.converted >= 1 && c.failed == 0)
        return QStringLiteral("Copied %1 into the library").arg(files(c.converted));
    if (c.converted >= 1)
        return QStringLiteral("Copied %1 into the library; %2 couldn’t be copied")
            .arg(files(c.converted), files(c.failed));
    if (c.failed >= 1) return QStringLiteral("Couldn’t copy %1 into the library").arg(files(c.failed));
    if (c.missing >= 1) return LiveFolders::portableMissingMessage(c.missing);
    if (c.paused >= 1) return LiveFolders::pausedLiveSkipMessage(c.paused);
    if (c.untrusted >= 1) return LiveFolders::untrustedSkipMessage(c.untrusted);
    return QStringLiteral("Nothing to copy into the library");
}

} // namespace

LiveFolders::LiveFolders(LibraryStore& store, QObject* parent) : QObject(parent), store_(store) {}

void LiveFolders::convertToImport(const QStringList& ids, Completion onComplete) {
    if (!store_.ensureWritable() || ids.isEmpty()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    // The roots as the items' source paths record them, taken here: the store's folder list and its
    // path cache belong to the main thread.
    std::vector<LiveFolderConversion::Root> roots;
    for (const LiveFolder& folder : store_.liveFolders())
        roots.push_back({folder.id, store_.sourceRootForRows(folder.path), paused_.contains(folder.id)});
    store_.imports().beginBusy();
    QPointer<LiveFolders> self(this);
    const bool posted = session->post(LibrarySession::Queue::import, [self, session, ids, roots, onComplete] {
        const LiveFolderConversion::Outcome outcome =
            LiveFolderConversion::convert(session->db(), ids, roots);
        LibrarySession::deliver(QPointer<QObject>(self.data()), [self, session, outcome, onComplete] {
            if (!self) return;
            LibraryStore& store = self->store_;
            store.imports().endBusy();
            if (store.session() == session) {
                store.recordsChanged(outcome.convertedIds);
                for (const QString& id : outcome.convertedIds)
                    store.boardFiles().refreshSidecar(id, session); // nothing while writes are closed
                if (onComplete)
                    onComplete(outcome.counts);
                else
                    store.showToast(conversionToast(outcome.counts));
            }
            emit self->conversionFinished();
        });
    });
    if (!posted) {
        store_.imports().endBusy();
        emit conversionFinished();
    }
}

QStringList LiveFolders::liveFoldersWithoutReferencedAssets() const {
    QStringList out;
    LibraryDatabase* db = store_.db();
    for (const LiveFolder& folder : store_.liveFolders()) {
        std::optional<qint64> count;
        if (db) {
            const QString root = store_.sourceRootForRows(folder.path);
            try {
                count = db->dbQueue().read(
                    [&](sql::Connection& c) { return LiveFolderQueries::countReferencedUnder(c, root); });
            } catch (const std::exception&) {
                count.reset(); // unknown counts as empty, so the removal is still offered
            }
        }
        if (!count || *count == 0) out.append(folder.id);
    }
    return out;
}

void LiveFolders::removeLiveFolder(const QString& id) {
    if (!store_.ensureWritable()) return;
    LibraryDatabase* db = store_.db();
    const auto folder = std::find_if(store_.liveFolders().begin(), store_.liveFolders().end(),
                                     [&](const LiveFolder& f) { return f.id == id; });
    if (!db || folder == store_.liveFolders().end()) return;
    const QString path = folder->path;
    QStringList roots{store_.sourceRootForRows(path)};
    if (!roots.contains(path)) roots.append(path);
    QStringList items;
    try {
        db->dbQueue().read([&](sql::Connection& c) {
            for (const QString& root : roots)
                for (const QString& item : LiveFolderQueries::referencedIdsUnder(c, root))
                    if (!items.contains(item)) items.append(item);
        });
    } catch (const std::exception& error) {
        store_.reportFailure(QStringLiteral("remove the Live Folder"), error);
        return;
    }
    // The items first: should some stay, the folder stays too, and its items remain reachable.
    const QSet<QString> removed =
        items.isEmpty() ? QSet<QString>() : store_.deletion().deleteFromLibrary(items);
    if (removed.size() < QSet<QString>(items.begin(), items.end()).size()) {
        logLine(QStringLiteral("couldn’t remove the Live Folder %1: some of its items stayed").arg(path));
        store_.reloadAll();
        return; // deleteFromLibrary has shown its own toast
    }
    try {
        db->dbQueue().write([&](sql::Connection& c) { LiveFolderQueries::deleteLiveFolder(c, id, roots); });
    } catch (const std::exception& error) {
        store_.reportFailure(QStringLiteral("remove the Live Folder"), error);
    }
    if (store_.selection() && store_.selection()->kind == Sel::Kind::live && store_.selection()->id == id)
        store_.setSelection(Sel::all());
    store_.reloadAll();
}

void LiveFolders::showMissingItems() {
    store_.setSelection(Sel::all());
    AssetFilter filter;
    filter.missingOnly = true;
    store_.setActiveFilter(filter);
    store_.setSearchText(QString());
    store_.display().setViewMode(ViewMode::file);
}

QString LiveFolders::pausedLiveSkipMessage(int n) {
    if (n == 1)
        return QStringLiteral("1 item is in a Live Folder that’s paused on this computer, so it was skipped");
    return QString::number(n) +
           QStringLiteral(" items are in a Live Folder that’s paused on this computer, so they were skipped");
}

QString LiveFolders::untrustedSkipMessage(int n) {
    if (n == 1)
        return QStringLiteral(
            "1 item was skipped because its file isn’t in one of your Live Folders. Add its "
            "folder as a Live Folder to include it");
    return QString::number(n) +
           QStringLiteral(" items were skipped because their files aren’t in one of your Live Folders. Add "
                          "their folder as a Live Folder to include them");
}

QString LiveFolders::portableMissingMessage(int n) {
    if (n == 1)
        return QStringLiteral("1 file couldn’t be copied because its original isn’t available (is a drive "
                              "disconnected?). It still points outside the library.");
    return QString::number(n) +
           QStringLiteral(" files couldn’t be copied because their originals aren’t available (is a drive "
                          "disconnected?). They still point outside the library.");
}

} // namespace ostrel
