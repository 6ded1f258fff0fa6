#pragma once

#include "catalog/DiskFolders.h"
#include "catalog/Enums.h"
#include "catalog/FilterModel.h"
#include "catalog/Records.h"
#include "store/DisplayFilter.h"
#include "store/IdIndex.h"
#include "store/ItemList.h"
#include "store/ItemTags.h"
#include "store/SearchIndex.h"
#include "store/StoreStates.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSettings;
class QTimer;

namespace ostrel {

namespace LibrarySnapshot {
struct MembershipRows;
}

class AlertPresenter;
class Appearance;
class BoardFiles;
class Boards;
class Collections;
class Deletion;
class Dismissals;
class DisplayControls;
class Imports;
class ItemEdits;
class ItemSelection;
class Lineage;
class Memberships;
class Reveal;
class SmartFilters;
class Tags;
class LiveFolderActions;
class LibraryDatabase;
class LibrarySession;

// What the application (or a test) decides about the store before it starts.
struct StoreOptions {
    // The library folder to open; empty: the path remembered under "currentLibraryPath", else the
    // default library under the application's data folder.
    QString libraryPath;
    // An INI file for the preferences; empty: the application's standard settings.
    QString settingsFile;
    int refreshDelayMs = 120;
    int toastDurationMs = 3000;
    // Delay of a scheduled board file write.
    int boardSidecarDelayMs = 500;
    // How long closing a library waits for each of its queues.
    int sessionDrainBoundMs = 10000;
    // A library the launch already opened (the lifecycle's launch decision); it is shown instead of
    // opening `libraryPath`, and remembered as the current library only when `rememberSession` is set.
    std::shared_ptr<LibrarySession> session;
    bool rememberSession = true;
    // Whether opening the first library hands the reading threads' scratch back to the kernel at once
    // (returnFreedMemoryInBackground). The program turns it off and does it once its window is made:
    // the hand-back holds the heaps' locks while it runs and leaves freed pages to be faulted in again,
    // which slows the making of the window. Later opens always hand it back.
    bool returnScratchAtFirstOpen = true;
};

// The one object that holds the state of the open library and of the main window's content: loaded
// records and counts, the sidebar source, the item selection, the active filter and search text, the
// toast and the appearance preferences. Views read its getters and listen to its change signals; they
// act through its domains (`collections()`, `tags()`, `deletion()` …), each a small class in its own
// StoreXxx.h. Main thread only, except `writesOpen()`. Created once at launch and kept for the whole
// run. A later subsystem adds its own domain rather than operations on this class.
class LibraryStore : public QObject {
    Q_OBJECT

public:
    enum class ViewOnlyReason {
        readOnly,
        openInOtherCopy,
        openOnOtherMac,
        waitingForSync,
        checkingOtherMac,
        moved
    };
    // What changed the library's items as a whole, for the subsystems that keep counts over all of them
    // (the duplicates): a full reload, a deletion, a clip saved.
    enum class ContentChange { reloaded, itemsDeleted, itemsAdded }; // itemsAdded: added or changed in place

    explicit LibraryStore(StoreOptions options = {}, QObject* parent = nullptr);
    ~LibraryStore() override;
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // ---- Domains: what views call to act (each in its StoreXxx.h) -------------------------------------
    Collections& collections() { return *collections_; }
    const Collections& collections() const { return *collections_; }
    Memberships& memberships() { return *memberships_; }
    Tags& tagEdits() { return *tagsDomain_; }
    ItemEdits& itemEdits() { return *itemEdits_; }
    Lineage& lineage() { return *lineage_; }
    const Lineage& lineage() const { return *lineage_; }
    Deletion& deletion() { return *deletion_; }
    const Deletion& deletion() const { return *deletion_; }
    Dismissals& dismissals() { return *dismissals_; }
    SmartFilters& smartFilterEdits() { return *smartFiltersDomain_; }
    const SmartFilters& smartFilterEdits() const { return *smartFiltersDomain_; }
    ItemSelection& itemSelection() { return *itemSelection_; }
    DisplayControls& display() { return *display_; }
    const DisplayControls& display() const { return *display_; }
    Appearance& appearance() { return *appearance_; }
    BoardFiles& boardFiles() { return *boardFiles_; }
    const BoardFiles& boardFiles() const { return *boardFiles_; }
    Reveal& reveal() { return *reveal_; }
    // Board editing: cards, elements, history restores, board-file merges, the board bridge.
    Boards& boards() { return *boards_; }
    const Boards& boards() const { return *boards_; }
    // Files, folders, clips, screenshots and the busy counters (StoreImports.h).
    Imports& imports() const { return *imports_; }

    // ---- Open library, start-up and full reload (StoreCore.cpp) -------------------------------------
    // The open library's catalog; null only when the library could not be opened at all (the store is
    // then an empty, view-only store).
    LibraryDatabase* db() const { return db_; }
    // What views need of the open library's files (they never open the catalog): its folder, absolute
    // and without a trailing "/", empty when no library is open; and where an item's original file is,
    // nothing when no library is open or the record's id or extension would lead outside its item folder.
    QString libraryRoot() const;
    std::optional<QString> originalLocation(const Asset& asset) const;
    // The open library and the work running on its behalf; null like db().
    const std::shared_ptr<LibrarySession>& session() const { return session_; }
    // Ends the open library's session (its queued work finishes within a bound, board files are
    // written, the lock is released) and shows `next` in its place: its access, then a full reload.
    // Null leaves an empty, view-only store.
    void replaceSession(std::shared_ptr<LibrarySession> next, bool remember = true);
    // Runs `result` on the main thread when the store still exists and still shows the session of
    // `generation` then; otherwise drops it. For results of work posted to the session's queues.
    static void deliver(QPointer<LibraryStore> store, quint64 generation,
                        std::function<void(LibraryStore&)> result);
    const QString& currentLibraryPath() const { return currentLibraryPath_; }
    QSettings& prefs() const { return *prefs_; }

    void reloadAll();
    bool isFirstRun() const;

    // ---- Toast, failure reports, search focus, alerts (StoreCore.cpp) ------------------------------
    const std::optional<QString>& toast() const { return toast_; }
    void showToast(QString text);
    // The one failure path of catalog writes: a read-only catalog switches the library to view-only;
    // anything else logs "Ostrel: couldn’t <verbPhrase>: <error>" and shows "Couldn’t <verbPhrase> —
    // try again".
    void reportFailure(const QString& verbPhrase, const std::exception& error);
    // reportFailure for a write with no operation of its own: "save the change".
    void reportWriteFailure(const std::exception& error);
    // True while the last load of the library's contents failed; the views then show "Couldn’t read
    // the library" over the contents loaded before (which are kept, not emptied).
    bool libraryReadFailed() const { return libraryReadFailed_; }
    // Rows of the last item load that could not be decoded (skipped, and logged once per load).
    int skippedRows() const { return skippedRows_; }
    int searchFocusRequest() const { return searchFocusRequest_; }
    void requestSearchFocus();
    void setAlertPresenter(AlertPresenter* presenter) { alerts_ = presenter; }
    // The question the store is waiting on, if any; its answer continues the operation that asked.
    bool alertPending() const { return alertPending_; }

    // ---- Writability gate (StoreAccess.cpp) ---------------------------------------------------------
    std::optional<ViewOnlyReason> viewOnlyReason() const { return viewOnlyReason_; }
    void setViewOnlyReason(std::optional<ViewOnlyReason> reason);
    int viewOnlyRefusals() const { return viewOnlyRefusals_; }
    // Safe on any thread: true exactly while the library has no view-only reason.
    bool writesOpen() const { return writesOpen_.load(); }
    // The gate every editing operation asks first; on a view-only library counts a refusal, shows the
    // reason's toast and answers false.
    bool ensureWritable();
    void enterViewOnly(ViewOnlyReason reason);
    void applyLibraryAccess();
    QString stoppedByViewOnlyToast(QString what, int done, QString noun) const;

    // ---- Loaded library state (StoreLoading.cpp) ----------------------------------------------------
    int allCount() const { return allCount_; }
    int unsortedCount() const { return unsortedCount_; }
    // The items of the current source; handles into the loaded records, so a switch publishes no
    // reference count per item.
    const ItemList& assets() const { return assets_; }
    const std::vector<Folder>& folders() const { return folders_; }
    const std::vector<Tag>& tags() const { return tags_; }
    // An item's tags in name order (loaded or not); empty when it has none.
    std::vector<Tag> tagsOf(const QString& id) const;
    const QHash<QString, int>& tagCounts() const { return tagCounts_; }
    const std::vector<SmartFilter>& smartFilters() const { return smartFilters_; }
    const QStringList& formatsAvailable() const { return formatsAvailable_; }
    const QStringList& modelsAvailable() const { return modelsAvailable_; }
    const QStringList& toolsAvailable() const { return toolsAvailable_; }
    const QHash<QString, int>& folderCounts() const { return folderCounts_; }
    const QHash<QString, size_t>& folderMemberMarks() const { return folderMemberMarks_; }
    const QHash<QString, int>& cumulativeFolderCounts() const { return cumulativeFolderCounts_; }

    void loadAssets();
    void loadFolders();
    void loadTags();
    void loadSmartFilters();
    void loadFormats();
    void loadUnsortedCount();
    void loadFolderCounts();
    // The id followed by every collection below it, depth first; each id once even when parent links
    // form a cycle.
    QStringList descendantFolderIds(QString id) const;
    // Collections holding any of the items as a member or as a board card.
    QSet<QString> collectionsContaining(QStringList ids) const;
    // The loaded item with that id, else the catalog's row; nothing when neither has it.
    AssetPtr findAsset(QString id) const;
    // The loaded item with that id, or null when it is not among the loaded items; never reads the
    // catalog (a hash lookup), so views may ask on every change.
    AssetPtr loadedAsset(const QString& id) const;
    AssetPtr assetByID(QString id) const { return findAsset(id); }
    // Replaces the loaded record of that item, in `assets` and `displayedAssets`, with a patched copy
    // (views holding the old pointer keep a consistent snapshot). False when the item is not loaded.
    bool patchLoadedAsset(QString id, const std::function<void(Asset&)>& patch);

    // ---- Services of the store core for its domains ---------------------------------------------------
    // After the view mode turned to files: selected items the search or the filter hides are no
    // longer selected.
    void pruneSelectionHiddenByFilter();
    // Catalog access that never throws: nothing when there is no library; a failed read is logged and
    // answers nothing with its error. Defined in StoreInternal.h (store sources only).
    template <class F> auto readCatalog(F&& body) const;
    // Applies `change` to the loaded copies of the items; one change signal for all of them.
    void patchLocal(QStringList ids, const std::function<void(Asset&)>& change);
    // Incremental updates of the loaded state after an edit that changed only that (the edit's catalog
    // write went through): no reload.
    void membershipsAdded(const QStringList& ids, const QString& collectionId);
    void tagRenamed(const QString& tagId, const QString& name);
    // Runs the display pass again after the refresh delay (edits in a burst share one pass).
    void scheduleRefresh();
    // Whether questions reach the user (a presenter is set); without one every question answers Cancel.
    bool canAsk() const { return alerts_ != nullptr; }
    // Asks through the presenter (no presenter: the answer is Cancel) and continues in `then` with
    // the button chosen, only while this store lives and still shows the same library.
    void ask(const QString& message, const QString& informative, const QStringList& buttons,
             std::function<void(LibraryStore&, int button, const QString& text)> then, bool withField = false,
             const QString& placeholder = {});

    // ---- Items written by work on the session's behalf (StoreRecords.cpp) ---------------------------
    // After work that wrote items of the open library (imports, clips, screenshots, re-ingests,
    // conversions; the folder and duplicates subsystems too): reads just those items again, with their
    // memberships and taggings, and brings the loaded records, the id, search, tag and membership
    // indexes, the counts and the shown list up to date in place, without a full reload.
    // `recordsAdded`: new items, and existing items that were added to collections; `recordsChanged`:
    // items changed in place. Either takes any mix of both. A failed read, or an item the catalog no
    // longer has, falls back to reading everything again.
    void recordsAdded(const QStringList& ids);
    void recordsChanged(const QStringList& ids);
    // After work that removed items of the open library from the catalog (the duplicates' merges):
    // takes them out of the loaded records, the id, search, tag and membership indexes, the counts, the
    // shown lists and the selection in place, then reads `changed` (items the same work changed, such
    // as the copies kept) as recordsChanged does; one contentsChanged(itemsDeleted). An id the catalog
    // still holds is read again instead; a failed read falls back to reading everything again.
    void recordsRemoved(const QStringList& ids, const QStringList& changed = {});

    // ---- Display pipeline (StoreDisplay.cpp) --------------------------------------------------------
    const ItemList& displayedAssets() const { return displayedAssets_; }
    // The item's position in `displayedAssets`, or −1: an index lookup and a binary search, never a scan.
    int displayedIndexOf(const QString& id) const;
    std::vector<AssetPtr> selectedAssets() const;
    void refreshDisplayed();
    ViewMode viewMode() const; // changed through display()

    // ---- Sidebar source and item selection (changed through itemSelection()) ------------------------
    const std::optional<Sel>& selection() const { return selection_; }
    void setSelection(std::optional<Sel> source);
    // Kept by itemSelection().
    const QSet<QString>& selectedIDs() const;
    const std::optional<QString>& selectedAssetID() const;
    const std::optional<QString>& selectionAnchorID() const;
    const std::optional<QString>& selectionFirstID() const;
    int boardSelectAllRequest() const;
    bool boardHasSelection() const;
    int boardSelectedCardCount() const;
    int boardSelectedElementCount() const;

    // ---- Active filter and search text (StoreSmartFilters.cpp) --------------------------------------
    const AssetFilter& activeFilter() const { return activeFilter_; }
    void setActiveFilter(AssetFilter filter);
    const QString& searchText() const { return searchText_; }
    void setSearchText(QString text);
    void clearFilter();

    // ---- Compare and preview (changed through display()) --------------------------------------------
    const QSet<QString>& compareSelection() const;
    bool showCompare() const;
    const std::optional<QString>& previewAssetID() const;
    bool previewShouldRaise() const;

    // ---- Appearance preferences (changed through appearance()) --------------------------------------
    const std::optional<QString>& accentHex() const;
    const std::optional<QString>& lightBackgroundHex() const;
    const QString& canvasBackground() const;
    std::optional<ColorScheme> forcedScheme() const;

    // ---- Prompt snippets (read at start-up; kept and changed by itemEdits()) -----------------------
    const std::vector<PromptSnippet>& promptSnippets() const;

    // ---- Disk folders: services of the watched, hot and live folder subsystems (StoreSourceFolders.cpp)
    const std::vector<WatchFolder>& watchFolders() const { return watchFolders_; }
    const std::vector<InboxFolder>& inboxFolders() const { return inboxFolders_; }
    const std::vector<LiveFolder>& liveFolders() const { return liveFolders_; }
    void loadWatchFolders();
    void loadInboxFolders();
    void loadLiveFolders();
    // The canonical root under which a folder's items are recorded in `sourcePath`.
    QString sourceRootForRows(QString path);
    // The live folders' actions the views reach (adding, removing, relocating, relinking, copying in);
    // none until the application installs them.
    LiveFolderActions* liveFolderActions() const { return liveFolderActions_; }
    void setLiveFolderActions(LiveFolderActions* actions) { liveFolderActions_ = actions; }

    // The duplicates' similarity preference ("similarityThreshold"), read at start-up.
    double similarityThreshold() const { return similarityThreshold_; }

    // ---- Organising state (changed through the domains) ----------------------------------------------
    int subboardLabelsRevision() const; // changed through collections()
    // Kept by memberships().
    const std::optional<PendingRemoveAll>& pendingRemoveAll() const;
    const RemovedFromAll& removedFromAll() const;

    const std::optional<QString>& lineageAssetID() const; // changed through lineage()
    const std::optional<PendingDelete>& pendingDelete() const; // kept by deletion()

signals:
    void currentLibraryPathChanged();
    void toastChanged();
    void searchFocusRequested();
    void viewOnlyReasonChanged();
    void viewOnlyRefusalsChanged();
    void allCountChanged();
    void unsortedCountChanged();
    void assetsChanged();
    void foldersChanged();
    void tagsChanged(); // tags, tagsOf and tagCounts
    void smartFiltersChanged();
    void formatsChanged();      // formatsAvailable, modelsAvailable, toolsAvailable
    void folderCountsChanged(); // folderCounts and cumulativeFolderCounts
    void folderMemberMarksChanged();
    void displayedAssetsChanged();
    void viewModeChanged();
    void selectionChanged();
    void selectedIDsChanged();
    void selectedAssetIDChanged();
    void boardSelectAllRequested();
    void boardSelectionChanged();
    void activeFilterChanged();
    void searchTextChanged();
    void compareChanged(); // compareSelection and showCompare
    void previewAssetIDChanged();
    // The preview already shows the item asked for: the preview controller brings its window forward.
    void previewPresentRequested();
    void appearanceChanged();
    void diskFoldersChanged(); // watchFolders, inboxFolders, liveFolders
    void subboardLabelsRevisionChanged();
    void importInFlightChanged();
    void isImportingChanged();
    void rebuildProgressChanged();
    void pendingRemoveAllChanged();
    void removedFromAllChanged();
    void promptSnippetsChanged();
    void lineageAssetIDChanged();
    void pendingDeleteChanged();
    void alertPendingChanged();
    void libraryReadFailedChanged();
    void contentsChanged(ostrel::LibraryStore::ContentChange change);

private:
    // Start-up (StoreCore.cpp).
    void openLibraryAtLaunch();
    void setLibraryReadFailed(bool failed);

    // Loading (StoreLoading.cpp).
    // After a read of every item: the count, the first-run mark and the rows that could not be read
    // (logged once per read).
    void noteLibraryRead(int count, int skipped, const QString& firstError);
    void installRecords(std::vector<AssetPtr> records);
    // The items (and, with `withTags`, the tags) read on several connections at once; falls back to
    // the one-connection reads when that cannot be done or fails.
    void loadContents(bool withTags);
    void loadAssetsSerially(const std::vector<AssetPtr>& oldRecords);
    struct FormatSets;
    static FormatSets collectFormats(const std::vector<AssetPtr>& records);
    void installFormats(FormatSets sets);
    struct MembershipRead;
    struct TagRead;
    struct MembershipInstall;
    void applyMemberships(MembershipRead read);
    // Everything applyMemberships sets, worked out without changing the store (safe beside other
    // readers of it), then set and told.
    MembershipInstall prepareMemberships(MembershipRead read) const;
    void installMemberships(MembershipInstall install);
    void applyTags(TagRead read);
    // Sets the tags, the taggings by item and by tag and the counts, without telling anyone.
    void installTags(TagRead read);
    // Moves the loaded records and the lists that share them out, to be freed off the main thread
    // once nothing shown refers to them any more.
    struct Released;
    std::shared_ptr<Released> takeLoadedForRelease();
    // After the records were read again without the tags: the taggings follow their items to the new
    // handles (`oldRecords` are the records they were kept for).
    void reindexTaggings(const std::vector<AssetPtr>& oldRecords);
    // The kept taggings moved to the handles of the records now loaded; reads the store only.
    ItemTags rehandledTaggings(const std::vector<AssetPtr>& oldRecords) const;
    // Memberships read in parts, by collection with handles for keys; reads the store only.
    MembershipRead membershipsFromRows(const std::vector<LibrarySnapshot::MembershipRows>& parts) const;
    // The handles of what `source` lists, ascending, from the loaded indexes (no catalog read).
    HandleList sourceHandlesFor(const std::optional<Sel>& source);
    // Publishes `assets` for the current source from memory, trims the selection and runs the
    // display pass. `previouslyListed`: the selected ids the previous list held.
    void showSource(const QSet<QString>& previouslyListed);
    // Publishes `assets` and `displayedAssets` anew from their handles and the records now loaded,
    // after the records were reshaped; the lists replaced are dropped off the main thread.
    void publishLists();
    QSet<QString> selectedInShownList() const;
    void trimSelectionAfterLoad(const std::function<bool(const QString&)>& listed,
                                const QSet<QString>& previouslyListed);
    std::optional<int> handleOf(const QString& id) const;
    bool sourceLists(int handle) const;
    // The watched and live folders' roots as UTF-8 with a final slash, as the records' paths are held
    // and as `notWatchedClause` tests them.
    std::vector<QByteArray> watchedRoots();
    // Unsorted as an index: per handle, whether the item lies under one of the roots the flags were
    // worked out for (`diskFolderRoots_`); with the membership counts it answers which items are
    // unsorted without visiting a record. The flags are worked out again for every item when the
    // records are read or the roots change, and for the items an edit, an import or a folder pass
    // wrote when it patches them.
    static std::vector<quint8> diskFolderFlags(const std::vector<AssetPtr>& records,
                                               const std::vector<QByteArray>& roots, int threads);
    bool underDiskFolder(const Asset& record) const;
    bool unsortedAt(int handle) const { return membershipCount_[size_t(handle)] == 0 && !inDiskFolder_[size_t(handle)]; }
    // After the watched or live folders were read: when their roots changed, every item's flag, then
    // the count of Unsorted.
    void noteDiskFolderRoots();
    int countUnsorted() const;
    const HandleList& unsortedHandles();
    QHash<QString, int> computeCumulativeCounts(const QHash<QString, std::vector<int>>& direct) const;
    QHash<QString, QStringList> childrenByParent() const;
    // Whether the collection `root` or one below it (through `children`) holds the item `handle`.
    bool subtreeHolds(const QHash<QString, QStringList>& children, const QString& root, int handle) const;
    // Replaces the loaded records of those items with patched copies, in the records, the source list
    // and the displayed list, and keeps their search text current; one assetsChanged. False: none loaded.
    bool patchRecords(const QStringList& ids, const std::function<void(Asset&)>& change);

    // Items read again after other work wrote them (StoreRecords.cpp).
    void integrateRecords(const QStringList& ids, ContentChange told = ContentChange::itemsAdded);
    // After records were taken out: the formats, models and tools only they used leave the lists.
    void formatsLeft(const std::vector<AssetPtr>& removed);

    // Display and the sidebar source (StoreDisplay.cpp).
    Display::PassInput displayPassInput();
    void sourceChanged(std::optional<Sel> previous);

    StoreOptions options_;
    std::unique_ptr<QSettings> prefs_;
    std::shared_ptr<LibrarySession> session_;
    LibraryDatabase* db_ = nullptr; // session_'s catalog, for brevity
    bool firstOpen_ = true;         // no library was opened yet
    QTimer* refreshTimer_ = nullptr;
    QTimer* toastTimer_ = nullptr;
    AlertPresenter* alerts_ = nullptr;
    LiveFolderActions* liveFolderActions_ = nullptr;
    bool alertPending_ = false;

    // Core.
    QString currentLibraryPath_;
    int searchFocusRequest_ = 0;
    std::optional<QString> toast_;

    bool libraryReadFailed_ = false;
    int skippedRows_ = 0;

    // Writability.
    std::optional<ViewOnlyReason> viewOnlyReason_;
    int viewOnlyRefusals_ = 0;
    std::atomic<bool> writesOpen_{true};

    // Loaded state.
    int allCount_ = 0;
    int unsortedCount_ = 0;
    ItemList assets_;
    // Every item of the library, read once per full load and kept, newest import first; a handle is
    // an index into it. Sources, counts and the search read the indexes below instead of the catalog,
    // and edits patch them in place.
    RecordList records_;
    IdIndex recordIndex_;                                  // id → handle
    HandleList sourceHandles_;                             // the handles of assets_, ascending
    HandleList allHandles_;                                // every handle of records_, shared by "All Items"
    QHash<QString, std::vector<int>> membersByCollection_; // collection id → handles, ascending
    std::vector<quint16> membershipCount_;                 // per handle: collections holding it
    std::vector<quint8> inDiskFolder_;                     // per handle: under a watched or live root
    std::vector<QByteArray> diskFolderRoots_;              // the roots inDiskFolder_ was worked out for
    HandleList unsortedHandles_;                           // Unsorted's items, made again when stale
    bool unsortedStale_ = true;                            // set by every change of the two arrays
    QHash<QString, std::vector<int>> itemsByTag_;          // tag id → handles, ascending
    SearchIndex searchIndex_;
    struct LastSearch {
        QString needle; // folded
        std::vector<int> found;
    };
    LastSearch lastSearch_; // the last text search over the index; dropped with the records
    std::vector<Folder> folders_;
    std::vector<Tag> tags_;
    ItemTags itemTags_; // ranks into tags_ by handle
    QHash<QString, int> tagCounts_;
    std::vector<SmartFilter> smartFilters_;
    QStringList formatsAvailable_;
    QStringList modelsAvailable_;
    QStringList toolsAvailable_;
    QHash<QString, int> folderCounts_;
    QHash<QString, size_t> folderMemberMarks_;
    QHash<QString, int> cumulativeFolderCounts_;
    // What the last loadAssets loaded: never loaded (outer empty), no source, or a source.
    std::optional<std::optional<Sel>> loadedSelection_;

    // Display.
    ItemList displayedAssets_;
    HandleList displayedHandles_;       // the handles of displayedAssets_, ascending
    Display::KeyCache keyCache_;        // numeric facts of records_ by handle, refreshed by filter passes

    // Sidebar source.
    std::optional<Sel> selection_ = Sel::all();

    // Filter.
    AssetFilter activeFilter_;
    QString searchText_;

    // Disk folders.
    std::vector<WatchFolder> watchFolders_;
    std::vector<InboxFolder> inboxFolders_;
    std::vector<LiveFolder> liveFolders_;
    QHash<QString, QString> registeredCanonicalCache_;

    double similarityThreshold_ = 0;

    // The domains last: they hold a reference to this object and may use its state while it ends. Held
    // by pointer so that this header names them without including them: a change to one domain's
    // header rebuilds only the files that use that domain.
    std::unique_ptr<Collections> collections_;
    std::unique_ptr<Memberships> memberships_;
    std::unique_ptr<Tags> tagsDomain_;
    std::unique_ptr<ItemEdits> itemEdits_;
    std::unique_ptr<Lineage> lineage_;
    std::unique_ptr<Deletion> deletion_;
    std::unique_ptr<Dismissals> dismissals_;
    std::unique_ptr<SmartFilters> smartFiltersDomain_;
    std::unique_ptr<ItemSelection> itemSelection_;
    std::unique_ptr<DisplayControls> display_;
    std::unique_ptr<Appearance> appearance_;
    std::unique_ptr<BoardFiles> boardFiles_;
    std::unique_ptr<Reveal> reveal_;
    std::unique_ptr<Boards> boards_;
    // Made first in the constructor, so it sees every change of the view-only state.
    std::unique_ptr<Imports> imports_;
};

namespace ViewOnly {

// The toast shown when an edit is refused for `reason`.
QString toastText(LibraryStore::ViewOnlyReason reason);
// The phrase used in reports of jobs that view-only stopped; none: the library is writable.
QString stoppedPhrase(std::optional<LibraryStore::ViewOnlyReason> reason);

} // namespace ViewOnly

namespace LibraryPrefs {

QString defaultLibraryPath();
// Stores the path under "currentLibraryPath" and at the front of "recentLibraryPaths" (at most 8).
void rememberLibrary(QSettings& prefs, QString path);
// Once per user account, keeps the remembered library paths under "sourceFolderAdoptionCandidates".
bool takeAdoptionSnapshotIfNeeded(QSettings& prefs);

} // namespace LibraryPrefs

} // namespace ostrel
