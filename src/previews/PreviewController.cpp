#include "previews/PreviewController.h"

#include "platform/ReaderPool.h"
#include "previews/PreviewPane.h"
#include "previews/PreviewRules.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace ostrel {

namespace {

// Closing only hides the window: the close button clears the previewed item.
class PreviewWindow : public QWidget {
public:
    explicit PreviewWindow(LibraryStore& store) : QWidget(nullptr, Qt::Window), store_(store) {
        setObjectName(QStringLiteral("PreviewWindow"));
        setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        store_.display().setPreviewAssetID(std::nullopt);
        event->accept();
    }

private:
    LibraryStore& store_;
};

} // namespace

PreviewController::PreviewController(LibraryStore& store, QWidget* mainWindow, QObject* parent)
    : QObject(parent), store_(store), mainWindow_(mainWindow),
      // Two loads at once: one still reading when the user moves on never holds up the next item.
      loads_(std::make_unique<ReaderPool>(QStringLiteral("com.ostrel.preview-loads"), 2)) {
    connect(&store_, &LibraryStore::previewAssetIDChanged, this, [this] {
        if (store_.previewAssetID())
            present();
        else
            hide();
    });
    connect(&store_, &LibraryStore::previewPresentRequested, this, [this] { present(); });
    // A rename retitles the window.
    connect(&store_, &LibraryStore::assetsChanged, this, [this] {
        if (!window_ || !window_->isVisible()) return;
        if (const AssetPtr item = store_.display().previewAsset())
            if (window_->windowTitle() != item->name) window_->setWindowTitle(item->name);
    });
    connect(&store_, &LibraryStore::appearanceChanged, this, [this] { setDark(dark_); });
}

PreviewController::~PreviewController() {
    // The views first: their loads are cancelled. The pool then waits for none of them, so a reader
    // stuck in a hostile file never holds up the quit.
    window_.reset();
    loads_.reset();
}

QWidget* PreviewController::window() const {
    return window_.get();
}

Palette PreviewController::palette() const {
    return (dark_ ? Palette::dark() : Palette::light()).withAccent(store_.accentHex());
}

void PreviewController::setDark(bool dark) {
    dark_ = dark;
    if (pane_) pane_->setThemePalette(palette());
}

QSizeF PreviewController::availableBox() const {
    const QScreen* screen = mainWindow_ ? mainWindow_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return PreviewRules::availableBox(std::nullopt);
    return PreviewRules::availableBox(screen->availableGeometry());
}

void PreviewController::ensureWindow() {
    if (window_) return;
    window_ = std::make_unique<PreviewWindow>(store_);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    pane_ = new PreviewPane(store_, *loads_, window_.get());
    pane_->setThemePalette(palette());
    layout->addWidget(pane_);
    window_->resize(640, 480);
}

void PreviewController::hide() {
    if (window_) window_->hide();
    if (pane_) pane_->refresh(); // drops the item's view: a video stops, a stream's decoding ends
}

void PreviewController::present() {
    const AssetPtr item = store_.display().previewAsset();
    if (!item) {
        hide();
        // An id that names no item is cleared on the next turn, unless a newer one was set meanwhile.
        if (const std::optional<QString> stale = store_.previewAssetID()) {
            QPointer<PreviewController> self(this);
            QTimer::singleShot(0, this, [self, stale] {
                if (self && self->store_.previewAssetID() == stale) self->store_.display().setPreviewAssetID(std::nullopt);
            });
        }
        return;
    }
    const bool wasHidden = !window_ || !window_->isVisible();
    ensureWindow();
    const QSizeF size = PreviewRules::contentSize(item->kind, item->width, item->height, availableBox());
    window_->setWindowTitle(item->name);
    window_->resize(int(std::lround(size.width())), int(std::lround(size.height())));
    pane_->refresh();

    if (wasHidden) {
        const QScreen* screen = mainWindow_ ? mainWindow_->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        }
        store_.display().setPreviewShouldRaise(true);
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    const bool raise = store_.previewShouldRaise();
    store_.display().setPreviewShouldRaise(true);
    if (raise) {
        window_->raise();
        window_->activateWindow();
    }
}

void installPreviewCommands(CommandRegistry& registry, LibraryStore& store) {
    registry.install(
        CommandId::previewSelected, [&store] { store.display().previewSelected(); },
        [&store] {
            const bool board = store.viewMode() == ViewMode::board;
            return store.selectedAssetID().has_value() || (!board && !store.displayedAssets().empty());
        });
}

} // namespace ostrel
