#pragma once

#include "catalog/BoardPayloads.h"
#include "catalog/CanvasRecords.h"
#include "store/BoardCommand.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

namespace ostrel {

// What the menus and the board inspector share with the open board canvas: commands go in through
// `command` (one-shot: the canvas runs it and clears it), and the canvas publishes its selection, zoom
// and tool states. The store makes exactly one and keeps it for the run; nothing of it is saved. Main
// thread only. Each published field has its own change signal, sent after the value changed.
class BoardBridge : public QObject {
    Q_OBJECT

public:
    static constexpr double minZoom = 0.3;
    static constexpr double maxZoom = 2.0;

    explicit BoardBridge(QObject* parent = nullptr) : QObject(parent) {}

    // The view of every board the canvas left during this run (not published).
    QHash<QString, BoardViewState> savedViews;

    // The selected elements as their readers need them: how many, and the element itself while it is
    // the only one. A marquee over thousands of elements publishes at pointer rate, so no list of them
    // is copied or compared here; a change of which elements are selected at the same count, none of
    // them single, is not a change of anything published.
    int elementCount() const { return elementCount_; }
    const std::optional<CanvasElement>& singleElement() const { return singleElement_; }
    // `single` is kept only when `count` is 1 (a count of 1 without it publishes no element).
    void setElementSelection(int count, std::optional<CanvasElement> single);
    int cardCount() const { return cardCount_; }
    void setCardCount(int count);
    const QStringList& selectedCardColors() const { return selectedCardColors_; }
    void setSelectedCardColors(QStringList colors);
    bool boardOpen() const { return boardOpen_; }
    void setBoardOpen(bool open);
    const std::optional<BoardCommand>& command() const { return command_; }
    // Posting replaces a command still waiting; posting the same command twice runs it twice.
    void post(BoardCommand command);
    void clearCommand();
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    bool handTool() const { return handTool_; }
    void setHandTool(bool on);
    bool drawing() const { return drawing_; }
    void setDrawing(bool on);
    // Whether the open board's history has a step to undo and one to redo (the Edit menu's items).
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    void setHistory(bool canUndo, bool canRedo);

signals:
    void elementSelectionChanged();
    void cardCountChanged();
    void selectedCardColorsChanged();
    void boardOpenChanged();
    void commandChanged();
    void zoomChanged();
    void handToolChanged();
    void drawingChanged();
    void historyChanged();

private:
    int elementCount_ = 0;
    std::optional<CanvasElement> singleElement_;
    int cardCount_ = 0;
    QStringList selectedCardColors_;
    bool boardOpen_ = false;
    std::optional<BoardCommand> command_;
    double zoom_ = 1.0;
    bool handTool_ = false;
    bool drawing_ = false;
    bool canUndo_ = false;
    bool canRedo_ = false;
};

} // namespace ostrel
