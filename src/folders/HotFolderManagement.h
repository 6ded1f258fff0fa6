#pragma once

#include "folders/HotBacklog.h"

#include "catalog/DiskFolders.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class FileChooser;
class LibraryStore;
class SourceFolders;
class Trash;

// The store's domain of hot folder management: adding a hot folder (created not started: nothing is
// imported until its settings are chosen and Run Now is pressed), relocating and removing it, saving its
// settings and running it at once. Every operation is gated on a writable library and reports its own
// refusals and failures with a toast. The drain pass and the backlog belong to the hot folders' passes;
// they reach this domain through `Passes`, which the application connects. Main thread.
class HotFolderManagement : public QObject {
    Q_OBJECT

public:
    // What management asks of the hot folders' passes. Every member may be left empty: a missing drain
    // runs nothing, a missing backlog answers the empty backlog.
    struct Passes {
        // An automatic pass over the folder at `path` (as stored or chosen).
        std::function<void(const QString& path)> drain;
        // Run Now's pass over the folder with that id: the files under it whose originals could not go
        // to the Trash are tried again, then it is drained as a manual run.
        std::function<void(const QString& id)> runNow;
        // Computes the folder's backlog away from the GUI thread and calls `done` on it while
        // `receiver` lives and the same library is open.
        std::function<void(const QString& id, QPointer<QObject> receiver,
                           std::function<void(const HotFolderBacklog&)> done)>
            requestBacklog;
    };

    HotFolderManagement(LibraryStore& store, SourceFolders& sources, QObject* parent = nullptr);
    ~HotFolderManagement() override;
    // Made once as a child of the store, after SourceFolders::install; null from `of` until then.
    static HotFolderManagement& install(LibraryStore& store);
    static HotFolderManagement* of(const LibraryStore& store);

    void setFileChooser(FileChooser* chooser) { chooser_ = chooser; }
    // Asked whether a picked location has a Trash (tests bring one without).
    void setTrash(std::shared_ptr<Trash> trash) { trash_ = std::move(trash); }
    void setPasses(Passes passes) { passes_ = std::move(passes); }

    // ---- operations ---------------------------------------------------------------------------------
    void addInboxFolder(); // asks for the folder ("Choose")
    void addInboxFolderAt(const QString& path);
    void relocateInboxFolder(const QString& id); // asks for the new place ("Relocate")
    void relocateInboxFolderTo(const QString& id, const QString& chosen);
    void removeInboxFolder(const QString& id);
    // Stores the settings, keeping the stored `started` flag; true when written. The folder list is
    // reloaded whenever the store was asked (also after a refusal), so a panel can put the stored
    // settings back.
    bool setHotFolderConfig(const QString& id, HotFolderConfig config);
    // Starts the folder when it never was, then Run Now's pass (the untrashable files under it are
    // tried again).
    void runHotFolderNow(const QString& id);

    // ---- state --------------------------------------------------------------------------------------
    std::optional<InboxFolder> folder(const QString& id) const;
    // True when the folder's stored settings are not started; false when there is no such folder.
    bool hotFolderIsPaused(const QString& id) const;
    void requestBacklog(const QString& id, QPointer<QObject> receiver,
                        std::function<void(const HotFolderBacklog&)> done);
    // The passes tell that files arrived in a folder that is not started (its backlog changed).
    void noteDropTick();

signals:
    void hotFolderDropTickChanged();

private:
    bool volumeHasTrash(const QString& path);

    LibraryStore& store_;
    SourceFolders& sources_;
    FileChooser* chooser_ = nullptr;
    std::shared_ptr<Trash> trash_;
    Passes passes_;
};

} // namespace ostrel
