#pragma once

#include "import/ClipServer.h"
#include "import/ImportPass.h"
#include "store/LibraryStore.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace ostrel {

class FileChooser;
class ScreenCapture;

// The store's imports: files and folders dropped or chosen, browser clips and screenshots, and the
// two busy counters every long job raises. Reached as `store.imports()`; main thread only. Work runs on
// the session's import queue (files and folders) or the global thread pool (clips, screenshots); it
// holds the session and plain values, and its results come back through the store's delivery, which
// always ends the job's busy count but drops the rest when another library is open by then.
class Imports {
public:
    explicit Imports(LibraryStore& store);
    ~Imports();
    Imports(const Imports&) = delete;
    Imports& operator=(const Imports&) = delete;

    // ---- Busy state -------------------------------------------------------------------------------
    // `isImporting`: some long job runs (a library switch waits); `importInFlight`: an import job runs.
    // Both are republished (isImportingChanged, importInFlightChanged) at every change of their count.
    bool isImporting() const { return busyCount_ > 0; }
    bool importInFlight() const { return importBusyCount_ > 0; }
    int busyCount() const { return busyCount_; }
    int importBusyCount() const { return importBusyCount_; }
    // An import job raises both counters; any other long job only the general one (beginBusy).
    void beginImportBusy();
    void beginBusy();
    // Ends one import job: both counters one lower, never below 0.
    void endImportBusy();
    void endBusy();

    // A rebuild from the library's files, while its item pass runs (the grid shows it in place of an
    // empty library); set by the lifecycle, republished through rebuildProgressChanged.
    const std::optional<RebuildProgress>& rebuildProgress() const { return rebuildProgress_; }
    void setRebuildProgress(std::optional<RebuildProgress> progress);

    // ---- Files and folders ------------------------------------------------------------------------
    // Imports the entries, in the order given, into the selected collection (none for any other
    // selection) on the import queue, then adds what it wrote to the loaded state and shows one summary
    // toast.
    void importURLs(QStringList paths);
    void chooseAndImport();
    void chooseAndImportFolder();
    // The open panel; none: the two commands do nothing after the writability gate.
    void setFileChooser(FileChooser* chooser) { chooser_ = chooser; }

    // ---- Browser clips ----------------------------------------------------------------------------
    // Starts the one clip server of the process, answering clips with handleClip. The application
    // calls it once after the store is made.
    void startClipServer(ClipServer::Options options = {});
    ClipServer* clipServer() const { return clipServer_.get(); }
    // Saves one clip as a new item in no collection; `reply` is called exactly once.
    void handleClip(ClipPayload payload, ClipServer::Reply reply);
    static ClipOutcome clipViewOnlyOutcome(std::optional<LibraryStore::ViewOnlyReason> reason);
    // Lower-case extension (no dot) the clipped bytes are stored under.
    static QString clipExtension(const ClipPayload& payload, const QByteArray& data);
    static QString clipFallbackName(const QString& sourceURL);
    static QString clipFailureToast(const ClipOutcome& outcome,
                                    std::optional<LibraryStore::ViewOnlyReason> viewOnly);
    // Strict standard base64: no white space, no line breaks, no data-URL prefix, padded.
    static std::optional<QByteArray> decodeBase64(const QString& text);

    // ---- Screenshots ------------------------------------------------------------------------------
    // One interactive capture: the application's windows step aside, the capture runs, the windows
    // come back and the picture becomes a new item in no collection.
    void captureScreenshot();
    void ingestScreenshot(QString path, QString name);
    bool screenshotInProgress() const { return screenshotInProgress_; }
    static QString screenshotName(const QDateTime& at, const QTimeZone& zone);
    // What to do when the desktop refuses to take screenshots for Ostrel.
    static QString screenshotPermissionText();
    // The capture used (tests put in one with their own options); made on first use otherwise.
    void setScreenCapture(std::unique_ptr<ScreenCapture> capture);
    // Delay between hiding the windows and starting the capture.
    void setWindowSettleDelayMs(int ms) { windowSettleDelayMs_ = ms; }
    // Whether a library switch is under way; a capture that finishes meanwhile waits for it (retrying
    // every `switchRetryMs`) and goes into the library opened by it. The library lifecycle installs it.
    void setSwitchInProgress(std::function<bool()> check) { switchInProgress_ = std::move(check); }
    static constexpr int switchRetryMs = 200;

private:
    void finishPass(quint64 generation, const ImportPass::Tallies& tallies, qsizetype dropped);
    void choose(bool folders);
    void runScreenCapture(QList<QPointer<QWindow>> hidden, QPointer<QWindow> key);
    // Hands the clip's outcome to the server, then (unless saved) shows the clip toast. Any thread.
    static void finishClip(QPointer<LibraryStore> store, const ClipServer::Reply& reply,
                           const ClipOutcome& outcome);
    ScreenCapture& screenCapture();

    LibraryStore& store_;
    int busyCount_ = 0;
    int importBusyCount_ = 0;
    std::optional<RebuildProgress> rebuildProgress_;
    // Mirrors the store's writesOpen for work off the main thread, which must not hold the store.
    std::shared_ptr<std::atomic<bool>> writesOpen_;
    FileChooser* chooser_ = nullptr;
    std::unique_ptr<ClipServer> clipServer_;
    std::unique_ptr<ScreenCapture> screenCapture_;
    bool screenshotInProgress_ = false;
    int windowSettleDelayMs_ = 250;
    std::function<bool()> switchInProgress_;
};

} // namespace ostrel
