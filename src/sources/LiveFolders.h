#pragma once

#include "sources/LiveFolderConversion.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel {

class LibraryStore;

// What the library lifecycle needs of live folders (folders whose files are indexed where they lie):
// copying their items' originals into the library, finding folders left without referenced items,
// removing a folder, showing missing items, and the texts that explain skipped items. Widget-free;
// main thread. Owned by the LibraryLifecycle.
class LiveFolders : public QObject {
    Q_OBJECT

public:
    using Counts = LiveFolderConversion::Counts;
    using Completion = std::function<void(const Counts&)>;

    explicit LiveFolders(LibraryStore& store, QObject* parent = nullptr);

    // Copies the originals of these referenced items into their item folders on the import queue, under
    // one busy count, then reloads the store, queues the converted items' sidecar rewrites and calls
    // `onComplete` with the counts (without one, shows its own toast). View-only: the reason's toast and
    // nothing else; no ids: nothing. The result is dropped when another library is open by then.
    void convertToImport(const QStringList& ids, Completion onComplete = {});
    // The ids, in the order of the store's live folders, of those with no referenced item under their
    // path; a folder whose count cannot be read is included.
    QStringList liveFoldersWithoutReferencedAssets() const;
    // Deletes the folder's row and its dismissals and removes the referenced items under it, then
    // reloads; a failure is logged and shown as a toast.
    void removeLiveFolder(const QString& id);
    // Every item, filtered to those whose files are missing, search cleared, in the file view.
    void showMissingItems();

    // The folders not turned on for this computer; their items are skipped, not copied.
    void setPausedFolderIds(QSet<QString> ids) { paused_ = std::move(ids); }

    static QString pausedLiveSkipMessage(int n);
    static QString untrustedSkipMessage(int n);
    static QString portableMissingMessage(int n);

signals:
    // A conversion's result was applied or dropped (for tests and callers that wait).
    void conversionFinished();

private:
    LibraryStore& store_;
    QSet<QString> paused_;
};

} // namespace ostrel
