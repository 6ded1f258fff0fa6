/*
 * Brings files, browser clips and screenshots into the open library. Each kind is checked on the
 * main thread, marks the store busy and posts its work to a session queue; LibrarySession::deliver
 * then brings the result back to end the busy state and add the records. Jobs carry the session
 * they began with and its generation number, so a result that comes back after a library switch
 * ends the busy state but leaves the new library's records alone. Clips and screenshots pass
 * through a private temporary file, which their job removes after the ingest.
 */
#include "store/StoreImports.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/SidecarRefresh.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/ScreenCapture.h"
#include "import/SvgSafety.h"
#include "session/LibrarySession.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/PrivateTemp.h"
#include "platform/Uuid.h"
#include "platform/Windows.h"
#include "store/FileChooser.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {

namespace {

bool applicationActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Rewrites an item's sidecar on the session's sidecar queue, in order with the store's rewrites; on
// the calling thread when the session no longer takes work.
void rewriteSidecar(const std::shared_ptr<LibrarySession>& session, const QString& id) {
    // The job holds the session, so the database it uses lives until the rewrite has run.
    if (!session->post(LibrarySession::Queue::sidecar,
                       [session, id] { SidecarRefresh::rewrite(session->db(), id); }))
        SidecarRefresh::rewrite(session->db(), id);
}

// Writes `data` to a new owner-only file; false when it could not be written whole.
bool writePrivateFile(const QString& path, const QByteArray& data) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so no
    // existing file is overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    qsizetype done = 0;
    // One write may take only part of the data, so `done` counts the bytes written so far. An
    // interrupted call is repeated; any other error, or a write of nothing, ends the loop short.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    // The close is reached only when all bytes were written, and its own failure counts too, since
    // it can report a late write error. The branch below closes the descriptor only when this line
    // skipped it, so it is closed exactly once.
    const bool ok = done == data.size() && ::close(fd) == 0;
    if (!ok) {
        if (done != data.size()) ::close(fd);
        ::unlink(name.constData());
    }
    return ok;
}

QString withoutLastExtension(const QString& name) {
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    // "photo.old.png" becomes "photo.old". For ".png" the slash is at -1 and the dot at 0, so the
    // name stays whole; in "a.b/c" the last dot lies before the slash and is not an extension.
    if (dot <= slash + 1) return name; // no extension, or a hidden name like ".png"
    return name.left(dot);
}

} // namespace

// The flag is shared because queued jobs copy the pointer and may outlive this object. The
// connection keeps it equal to the store's state, so a job can read it without touching the store.
Imports::Imports(LibraryStore& store)
    : store_(store), writesOpen_(std::make_shared<std::atomic<bool>>(store.writesOpen())) {
    QObject::connect(&store, &LibraryStore::viewOnlyReasonChanged, &store,
                     [this] { writesOpen_->store(store_.writesOpen()); });
}

Imports::~Imports() = default;

// ---- Busy state ----------------------------------------------------------------------------------

void Imports::beginImportBusy() {
    // An import raises both counters, other work raises only the general one through beginBusy.
    // Every begin needs exactly one matching end, on failing paths as well.
    ++importBusyCount_;
    emit store_.importInFlightChanged();
    beginBusy();
}

void Imports::beginBusy() {
    ++busyCount_;
    emit store_.isImportingChanged();
}

// Sub-board collections whose prune waits for the imports to end belong to board editing, which
// empties its deferred set when importInFlightChanged reports the last import ended.
void Imports::endImportBusy() {
    // Clamped so that an unmatched end cannot push the count below zero and hide the next import.
    // The deferred prunes run last, after both signals.
    importBusyCount_ = std::max(0, importBusyCount_ - 1);
    emit store_.importInFlightChanged();
    endBusy();
    // Sub-board children whose prune waited for the imports.
    if (importBusyCount_ == 0) store_.boards().runDeferredPrunes();
}

void Imports::endBusy() {
    busyCount_ = std::max(0, busyCount_ - 1);
    emit store_.isImportingChanged();
}

void Imports::setRebuildProgress(std::optional<RebuildProgress> progress) {
    if (progress == rebuildProgress_) return;
    rebuildProgress_ = progress;
    emit store_.rebuildProgressChanged();
}

// ---- Files and folders ---------------------------------------------------------------------------

void Imports::importURLs(QStringList paths) {
    if (!store_.ensureWritable()) return;
    if (paths.isEmpty()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;

    // Everything the pass needs from the store is copied here on the main thread, since the job
    // runs on a queue. Only a selected folder becomes the target; other sources leave it unset.
    ImportPass::Request request;
    request.paths = std::move(paths);
    request.assetsDir = session->db().assetsPath();
    if (const std::optional<Sel>& selection = store_.selection();
        selection && selection->kind == Sel::Kind::folder)
        request.target = selection->id;
    request.libraryRoot = ImportPass::resolvedPath(session->root());
    for (const WatchFolder& folder : store_.watchFolders())
        request.sourceRoots.append(ImportPass::resolvedPath(folder.path));
    for (const LiveFolder& folder : store_.liveFolders())
        request.sourceRoots.append(ImportPass::resolvedPath(folder.path));
    // The files are made on the session's ingest workers; the pass waits for them on the import queue.
    // The session is held weakly: the pass's own job already keeps it alive.
    request.workers.post = [weak = std::weak_ptr<LibrarySession>(session)](std::function<void()> job) {
        // A false return tells the pass that the job was not taken, either because the session is
        // gone or because its queue refused it.
        const std::shared_ptr<LibrarySession> held = weak.lock();
        return held && held->post(LibrarySession::Queue::ingest, std::move(job));
    };
    request.workers.ahead = 2 * LibrarySession::ingestWorkers();

    beginImportBusy();
    const QPointer<LibraryStore> store(&store_);
    const quint64 generation = session->generation();
    const qsizetype dropped = request.paths.size();
    const bool queued = session->post(
        LibrarySession::Queue::import, [session, request, gate = writesOpen_, store, generation, dropped] {
            // The writability check is passed as a function, so the pass can ask again while it
            // runs and notice when either the store or the session closes for writing.
            const ImportPass::Tallies tallies = ImportPass::run(
                session->db(), request, [gate, &session] { return gate->load() && session->writesOpen(); });
            LibrarySession::deliver(store, [store, generation, tallies, dropped] {
                if (store) store->imports().finishPass(generation, tallies, dropped);
            });
        });
    // A refused job never reaches finishPass, so the busy state is ended here.
    if (!queued) endImportBusy();
}

void Imports::finishPass(quint64 generation, const ImportPass::Tallies& tallies, qsizetype dropped) {
    // Comes before the generation check because the counters belong to the store, not to one
    // library; returning first would leave the store busy for good.
    endImportBusy();
    if (!store_.session() || store_.session()->generation() != generation) return;
    // The pass's items join the loaded state in place; collections it made (some perhaps left empty)
    // are listed first.
    const bool madeCollections =
        std::any_of(tallies.touched.begin(), tallies.touched.end(), [this](const QString& id) {
            return std::none_of(store_.folders().begin(), store_.folders().end(),
                                [&](const Folder& folder) { return folder.id == id; });
        });
    if (madeCollections) store_.loadFolders();
    store_.recordsAdded(tallies.added + tallies.linkedItems);
    // Checked after the records are added, so items imported before the library became view-only
    // still appear. Board sidecars are not written in that case, and the toast gives the number
    // imported.
    if (store_.viewOnlyReason()) {
        store_.showToast(store_.stoppedByViewOnlyToast(QStringLiteral("Import"), tallies.imported,
                                                       QStringLiteral("imported")));
        return;
    }
    for (const QString& id : tallies.touched)
        store_.boardFiles().writeBoardSidecar(id);
    store_.showToast(
        ImportPass::summaryToast(tallies, dropped, [this](const QString& id) -> std::optional<QString> {
            for (const Folder& folder : store_.folders())
                if (folder.id == id) return folder.name;
            return std::nullopt;
        }));
}

void Imports::chooseAndImport() {
    choose(false);
}

void Imports::chooseAndImportFolder() {
    choose(true);
}

void Imports::choose(bool folders) {
    if (!store_.ensureWritable()) return;
    if (!chooser_) return;
    FileChooser::Request request;
    request.folders = folders;
    request.multiple = true;
    request.acceptLabel = QStringLiteral("Import");
    // The choice may arrive after the store is gone, hence the guarded pointer. importURLs checks
    // again whether the library can be written, as that may have changed while the chooser was
    // open.
    chooser_->choose(request, [store = QPointer<LibraryStore>(&store_)](const QStringList& chosen) {
        if (store && !chosen.isEmpty()) store->imports().importURLs(chosen);
    });
}

// ---- Browser clips -------------------------------------------------------------------------------

void Imports::startClipServer(ClipServer::Options options) {
    // A second call keeps the existing server and ignores the new options.
    if (clipServer_) return;
    clipServer_ = std::make_unique<ClipServer>(std::move(options));
    // The handler is set before the server starts, so no clip can arrive without one. A reply is
    // owed even when the store is gone.
    clipServer_->setOnClip(
        [store = QPointer<LibraryStore>(&store_)](ClipPayload payload, ClipServer::Reply reply) {
            if (!store) {
                reply(ClipOutcome::failed());
                return;
            }
            store->imports().handleClip(std::move(payload), std::move(reply));
        });
    clipServer_->start();
}

ClipOutcome Imports::clipViewOnlyOutcome(std::optional<LibraryStore::ViewOnlyReason> reason) {
    QString phrase = ViewOnly::stoppedPhrase(reason);
    // The phrase opens the sentence here and needs a capital, whereas clipFailureToast puts it
    // after a lead and uses it unchanged.
    if (!phrase.isEmpty()) phrase[0] = phrase[0].toUpper();
    return ClipOutcome::viewOnly(phrase + QStringLiteral(" — clips can’t be saved"));
}

QString Imports::clipExtension(const ClipPayload& payload, const QByteArray& data) {
    // The bytes are asked first and the sender's declared type comes later: PNG data declared as
    // image/jpeg is still named "png". SVG is sniffed in between, and "png" is the last resort.
    if (const std::optional<ImageSource> source = ImageSource::fromData(data);
        source && !source->type().isEmpty()) {
        QString suffix = QMimeDatabase().mimeTypeForName(source->type()).preferredSuffix().toLower();
        if (suffix == QLatin1String("jpeg")) suffix = QStringLiteral("jpg");
        if (!suffix.isEmpty()) return suffix;
    }
    if (SVGSniff::looksLikeSVG(data)) return QStringLiteral("svg");
    const QString mime = payload.mime.value_or(QString());
    if (mime == QLatin1String("image/jpeg")) return QStringLiteral("jpg");
    if (mime == QLatin1String("image/gif")) return QStringLiteral("gif");
    if (mime == QLatin1String("image/webp")) return QStringLiteral("webp");
    if (mime == QLatin1String("image/svg+xml")) return QStringLiteral("svg");
    return QStringLiteral("png");
}

QString Imports::clipFallbackName(const QString& sourceURL) {
    // Strict parsing makes a malformed address invalid. That, or an address without a host, gives
    // the plain name "Clip".
    const QUrl url(sourceURL, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return QStringLiteral("Clip from ") + url.host();
    return QStringLiteral("Clip");
}

QString Imports::clipFailureToast(const ClipOutcome& outcome,
                                  std::optional<LibraryStore::ViewOnlyReason> viewOnly) {
    const QString lead = QStringLiteral("Couldn’t save a browser clip — ");
    switch (outcome.kind) {
    case ClipOutcome::Kind::failed:
        return lead + QStringLiteral("it couldn’t be added to the library");
    case ClipOutcome::Kind::invalidImage:
        return lead + QStringLiteral("it wasn’t a valid image");
    case ClipOutcome::Kind::viewOnly:
        return lead + ViewOnly::stoppedPhrase(viewOnly);
    case ClipOutcome::Kind::saved:
        // A saved clip has no failure text; finishClip returns before it would ask for one.
        break;
    }
    return {};
}

std::optional<QByteArray> Imports::decodeBase64(const QString& text) {
    // Padding is required: "QUI=" has four characters and decodes to "AB", while "QUI" is refused.
    // Empty text passes and gives empty data, which is left to the caller's image check.
    if (text.size() % 4 != 0) return std::nullopt;
    // Spaces, line breaks and the URL-safe characters "-" and "_" are refused here, before the
    // text is narrowed to Latin-1.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                              (u >= u'0' && u <= u'9') || u == u'+' || u == u'/' || u == u'=';
        if (!alphabet) return std::nullopt;
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}

void Imports::finishClip(QPointer<LibraryStore> store, const ClipServer::Reply& reply,
                         const ClipOutcome& outcome) {
    // The reply goes out at once on the calling thread, which may be a session worker. The toast
    // needs the store and is posted to the main thread.
    reply(outcome);
    if (outcome.kind == ClipOutcome::Kind::saved) return;
    postToMain([store, outcome] {
        if (store) store->showToast(clipFailureToast(outcome, store->viewOnlyReason()));
    });
}

void Imports::handleClip(ClipPayload payload, ClipServer::Reply reply) {
    const QPointer<LibraryStore> store(&store_);
    if (const auto reason = store_.viewOnlyReason()) {
        finishClip(store, reply, clipViewOnlyOutcome(reason));
        return;
    }
    const std::optional<QByteArray> data = decodeBase64(payload.dataBase64);
    // The text is far larger than the image: 3 MB of data makes 4 million characters, or 8 MB in a
    // QString. This payload lets go of it once it is decoded.
    payload.dataBase64.clear();
    if (!data || !ImportService::isImportableImage(*data)) {
        finishClip(store, reply, ClipOutcome::invalidImage());
        return;
    }
    const QString ext = clipExtension(payload, *data);
    const std::optional<QString> temp = PrivateTemp::folder();
    const QString file = temp ? *temp + u'/' + newUuid() + u'.' + ext : QString();
    const std::shared_ptr<LibrarySession> session = store_.session();
    // Without a temporary folder `file` is empty, but the first test already stops before anything
    // is written.
    if (!temp || !session || !writePrivateFile(file, *data)) {
        finishClip(store, reply, ClipOutcome::failed());
        return;
    }
    std::optional<QString> name;
    // Only the last extension goes, so "sunset.png" is offered as "sunset". An absent or empty
    // filename falls back to a name made from the source address.
    if (payload.filename) name = withoutLastExtension(*payload.filename);
    const QString source = payload.sourceURL.value_or(QString());

    beginImportBusy();
    // Captured now, so a library opened meanwhile never receives this clip.
    const QString assetsDir = session->db().assetsPath();
    const quint64 generation = session->generation();
    const bool queued = session->post(LibrarySession::Queue::work, [session, gate = writesOpen_, store, reply,
                                                                    file, name, source, assetsDir,
                                                                    generation] {
        // Read once, so that the ingest and the choice of who replies below follow the same answer
        // even if the state changes in between.
        const bool writable = gate->load() && session->writesOpen();
        ClipOutcome outcome = ClipOutcome::failed();
        QString added;
        if (writable) {
            try {
                const Asset asset = ImportService::ingest(file, assetsDir, std::nullopt, session->db());
                added = asset.id;
                const QString finalName = name && !name->isEmpty() ? *name : clipFallbackName(source);
                try {
                    // The ingest recorded the temporary file as the source, so the path is emptied
                    // here as that file is about to be deleted.
                    session->db().dbQueue().write([&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourceURL = ?, name = ?, sourcePath = '' "
                                                 "WHERE id = ?"),
                                  {source, finalName, asset.id});
                    });
                } catch (const std::exception&) {
                    // The item keeps the name the ingest gave it; the clip is saved all the same.
                }
                // Queued after the update, so that the sidecar is written with the final name and
                // source.
                rewriteSidecar(session, asset.id);
                outcome = ClipOutcome::saved();
            } catch (const std::exception&) {
            }
        }
        QFile::remove(file);
        // Exactly one reply is sent. A writable run answers here without waiting for the main
        // thread; otherwise the delivery below answers, because the view-only reason has to be
        // read from the store there.
        if (writable) finishClip(store, reply, outcome);
        LibrarySession::deliver(store, [store, reply, writable, generation, added] {
            if (!store) {
                if (!writable) reply(ClipOutcome::failed());
                return;
            }
            if (!writable) finishClip(store, reply, clipViewOnlyOutcome(store->viewOnlyReason()));
            // The busy state ends whichever library is open now; only the record below depends on
            // the generation.
            store->imports().endImportBusy();
            if (!store->session() || store->session()->generation() != generation) return;
            store->recordsAdded({added});
        });
    });
    // The job will not run, so its duties fall to this branch: removing the file, ending the busy
    // state and sending the reply.
    if (!queued) {
        QFile::remove(file);
        endImportBusy();
        finishClip(store, reply, ClipOutcome::failed());
    }
}

// ---- Screenshots ---------------------------------------------------------------------------------

QString Imports::screenshotName(const QDateTime& at, const QTimeZone& zone) {
    // The C locale keeps the digits and format the same for every user language. Dots part the
    // time, so 14:05:09 appears as 14.05.09, and the quoted "at" is literal text.
    return QStringLiteral("Screenshot ") +
           QLocale::c().toString(at.toTimeZone(zone), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
}

QString Imports::screenshotPermissionText() {
    return QStringLiteral("Couldn’t take a screenshot — allow Ostrel to take screenshots in your desktop’s "
                          "privacy settings, then try again");
}

void Imports::setScreenCapture(std::unique_ptr<ScreenCapture> capture) {
    screenCapture_ = std::move(capture);
}

ScreenCapture& Imports::screenCapture() {
    // Created on first use, unless setScreenCapture supplied one earlier.
    if (!screenCapture_) screenCapture_ = std::make_unique<ScreenCapture>();
    return *screenCapture_;
}

void Imports::captureScreenshot() {
    // The flag stays set from here until the capture has an outcome, so a second request meanwhile
    // is ignored, as is one made while a modal window is open.
    if (screenshotInProgress_ || QGuiApplication::modalWindow()) return;
    if (store_.viewOnlyReason()) {
        if (!applicationActive()) Windows::revealMainWindow();
        store_.ensureWritable();
        return;
    }
    // There is no permission to check first here: the portal asks by itself, and a refusal arrives as
    // the capture's outcome.
    screenshotInProgress_ = true;

    QList<QPointer<QWindow>> hidden;
    QPointer<QWindow> key;
    if (applicationActive()) {
        QList<QWindow*> candidates;
        bool fullScreen = false;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            // Only visible windows that stand on their own are collected; those with a parent or a
            // transient parent are left out.
            if (!window->isVisible() || window->parent() || window->transientParent()) continue;
            candidates.append(window);
            if (window->windowStates() & Qt::WindowFullScreen) fullScreen = true;
        }
        // One full-screen window among the candidates is enough to leave them all in place.
        if (!fullScreen) {
            // Noted before the hiding starts, since hiding moves the focus; runScreenCapture hands
            // it back when the windows are restored.
            key = QGuiApplication::focusWindow();
            for (QWindow* window : candidates) {
                Windows::hideForCapture(window);
                hidden.append(window);
            }
        }
    }
    const QPointer<LibraryStore> store(&store_);
    // Hidden windows need a moment to leave the screen or they would be in the picture. With
    // nothing hidden the capture starts on the next turn of the event loop.
    QTimer::singleShot(hidden.isEmpty() ? 0 : windowSettleDelayMs_, &store_, [store, hidden, key] {
        if (store) store->imports().runScreenCapture(hidden, key);
    });
}

void Imports::runScreenCapture(QList<QPointer<QWindow>> hidden, QPointer<QWindow> key) {
    // Windows destroyed during the capture have become null and are skipped.
    auto restore = [hidden, key] {
        QList<QWindow*> windows;
        for (const QPointer<QWindow>& window : hidden)
            if (window) windows.append(window);
        Windows::restoreWindows(windows, key.data());
    };
    // Captures `this`, so the capture callback checks the store before calling it.
    auto cannotStart = [this, restore] {
        screenshotInProgress_ = false;
        restore();
        if (!applicationActive()) Windows::revealMainWindow();
        store_.showToast(QStringLiteral("Couldn’t start screen capture"));
    };
    const std::optional<QString> temp = PrivateTemp::folder();
    if (!temp) {
        cannotStart();
        return;
    }
    const QString file = *temp + u'/' + newUuid() + QStringLiteral(".png");
    const QPointer<LibraryStore> store(&store_);
    screenCapture().capture(file, [store, file, restore, cannotStart](ScreenCapture::Outcome outcome) {
        if (!store) {
            QFile::remove(file);
            return;
        }
        if (outcome == ScreenCapture::Outcome::failedToStart) {
            cannotStart();
            return;
        }
        Imports& imports = store->imports();
        // The flag is cleared and the windows come back before the outcome is looked at, so
        // refusal, cancellation and success all leave the same state.
        imports.screenshotInProgress_ = false;
        restore();
        if (outcome == ScreenCapture::Outcome::refused) {
            QFile::remove(file);
            if (!applicationActive()) Windows::revealMainWindow();
            store->showToast(screenshotPermissionText());
            return;
        }
        if (!QFile::exists(file)) return; // cancelled
        imports.ingestScreenshot(file,
                                 screenshotName(QDateTime::currentDateTime(), QTimeZone::systemTimeZone()));
    });
}

void Imports::ingestScreenshot(QString path, QString name) {
    // The file waits on disk while a library switch is under way, and the session is read only
    // after it. A screenshot therefore goes to the library open by then, unlike a clip, which
    // keeps the one it arrived for. The store as timer context drops the retry if the store is
    // destroyed.
    if (switchInProgress_ && switchInProgress_()) {
        QTimer::singleShot(switchRetryMs, &store_, [this, path, name] { ingestScreenshot(path, name); });
        return;
    }
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (store_.viewOnlyReason() || !session) {
        QFile::remove(path);
        if (!applicationActive()) Windows::revealMainWindow();
        store_.ensureWritable();
        return;
    }
    const QString assetsDir = session->db().assetsPath();
    const quint64 generation = session->generation();
    beginImportBusy();
    const QPointer<LibraryStore> store(&store_);
    const bool queued = session->post(LibrarySession::Queue::work, [session, gate = writesOpen_, store, path,
                                                                    name, assetsDir, generation] {
        bool saved = false;
        QString addedId;
        if (gate->load() && session->writesOpen()) {
            try {
                const Asset asset = ImportService::ingest(path, assetsDir, std::nullopt, session->db());
                addedId = asset.id;
                // A failed update does not undo the ingest: the item stays, without the screenshot
                // name, and still counts as saved.
                try {
                    session->db().dbQueue().write([&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath = '', name = ? WHERE id = ?"),
                                  {name, asset.id});
                    });
                } catch (const std::exception&) {
                }
                rewriteSidecar(session, asset.id);
                saved = true;
            } catch (const std::exception&) {
            }
        }
        QFile::remove(path);
        // As with clips, the busy state ends first, and neither record nor toast follows when
        // another library is open by now.
        LibrarySession::deliver(store, [store, saved, generation, addedId] {
            if (!store) return;
            store->imports().endImportBusy();
            if (!store->session() || store->session()->generation() != generation) return;
            store->recordsAdded({addedId});
            if (saved) {
                store->showToast(QStringLiteral("Screenshot added to the library"));
            } else {
                if (!applicationActive()) Windows::revealMainWindow();
                store->showToast(QStringLiteral("Couldn’t save the screenshot"));
            }
        });
    });
    if (!queued) {
        QFile::remove(path);
        endImportBusy();
    }
}

} // namespace ostrel
