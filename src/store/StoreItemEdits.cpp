#include "store/StoreInternal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>

#include <sqlite3.h>

namespace ostrel {

namespace {

bool isReadOnlyError(const std::exception& error) {
    auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
    return dbError && dbError->primaryCode() == SQLITE_READONLY;
}

} // namespace

void LibraryStore::showSaveFailure(QString id) {
    const AssetPtr asset = assetByID(id);
    if (asset && !asset->name.isEmpty())
        showToast(QStringLiteral("Couldn’t save changes to “") + asset->name +
                  QStringLiteral("” — try again"));
    else
        showToast(QStringLiteral("Couldn’t save changes — try again"));
}

bool LibraryStore::writeAssetEdit(QString id, QString sqlText, std::initializer_list<sql::Value> args) {
    if (!db_) return false;
    try {
        db_->dbQueue().write([&](sql::Connection& c) { c.execute(sqlText, args); });
        return true;
    } catch (const std::exception& error) {
        if (isReadOnlyError(error))
            reportWriteFailure(error);
        else
            showSaveFailure(id);
        return false;
    }
}

void LibraryStore::patchLocal(QStringList ids, const std::function<void(Asset&)>& change) {
    patchRecords(ids, change);
}

void LibraryStore::setRating(QString id, int rating) {
    if (!ensureWritable()) return;
    if (!writeAssetEdit(id, QStringLiteral("UPDATE asset SET rating = ? WHERE id = ?"), {rating, id})) return;
    patchLocal({id}, [rating](Asset& a) { a.rating = rating; });
    refreshSidecar(id);
    scheduleRefresh();
}

void LibraryStore::rateSelection(int rating) {
    if (!ensureWritable()) return;
    const QStringList ids(selectedIDs_.begin(), selectedIDs_.end());
    if (ids.isEmpty()) return;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            sql::Statement update = c.prepare(QStringLiteral("UPDATE asset SET rating = ? WHERE id = ?"));
            for (const QString& id : ids) {
                update.reset();
                update.bindAll({rating, id});
                update.step();
            }
        });
    } catch (const std::exception& error) {
        if (isReadOnlyError(error))
            reportWriteFailure(error);
        else if (ids.size() == 1)
            showSaveFailure(ids.first());
        else
            showToast(QStringLiteral("Couldn’t save changes to %1 items — try again").arg(ids.size()));
        return;
    }
    patchLocal(ids, [rating](Asset& a) { a.rating = rating; });
    for (const QString& id : ids)
        refreshSidecar(id);
    scheduleRefresh();
}

bool LibraryStore::renameOne(QString id, QString name) {
    if (!ensureWritable()) return false;
    if (name.trimmed().isEmpty()) return false;
    // Written as given; the trimmed text only decides whether the name is blank.
    if (!writeAssetEdit(id, QStringLiteral("UPDATE asset SET name = ? WHERE id = ?"), {name, id}))
        return false;
    patchLocal({id}, [&name](Asset& a) { a.name = name; });
    refreshSidecar(id);
    return true;
}

bool LibraryStore::rename(QString id, QString name) {
    if (!renameOne(id, name)) return false;
    refreshDisplayed();
    return true;
}

bool LibraryStore::setAssetText(QString id, QLatin1String column, QString Asset::*field, QString text) {
    if (!ensureWritable()) return false;
    if (!writeAssetEdit(id, QStringLiteral("UPDATE asset SET %1 = ? WHERE id = ?").arg(column), {text, id}))
        return false;
    patchLocal({id}, [field, &text](Asset& a) { a.*field = text; });
    refreshSidecar(id);
    scheduleRefresh();
    return true;
}

bool LibraryStore::setSourceURL(QString id, QString text) {
    return setAssetText(std::move(id), QLatin1String("sourceURL"), &Asset::sourceURL, std::move(text));
}

bool LibraryStore::setNotes(QString id, QString text) {
    return setAssetText(std::move(id), QLatin1String("notes"), &Asset::notes, std::move(text));
}

bool LibraryStore::setPrompt(QString id, QString text) {
    return setAssetText(std::move(id), QLatin1String("prompt"), &Asset::prompt, std::move(text));
}

void LibraryStore::batchRename(const RenameOp& op) {
    if (!ensureWritable()) return;
    std::vector<AssetPtr> work;
    QSet<QString> visible;
    for (const AssetPtr& asset : displayedAssets_) {
        if (!selectedIDs_.contains(asset->id)) continue;
        work.push_back(asset);
        visible.insert(asset->id);
    }
    QStringList hidden;
    for (const QString& id : selectedIDs_)
        if (!visible.contains(id)) hidden.append(id);
    std::sort(hidden.begin(), hidden.end());
    for (const QString& id : hidden)
        if (AssetPtr asset = assetByID(id)) work.push_back(std::move(asset));

    struct Rename {
        QString id;
        QString name;
        bool blank = false; // skipped silently while the library is writable
        enum class Outcome { pending, written, failed, readOnly, refused } outcome = Outcome::pending;
    };
    std::vector<Rename> renames;
    renames.reserve(work.size());
    int k = 1;
    for (const AssetPtr& asset : work) {
        QString name;
        if (op.kind == RenameOp::Kind::sequence) {
            name = op.base + u' ' + QString::number(k++); // counted even when the item is skipped
        } else {
            name = asset->name;
            if (!op.find.isEmpty()) name.replace(op.find, op.replace, Qt::CaseSensitive);
        }
        const bool blank = name.trimmed().isEmpty();
        renames.push_back({asset->id, std::move(name), blank});
    }
    if (std::all_of(renames.begin(), renames.end(), [](const Rename& r) { return r.blank; })) return;

    // One transaction for the batch instead of one commit (and one disk sync) per item. Each UPDATE is
    // atomic by itself, so an item whose statement fails is left as it was while the others are kept,
    // as separate writes would leave them; a read-only catalog stops the writing, and the items after
    // it are refused below just as the per-item check would refuse them.
    std::optional<sql::DatabaseError> readOnlyError;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            sql::Statement update = c.prepare(QStringLiteral("UPDATE asset SET name = ? WHERE id = ?"));
            for (Rename& r : renames) {
                if (readOnlyError) {
                    r.outcome = Rename::Outcome::refused; // blank ones too: the check comes first
                    continue;
                }
                if (r.blank) continue;
                try {
                    update.reset();
                    update.bindAll({r.name, r.id});
                    update.step();
                    r.outcome = Rename::Outcome::written;
                } catch (const sql::DatabaseError& error) {
                    if (!c.inTransaction()) throw; // SQLite gave up the whole transaction
                    if (error.primaryCode() == SQLITE_READONLY) {
                        readOnlyError = error;
                        r.outcome = Rename::Outcome::readOnly;
                    } else {
                        r.outcome = Rename::Outcome::failed;
                    }
                }
            }
        });
    } catch (const std::exception& error) {
        // Nothing of the batch was kept.
        for (Rename& r : renames)
            if (r.outcome == Rename::Outcome::written || (r.outcome == Rename::Outcome::pending && !r.blank))
                r.outcome = Rename::Outcome::failed;
        if (isReadOnlyError(error)) {
            // The first write fails read-only; blank items before it were skipped, all after it refused.
            readOnlyError = sql::DatabaseError(dynamic_cast<const sql::DatabaseError&>(error));
            bool switched = false;
            for (Rename& r : renames) {
                if (switched) {
                    r.outcome = Rename::Outcome::refused;
                } else if (!r.blank) {
                    r.outcome = Rename::Outcome::readOnly;
                    switched = true;
                } else {
                    r.outcome = Rename::Outcome::pending;
                }
            }
        }
    }

    QHash<QString, QString> written;
    QStringList writtenIds;
    for (const Rename& r : renames) {
        switch (r.outcome) {
        case Rename::Outcome::written:
            written.insert(r.id, r.name);
            writtenIds.append(r.id);
            break;
        case Rename::Outcome::failed:
            showSaveFailure(r.id);
            break;
        case Rename::Outcome::readOnly:
            reportWriteFailure(*readOnlyError);
            break;
        case Rename::Outcome::refused:
            ensureWritable(); // counts the refusal and shows the reason, as the per-item check does
            break;
        case Rename::Outcome::pending:
            break;
        }
    }
    if (writtenIds.isEmpty()) return;
    patchLocal(writtenIds, [&written](Asset& a) { a.name = written.value(a.id); });
    for (const QString& id : writtenIds)
        refreshSidecar(id);
    // One display pass for the whole batch shows the same result as one after every item.
    refreshDisplayed();
}

void LibraryStore::move(QStringList ids, std::optional<QString> toFolder) {
    if (!ensureWritable()) return;
    if (toFolder) {
        std::optional<QString> from;
        if (selection_ && selection_->kind == Sel::Kind::folder) from = selection_->id;
        moveMembership(ids, from, *toFolder);
    } else {
        removeFromAllCollections(ids);
    }
}

void LibraryStore::addSnippet(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    for (const PromptSnippet& snippet : promptSnippets_)
        if (snippet.text == trimmed) return;
    promptSnippets_.insert(promptSnippets_.begin(), PromptSnippet::make(trimmed));
    emit promptSnippetsChanged();
    saveSnippets();
    showToast(QStringLiteral("Saved to Prompt Library"));
}

void LibraryStore::deleteSnippet(QString id) {
    std::erase_if(promptSnippets_, [&](const PromptSnippet& s) { return s.id == id; });
    emit promptSnippetsChanged();
    saveSnippets();
}

void LibraryStore::saveSnippets() {
    QJsonArray array;
    for (const PromptSnippet& snippet : promptSnippets_)
        array.append(snippet.toJson());
    prefs_->setValue(QStringLiteral("promptSnippets"), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace ostrel
