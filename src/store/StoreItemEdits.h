#pragma once

#include "catalog/Records.h"

#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ostrel {

class LibraryStore;

// Edits of items' own fields (rating, name, notes, prompt, source address, batch rename), moving items
// between collections from the grid, and the prompt library (whose snippets it keeps). Owned by the
// store and reached through `LibraryStore::itemEdits()`; the store relays `promptSnippetsChanged` under
// its own name. Main thread only.
class ItemEdits : public QObject {
    Q_OBJECT
public:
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

    explicit ItemEdits(LibraryStore& store) : s_(store) {}
    ItemEdits(const ItemEdits&) = delete;
    ItemEdits& operator=(const ItemEdits&) = delete;

    void setRating(QString id, int rating);
    void rateSelection(int rating);
    bool rename(QString id, QString name);
    bool setSourceURL(QString id, QString text);
    bool setNotes(QString id, QString text);
    bool setPrompt(QString id, QString text);
    void batchRename(const RenameOp& op);
    void move(QStringList ids, std::optional<QString> toFolder);
    const std::vector<PromptSnippet>& promptSnippets() const { return promptSnippets_; }
    void addSnippet(QString text);
    void deleteSnippet(QString id);

signals:
    void promptSnippetsChanged();

private:
    friend class LibraryStore; // reads the snippets from the preferences at start-up
    void loadPromptSnippets();
    bool renameOne(QString id, QString name);
    // The one path of the free-text fields: writes `text` to `column` (a fixed column name, never outside
    // text) and to `field` of the loaded item, then rewrites its sidecar.
    bool setAssetText(QString id, QLatin1String column, Utf8Text Asset::*field, QString text);
    void saveSnippets();

    LibraryStore& s_;
    std::vector<PromptSnippet> promptSnippets_;
};

} // namespace ostrel
