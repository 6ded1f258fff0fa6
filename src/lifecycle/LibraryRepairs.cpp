// The repairs that follow an opening: leftover clean-up (launch only), orientation repair and the copy
// repair (stale collection links, missing board files); and replacing an item's copy in the library.

#include "catalog/RecordRows.h"
#include "lifecycle/LibraryLifecycle.h"
#include "lifecycle/OrientationPending.h"

#include "catalog/IdValidation.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/StagingFolders.h"
#include "catalog/sql/DatabaseQueue.h"
#include "catalog/sql/Sqlite.h"
#include "import/ImportService.h"
#include "import/Ingest.h"
#include "session/LibraryFolders.h"
#include "session/LifecycleClock.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace ostrel {

namespace {

constexpr double leftoverAgeSeconds = 120;
constexpr int chunkSize = 900;

struct Listed {
    QString name;
    bool isFolder = false;          // a real folder, never a link to one
    std::optional<double> modified; // seconds since 1970
};

std::vector<Listed> listAssets(const QString& assets, bool hidden) {
    std::vector<Listed> out;
    DIR* dir = ::opendir(QFile::encodeName(assets).constData());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (raw == "." || raw == "..") continue;
        if (!hidden && raw.startsWith('.')) continue;
        Listed entry{QFile::decodeName(raw), false, std::nullopt};
        struct stat st {};
        if (::lstat(QFile::encodeName(assets + u'/' + entry.name).constData(), &st) == 0) {
            entry.isFolder = S_ISDIR(st.st_mode);
            entry.modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

bool isStandardUuid(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(name).hasMatch();
}

QStringList stringList(QSettings& prefs, const QString& key) {
    const QVariant value = prefs.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty() ? QStringList() : QStringList{value.toString()};
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList) return {};
    return value.toStringList();
}

} // namespace

// ---- Leftover clean-up ----------------------------------------------------------------------------------

void LibraryLifecycle::reconcileOrphanDirs(bool skipAssetSweep) {
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    std::shared_ptr<Trash> trash = options_.trash ? options_.trash : Trash::system();
    const double now = clock_.now();
    QPointer<LibraryLifecycle> self(this);
    session->post(LibrarySession::Queue::work, [self, session, trash, skipAssetSweep, now] {
        const QString assets = session->db().assetsPath();
        QSet<QString> ids;
        bool idsRead = true;
        try {
            session->db().dbQueue().read([&](sql::Connection& db) {
                sql::Statement s = db.prepare(QStringLiteral("SELECT id FROM asset"));
                while (s.step())
                    ids.insert(s.text(0));
            });
        } catch (const std::exception&) {
            idsRead = false;
        }
        auto young = [now](const Listed& entry) {
            return entry.modified && now - *entry.modified < leftoverAgeSeconds;
        };
        int moved = 0;
        // An empty catalog (just recovered, or new) says nothing about which folders are leftovers.
        if (!skipAssetSweep && idsRead && !ids.isEmpty()) {
            for (const Listed& entry : listAssets(assets, false)) {
                if (!session->writesOpen()) break;
                if (!isStandardUuid(entry.name) || !entry.isFolder || ids.contains(entry.name)) continue;
                const QString path = assets + u'/' + entry.name;
                if (QFileInfo::exists(path + QStringLiteral("/metadata.json")) || young(entry)) continue;
                try {
                    trash->moveToTrash(path);
                    ++moved;
                } catch (const std::exception&) {
                }
            }
        }
        for (const Listed& entry : listAssets(assets, true)) {
            if (!session->writesOpen()) break;
            if (!entry.name.startsWith(QStringLiteral(".staging-")) || young(entry)) continue;
            const QString path = assets + u'/' + entry.name;
            // An import of this process may still be copying a large file into it.
            if (StagingFolders::inUse(path)) continue;
            if (entry.name.endsWith(QStringLiteral("-backup"))) {
                try {
                    trash->moveToTrash(path);
                } catch (const std::exception&) {
                }
            } else if (entry.isFolder) {
                QDir(path).removeRecursively(); // links inside are removed, never followed
            } else {
                QFile::remove(path);
            }
        }
        LibrarySession::deliver(self, [self, moved] {
            if (!self) return;
            if (moved >= 1)
                self->store_.showToast(
                    QStringLiteral("Moved %1 leftover folder%2 from an interrupted import to the Trash")
                        .arg(moved)
                        .arg(moved == 1 ? QString() : QStringLiteral("s")));
            emit self->backgroundWorkFinished();
        });
    });
}

// ---- Orientation repair -------------------------------------------------------------------------------

void LibraryLifecycle::repairRotatedImageDimensionsIfNeeded() {
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    QSettings& prefs = store_.prefs();
    const QString key = LibraryFolders::standardized(session->root());
    const bool done = stringList(prefs, QStringLiteral("orientationRepairedLibraries")).contains(key);
    // The list once lived in the preferences, which every start-up reads whole.
    OrientationPending::migrateFromPreferences(prefs, key, session->root());
    if (done && !QFileInfo::exists(session->root() + u'/' + QLatin1String(OrientationPending::fileName)))
        return;
    QPointer<LibraryLifecycle> self(this);
    auto writesOpen = writesOpen_;
    session->post(LibrarySession::Queue::work, [self, session, key, done, writesOpen] {
        const QStringList pending = done ? OrientationPending::read(session->root()) : QStringList();
        if (done && pending.isEmpty()) return;
        const QString select = QStringLiteral("SELECT id, storage, sourcePath, ext, width, height FROM asset "
                                              "WHERE kind = 'image' AND width > 0 AND "
                                              "height > 0 AND width <> height");
        // Only what locating the original and comparing sizes needs: a library's worth of whole item
        // records would cost tens of megabytes while the window is being shown.
        struct Candidate {
            QString id, storage, sourcePath, ext;
            qint64 width = 0, height = 0;
        };
        std::vector<Candidate> candidates;
        auto readRows = [&](sql::Connection& db, const QString& sql, const std::vector<sql::Value>& args) {
            sql::Statement s = db.prepare(sql);
            s.bindAll(std::span<const sql::Value>(args.data(), args.size()));
            while (s.step())
                candidates.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.int64(4), s.int64(5)});
        };
        try {
            session->db().dbQueue().read([&](sql::Connection& db) {
                if (!done) {
                    readRows(db, select, {});
                    return;
                }
                for (qsizetype at = 0; at < pending.size(); at += chunkSize) {
                    const QStringList chunk = pending.mid(at, chunkSize);
                    QStringList marks;
                    std::vector<sql::Value> args;
                    for (const QString& id : chunk) {
                        marks.append(QStringLiteral("?"));
                        args.emplace_back(id);
                    }
                    readRows(db, select + QStringLiteral(" AND id IN (") + marks.join(u',') + u')', args);
                }
            });
        } catch (const std::exception&) {
            return; // nothing recorded: the whole repair runs again at the next opening
        }
        struct Fix {
            QString id;
            qint64 width, height;
        };
        std::vector<Fix> fixes;
        QStringList stillPending;
        Asset a;
        for (const Candidate& c : candidates) {
            a.id = c.id;
            a.storage = c.storage;
            a.sourcePath = c.sourcePath;
            a.ext = c.ext;
            a.width = c.width;
            a.height = c.height;
            const std::optional<QString> original = session->db().originalURL(a);
            if (!original) continue;
            const QSize size = ImportService::dimensions(*original);
            if (size.width() == 0 && size.height() == 0) {
                if (DeletionRules::originalNotAvailableNow(*original)) stillPending.append(a.id);
                continue;
            }
            if (size.width() == size.height()) continue;
            if (a.width == size.height() && a.height == size.width())
                fixes.push_back({a.id, size.width(), size.height()});
        }
        if (!writesOpen->load() || !session->writesOpen()) return; // the whole repair runs again later
        if (!fixes.empty()) {
            try {
                session->db().dbQueue().write([&](sql::Connection& db) {
                    // The guard on the old size leaves alone a row an edit changed meanwhile.
                    for (const Fix& fix : fixes)
                        db.execute(
                            QStringLiteral(
                                "UPDATE asset SET width = ?, height = ? WHERE id = ? AND width = ? AND "
                                "height = ?"),
                            {fix.width, fix.height, fix.id, fix.height, fix.width});
                });
            } catch (const std::exception&) {
                return;
            }
        }
        if (!session->writesOpen()) return;
        if (stillPending != pending) OrientationPending::write(session->root(), stillPending);
        QStringList fixedIds;
        for (const Fix& fix : fixes)
            fixedIds.append(fix.id);
        LibrarySession::deliver(self, [self, session, key, fixedIds] {
            if (!self) return;
            LibraryStore& store = self->store_;
            QSettings& prefs = store.prefs();
            QStringList repaired = stringList(prefs, QStringLiteral("orientationRepairedLibraries"));
            if (!repaired.contains(key)) {
                repaired.append(key);
                prefs.setValue(QStringLiteral("orientationRepairedLibraries"), repaired);
            }
            if (!fixedIds.isEmpty()) {
                for (const QString& id : fixedIds)
                    store.boardFiles().refreshSidecar(id, session); // nothing while writes are closed
                if (store.session() == session) store.recordsChanged(fixedIds);
            }
            emit self->backgroundWorkFinished();
        });
    });
}

// ---- Copy repair ----------------------------------------------------------------------------------------

void LibraryLifecycle::repairPortableCopies() {
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    QStringList stale;
    try {
        session->db().dbQueue().write([&](sql::Connection& db) {
            sql::Statement s = db.prepare(QStringLiteral(
                "SELECT id FROM asset WHERE folderId IS NOT NULL AND folderId <> ''\n"
                "  AND NOT EXISTS (SELECT 1 FROM collectionItem c WHERE c.collectionId = asset.folderId AND "
                "c.assetId = asset.id)"));
            while (s.step())
                stale.append(s.text(0));
            for (const QString& id : stale)
                db.execute(QStringLiteral("UPDATE asset SET folderId = NULL WHERE id = ?"), {id});
        });
    } catch (const std::exception&) {
        stale.clear();
    }
    for (const QString& id : stale) {
        store_.patchLoadedAsset(id, [](Asset& a) { a.folderId.reset(); });
        store_.boardFiles().refreshSidecar(id, session);
    }
    QSettings& prefs = store_.prefs();
    const QString key = LibraryFolders::standardized(session->root());
    QStringList refreshed = stringList(prefs, QStringLiteral("boardFilesRefreshedLibraries"));
    const bool done = refreshed.contains(key);
    const QString boards = session->root() + QStringLiteral("/boards/");
    for (const Folder& folder : store_.folders()) {
        if (folder.id.isEmpty() || folder.id.size() > 128 || !IDValidation::isSafe(folder.id)) continue;
        if (QFileInfo::exists(boards + u'.' + folder.id + QStringLiteral(".json.icloud"))) continue;
        if (done && QFileInfo::exists(boards + folder.id + QStringLiteral(".json"))) continue;
        store_.boardFiles().writeBoardSidecar(folder.id);
    }
    if (!done && !store_.folders().empty()) {
        refreshed.append(key);
        prefs.setValue(QStringLiteral("boardFilesRefreshedLibraries"), refreshed);
    }
}

// ---- Replacing an item's copy ----------------------------------------------------------------------------

void LibraryLifecycle::confirmReplaceLibraryCopy(const QString& itemName, bool noTrash,
                                                 std::function<void(bool)> answered) {
    AlertPresenter::Question question;
    question.message = QStringLiteral("Replace “") + itemName + QStringLiteral("”?");
    question.informative =
        noTrash ? QStringLiteral(
                      "The file you chose replaces the copy in your library. The old copy will be deleted "
                      "permanently, because this library’s location has no Trash.")
                : QStringLiteral(
                      "The file you chose replaces the copy in your library. The old copy will be moved to "
                      "the Trash.");
    question.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
    alerts_.ask(question, [answered = std::move(answered)](const AlertPresenter::Answer& answer) {
        answered(answer.button == 0);
    });
}

void LibraryLifecycle::replaceLibraryCopy(const QString& id, const QString& chosenFile, bool trashOld) {
    if (!store_.ensureWritable()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    std::shared_ptr<Trash> trash = options_.trash ? options_.trash : Trash::system();
    QPointer<LibraryLifecycle> self(this);
    store_.imports().beginBusy();
    auto finish = [self, session, id](std::optional<QString> toast, bool reload) {
        LibrarySession::deliver(self, [self, session, toast, reload, id] {
            if (!self) return;
            self->store_.imports().endBusy();
            if (self->store_.session() == session) {
                if (reload) self->store_.recordsChanged({id}); // re-ingested in place
                if (toast) self->store_.showToast(*toast);
            }
            emit self->backgroundWorkFinished();
        });
    };
    const bool posted = session->post(LibrarySession::Queue::import, [session, trash, id, chosenFile,
                                                                      trashOld, finish] {
        LibraryDatabase& db = session->db();
        std::optional<Asset> asset;
        try {
            asset = db.dbQueue().read([&](sql::Connection& c) {
                return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
            });
        } catch (const std::exception&) {
        }
        if (!asset) {
            finish(std::nullopt, false); // deleted meanwhile
            return;
        }
        if (trashOld) {
            // The old copy reaches the Trash under the item's readable name, by way of a staging folder.
            const QString staging = db.assetsPath() + QStringLiteral("/.staging-relink-") + newUuid();
            StagingFolders::Claim claim(staging);
            QString name = asset->name;
            name.replace(u'/', u'-').replace(u':', u'-');
            if (name.isEmpty()) name = QStringLiteral("original");
            if (!asset->ext.isEmpty()) name += u'.' + asset->ext;
            QString failure;
            const std::optional<QString> original = db.originalURL(*asset);
            if (!QDir().mkpath(staging))
                failure = QStringLiteral("couldn’t create ") + staging;
            else if (!original || !QFile::copy(*original, staging + u'/' + name))
                failure = QStringLiteral("couldn’t copy the old original");
            else {
                try {
                    trash->moveToTrash(staging + u'/' + name);
                } catch (const std::exception& error) {
                    failure = QString::fromUtf8(error.what());
                }
            }
            QDir(staging).removeRecursively();
            if (!failure.isEmpty()) {
                logLine(QStringLiteral("relink couldn't move the old copy of %1 to the Trash: %2")
                            .arg(id, failure));
                finish(QStringLiteral("Couldn’t move the old copy to the Trash, so nothing was changed"),
                       false);
                return;
            }
        }
        bool failed = false;
        try {
            ImportService::reingest(id, chosenFile, db.assetsPath(), db, true, {},
                                    &session->queue(LibrarySession::Queue::sidecar));
        } catch (const std::exception& error) {
            logLine(QStringLiteral("couldn’t relink %1: %2").arg(id, QString::fromUtf8(error.what())));
            failed = true;
        }
        finish(failed ? QStringLiteral("Couldn’t relink to that file") : QStringLiteral("Relinked"), true);
    });
    if (!posted) store_.imports().endBusy();
}

} // namespace ostrel
