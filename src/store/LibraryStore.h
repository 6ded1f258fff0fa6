#pragma once

#include "catalog/DiskFolders.h"
#include "catalog/Enums.h"
#include "catalog/FilterModel.h"
#include "catalog/Records.h"
#include "store/DisplayFilter.h"
#include "store/SearchIndex.h"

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

class AlertPresenter;
class FileManager;
class LibraryDatabase;
class LibrarySession;
class Trash;

// A catalog read: its value, or nothing with the error that kept it (none: there was no library).
template <class T> class CatalogRead {
public:
    CatalogRead() = default;
    explicit CatalogRead(T value) : value_(std::move(value)) {}
    static CatalogRead failed(QString error) {
        CatalogRead read;
        read.error_ = std::move(error);
        return read;
    }
    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    template <class U> T value_or(U&& fallback) const {
        return value_ ? *value_ : T(std::forward<U>(fallback));
    }
    const std::optional<QString>& error() const { return error_; }

private:
    std::optional<T> value_;
    std::optional<QString> error_;
};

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
};

// The one object that holds the state of the open library and of the main window's content: loaded
// records and counts, the sidebar source, the item selection, the active filter and search text, the
// toast and the appearance preferences. Views read its getters and listen to its change signals; they
// call its operations. Main thread only, except `writesOpen()`. Created once at launch and kept for the
// whole run. Later subsystems add their operations to this class in their own StoreXxx.cpp files.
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
    enum class ColorScheme { light, dark };
    struct Preset {
        QString name;
        QString hex;
    };

    explicit LibraryStore(StoreOptions options = {}, QObject* parent = nullptr);
    ~LibraryStore() override;
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // ---- Open library, start-up and full reload (StoreCore.cpp) -------------------------------------
    // The open library's catalog; null only when the library could not be opened at all (the store is
    // then an empty, view-only store).
    LibraryDatabase* db() const { return db_; }
    // The open library and the work running on its behalf; null like db().
    const std::shared_ptr<LibrarySession>& session() const { return session_; }
    // Ends the open library's session (its queued work finishes within a bound, board files are
    // written, the lock is released) and shows `next` in its place: its access, then a full reload.
    // Null leaves an empty, view-only store.
    void replaceSession(std::shared_ptr<LibrarySession> next);
    // Runs `result` on the main thread when the store still exists and still shows the session of
    // `generation` then; otherwise drops it. For results of work posted to the session's queues.
    static void deliver(QPointer<LibraryStore> store, quint64 generation,
                        std::function<void(LibraryStore&)> result);
    const QString& currentLibraryPath() const { return currentLibraryPath_; }
    bool pendingRecoveryNotice() const { return pendingRecoveryNotice_; }
    QSettings& prefs() const { return *prefs_; }

    void reloadAll();
    bool isFirstRun() const;

    static QString defaultLibraryPath();
    // Stores the path under "currentLibraryPath" and at the front of "recentLibraryPaths" (at most 8).
    static void rememberLibrary(QSettings& prefs, QString path);
    // Once per user account, keeps the remembered library paths under "sourceFolderAdoptionCandidates".
    static bool takeAdoptionSnapshotIfNeeded(QSettings& prefs);

    // ---- Toast, failure reports, search focus (StoreCore.cpp) ---------------------------------------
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

    // ---- Writability gate (StoreAccess.cpp) ---------------------------------------------------------
    static QString toastText(ViewOnlyReason reason);
    // The phrase used in reports of jobs that view-only stopped; none: the library is writable.
    static QString stoppedPhrase(std::optional<ViewOnlyReason> reason);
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
    const std::vector<AssetPtr>& assets() const { return assets_; }
    const std::vector<Folder>& folders() const { return folders_; }
    const std::vector<Tag>& tags() const { return tags_; }
    const QHash<QString, std::vector<Tag>>& tagsByAsset() const { return tagsByAsset_; }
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
    // Replaces the loaded record of that item, in `assets` and `displayedAssets`, with a patched copy
    // (views holding the old pointer keep a consistent snapshot). False when the item is not loaded.
    bool patchLoadedAsset(QString id, const std::function<void(Asset&)>& patch);

    // ---- Display pipeline (StoreDisplay.cpp) --------------------------------------------------------
    const std::vector<AssetPtr>& displayedAssets() const { return displayedAssets_; }
    std::vector<AssetPtr> selectedAssets() const;
    void refreshDisplayed();
    ViewMode viewMode() const { return viewMode_; }
    void setViewMode(ViewMode mode);
    bool boardIsOpen() const;

    // ---- Sidebar source and item selection (StoreSelection.cpp) -------------------------------------
    const std::optional<Sel>& selection() const { return selection_; }
    void setSelection(std::optional<Sel> source);
    const QSet<QString>& selectedIDs() const { return selectedIDs_; }
    void setSelectedIDs(QSet<QString> ids);
    const std::optional<QString>& selectedAssetID() const { return selectedAssetID_; }
    void setSelectedAssetID(std::optional<QString> id);
    const std::optional<QString>& selectionAnchorID() const { return selectionAnchorID_; }
    const std::optional<QString>& selectionFirstID() const { return selectionFirstID_; }
    void selectSingle(QString id);
    void toggleSelect(QString id);
    void selectRange(QString to);
    void selectAll();
    // The Delete key: with Ctrl held, asks to delete the selection from the library; alone, removes
    // it from the shown collection. The shell reads the modifiers (Keyboard::heldModifiers).
    void deleteKeyPressed(Qt::KeyboardModifiers held);
    // Clears the item selection outright (a click on the empty grid, the board canvas taking over).
    void clearItemSelection();
    int boardSelectAllRequest() const { return boardSelectAllRequest_; }
    bool boardHasSelection() const { return boardHasSelection_; }
    int boardSelectedCardCount() const { return boardSelectedCardCount_; }
    int boardSelectedElementCount() const { return boardSelectedElementCount_; }
    // Written by the board canvas whenever its selection changes.
    void setBoardSelection(bool hasSelection, int cards, int elements);

    // ---- Active filter and smart filters (StoreSmartFilters.cpp) ------------------------------------
    const AssetFilter& activeFilter() const { return activeFilter_; }
    void setActiveFilter(AssetFilter filter);
    const QString& searchText() const { return searchText_; }
    void setSearchText(QString text);
    void clearFilter();
    void saveSmartFilter(QString name);
    void promptSaveSmartFilter();
    void updateSmartFilter(QString id);
    void renameSmartFilter(QString id, QString name);
    void deleteSmartFilter(QString id);
    void reapplySmartFilter(QString id);
    std::optional<SmartRule> savedSmartRule(QString id) const;
    QString encodedRule() const;
    void setAlertPresenter(AlertPresenter* presenter) { alerts_ = presenter; }
    // The question the store is waiting on, if any; its answer continues the operation that asked.
    bool alertPending() const { return alertPending_; }

    // ---- Compare and preview (StoreCompare.cpp) -----------------------------------------------------
    static constexpr int compareLimit = 4;
    const QSet<QString>& compareSelection() const { return compareSelection_; }
    void setCompareSelection(QSet<QString> ids);
    bool showCompare() const { return showCompare_; }
    void setShowCompare(bool show);
    void toggleCompare(QString id);
    void addSelectionToCompare();
    std::vector<AssetPtr> compareAssets() const;
    const std::optional<QString>& previewAssetID() const { return previewAssetID_; }
    void setPreviewAssetID(std::optional<QString> id);
    // One-shot flag for the preview controller, which sets it back to true after every showing.
    bool previewShouldRaise() const { return previewShouldRaise_; }
    void setPreviewShouldRaise(bool raise) { previewShouldRaise_ = raise; }
    void previewSelected();
    AssetPtr previewAsset() const;

    // ---- Appearance preferences (StoreAppearance.cpp) -----------------------------------------------
    static const std::vector<Preset>& accentPresets();
    static const std::vector<Preset>& lightBackgrounds();
    static std::optional<ColorScheme> loadScheme(QSettings& prefs);
    static void storeScheme(std::optional<ColorScheme> scheme, QSettings& prefs);
    const std::optional<QString>& accentHex() const { return accentHex_; }
    void setAccentHex(std::optional<QString> hex);
    const std::optional<QString>& lightBackgroundHex() const { return lightBackgroundHex_; }
    void setLightBackgroundHex(std::optional<QString> hex);
    const QString& canvasBackground() const { return canvasBackground_; }
    void setCanvasBackground(QString background);
    std::optional<ColorScheme> forcedScheme() const { return forcedScheme_; }
    void setForcedScheme(std::optional<ColorScheme> scheme);
    void resetThemeToDefaults();

    // ---- Prompt snippets (read at start-up; edits come with the item edits) -------------------------
    const std::vector<PromptSnippet>& promptSnippets() const { return promptSnippets_; }

    // ---- Disk folders: services of the watched, hot and live folder subsystems (StoreSourceFolders.cpp)
    const std::vector<WatchFolder>& watchFolders() const { return watchFolders_; }
    const std::vector<InboxFolder>& inboxFolders() const { return inboxFolders_; }
    const std::vector<LiveFolder>& liveFolders() const { return liveFolders_; }
    void loadWatchFolders();
    void loadInboxFolders();
    void loadLiveFolders();
    // The canonical root under which a folder's items are recorded in `sourcePath`.
    QString sourceRootForRows(QString path);
    // " AND NOT (…)" hiding every item under a watched or live folder, with its arguments.
    std::pair<QString, std::vector<sql::Value>> notWatchedClause();

    // The duplicates' similarity preference ("similarityThreshold"), read at start-up.
    double similarityThreshold() const { return similarityThreshold_; }

    // ---- Item sidecars and board files (StoreSidecars.cpp, StoreBoardFiles.cpp) ----------------------
    // Queues a rewrite of the item's "metadata.json" from its catalog row and tag names on the
    // session's sidecar queue (none: the open library's); nothing while writes are closed. Call after
    // the catalog write.
    void refreshSidecar(QString id, std::shared_ptr<LibrarySession> session = nullptr);
    // Writes "boards/<id>.json" now from the catalog; false when not written (view-only, unsafe or
    // unknown id, failed read or write, unmerged placeholder).
    bool writeBoardSidecar(QString collectionId);
    // Writes the board file after a short delay, replacing any pending write of that board.
    void scheduleBoardSidecar(QString collectionId);
    // Writes every board with a pending or an earlier failed write.
    void flushBoardSidecars();
    // Runs `block` in one write transaction; a failure is counted and reported (view-only for a
    // read-only catalog, else a log line and a rate-limited toast). True when the write went through.
    bool writeBoardEdit(const std::function<void(sql::Connection&)>& block);
    bool hasPendingBoardSidecar(QString collectionId) const;
    const QSet<QString>& unsavedBoardSidecars() const { return unsavedBoardSidecars_; }
    int boardWriteFailures() const { return boardWriteFailures_; }
    // Collections made placeholders during this run, and the placeholders whose board file waits to be
    // merged back (board editing carries out the merge).
    QSet<QString>& sessionPlaceholders() { return sessionPlaceholders_; }
    const QSet<QString>& placeholderMergesPending() const { return placeholderMergesPending_; }
    // The boards written during a running restore pass; none outside such a pass.
    std::optional<QSet<QString>>& boardWritesDuringPass() { return boardWritesDuringPass_; }

    // ---- Organising: collections, memberships, tags, item edits, lineage ----------------------------
    // (StoreCollections.cpp, StoreMemberships.cpp, StoreTags.cpp, StoreItemEdits.cpp, StoreLineage.cpp)
    // Collections.
    std::vector<Folder> childFolders(std::optional<QString> of) const;
    QString addFolder(QString name, std::optional<QString> parent);
    void renameFolder(QString id, QString to);
    void setFolderColor(QString id, std::optional<QString> color);
    static std::optional<QString> validFolderColor(std::optional<QString> color);
    void moveFolder(QString id, std::optional<QString> toParent, std::optional<QString> before);
    void deleteFolder(QString id);
    // Collection id → "Parent ▸ Name" labels, only for collections whose name repeats.
    const QHash<QString, QString>& pickerLabels() const;
    std::vector<Folder> foldersForPicker() const;
    bool folderHasContent(QString id) const;
    std::vector<Folder> collectionsOf(QString assetId) const;
    std::optional<QString> currentCollectionName() const;
    QSet<QString> collectionsHolding(QStringList assetIds, QStringList among) const;
    int subboardLabelsRevision() const { return subboardLabelsRevision_; }
    const QSet<QString>& userDeletedFolderIds() const { return userDeletedFolderIds_; }
    bool pruningSubboardChild() const { return pruningSubboardChild_; }
    void setPruningSubboardChild(bool pruning) { pruningSubboardChild_ = pruning; }
    // Import busy state as far as organising needs it: collections are not deleted while it is held.
    bool importInFlight() const { return importBusyCount_ > 0; }
    void beginImportBusy();
    void endImportBusy();

    // Memberships.
    struct PendingRemoveAll {
        QString id;
        QStringList ids;
        QString library;
        bool operator==(const PendingRemoveAll&) const = default;
    };
    struct RemovedFromAll {
        int gen = 0;
        QSet<QString> ids;
        bool operator==(const RemovedFromAll&) const = default;
    };
    void addMembership(QStringList ids, QString to);
    bool addToCollection(QStringList ids, QString collectionId);
    void moveMembership(QStringList ids, std::optional<QString> from, QString to);
    void removeFromCollection(QStringList ids, QString collectionId);
    void removeFromCurrentCollection(QStringList ids, bool confirmed = false);
    void requestRemoveFromAllCollections(QStringList ids);
    const std::optional<PendingRemoveAll>& pendingRemoveAll() const { return pendingRemoveAll_; }
    // The main window's Cancel.
    void dismissPendingRemoveAll();
    void confirmPendingRemoveAll();
    const RemovedFromAll& removedFromAll() const { return removedFromAll_; }
    void removeFromAllCollections(QStringList ids);
    // Installs the temporary "membershipAdded" record of when memberships were added on the open
    // catalog's connection; board editing calls it before it loads or restores a board.
    void installMembershipAddTracking();

    // Tags.
    void addTag(QString name, QString assetId);
    void addTagToSelection(QString name);
    void removeTag(QString tagId, QString assetId);
    void renameTag(QString tagId, QString newName);
    void deleteTag(QString tagId);

    // Item edits and the prompt library.
    struct RenameOp {
        enum class Kind { findReplace, sequence };
        Kind kind = Kind::sequence;
        QString find;
        QString replace;
        QString base;
        static RenameOp findReplace(QString find, QString replace) {
            return {Kind::findReplace, find, replace, {}};
        }
        static RenameOp sequence(QString base) { return {Kind::sequence, {}, {}, base}; }
    };
    void setRating(QString id, int rating);
    void rateSelection(int rating);
    bool rename(QString id, QString name);
    bool setSourceURL(QString id, QString text);
    bool setNotes(QString id, QString text);
    bool setPrompt(QString id, QString text);
    void batchRename(const RenameOp& op);
    void move(QStringList ids, std::optional<QString> toFolder);
    AssetPtr assetByID(QString id) const { return findAsset(id); }
    void addSnippet(QString text);
    void deleteSnippet(QString id);

    // Lineage.
    AssetPtr parentAsset(const Asset& of) const;
    std::vector<AssetPtr> children(QString of) const;
    bool isLinked(const Asset& asset) const;
    int setParent(QStringList ids, std::optional<QString> to);
    void groupAsVariations(QStringList ids);
    void groupByPrompt(QStringList ids);
    // Clears the parent of every item on a cycle of links; the rebuild from sidecar files calls it.
    void breakLineageCycles();
    QSet<QString> ancestorIDs(QString of) const;
    static QString normalizedPrompt(QString text);
    const std::optional<QString>& lineageAssetID() const { return lineageAssetID_; }
    void setLineageAssetID(std::optional<QString> id);

    // ---- Deleting items and the Trash (StoreDeletion.cpp) --------------------------------------------
    // One deletion waiting for the user's confirmation.
    struct PendingDelete {
        QString id; // fresh for each request
        QStringList ids;
        int referenced = 0;
        int copied = 0; // ids that are not "referenced", unknown ids included
        bool trashPromised = false;
        QString libraryPath; // the library the request was made in; dropped when another is open
        bool operator==(const PendingDelete&) const = default;
    };
    const std::optional<PendingDelete>& pendingDelete() const { return pendingDelete_; }
    // "Cancel" of the confirmation.
    void cancelPendingDelete();
    void requestDeleteFromLibrary(QStringList ids);
    void confirmPendingDelete();
    // The deleting core: one catalog write per item, then board files, toasts, selection and reloads.
    // No trashPromised: `libraryHasTrash` is asked once at the start.
    QSet<QString> deleteFromLibrary(QStringList ids, std::optional<bool> trashPromised = std::nullopt);
    // One item: its catalog write, then its folder. True when the catalog write succeeded. Main thread;
    // work on the session's queues calls `removeItem` instead.
    bool removeAssetRows(QString id, bool permanently, std::optional<bool> trashPromised = std::nullopt);
    int countReferenced(QStringList ids) const;
    bool libraryHasTrash();
    // Moves one file to the Trash of the session; throws TrashError.
    static void moveToTrash(QString path);
    void reportVaultTrashFailures();
    // Whether a file's contents are not on this computer right now (missing or unreadable).
    static bool originalNotAvailableNow(QString path);
    int vaultTrashFailures() const { return vaultTrashFailures_; }
    // Puts in another Trash (a test's, one that refuses); null restores the session's.
    void setTrash(std::shared_ptr<Trash> trash);

    // ---- Dismissed sources (StoreDismissals.cpp) -----------------------------------------------------
    struct FileStamp {
        qint64 size = 0;
        double mtime = 0; // content modification time, seconds since 1970
        bool operator==(const FileStamp&) const = default;
    };
    struct DismissalCandidate {
        QString path;
        QString folder; // canonical root of the watched or live folder
        FileStamp stamp;
        bool operator==(const DismissalCandidate&) const = default;
    };
    using DismissalCandidates = QHash<QString, DismissalCandidate>; // by item id
    // Size and modification time of a regular file; nothing for anything else or when unreadable.
    static std::optional<FileStamp> fileStamp(QString path);
    // Finds the source files under watched and live folders of items about to be removed and writes
    // their dismissals at once.
    DismissalCandidates dismissalCandidates(QStringList ids, bool convertedOriginals);
    // Keeps the dismissals of the removed items and withdraws the others.
    void recordDismissals(const DismissalCandidates& candidates, QSet<QString> removed);
    // The dismissed paths under `folder` whose files are unchanged; deletes the lapsed ones. Any thread.
    static QSet<QString> activeDismissals(LibraryDatabase& db, QString folder);
    // Moves a relocated folder's dismissals inside the caller's write transaction; throws.
    static void remapDismissals(sql::Connection& c, QString from, QString to);

    // ---- Reveal in the file manager (StoreReveal.cpp) ------------------------------------------------
    void revealInFinder(const Asset& asset);
    void revealAllInFinder(QStringList ids, const QHash<QString, AssetPtr>& known);
    // Puts in another file manager (a test's); null restores the session's.
    void setFileManager(std::shared_ptr<FileManager> fileManager);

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
    void tagsChanged(); // tags, tagsByAsset and tagCounts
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
    void pendingRemoveAllChanged();
    void removedFromAllChanged();
    void promptSnippetsChanged();
    void lineageAssetIDChanged();
    void pendingDeleteChanged();
    void alertPendingChanged();
    void libraryReadFailedChanged();

private:
    // Start-up (StoreCore.cpp).
    void openLibraryAtLaunch();
    void loadPromptSnippets();
    void loadAppearance();
    void scheduleRefresh();
    void reportEditFailure(QString verbPhrase, const std::exception& error);
    void setLibraryReadFailed(bool failed);
    // Asks through the presenter (no presenter: the answer is Cancel) and continues in `then` with
    // the button chosen, only while this store lives and still shows the same library.
    void ask(const QString& message, const QString& informative, const QStringList& buttons,
             std::function<void(LibraryStore&, int button, const QString& text)> then, bool withField = false,
             const QString& placeholder = {});
    void finishMove(const QStringList& ids, const QString& to, const QStringList& leave);

    // Catalog access that never throws: nothing when there is no library; a failed read is logged and
    // answers nothing with its error.
    template <class F>
    auto readCatalog(F&& body) const -> CatalogRead<decltype(body(std::declval<sql::Connection&>()))>;

    // Loading (StoreLoading.cpp).
    // Every item, newest import first; nothing when the read failed.
    std::optional<std::vector<AssetPtr>> fetchAllRecords();
    void installRecords(std::vector<AssetPtr> records);
    // The taggings of tagsByAsset by handle; after either the records or the tags were loaded.
    void indexTaggings();
    // The handles of what `source` lists, ascending, from the loaded indexes (no catalog read).
    std::vector<int> sourceHandlesFor(const std::optional<Sel>& source);
    // Publishes `assets` for the current source from memory, trims the selection and runs the
    // display pass. `previouslyListed`: the selected ids the previous list held.
    void showSource(const QSet<QString>& previouslyListed);
    QSet<QString> selectedInShownList() const;
    void trimSelectionAfterLoad(const std::function<bool(const QString&)>& listed,
                                const QSet<QString>& previouslyListed);
    std::optional<int> handleOf(const QString& id) const;
    bool sourceLists(int handle) const;
    // Roots (ending in "/") of the watched and live folders, as `notWatchedClause` tests them.
    QStringList watchedRoots();
    bool underRoots(const QStringList& roots, int handle) const;
    int countUnsorted();
    QHash<QString, int> computeCumulativeCounts(const QHash<QString, std::vector<int>>& direct) const;
    QHash<QString, QStringList> childrenByParent() const;
    // Incremental updates of the loaded state after an edit that changed only that (the edit's catalog
    // write went through): no reload.
    void membershipsAdded(const QStringList& ids, const QString& collectionId);
    void tagRenamed(const QString& tagId, const QString& name);
    // Replaces the loaded records of those items with patched copies, in the records, the source list
    // and the displayed list, and keeps their search text current; one assetsChanged. False: none loaded.
    bool patchRecords(const QStringList& ids, const std::function<void(Asset&)>& change);

    // Display and selection (StoreDisplay.cpp, StoreSelection.cpp).
    void pruneSelectionHiddenByFilter();
    void sourceChanged(std::optional<Sel> previous);
    void focusChanged();

    StoreOptions options_;
    std::unique_ptr<QSettings> prefs_;
    std::shared_ptr<LibrarySession> session_;
    LibraryDatabase* db_ = nullptr; // session_'s catalog, for brevity
    // Writes a board file of `session`'s library: the open one, or one whose session is ending.
    bool writeBoardFile(LibrarySession& session, QString collectionId);
    QTimer* refreshTimer_ = nullptr;
    QTimer* toastTimer_ = nullptr;
    AlertPresenter* alerts_ = nullptr;
    bool alertPending_ = false;

    // Core.
    QString currentLibraryPath_;
    bool pendingRecoveryNotice_ = false;
    int searchFocusRequest_ = 0;
    std::optional<QString> toast_;
    bool boardHasSelection_ = false;
    int boardSelectedCardCount_ = 0;
    int boardSelectedElementCount_ = 0;
    int boardSelectAllRequest_ = 0;

    bool libraryReadFailed_ = false;
    int skippedRows_ = 0;

    // Writability.
    std::optional<ViewOnlyReason> viewOnlyReason_;
    int viewOnlyRefusals_ = 0;
    std::atomic<bool> writesOpen_{true};

    // Loaded state.
    int allCount_ = 0;
    int unsortedCount_ = 0;
    std::vector<AssetPtr> assets_;
    // Every item of the library, read once per full load and kept, newest import first; a handle is
    // an index into it. Sources, counts and the search read the indexes below instead of the catalog,
    // and edits patch them in place.
    std::vector<AssetPtr> records_;
    QHash<QString, int> recordIndex_;                      // id → handle
    std::vector<int> sourceHandles_;                       // the handles of assets_, ascending
    QHash<QString, std::vector<int>> membersByCollection_; // collection id → handles, ascending
    std::vector<quint16> membershipCount_;                 // per handle: collections holding it
    QHash<QString, std::vector<int>> itemsByTag_;          // tag id → handles, ascending
    SearchIndex searchIndex_;
    struct LastSearch {
        QString needle; // folded
        std::vector<int> found;
    };
    LastSearch lastSearch_; // the last text search over the index; dropped with the records
    std::vector<Folder> folders_;
    std::vector<Tag> tags_;
    QHash<QString, std::vector<Tag>> tagsByAsset_;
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
    std::vector<AssetPtr> displayedAssets_;
    std::vector<int> displayedHandles_; // the handles of displayedAssets_, ascending
    Display::KeyCache keyCache_;        // numeric facts of records_ by handle, refreshed by filter passes
    ViewMode viewMode_ = ViewMode::file;

    // Selection.
    std::optional<Sel> selection_ = Sel::all();
    QSet<QString> selectedIDs_;
    std::optional<QString> selectedAssetID_;
    std::optional<QString> selectionAnchorID_;
    std::optional<QString> selectionFirstID_;

    // Filter.
    AssetFilter activeFilter_;
    QString searchText_;

    // Compare and preview.
    QSet<QString> compareSelection_;
    bool showCompare_ = false;
    std::optional<QString> previewAssetID_;
    bool previewShouldRaise_ = true;

    // Appearance.
    std::optional<QString> accentHex_;
    std::optional<QString> lightBackgroundHex_;
    QString canvasBackground_;
    std::optional<ColorScheme> forcedScheme_;

    std::vector<PromptSnippet> promptSnippets_;

    // Disk folders.
    std::vector<WatchFolder> watchFolders_;
    std::vector<InboxFolder> inboxFolders_;
    std::vector<LiveFolder> liveFolders_;
    QHash<QString, QString> registeredCanonicalCache_;

    double similarityThreshold_ = 0;

    // Board files.
    QSet<QString> unsavedBoardSidecars_;
    QSet<QString> sessionPlaceholders_;
    QSet<QString> placeholderMergesPending_;
    std::optional<QSet<QString>> boardWritesDuringPass_;
    int boardWriteFailures_ = 0;
    qint64 lastBoardWriteFailureToast_ = 0; // ms since epoch; 0: never shown

    // Organising.
    bool writeAssetEdit(QString id, QString sqlText, std::initializer_list<sql::Value> args);
    void showSaveFailure(QString id);
    // Applies `change` to the loaded copies of the items; one change signal for all of them.
    void patchLocal(QStringList ids, const std::function<void(Asset&)>& change);
    bool renameOne(QString id, QString name);
    // The one path of the free-text fields: writes `text` to `column` (a fixed column name, never outside
    // text) and to `field` of the loaded item, then rewrites its sidecar.
    bool setAssetText(QString id, QLatin1String column, QString Asset::*field, QString text);
    void saveSnippets();
    void removeMemberships(QStringList ids, QStringList from);
    void refreshMembershipViews();
    mutable std::pair<std::vector<Folder>, QHash<QString, QString>> pickerLabelMemo_;
    int subboardLabelsRevision_ = 0;
    QSet<QString> userDeletedFolderIds_;
    bool pruningSubboardChild_ = false;
    int importBusyCount_ = 0;
    std::optional<PendingRemoveAll> pendingRemoveAll_;
    RemovedFromAll removedFromAll_;
    std::weak_ptr<LibrarySession> membershipTrackedSession_;
    std::optional<QString> lineageAssetID_;

    // Deleting items and the Trash.
    std::optional<PendingDelete> pendingDelete_;
    std::optional<std::pair<QString, bool>> libraryTrashCheck_; // assets path, has a Trash
    QSet<QString> trashFailedRoots_;                            // only grows during a run
    int vaultTrashFailures_ = 0;
    std::shared_ptr<Trash> trash_; // null: the session's Trash
    std::shared_ptr<Trash> trash() const;

    // Reveal.
    std::shared_ptr<FileManager> fileManager_;
};

// What removing one item did.
struct ItemRemoval {
    bool removed = false;     // its catalog rows are gone
    bool trashFailed = false; // the Trash refused its folder, which stays marked deleted
};

// Removes one item from `session`'s library: its catalog rows in one transaction, then its folder (to
// `trash`, or for good when `permanently` or referenced). Children lose their link and get their
// sidecars rewritten on the session. Any thread: holds only the session and plain values.
ItemRemoval removeItem(const std::shared_ptr<LibrarySession>& session, Trash& trash, const QString& id,
                       bool permanently, bool trashPromised);

} // namespace ostrel
