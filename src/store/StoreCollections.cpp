#include "store/StoreInternal.h"

#include "catalog/BoardSidecar.h"
#include "catalog/IdValidation.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "store/NameOrder.h"
#include "store/StoreImports.h"

#include <QFile>

#include <limits>

namespace ostrel {

namespace {

QStringList folderIds(const std::vector<Folder>& folders) {
    QStringList out;
    out.reserve(qsizetype(folders.size()));
    for (const Folder& f : folders)
        out.append(f.id);
    return out;
}

// Runs `sqlText` + marks + ")" for each chunk of ids, passing each statement to `each`.
template <class Each>
void forChunks(sql::Connection& c, const QString& sqlText, const QStringList& ids, Each each) {
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        sql::Statement statement = sql::prepareIn(c, sqlText, chunk);
        each(statement);
    });
}

} // namespace

std::vector<Folder> LibraryStore::childFolders(std::optional<QString> of) const {
    std::vector<Folder> children;
    for (const Folder& f : folders_)
        if (f.parentId == of) children.push_back(f);
    std::stable_sort(children.begin(), children.end(), [](const Folder& a, const Folder& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return NameOrder::compare(a.name, b.name) < 0;
    });
    return children;
}

QString LibraryStore::addFolder(QString name, std::optional<QString> parent) {
    if (!ensureWritable()) return {};
    qint64 sortOrder = 0;
    const std::vector<Folder> siblings = childFolders(parent);
    if (!siblings.empty()) {
        qint64 largest = std::numeric_limits<qint64>::min();
        for (const Folder& f : siblings)
            largest = std::max(largest, f.sortOrder);
        sortOrder = largest == std::numeric_limits<qint64>::max() ? largest : largest + 1;
    }
    const Folder folder{newUuid(),
                        name.isEmpty() ? QStringLiteral("New Collection") : name,
                        parent,
                        sortOrder,
                        QDateTime::currentDateTimeUtc(),
                        QString()};
    if (!writeBoardEdit([&](sql::Connection& c) { folder.insert(c); })) return {};
    loadFolders();
    writeBoardSidecar(folder.id);
    return folder.id;
}

void LibraryStore::renameFolder(QString id, QString to) {
    if (!ensureWritable()) return;
    QStringList affected;
    try {
        affected = db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE folder SET name = ? WHERE id = ?"), {to, id});
            sql::Statement boards = c.prepare(QStringLiteral(
                "SELECT DISTINCT collectionId FROM canvasElement WHERE kind = 'subboard' AND extra = ?"));
            boards.bind(1, id);
            QStringList found;
            while (boards.step())
                found.append(boards.text(0));
            c.execute(
                QStringLiteral("UPDATE canvasElement SET text = ? WHERE kind = 'subboard' AND extra = ?"),
                {to, id});
            return found;
        });
    } catch (const std::exception& error) {
        affected.clear();
        reportEditFailure(QStringLiteral("rename the collection"), error);
    }
    loadFolders();
    writeBoardSidecar(id);
    for (const QString& board : affected)
        if (board != id) writeBoardSidecar(board);
    if (!affected.isEmpty()) {
        ++subboardLabelsRevision_;
        emit subboardLabelsRevisionChanged();
    }
}

void LibraryStore::setFolderColor(QString id, std::optional<QString> color) {
    if (!ensureWritable()) return;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE folder SET color = ? WHERE id = ?"),
                      {color.value_or(QString()), id});
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("change the color"), error);
    }
    loadFolders();
    writeBoardSidecar(id);
}

std::optional<QString> LibraryStore::validFolderColor(std::optional<QString> color) {
    if (!color) return std::nullopt;
    return BoardSidecarFile::normalizedColor(*color);
}

void LibraryStore::moveFolder(QString id, std::optional<QString> toParent, std::optional<QString> before) {
    if (!ensureWritable()) return;
    if (std::none_of(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.id == id; })) return;
    if (toParent && descendantFolderIds(id).contains(*toParent)) return; // never into its own subtree

    QStringList order = folderIds(childFolders(toParent));
    order.removeAll(id);
    const qsizetype at = before && *before != id ? order.indexOf(*before) : -1;
    if (at < 0)
        order.append(id);
    else
        order.insert(at, id);

    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE folder SET parentId = ? WHERE id = ?"), {toParent, id});
            sql::Statement renumber =
                c.prepare(QStringLiteral("UPDATE folder SET sortOrder = ? WHERE id = ?"));
            for (qsizetype i = 0; i < order.size(); ++i) {
                renumber.reset();
                renumber.bindAll({qint64(i), order[i]});
                renumber.step();
            }
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("move the collection"), error);
    }
    loadFolders();
    if (selection_ && selection_->kind == Sel::Kind::folder)
        loadAssets();
    else
        loadFolderCounts();
    for (const QString& folder : order)
        writeBoardSidecar(folder);
}

void LibraryStore::deleteFolder(QString id) {
    if (!ensureWritable()) return;
    if (imports_->importInFlight()) {
        showToast(QStringLiteral("Finish importing before deleting collections"));
        return;
    }
    const QStringList ids = descendantFolderIds(id);
    const QSet<QString> deleted(ids.begin(), ids.end());

    QStringList tileBoards;
    readCatalog([&](sql::Connection& c) {
        forChunks(
            c,
            QStringLiteral(
                "SELECT DISTINCT collectionId FROM canvasElement WHERE kind = 'subboard' AND extra IN ("),
            ids, [&](sql::Statement& s) {
                while (s.step())
                    if (!tileBoards.contains(s.text(0))) tileBoards.append(s.text(0));
            });
        return true;
    });

    QStringList legacyItems;
    try {
        legacyItems = db_->dbQueue().write([&](sql::Connection& c) {
            QStringList items;
            auto run = [](sql::Statement& s) { s.step(); };
            for (const char* statement : {"DELETE FROM collectionItem WHERE collectionId IN (",
                                          "DELETE FROM canvasItem WHERE collectionId IN (",
                                          "DELETE FROM canvasElement WHERE collectionId IN (",
                                          "DELETE FROM canvasElement WHERE kind = 'subboard' AND extra IN (",
                                          "DELETE FROM folder WHERE id IN ("})
                forChunks(c, QString::fromUtf8(statement), ids, run);
            forChunks(c, QStringLiteral("SELECT id FROM asset WHERE folderId IN ("), ids,
                      [&](sql::Statement& s) {
                          while (s.step())
                              items.append(s.text(0));
                      });
            forChunks(c, QStringLiteral("UPDATE asset SET folderId = NULL WHERE folderId IN ("), ids, run);
            return items;
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("deleting collection failed, nothing removed: ") +
                store_detail::describe(error));
        showToast(QStringLiteral("Couldn’t delete the collection — nothing was removed"));
        reloadAll();
        return;
    }

    if (pruningSubboardChild_)
        userDeletedFolderIds_.subtract(deleted);
    else
        userDeletedFolderIds_.unite(deleted);

    // Ids come from the catalog, which may have been made elsewhere: only a safe id names a file.
    for (const QString& folder : ids)
        BoardSidecarFile::remove(db_->root(), folder);

    // The tiles are gone from these boards; the deleted ones are no longer loaded, so reload first.
    loadFolders();
    for (const QString& board : tileBoards)
        if (!deleted.contains(board)) writeBoardSidecar(board);
    for (const QString& item : legacyItems)
        refreshSidecar(item);

    if (selection_ && selection_->kind == Sel::Kind::folder && deleted.contains(selection_->id))
        setSelection(Sel::all());
    reloadAll();
}

const QHash<QString, QString>& LibraryStore::pickerLabels() const {
    if (pickerLabelMemo_.first == folders_) return pickerLabelMemo_.second;
    QHash<QString, int> nameCounts;
    QHash<QString, const Folder*> byId;
    for (const Folder& f : folders_) {
        nameCounts[f.name] += 1;
        byId.insert(f.id, &f);
    }
    QHash<QString, QString> labels;
    for (const Folder& f : folders_) {
        if (nameCounts.value(f.name) < 2) continue;
        QStringList parts{f.name};
        QSet<QString> visited{f.id};
        const Folder* current = &f;
        while (current->parentId && !current->parentId->isEmpty()) {
            const Folder* parent = byId.value(*current->parentId);
            if (!parent || visited.contains(parent->id)) break;
            visited.insert(parent->id);
            parts.prepend(parent->name);
            current = parent;
        }
        labels.insert(f.id, parts.join(QStringLiteral(" ▸ ")));
    }
    pickerLabelMemo_ = {folders_, std::move(labels)};
    return pickerLabelMemo_.second;
}

std::vector<Folder> LibraryStore::foldersForPicker() const {
    const QHash<QString, QString>& labels = pickerLabels();
    std::vector<std::pair<QString, Folder>> keyed;
    keyed.reserve(folders_.size());
    for (const Folder& f : folders_)
        keyed.emplace_back(labels.value(f.id, f.name), f);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return NameOrder::compare(a.first, b.first) < 0; });
    std::vector<Folder> out;
    out.reserve(keyed.size());
    for (auto& [label, folder] : keyed)
        out.push_back(std::move(folder));
    return out;
}

bool LibraryStore::folderHasContent(QString id) const {
    auto total = readCatalog([&](sql::Connection& c) {
        return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE collectionId = ?"), {id})
                   .value_or(0) +
               c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE collectionId = ?"), {id})
                   .value_or(0);
    });
    // Unknown content counts as content: the caller asks before deleting.
    return total.value_or(1) > 0;
}

std::vector<Folder> LibraryStore::collectionsOf(QString assetId) const {
    auto holding = readCatalog([&](sql::Connection& c) {
        sql::Statement s =
            c.prepare(QStringLiteral("SELECT collectionId FROM collectionItem WHERE assetId = ?"));
        s.bind(1, assetId);
        QSet<QString> ids;
        while (s.step())
            ids.insert(s.text(0));
        return ids;
    });
    std::vector<Folder> out;
    if (!holding) return out;
    for (const Folder& f : folders_)
        if (holding->contains(f.id)) out.push_back(f);
    return out;
}

std::optional<QString> LibraryStore::currentCollectionName() const {
    if (!selection_ || selection_->kind != Sel::Kind::folder) return std::nullopt;
    for (const Folder& f : folders_)
        if (f.id == selection_->id) return f.name;
    return std::nullopt;
}

QSet<QString> LibraryStore::collectionsHolding(QStringList assetIds, QStringList among) const {
    QSet<QString> found;
    if (assetIds.isEmpty() || among.isEmpty() || !db_) return found;
    constexpr qsizetype chunkSize = 400; // each chunk is bound twice
    try {
        db_->dbQueue().read([&](sql::Connection& c) {
            sql::forEachChunk(assetIds, chunkSize, [&](const QStringList& chunk) {
                const QString marks = sql::placeholders(chunk.size());
                sql::Statement s = c.prepare(QStringLiteral("SELECT EXISTS(SELECT 1 FROM collectionItem "
                                                            "WHERE collectionId = ? AND assetId IN (") +
                                             marks +
                                             QStringLiteral("))\n    OR EXISTS(SELECT 1 FROM canvasItem "
                                                            "WHERE collectionId = ? AND assetId IN (") +
                                             marks + QStringLiteral("))"));
                for (const QString& candidate : among) {
                    if (found.contains(candidate)) continue;
                    s.reset();
                    int index = 1;
                    for (int round = 0; round < 2; ++round) {
                        s.bind(index++, candidate);
                        index = sql::bindIds(s, chunk, index);
                    }
                    if (s.step() && s.int64(0) == 1) found.insert(candidate);
                }
            });
        });
    } catch (const std::exception&) {
        // A failed read ends the search with what was found so far.
    }
    return found;
}

} // namespace ostrel
