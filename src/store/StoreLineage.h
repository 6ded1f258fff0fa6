#pragma once

#include "catalog/Records.h"
#include "store/DisplayFilter.h" // AssetPtr

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ostrel {

class LibraryStore;

// "Derived from" links between items: parent and children, linking with its cycle guard, grouping as
// variations or by prompt, and the item whose lineage is shown. Owned by the store and reached through
// `LibraryStore::lineage()`; the store relays `lineageAssetIDChanged` under its own name. Main thread
// only.
class Lineage : public QObject {
    Q_OBJECT
public:
    explicit Lineage(LibraryStore& store) : s_(store) {}
    Lineage(const Lineage&) = delete;
    Lineage& operator=(const Lineage&) = delete;

    AssetPtr parentAsset(const Asset& of) const;
    std::vector<AssetPtr> children(QString of) const;
    // The children of several items at once (each list oldest import first, as children() gives it),
    // for walking a whole lineage tree in a few reads. Empty when the read fails.
    QHash<QString, std::vector<AssetPtr>> childrenOfMany(const QStringList& parents) const;
    bool isLinked(const Asset& asset) const;
    QSet<QString> ancestorIDs(QString of) const;
    // Returns how many items got the link.
    int setParent(QStringList ids, std::optional<QString> to);
    void groupAsVariations(QStringList ids);
    void groupByPrompt(QStringList ids);
    // Clears the parent of every item on a cycle of links; the rebuild from sidecar files calls it.
    void breakLineageCycles();
    // The item whose lineage the overlay shows, if any.
    const std::optional<QString>& lineageAssetID() const { return lineageAssetID_; }
    void setLineageAssetID(std::optional<QString> id);

signals:
    void lineageAssetIDChanged();

private:
    LibraryStore& s_;
    std::optional<QString> lineageAssetID_;
};

namespace LineageRules {

// Lower case, runs of white space (any Unicode space) as one space, none at the ends.
QString normalizedPrompt(QString text);

} // namespace LineageRules

} // namespace ostrel
