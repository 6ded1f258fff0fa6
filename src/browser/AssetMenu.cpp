/*
 * Builds the right-click menu for an asset and the palette it is drawn with. The populate function
 * first settles the batch question and the target ids, then hands those ids by value to its
 * entries, so they keep acting on the items the menu was opened for even if the selection changes
 * meanwhile. Compare and the source of a move are the exceptions: they are read from the store
 * when the entry is chosen. Whether an entry appears, its title and its enabled state are fixed
 * when the menu is filled, so the menu has to be filled again to show a later state.
 */
#include "browser/AssetMenu.h"

#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "store/StoreMemberships.h"
#include "store/StoreReveal.h"
#include "store/LiveFolderActions.h"

#include <QAction>
#include <QMenu>

namespace ostrel::asset_menu {

namespace {

// The selection may be empty, so that is tested before its kind is read. Both the move submenu and
// "Remove from Collection" depend on this answer, since they need a collection to take the items
// out of.
bool sourceIsCollection(const LibraryStore& store) {
    return store.selection() && store.selection()->kind == Sel::Kind::folder;
}

// One button per collection in picker order, titled by its picker label where it has one.
void addCollectionButtons(QMenu& submenu, LibraryStore& store,
                          const std::function<void(LibraryStore&, const QString& collectionId)>& act) {
    const QHash<QString, QString>& labels = store.collections().pickerLabels();
    for (const Folder& folder : store.collections().foldersForPicker()) {
        // A folder whose id has no picker label falls back to its plain name.
        const QString title = labels.value(folder.id, folder.name);
        const QString id = folder.id;
        // The action takes its own copy of act: the reference parameter is bound to a temporary
        // made from the caller's lambda, which is gone long before a button is chosen. The submenu
        // as context object ends the connection when the submenu is destroyed.
        submenu.addAction(title, &submenu, [&store, act, id] { act(store, id); });
    }
}

} // namespace

bool isBatch(const LibraryStore& store, const Asset& asset) {
    // With A and C selected, a click on A is a batch, while a click on B concerns B alone. With
    // only A selected, a click on A is not a batch either.
    return store.selectedIDs().size() >= 2 && store.selectedIDs().contains(asset.id);
}

QStringList targetIDs(const LibraryStore& store, const Asset& asset) {
    if (!isBatch(store, asset)) return {asset.id};
    // The ids come in the order in which the selection iterates, which need not be the order shown
    // on screen.
    return QStringList(store.selectedIDs().begin(), store.selectedIDs().end());
}

bool allTargetsReferenced(const LibraryStore& store, const Asset& asset) {
    if (asset.storage != QLatin1String("referenced")) return false;
    if (!isBatch(store, asset)) return true;
    // Counting matches, rather than looking for a counterexample, makes a selected id that is not
    // among the store's assets count against the result: three selected with two of them found and
    // referenced gives 2 against 3, hence false.
    qsizetype referenced = 0;
    for (const AssetPtr& item : store.assets())
        if (item->storage == QLatin1String("referenced") && store.selectedIDs().contains(item->id))
            ++referenced;
    return referenced == store.selectedIDs().size();
}

void populate(QMenu& menu, LibraryStore& store, const Asset& asset, bool previewAvailable) {
    menu.clear();
    const bool batch = isBatch(store, asset);
    const QStringList targets = targetIDs(store, asset);
    // The entries run after this call has returned, so they hold a copy of the id instead of the
    // caller's asset reference.
    const QString id = asset.id;
    const qsizetype n = store.selectedIDs().size();

    if (batch) {
        QAction* heading = menu.addAction(QString::number(n) + QStringLiteral(" items selected"));
        heading->setEnabled(false); // a line of text, not a choice
        // The upper bound is what decides here, as a batch already has at least two items.
        if (n >= 2 && n <= DisplayControls::compareLimit) {
            menu.addAction(QStringLiteral("Compare"), &menu, [&store] {
                store.display().setCompareSelection(store.selectedIDs());
                store.display().setShowCompare(true);
            });
        }
        menu.addSeparator();
    } else {
        // The preview call takes no id and works from the selection, so the clicked item has to be
        // made the single selection first.
        QAction* preview = menu.addAction(QStringLiteral("Preview"), &menu, [&store, id] {
            store.itemSelection().selectSingle(id);
            store.display().previewSelected();
        });
        preview->setEnabled(previewAvailable);
        // The title reflects the compare set at the moment the menu is filled, while the entry
        // itself toggles whatever state holds when it is chosen.
        const QString compareTitle = store.compareSelection().contains(id)
                                         ? QStringLiteral("Remove from Compare")
                                         : QStringLiteral("Add to Compare");
        menu.addAction(compareTitle, &menu, [&store, id] { store.display().toggleCompare(id); });
    }

    QMenu* add =
        menu.addMenu(batch ? QStringLiteral("Add All to Collection") : QStringLiteral("Add to Collection"));
    addCollectionButtons(*add, store,
                         [targets](LibraryStore& s, const QString& to) { s.memberships().addMembership(targets, to); });
    if (sourceIsCollection(store)) {
        QMenu* move = menu.addMenu(batch ? QStringLiteral("Move All to Collection")
                                         : QStringLiteral("Move to Collection"));
        addCollectionButtons(*move, store, [targets](LibraryStore& s, const QString& to) {
            // The source as it is when the button is chosen, not when the menu was made.
            std::optional<QString> from;
            // If the view has left the collection by then, the source stays empty and is passed on
            // as such.
            if (s.selection() && s.selection()->kind == Sel::Kind::folder) from = s.selection()->id;
            s.memberships().moveMembership(targets, from, to);
        });
    }

    QMenu* rate = menu.addMenu(batch ? QStringLiteral("Rate All") : QStringLiteral("Rate"));
    for (int value = 0; value <= 5; ++value) {
        // Repeats the star character value times, so 3 gives three stars; 0 would give an empty
        // title and therefore has words of its own.
        const QString title = value == 0 ? QStringLiteral("No Rating") : QString(value, QChar(0x2605));
        rate->addAction(title, rate, [&store, targets, value] {
            for (const QString& target : targets)
                store.itemEdits().setRating(target, value);
        });
    }

    if (batch) {
        menu.addAction(QStringLiteral("Reveal in File Manager"), &menu, [&store, targets] {
            // The lookup from id to record is built when the entry is chosen, so it holds the
            // assets the store has then. A target no longer among them has no entry in it.
            QHash<QString, AssetPtr> known;
            known.reserve(qsizetype(store.assets().size()));
            for (const AssetPtr& item : store.assets())
                known.insert(item->id, item);
            store.reveal().revealAllInFinder(targets, known);
        });
    } else {
        // The call needs the whole record, so the action keeps a copy of it.
        const Asset copy = asset;
        menu.addAction(QStringLiteral("Reveal in File Manager"), &menu,
                       [&store, copy] { store.reveal().revealInFinder(copy); });
    }
    // This pointer may be null and decides here only whether the entries are enabled. The actions
    // fetch it again and test it when they run, instead of keeping a pointer that could have
    // changed.
    LiveFolderActions* live = store.liveFolderActions();
    if (!batch && asset.missing) {
        QAction* relink = menu.addAction(QStringLiteral("Relink…"), &menu, [&store, id] {
            if (LiveFolderActions* actions = store.liveFolderActions()) actions->relinkAsset(id);
        });
        relink->setEnabled(live != nullptr);
    }
    // The clicked item alone decides whether this entry is shown, but the call receives all
    // targets. "Clear Derived From" below works the same way.
    if (asset.storage == QLatin1String("referenced")) {
        QAction* copyIn = menu.addAction(QStringLiteral("Copy into Library"), &menu, [&store, targets] {
            if (LiveFolderActions* actions = store.liveFolderActions()) actions->copyIntoLibrary(targets);
        });
        copyIn->setEnabled(live != nullptr);
    }
    if (batch) {
        menu.addAction(QStringLiteral("Group as Variations"), &menu,
                       [&store, targets] { store.lineage().groupAsVariations(targets); });
        menu.addAction(QStringLiteral("Group by Prompt"), &menu,
                       [&store, targets] { store.lineage().groupByPrompt(targets); });
    }
    if (!batch && store.lineage().isLinked(asset))
        menu.addAction(QStringLiteral("Show Variations"), &menu,
                       [&store, id] { store.lineage().setLineageAssetID(id); });
    if (!asset.parentId.isEmpty())
        menu.addAction(QStringLiteral("Clear Derived From"), &menu,
                       [&store, targets] { store.lineage().setParent(targets, std::nullopt); });

    menu.addSeparator();
    if (sourceIsCollection(store))
        menu.addAction(QStringLiteral("Remove from Collection"), &menu,
                       [&store, targets] { store.memberships().removeFromCurrentCollection(targets, false); });
    menu.addAction(QStringLiteral("Remove from All Collections…"), &menu,
                   [&store, targets] { store.memberships().requestRemoveFromAllCollections(targets); });
    const QString deleteTitle = allTargetsReferenced(store, asset) ? QStringLiteral("Remove from Ostrel…")
                                                                   : QStringLiteral("Delete from Library…");
    menu.addAction(deleteTitle, &menu, [&store, targets] { store.deletion().requestDeleteFromLibrary(targets); });
}

QPalette menuPalette(const Palette& pal) {
    QPalette qt;
    // Active and inactive windows get the same colours, so the menu does not change its look when
    // focus moves.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        qt.setColor(group, QPalette::Window, pal.surface);
        qt.setColor(group, QPalette::Base, pal.surface);
        qt.setColor(group, QPalette::WindowText, pal.ink);
        qt.setColor(group, QPalette::Text, pal.ink);
        qt.setColor(group, QPalette::ButtonText, pal.ink);
        qt.setColor(group, QPalette::Highlight, pal.accent);
        qt.setColor(group, QPalette::HighlightedText, readableForeground(pal.accent));
        qt.setColor(group, QPalette::Mid, pal.line);
        qt.setColor(group, QPalette::Light, pal.lineStrong);
    }
    qt.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent); // no etched shadow under grey text
    qt.setColor(QPalette::Disabled, QPalette::Window, pal.surface);
    qt.setColor(QPalette::Disabled, QPalette::Base, pal.surface);
    // Disabled entries are drawn in the faint colour, among them the batch heading and a Preview
    // that is not available.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        qt.setColor(QPalette::Disabled, role, pal.faint);
    return qt;
}

} // namespace ostrel::asset_menu
