/*
 * Builds the store with its domain objects and timers, opens a library, and manages the store
 * around the current session. openLibraryAtLaunch() chooses what to open, replaceSession() ends
 * the old session and installs the next, and reloadAll() fills the state that views read.
 * Background results and alert answers carry the generation of the session they began under and
 * are dropped once another is current. Many getters only forward to a domain object, whose change
 * signals the constructor relays. Failures pass through reportFailure(), which shows a toast or
 * makes the store view-only.
 */
#include "store/StoreInternal.h"
#include "store/AdoptionSnapshot.h"

#include "session/LibrarySession.h"
#include "platform/Log.h"
#include "store/AlertPresenter.h"
#include "store/BackgroundRelease.h"
#include "store/StoreImports.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <sqlite3.h>

namespace ostrel {

namespace store_detail {

// Database errors carry a fuller description than what(), so they are told apart by their dynamic
// type; other messages are read as UTF-8.
QString describe(const std::exception& error) {
    if (auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error)) return dbError->description();
    return QString::fromUtf8(error.what());
}

void logFailure(const QString& what, const std::exception& error) {
    logLine(QStringLiteral("couldn’t ") + what + QStringLiteral(": ") + describe(error));
}

void bindValues(sql::Statement& statement, const std::vector<sql::Value>& values) {
    statement.bindAll(std::span<const sql::Value>(values.data(), values.size()));
}

} // namespace store_detail

namespace {

constexpr int maxRecentLibraries = 8;

// Tells a missing value, or one of another type, apart from a stored empty text, which comes back
// as an empty string.
std::optional<QString> stringPreference(QSettings& prefs, const QString& key) {
    QVariant value = prefs.value(key);
    if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

bool boolPreference(QSettings& prefs, const QString& key) {
    QVariant value = prefs.value(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // INI files read every value back as text.
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("true");
}

} // namespace

// The domain objects receive the store while it is still being built. Their constructors may keep
// the reference but must not use what the body sets up later, such as prefs_, the timers or the
// session. The library is opened last because loading needs all of these.
LibraryStore::LibraryStore(StoreOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), collections_(std::make_unique<Collections>(*this)),
      memberships_(std::make_unique<Memberships>(*this)), tagsDomain_(std::make_unique<Tags>(*this)),
      itemEdits_(std::make_unique<ItemEdits>(*this)), lineage_(std::make_unique<Lineage>(*this)),
      deletion_(std::make_unique<Deletion>(*this)), dismissals_(std::make_unique<Dismissals>(*this)),
      smartFiltersDomain_(std::make_unique<SmartFilters>(*this)),
      itemSelection_(std::make_unique<ItemSelection>(*this)),
      display_(std::make_unique<DisplayControls>(*this)), boardFiles_(std::make_unique<BoardFiles>(*this)),
      reveal_(std::make_unique<Reveal>(*this)), boards_(std::make_unique<Boards>(*this)) {
    imports_ = std::make_unique<Imports>(*this);
    prefs_ = options_.settingsFile.isEmpty()
                 ? std::make_unique<QSettings>()
                 : std::make_unique<QSettings>(options_.settingsFile, QSettings::IniFormat);

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(options_.refreshDelayMs);
    connect(refreshTimer_, &QTimer::timeout, this, &LibraryStore::refreshDisplayed);
    toastTimer_ = new QTimer(this);
    toastTimer_->setSingleShot(true);
    toastTimer_->setInterval(options_.toastDurationMs);
    connect(toastTimer_, &QTimer::timeout, this, [this] {
        toast_.reset();
        emit toastChanged();
    });

    // A missing or non-numeric preference leaves `ok` false and gives a threshold of 0.
    bool ok = false;
    double threshold = prefs_->value(QStringLiteral("similarityThreshold")).toDouble(&ok);
    similarityThreshold_ = ok ? threshold : 0;
    appearance_ = std::make_unique<Appearance>(*prefs_);
    connect(appearance_.get(), &Appearance::changed, this, &LibraryStore::appearanceChanged);
    connect(lineage_.get(), &Lineage::lineageAssetIDChanged, this, &LibraryStore::lineageAssetIDChanged);
    connect(itemEdits_.get(), &ItemEdits::promptSnippetsChanged, this, &LibraryStore::promptSnippetsChanged);
    connect(memberships_.get(), &Memberships::pendingRemoveAllChanged, this,
            &LibraryStore::pendingRemoveAllChanged);
    connect(memberships_.get(), &Memberships::removedFromAllChanged, this,
            &LibraryStore::removedFromAllChanged);
    connect(collections_.get(), &Collections::subboardLabelsRevisionChanged, this,
            &LibraryStore::subboardLabelsRevisionChanged);
    connect(deletion_.get(), &Deletion::pendingDeleteChanged, this, &LibraryStore::pendingDeleteChanged);
    connect(itemSelection_.get(), &ItemSelection::selectedIDsChanged, this, &LibraryStore::selectedIDsChanged);
    connect(itemSelection_.get(), &ItemSelection::selectedAssetIDChanged, this,
            &LibraryStore::selectedAssetIDChanged);
    connect(itemSelection_.get(), &ItemSelection::boardSelectAllRequested, this,
            &LibraryStore::boardSelectAllRequested);
    connect(itemSelection_.get(), &ItemSelection::boardSelectionChanged, this,
            &LibraryStore::boardSelectionChanged);

    // Has to run before the library is opened: opening can rewrite the current and recent library
    // paths, and the snapshot is meant to hold them as they stood before this launch.
    LibraryPrefs::takeAdoptionSnapshotIfNeeded(*prefs_);
    itemEdits_->loadPromptSnippets();
    openLibraryAtLaunch();
}

// This and the getters after it hand out references into the domain objects, so the reference is
// valid for the store's lifetime but its value follows later changes.
const std::optional<QString>& LibraryStore::accentHex() const {
    return appearance_->accentHex();
}

const std::optional<QString>& LibraryStore::lightBackgroundHex() const {
    return appearance_->lightBackgroundHex();
}

const QString& LibraryStore::canvasBackground() const {
    return appearance_->canvasBackground();
}

std::optional<ColorScheme> LibraryStore::forcedScheme() const {
    return appearance_->forcedScheme();
}

const std::optional<QString>& LibraryStore::lineageAssetID() const {
    return lineage_->lineageAssetID();
}

const std::vector<PromptSnippet>& LibraryStore::promptSnippets() const {
    return itemEdits_->promptSnippets();
}

const std::optional<PendingRemoveAll>& LibraryStore::pendingRemoveAll() const {
    return memberships_->pendingRemoveAll();
}

const RemovedFromAll& LibraryStore::removedFromAll() const {
    return memberships_->removedFromAll();
}

int LibraryStore::subboardLabelsRevision() const {
    return collections_->subboardLabelsRevision();
}

const std::optional<PendingDelete>& LibraryStore::pendingDelete() const {
    return deletion_->pendingDelete();
}

const QSet<QString>& LibraryStore::selectedIDs() const {
    return itemSelection_->selectedIDs();
}

const std::optional<QString>& LibraryStore::selectedAssetID() const {
    return itemSelection_->selectedAssetID();
}

const std::optional<QString>& LibraryStore::selectionAnchorID() const {
    return itemSelection_->anchorID();
}

const std::optional<QString>& LibraryStore::selectionFirstID() const {
    return itemSelection_->firstID();
}

int LibraryStore::boardSelectAllRequest() const {
    return itemSelection_->boardSelectAllRequest();
}

bool LibraryStore::boardHasSelection() const {
    return itemSelection_->boardHasSelection();
}

int LibraryStore::boardSelectedCardCount() const {
    return itemSelection_->boardSelectedCardCount();
}

int LibraryStore::boardSelectedElementCount() const {
    return itemSelection_->boardSelectedElementCount();
}

// Runs while the members still exist, which replaceSession() needs: it flushes through the board
// files and tells the deletion object that the library is gone.
LibraryStore::~LibraryStore() {
    // Nothing written for the user may be lost at quit: the session's end writes boards whose delayed
    // write is pending and lets queued item sidecars finish before the lock is released.
    replaceSession(nullptr);
    // Quitting does not wait for a library's worth of records to be freed.
    releaseInBackground(takeLoadedForRelease());
}

// Ends the current session, if there is one, and makes `next` current; a null `next` closes the
// library and leaves the store without write permission. `remember` decides whether the new path
// becomes the current and most recent library in the preferences.
void LibraryStore::replaceSession(std::shared_ptr<LibrarySession> next, bool remember) {
    if (session_) {
        // Pending board files are flushed while the session can still write; after end() its write
        // gate is shut and they would be lost.
        boardFiles().flushBoardSidecars();
        // Ending shuts the old session's write gate first: its jobs still running write nothing more.
        session_->end();
    }
    // However the session was opened (at launch, at a switch, reopening), ending it waits this long.
    if (next) next->setDrainBound(std::chrono::milliseconds(options_.sessionDrainBoundMs));
    // Work still queued keeps the old session alive; nothing of it reaches this store any more (its
    // results check the generation) and its board writer is gone.
    session_ = std::move(next);
    // db_ is a plain pointer into the session, so it must change together with session_ and is
    // null exactly when no session is held.
    db_ = session_ ? &session_->db() : nullptr;
    boardFiles_->forgetSession();
    deletion_->libraryReplaced();
    if (!session_) {
        // No library: nothing may be written until one is open again.
        writesOpen_.store(false);
        if (!currentLibraryPath_.isEmpty()) {
            currentLibraryPath_.clear();
            emit currentLibraryPathChanged();
        }
        return;
    }
    // The session can outlive the store through queued work, hence the guarded pointer. The
    // returned bool tells the session whether a store was there to take the board.
    session_->setBoardWriter(
        [store = QPointer<LibraryStore>(this)](LibrarySession& session, const QString& id) {
            if (store) store->boardFiles_->queueBoardFile(session, id);
            return bool(store);
        });
    currentLibraryPath_ = db_->root();
    emit currentLibraryPathChanged();
    if (remember) LibraryPrefs::rememberLibrary(*prefs_, db_->root());

    applyLibraryAccess();
    reloadAll();
    // The reading threads' scratch is not needed again until the next full read, which is rare now
    // that edits and imports patch the loaded state: its pages go back rather than stay resident (at the
    // first open, when the caller does not say it will do that itself once its window is made).
    const bool firstOpen = std::exchange(firstOpen_, false);
    // firstOpen_ is true for one pass only, so the option matters at the first library alone; each
    // later open gives the memory back here.
    if (!firstOpen || options_.returnScratchAtFirstOpen) returnFreedMemoryInBackground();
    applyLibraryAccess();
    loadWatchFolders();
    loadInboxFolders();
    loadLiveFolders();
}

// Hands a background result to the store. The caller passes the generation its work started under,
// and the result runs only if that session is still the current one when it arrives; otherwise it
// is dropped without notice.
void LibraryStore::deliver(QPointer<LibraryStore> store, quint64 generation,
                           std::function<void(LibraryStore&)> result) {
    if (!store) return;
    LibrarySession::deliver(store, [store, generation, result = std::move(result)] {
        // Checked again on arrival, since the store may have been destroyed or the library
        // switched while the result was waiting.
        if (!store || !store->session_ || store->session_->generation() != generation) return;
        result(*store);
    });
}

QString LibraryPrefs::defaultLibraryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Ostrel/DefaultLibrary");
}

// Moves the path to the front without duplicates: with A, B, C stored, opening C gives C, A, B. A
// ninth library pushes out the one opened longest ago, and the loop also trims a stored list that
// is longer than the limit.
void LibraryPrefs::rememberLibrary(QSettings& prefs, QString path) {
    prefs.setValue(QStringLiteral("currentLibraryPath"), path);
    QStringList recent = prefs.value(QStringLiteral("recentLibraryPaths")).toStringList();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > maxRecentLibraries)
        recent.removeLast();
    prefs.setValue(QStringLiteral("recentLibraryPaths"), recent);
}

namespace {
std::atomic<bool> snapshotTakenThisLaunch{false};
} // namespace

bool LibraryPrefs::adoptionSnapshotTakenThisLaunch() { return snapshotTakenThisLaunch.load(); }

// Records the known library paths once per settings file, the current one first and then the
// recent ones without repeats. Answers true only in the call that took the snapshot; later calls
// see the stored flag and leave the candidates as they are.
bool LibraryPrefs::takeAdoptionSnapshotIfNeeded(QSettings& prefs) {
    if (boolPreference(prefs, QStringLiteral("sourceFolderAdoptionSnapshotTaken"))) return false;
    snapshotTakenThisLaunch = true;
    QStringList candidates;
    if (auto current = stringPreference(prefs, QStringLiteral("currentLibraryPath")))
        candidates.append(*current);
    for (const QString& path : prefs.value(QStringLiteral("recentLibraryPaths")).toStringList())
        if (!candidates.contains(path)) candidates.append(path);
    prefs.setValue(QStringLiteral("sourceFolderAdoptionCandidates"), candidates);
    prefs.setValue(QStringLiteral("sourceFolderAdoptionSnapshotTaken"), true);
    return true;
}

// The recovery paths (missing folder, damaged catalog, alerts) belong to the library lifecycle; here a
// library that cannot be opened leaves an empty view-only store behind a logged error.
void LibraryStore::openLibraryAtLaunch() {
    // A session opened beforehand takes precedence over every path. It is moved out of the options
    // so that they do not keep it alive after a later switch.
    if (options_.session) {
        replaceSession(std::exchange(options_.session, nullptr), options_.rememberSession);
        return;
    }
    // The path comes from the options, then from the preference, then from the default location. A
    // relative path is resolved against the working directory before the session sees it.
    QString path = options_.libraryPath;
    if (path.isEmpty())
        path = stringPreference(*prefs_, QStringLiteral("currentLibraryPath")).value_or(QString());
    if (path.isEmpty()) path = LibraryPrefs::defaultLibraryPath();
    path = QDir::cleanPath(QDir(path).absolutePath());
    SessionOptions sessionOptions;
    sessionOptions.boardWriteDelayMs = options_.boardSidecarDelayMs;
    sessionOptions.drainBound = std::chrono::milliseconds(options_.sessionDrainBoundMs);
    std::shared_ptr<LibrarySession> session;
    try {
        session = LibrarySession::open(path, std::move(sessionOptions));
    } catch (const std::exception& error) {
        logLine(
            QStringLiteral("couldn’t open the library at %1: %2").arg(path, store_detail::describe(error)));
        // There is no session on this path, so the reload below leaves the store's lists without a
        // library behind them, and the reason tells views why nothing can be edited.
        setViewOnlyReason(ViewOnlyReason::readOnly);
        reloadAll();
        return;
    }
    replaceSession(std::move(session));
}

void LibraryStore::reloadAll() {
    loadFolders();
    loadSmartFilters();
    loadWatchFolders();
    loadInboxFolders();
    loadLiveFolders();
    // The items with the tags, memberships and formats in use, all from one read.
    loadContents(true);
    // Checked after the contents are loaded, because only then is it known whether the previewed
    // item still exists. The signal comes last, so listeners find everything already reloaded.
    if (previewAssetID() && !display().previewAsset()) display().setPreviewAssetID(std::nullopt);
    emit contentsChanged(ContentChange::reloaded);
}

// An empty library alone does not make a first run: once the preference says a library had
// content, emptying it does not bring the first-run state back.
bool LibraryStore::isFirstRun() const {
    if (allCount_ != 0) return false;
    return !boolPreference(*prefs_, QStringLiteral("ostrelLibraryHadContent"));
}

// Starting a running single-shot timer begins its wait again, so a burst of calls ends in one
// refresh, a full delay after the last call.
void LibraryStore::scheduleRefresh() {
    refreshTimer_->start();
}

void LibraryStore::showToast(QString text) {
    // The fade in and out is the status line's own animation, which honours reduce motion.
    toast_ = text;
    emit toastChanged();
    // A new toast replaces the old text and gets the full time: with a duration of 3000 ms, a
    // second toast at 2000 ms stays until 5000 ms.
    toastTimer_->start();
}

// `verbPhrase` must complete "Couldn’t …", as in "move the collection", since the log line and the
// toast are both built from it.
void LibraryStore::reportFailure(const QString& verbPhrase, const std::exception& error) {
    store_detail::logFailure(verbPhrase, error);
    auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
    // SQLite keeps the primary code in the low byte of the extended one: SQLITE_READONLY_DBMOVED
    // is 1032, and 1032 & 255 is 8, SQLITE_READONLY. The primary code therefore catches every
    // read-only variant, and the extended one picks out a moved database file. Trying again would
    // not help in either case, so the store turns view-only instead of showing the toast.
    if (dbError && dbError->primaryCode() == SQLITE_READONLY) {
        if (db_) db_->setAccess(LibraryDatabase::Access::readOnly);
        enterViewOnly(dbError->extendedCode() == SQLITE_READONLY_DBMOVED ? ViewOnlyReason::moved
                                                                         : ViewOnlyReason::readOnly);
        return;
    }
    showToast(QStringLiteral("Couldn’t ") + verbPhrase + QStringLiteral(" — try again"));
}

void LibraryStore::reportWriteFailure(const std::exception& error) {
    reportFailure(QStringLiteral("save the change"), error);
}

// Asks through the alert presenter and passes the pressed button and the field's text to `then`.
// The answer arrives through a callback, so code that depends on it belongs in `then`, not after
// the call.
void LibraryStore::ask(const QString& message, const QString& informative, const QStringList& buttons,
                       std::function<void(LibraryStore&, int, const QString&)> then, bool withField,
                       const QString& placeholder) {
    // Without a presenter `then` runs before this returns, with button -1 and no text, so callers
    // must treat -1 as no choice made.
    if (!alerts_) {
        then(*this, -1, QString());
        return;
    }
    AlertPresenter::Question question;
    question.message = message;
    question.informative = informative;
    question.buttons = buttons;
    if (withField) question.field = AlertPresenter::TextField{placeholder};
    // Set before the question is handed over, so that a presenter answering immediately clears the
    // flag after it was set and not before.
    alertPending_ = true;
    emit alertPendingChanged();
    // Zero stands for no open library, both here and in the comparison when the answer comes. If
    // the two differ, the pending flag is still cleared but `then` is not called.
    const quint64 generation = session_ ? session_->generation() : 0;
    QPointer<LibraryStore> self(this);
    alerts_->ask(question, [self, generation, then = std::move(then)](const AlertPresenter::Answer& answer) {
        if (!self) return;
        self->alertPending_ = false;
        emit self->alertPendingChanged();
        // An answer given after the library changed belongs to a question about another library.
        if ((self->session_ ? self->session_->generation() : 0) != generation) return;
        then(*self, answer.button, answer.text);
    });
}

// Signals only a real change, so repeated failed reads do not make views update again.
void LibraryStore::setLibraryReadFailed(bool failed) {
    if (libraryReadFailed_ == failed) return;
    libraryReadFailed_ = failed;
    emit libraryReadFailedChanged();
}

void LibraryStore::requestSearchFocus() {
    if (viewMode() == ViewMode::board) {
        showToast(QStringLiteral("Switch to File View (Ctrl+1) to search"));
        return;
    }
    if (selection_ &&
        (selection_->kind == Sel::Kind::hotFolder || selection_->kind == Sel::Kind::duplicates)) {
        showToast(QStringLiteral("Choose a collection or All Items to search"));
        return;
    }
    // Posted, so a menu can finish closing before the focus moves.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The counter moves together with the signal, inside the posted call, so neither is
            // seen before control returns to the event loop. Refused requests leave it unchanged.
            ++searchFocusRequest_;
            emit searchFocusRequested();
        },
        Qt::QueuedConnection);
}

// Empty while no library is open.
QString LibraryStore::libraryRoot() const {
    return db_ ? db_->root() : QString();
}

std::optional<QString> LibraryStore::originalLocation(const Asset& asset) const {
    return db_ ? db_->originalURL(asset) : std::nullopt;
}

} // namespace ostrel
