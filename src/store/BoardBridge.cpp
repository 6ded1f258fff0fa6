/*
 * Keeps the board's current state, such as selection, zoom, tools and undo availability, and
 * signals when it changes. The state setters return early on an equal value and store before they
 * emit, so a slot reads the new value, and one that sets the same value again ends there instead
 * of looping. Commands work differently: posting one always signals.
 */
#include "store/BoardBridge.h"

#include <algorithm>

namespace ostrel {

// Matching is exact and case-sensitive: "hCenter" is found, "hcenter" gives nothing.
std::optional<AlignKind> alignKindFromRaw(const QString& name) {
    static const std::pair<const char*, AlignKind> names[] = {
        {"left", AlignKind::left}, {"hCenter", AlignKind::hCenter}, {"right", AlignKind::right},
        {"top", AlignKind::top},   {"vCenter", AlignKind::vCenter}, {"bottom", AlignKind::bottom}};
    for (const auto& [raw, kind] : names)
        if (name == QLatin1String(raw)) return kind;
    return std::nullopt;
}

void BoardBridge::setElementSelection(int count, std::optional<CanvasElement> single) {
    count = std::max(count, 0);
    // A single element is kept only for a count of 1, so a count of 2 can't carry a stale one.
    // This runs before the comparison below, which then sees the values as they would be stored.
    if (count != 1) single.reset();
    if (count == elementCount_ && single == singleElement_) return;
    elementCount_ = count;
    singleElement_ = std::move(single);
    emit elementSelectionChanged();
}

void BoardBridge::setCardCount(int count) {
    if (count == cardCount_) return;
    cardCount_ = count;
    emit cardCountChanged();
}

void BoardBridge::setSelectedCardColors(QStringList colors) {
    if (colors == selectedCardColors_) return;
    selectedCardColors_ = std::move(colors);
    emit selectedCardColorsChanged();
}

void BoardBridge::setBoardOpen(bool open) {
    if (open == boardOpen_) return;
    boardOpen_ = open;
    emit boardOpenChanged();
}

// Compares nothing, so the same command posted twice signals twice. A command still waiting is
// replaced, not queued.
void BoardBridge::post(BoardCommand command) {
    command_ = std::move(command);
    emit commandChanged();
}

// Clearing emits the same signal as posting, so a listener must expect to find no command.
// Clearing twice signals once.
void BoardBridge::clearCommand() {
    if (!command_) return;
    command_.reset();
    emit commandChanged();
}

void BoardBridge::setZoom(double zoom) {
    if (zoom == zoom_) return;
    zoom_ = zoom;
    emit zoomChanged();
}

void BoardBridge::setHandTool(bool on) {
    if (on == handTool_) return;
    handTool_ = on;
    emit handToolChanged();
}

void BoardBridge::setDrawing(bool on) {
    if (on == drawing_) return;
    drawing_ = on;
    emit drawingChanged();
}

// Both flags are stored before the one signal, so a listener never sees a new undo state beside an
// old redo state.
void BoardBridge::setHistory(bool canUndo, bool canRedo) {
    if (canUndo == canUndo_ && canRedo == canRedo_) return;
    canUndo_ = canUndo;
    canRedo_ = canRedo;
    emit historyChanged();
}

} // namespace ostrel
