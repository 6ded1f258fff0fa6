#pragma once

#include "ui/Palette.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <memory>

class QWidget;

namespace ostrel {

class CommandRegistry;
class LibraryStore;
class PreviewPane;
class ReaderPool;

// The one preview window: made on first use, hidden (never destroyed) on close, following the store's
// previewAssetID, sized by the item's kind and pixels against the main window's screen, and brought
// forward only when the opener asked for it (the one-shot previewShouldRaise). Owns the threads the
// previews load on. GUI thread.
class PreviewController : public QObject {
    Q_OBJECT
public:
    PreviewController(LibraryStore& store, QWidget* mainWindow, QObject* parent = nullptr);
    ~PreviewController() override;

    // Shows the store's previewed item, or hides the window when there is none.
    void present();
    // The light or dark set with the user's accent.
    void setDark(bool dark);

    // Null until the first preview.
    QWidget* window() const;
    PreviewPane* pane() const { return pane_; }
    // The box the window may fill on the main window's screen.
    QSizeF availableBox() const;

private:
    void ensureWindow();
    void hide();
    Palette palette() const;

    LibraryStore& store_;
    QPointer<QWidget> mainWindow_;
    std::unique_ptr<ReaderPool> loads_;
    std::unique_ptr<QWidget> window_;
    PreviewPane* pane_ = nullptr;
    bool dark_ = false;
};

// Installs the Preview command (Space, Ctrl+Y, double click and the item menu go through the store's
// previewSelected()).
void installPreviewCommands(CommandRegistry& registry, LibraryStore& store);

} // namespace ostrel
