/*
 * Writes item edits to the catalog and, once a write has gone through, carries the same change to
 * the loaded items and their sidecars. An edit first passes the store's writability gate, then
 * runs its SQL in one queue write; when that fails, the user is told and the loaded state stays as
 * it was, so it keeps matching the catalog. Batch rename does this with one transaction and a
 * separate outcome for each item. Moves between collections are handed on to the memberships
 * service. The prompt snippets are a separate path: they live in memory here and are written whole
 * to the preferences after an add or a delete.
 */
#include "store/StoreItemEdits.h"

#include "store/StoreInternal.h"

#include "catalog/AssetQueries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>

#include <algorithm>

#include <sqlite3.h>

namespace ostrel {

namespace {

// The pointer form of dynamic_cast gives null for exceptions that are not database errors, so
// those answer false instead of throwing.
bool isReadOnlyError(const std::exception& error) {
    auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
    return dbError && dbError->primaryCode() == SQLITE_READONLY;
}

// The name comes from the loaded item, which a failed edit has not changed: a failed rename from
// "A" to "B" speaks of "A". An item that is not loaded or has no name gets the general text.
void showSaveFailure(LibraryStore& store, const QString& id) {
    const AssetPtr asset = store.assetByID(id);
    if (asset && !asset->name.isEmpty())
        store.showToast(QStringLiteral("Couldn’t save changes to “") + asset->name +
                        QStringLiteral("” — try again"));
    else
        store.showToast(QStringLiteral("Couldn’t save changes — try again"));
}

// One item's field write; a failure is reported (view-only for a read-only catalog, else the item's
// save toast) and answers false.
bool writeAssetEdit(LibraryStore& store, const QString& id,
                    const std::function<void(sql::Connection&)>& edit) {
    // With no open catalog the edit is dropped without a toast.
    if (!store.db()) return false;
    try {
        store.db()->dbQueue().write(edit);
        return true;
    } catch (const std::exception& error) {
        if (isReadOnlyError(error))
            store.reportWriteFailure(error);
        else
            showSaveFailure(store, id);
        return false;
    }
}

} // namespace

// Changes the loaded records only, nothing in the catalog. The edits below call it after their
// write has succeeded.
void LibraryStore::patchLocal(QStringList ids, const std::function<void(Asset&)>& change) {
    patchRecords(ids, change);
}

void ItemEdits::setRating(QString id, int rating) {
    if (!s_.ensureWritable()) return;
    if (!writeAssetEdit(s_, id, [&](sql::Connection& c) { AssetQueries::setRating(c, {id}, rating); }))
        return;
    s_.patchLocal({id}, [rating](Asset& a) { a.rating = rating; });
    s_.boardFiles().refreshSidecar(id);
    s_.scheduleRefresh();
}

// Rates the whole selection in one write, so a failure leaves every item with its old rating and
// shows one message, not one per item. An empty selection stops after the writability gate, before
// the catalog is touched.
void ItemEdits::rateSelection(int rating) {
    if (!s_.ensureWritable()) return;
    // A copy of the set: the write, the patch and the sidecar loop all work on the same ids.
    const QStringList ids(s_.selectedIDs().begin(), s_.selectedIDs().end());
    if (ids.isEmpty()) return;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { AssetQueries::setRating(c, ids, rating); });
    } catch (const std::exception& error) {
        if (isReadOnlyError(error))
            s_.reportWriteFailure(error);
        else if (ids.size() == 1)
            showSaveFailure(s_, ids.first());
        else
            s_.showToast(QStringLiteral("Couldn’t save changes to %1 items — try again").arg(ids.size()));
        return;
    }
    s_.patchLocal(ids, [rating](Asset& a) { a.rating = rating; });
    for (const QString& id : ids)
        s_.boardFiles().refreshSidecar(id);
    s_.scheduleRefresh();
}

// Renames without refreshing the display, which is left to the caller. A name of only spaces is
// refused with false and no toast.
bool ItemEdits::renameOne(QString id, QString name) {
    if (!s_.ensureWritable()) return false;
    if (name.trimmed().isEmpty()) return false;
    // Written as given; the trimmed text only decides whether the name is blank.
    if (!writeAssetEdit(s_, id, [&](sql::Connection& c) { AssetQueries::setName(c, id, name); }))
        return false;
    s_.patchLocal({id}, [&name](Asset& a) { a.name = name; });
    s_.boardFiles().refreshSidecar(id);
    return true;
}

bool ItemEdits::rename(QString id, QString name) {
    if (!renameOne(id, name)) return false;
    s_.refreshDisplayed();
    return true;
}

// `column` and `field` must stand for the same attribute, since nothing here checks that they
// match; a wrong pair would make the loaded item differ from the catalog. Unlike a name, an empty
// text is accepted and written.
bool ItemEdits::setAssetText(QString id, QLatin1String column, Utf8Text Asset::*field, QString text) {
    if (!s_.ensureWritable()) return false;
    if (!writeAssetEdit(s_, id, [&](sql::Connection& c) { AssetQueries::setText(c, id, column, text); }))
        return false;
    s_.patchLocal({id}, [field, &text](Asset& a) { a.*field = text; });
    s_.boardFiles().refreshSidecar(id);
    s_.scheduleRefresh();
    return true;
}

bool ItemEdits::setSourceURL(QString id, QString text) {
    return setAssetText(std::move(id), QLatin1String("sourceURL"), &Asset::sourceURL, std::move(text));
}

bool ItemEdits::setNotes(QString id, QString text) {
    return setAssetText(std::move(id), QLatin1String("notes"), &Asset::notes, std::move(text));
}

bool ItemEdits::setPrompt(QString id, QString text) {
    return setAssetText(std::move(id), QLatin1String("prompt"), &Asset::prompt, std::move(text));
}

// Works in four steps: fix the order of the items, compute all new names, write them in one
// transaction while noting an outcome per item, then report the outcomes and patch what was
// written. Reporting waits until the transaction has ended, because a late failure can still turn
// written items into failed ones.
void ItemEdits::batchRename(const RenameOp& op) {
    if (!s_.ensureWritable()) return;
    std::vector<AssetPtr> work;
    QSet<QString> visible;
    // Displayed items come first, in grid order, so that sequence numbers follow what the user
    // sees.
    for (const AssetPtr& asset : s_.displayedAssets()) {
        if (!s_.selectedIDs().contains(asset->id)) continue;
        work.push_back(asset);
        visible.insert(asset->id);
    }
    QStringList hidden;
    for (const QString& id : s_.selectedIDs())
        if (!visible.contains(id)) hidden.append(id);
    // A QSet has no stable iteration order; sorting the ids makes the numbers of selected items
    // outside the display repeatable.
    std::sort(hidden.begin(), hidden.end());
    for (const QString& id : hidden)
        if (AssetPtr asset = s_.assetByID(id)) work.push_back(std::move(asset));

    struct Rename {
        QString id;
        QString name;
        bool blank = false; // skipped silently while the library is writable
        enum class Outcome { pending, written, failed, readOnly, refused } outcome = Outcome::pending;
    };
    std::vector<Rename> renames;
    renames.reserve(work.size());
    // With base "Shot" and three items the names are "Shot 1", "Shot 2" and "Shot 3".
    int k = 1;
    for (const AssetPtr& asset : work) {
        QString name;
        if (op.kind == RenameOp::Kind::sequence) {
            name = op.base + u' ' + QString::number(k++); // counted even when the item is skipped
        } else {
            name = asset->name;
            // An empty search text leaves the name as it is; replacing an empty match would insert
            // the replacement between all characters. Removing the whole name, as with find "abc"
            // on the item "abc", gives a blank name, which is skipped.
            if (!op.find.isEmpty()) name.replace(op.find, op.replace, Qt::CaseSensitive);
        }
        const bool blank = name.trimmed().isEmpty();
        renames.push_back({asset->id, std::move(name), blank});
    }
    // Also returns when nothing was selected, as all_of is true for an empty list.
    if (std::all_of(renames.begin(), renames.end(), [](const Rename& r) { return r.blank; })) return;

    // One transaction for the batch instead of one commit (and one disk sync) per item. Each UPDATE is
    // atomic by itself, so an item whose statement fails is left as it was while the others are kept,
    // as separate writes would leave them; a read-only catalog stops the writing, and the items after
    // it are refused below just as the per-item check would refuse them.
    std::optional<sql::DatabaseError> readOnlyError;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) {
            AssetQueries::NameWriter writer(c);
            for (Rename& r : renames) {
                if (readOnlyError) {
                    r.outcome = Rename::Outcome::refused; // blank ones too: the check comes first
                    continue;
                }
                if (r.blank) continue;
                try {
                    writer.write(r.id, r.name);
                    r.outcome = Rename::Outcome::written;
                } catch (const sql::DatabaseError& error) {
                    // Some SQLite errors, such as a full disk, can roll back the transaction by
                    // themselves. Carrying on would then run the later updates outside it, so the
                    // error goes to the outer handler, which marks the earlier written items as
                    // failed too.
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
        // Sets the outcomes anew for a read-only error that ended the whole write. For the names
        // blank, "A", blank, "B" the result is pending, readOnly, refused, refused.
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

    // Only names that were really kept are collected, so the patch below cannot show a name the
    // catalog does not hold.
    QHash<QString, QString> written;
    QStringList writtenIds;
    for (const Rename& r : renames) {
        switch (r.outcome) {
        case Rename::Outcome::written:
            written.insert(r.id, r.name);
            writtenIds.append(r.id);
            break;
        case Rename::Outcome::failed:
            showSaveFailure(s_, r.id);
            break;
        case Rename::Outcome::readOnly:
            // `readOnlyError` is always set here: both places that give this outcome set it first.
            s_.reportWriteFailure(*readOnlyError);
            break;
        case Rename::Outcome::refused:
            s_.ensureWritable(); // counts the refusal and shows the reason, as the per-item check does
            break;
        case Rename::Outcome::pending:
            break;
        }
    }
    if (writtenIds.isEmpty()) return;
    s_.patchLocal(writtenIds, [&written](Asset& a) { a.name = written.value(a.id); });
    for (const QString& id : writtenIds)
        s_.boardFiles().refreshSidecar(id);
    // One display pass for the whole batch shows the same result as one after every item.
    s_.refreshDisplayed();
}

// Without a target folder the items leave all their collections. With one, the collection shown
// now is the source of the move; for any other selection `from` stays empty and no source is
// named.
void ItemEdits::move(QStringList ids, std::optional<QString> toFolder) {
    if (!s_.ensureWritable()) return;
    if (toFolder) {
        std::optional<QString> from;
        if (s_.selection() && s_.selection()->kind == Sel::Kind::folder) from = s_.selection()->id;
        s_.memberships().moveMembership(ids, from, *toFolder);
    } else {
        s_.memberships().removeFromAllCollections(ids);
    }
}

// Stores the trimmed text at the front, so the newest snippet comes first. A text already in the
// library, compared exactly and with case, is ignored without a toast and keeps its place.
void ItemEdits::addSnippet(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    for (const PromptSnippet& snippet : promptSnippets_)
        if (snippet.text == trimmed) return;
    promptSnippets_.insert(promptSnippets_.begin(), PromptSnippet::make(trimmed));
    emit promptSnippetsChanged();
    saveSnippets();
    s_.showToast(QStringLiteral("Saved to Prompt Library"));
}

void ItemEdits::deleteSnippet(QString id) {
    std::erase_if(promptSnippets_, [&](const PromptSnippet& s) { return s.id == id; });
    emit promptSnippetsChanged();
    saveSnippets();
}

// Reads all or nothing: the entries go into a local list that replaces the member only at the end,
// so one entry that is no object or fails to convert leaves the current snippets untouched. No
// signal is emitted.
void ItemEdits::loadPromptSnippets() {
    QVariant value = s_.prefs().value(QStringLiteral("promptSnippets"));
    if (!value.isValid()) return;
    QJsonParseError parseError{};
    QJsonDocument document = QJsonDocument::fromJson(value.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) return;
    std::vector<PromptSnippet> snippets;
    try {
        for (const QJsonValue& entry : document.array()) {
            if (!entry.isObject()) return;
            snippets.push_back(PromptSnippet::fromJson(entry.toObject()));
        }
    } catch (const std::exception&) {
        return;
    }
    promptSnippets_ = std::move(snippets);
}

// Rewrites the full list under the key that loadPromptSnippets reads, as a compact JSON array in
// list order.
void ItemEdits::saveSnippets() {
    QJsonArray array;
    for (const PromptSnippet& snippet : promptSnippets_)
        array.append(snippet.toJson());
    s_.prefs().setValue(QStringLiteral("promptSnippets"),
                        QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace ostrel
