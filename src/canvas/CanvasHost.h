#pragma once

#include "ui/Palette.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace ostrel {

class CanvasModel;
class CanvasImageCache;
class CanvasView;
class LibraryStore;

// Holds the board canvas of the selected collection in board view. Each canvas has an identity: the
// collection id while the library is writable, and the id, "#" and the store's refusal count while it
// is view-only; a new identity replaces the canvas (the old one's disappear steps, then a fresh one's
// appear steps), so a refused edit rebuilds the board from the catalog. The old canvas is deleted
// later, never inside one of its own event handlers.
class CanvasHost : public QWidget {
    Q_OBJECT

public:
    explicit CanvasHost(LibraryStore& store, QWidget* parent = nullptr);

    void setThemePalette(const Palette& palette);
    // The canvas shown, or none.
    CanvasView* canvas() const;
    CanvasModel* model() const;
    // The identity the store asks for now (empty: no canvas).
    QString identity() const;

private:
    void follow();
    void apply();

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    QPointer<CanvasView> canvas_;
    // Card images scaled for the canvas, kept across the canvases this host makes.
    std::shared_ptr<CanvasImageCache> images_;
    QString identity_;
    bool replacePending_ = false;
};

} // namespace ostrel
