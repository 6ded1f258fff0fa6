#pragma once

#include "catalog/Records.h"
#include "ui/Palette.h"

#include <QPalette>

#include <QStringList>

class QMenu;

namespace ostrel {

class LibraryStore;

// The menu of a secondary click on a tile or row. It acts on the clicked item alone, or on the whole
// selection when the clicked item is part of a selection of two or more (the batch form). Every entry
// calls one store operation; opening the menu changes nothing. Entries whose operation belongs to a
// subsystem not built yet (relinking, copying a referenced item into the library) are shown disabled.
namespace asset_menu {

// True when the selection holds at least two ids and one of them is `asset`'s.
bool isBatch(const LibraryStore& store, const Asset& asset);
// The ids an editing entry passes: the selection in the batch form, else the clicked item.
QStringList targetIDs(const LibraryStore& store, const Asset& asset);
// Whether the last entry reads "Remove from Ostrel…": the clicked item is referenced and, in the
// batch form, every selected item is.
bool allTargetsReferenced(const LibraryStore& store, const Asset& asset);

// Fills `menu` (cleared first) for `asset`. The actions hold the store by reference and the ids by
// value; the store must outlive the menu. "Preview" is disabled unless `previewAvailable`.
void populate(QMenu& menu, LibraryStore& store, const Asset& asset, bool previewAvailable = true);

// The menu's colours from the content palette, so it matches the scheme the pane shows.
QPalette menuPalette(const Palette& palette);

} // namespace asset_menu

} // namespace ostrel
