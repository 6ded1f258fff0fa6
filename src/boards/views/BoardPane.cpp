#include "boards/views/BoardPane.h"

#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
#include "store/StoreItemSelection.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"
#include "ui/ThumbCache.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace ostrel {

BoardPane::BoardPane(LibraryStore& store, QWidget* parent)
    : QWidget(parent), store_(store), model_(std::make_unique<CanvasModel>(store)) {
    setObjectName(QStringLiteral("boardPane"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    model_->setThumbLookup([](const QString& key) { return ThumbCache::shared().image(key).value_or(QImage()); });
    QPointer<BoardPane> self(this);
    model_->setSavePanel([self](const QString& name, bool pdf, std::function<void(std::optional<QString>)> done) {
        if (!self) return;
        // Not modal to the window: the board stays editable while the panel is open.
        auto* dialog = new QFileDialog(self->window(), pdf ? QStringLiteral("Export Board as PDF")
                                                           : QStringLiteral("Export Board as PNG"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setNameFilter(pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("PNG image (*.png)"));
        dialog->setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
        dialog->selectFile(name);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
            *answered = true;
            done(path);
        });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
            if (!*answered) done(std::nullopt);
        });
        dialog->open();
    });
    connect(model_.get(), &CanvasModel::changed, this, qOverload<>(&QWidget::update));
    connect(model_.get(), &CanvasModel::editingChanged, this, [this] { showEditor(); });
    connect(model_.get(), &CanvasModel::centerRequested, this, [this](QPointF center) {
        center_ = center;
        publishViewport();
        update();
    });
    connect(&store_, &LibraryStore::viewModeChanged, this, &BoardPane::follow);
    connect(&store_, &LibraryStore::selectionChanged, this, &BoardPane::follow);
    connect(&store_, &LibraryStore::currentLibraryPathChanged, this, [this] {
        model_->setCollectionId({});
        follow();
    });
    editor_ = new QLineEdit(this);
    editor_->hide();
    connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setEditBuffer(text); });
    connect(editor_, &QLineEdit::editingFinished, this, [this] {
        if (model_->editingElement()) model_->commitNote();
        setFocus();
    });
    follow();
}

BoardPane::~BoardPane() {
    model_->disappear();
}

void BoardPane::setThemePalette(const Palette& palette) {
    palette_ = palette;
    update();
}

void BoardPane::follow() {
    if (store_.boards().boardIsOpen()) {
        model_->setCollectionId(store_.selection()->id);
        model_->appear();
        publishViewport();
    } else {
        model_->disappear();
    }
    update();
}

QPointF BoardPane::toCanvas(QPointF p) const {
    const double zoom = store_.boards().bridge().zoom();
    return center_ + (p - QPointF(width() / 2.0, height() / 2.0)) / zoom;
}

QPointF BoardPane::toWidget(QPointF p) const {
    const double zoom = store_.boards().bridge().zoom();
    return (p - center_) * zoom + QPointF(width() / 2.0, height() / 2.0);
}

void BoardPane::publishViewport() {
    const double zoom = store_.boards().bridge().zoom();
    model_->setViewport(QSizeF(width(), height()) / zoom, center_, devicePixelRatioF());
}

void BoardPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    publishViewport();
}

void BoardPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette_.ground);
    if (model_->collectionId().isEmpty()) return;
    BoardScene scene = model_->scene();
    scene.ground = palette_.ground;
    scene.surface = palette_.surface;
    scene.ink = palette_.ink;
    scene.line = palette_.line;
    scene.accent = palette_.accent;
    const QString root = store_.libraryRoot();
    for (BoardScene::Card& card : scene.cards) {
        if (!card.image.isNull()) continue;
        const auto asset = model_->assetsByID().value(card.id);
        const QString path = root + QStringLiteral("/assets/") + card.id + QStringLiteral("/thumbnail.png");
        const QString key = ThumbCache::key(path, asset ? asset->contentHash : QString());
        if (requested_.contains(key)) continue;
        requested_.insert(key);
        ThumbCache::shared().request(key, path, this, [this](const ThumbCache::Result&) { update(); });
    }
    const double zoom = store_.boards().bridge().zoom();
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(zoom, zoom);
    p.translate(-center_);
    if (dragging_) {
        // The selection follows the pointer; it is written when the drag ends.
        const QSet<QString>& cards = store_.selectedIDs();
        for (BoardScene::Card& card : scene.cards)
            if (cards.contains(card.id)) card.rect.translate(dragDelta_);
        for (CanvasElement& e : scene.elements)
            if (model_->selectedElementIDs().contains(e.id)) e.x += dragDelta_.x(), e.y += dragDelta_.y();
    }
    BoardPainter::paint(p, scene);
}

void BoardPane::showEditor() {
    const auto& editing = model_->editingElement();
    if (!editing) {
        editor_->hide();
        return;
    }
    for (const CanvasElement& e : model_->elements()) {
        if (e.id != *editing) continue;
        const QRectF r = BoardPainter::elementRect(e);
        const QPointF at = toWidget(r.topLeft());
        editor_->setGeometry(QRect(at.toPoint(), QSize(std::max(120, int(r.width() * store_.boards().bridge().zoom())), 28)));
        editor_->setText(model_->editBuffer());
        editor_->show();
        editor_->setFocus();
        editor_->selectAll();
        return;
    }
}

void BoardPane::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = toCanvas(event->position());
    const bool toggle = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    const auto hit = model_->hitTest(at);
    pressAt_ = event->pos();
    pressed_ = true;
    dragging_ = false;
    if (!hit) {
        if (!toggle) model_->clearSelection();
        pressed_ = false;
        return;
    }
    const auto& [id, isCard] = *hit;
    if (isCard) {
        if (toggle) {
            store_.itemSelection().toggleSelect(id);
        } else if (!store_.selectedIDs().contains(id)) {
            if (model_->editingElement()) model_->commitNote();
            store_.itemSelection().selectSingle(id);
        }
    } else if (toggle) {
        model_->toggleElementSelection(id);
    } else if (!model_->selectedElementIDs().contains(id)) {
        model_->selectElement(id);
    }
}

void BoardPane::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if (!dragging_ && (event->pos() - pressAt_).manhattanLength() < 3) return;
    dragging_ = true;
    const double zoom = store_.boards().bridge().zoom();
    dragDelta_ = QPointF(event->pos() - pressAt_) / zoom;
    update();
}

void BoardPane::mouseReleaseEvent(QMouseEvent*) {
    if (dragging_ && !model_->selectedItems().empty()) {
        model_->pushUndo();
        for (const CanvasModel::SelItem& item : model_->selectedItems())
            model_->moveItem(item, dragDelta_.x(), dragDelta_.y());
    }
    pressed_ = dragging_ = false;
    dragDelta_ = {};
    update();
}

void BoardPane::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto hit = model_->hitTest(toCanvas(event->position()));
    if (!hit || hit->second) return;
    for (const CanvasElement& e : model_->elements()) {
        if (e.id != hit->first) continue;
        const auto kind = canvasElementKindFromRaw(e.kind);
        if (kind == CanvasElementKind::subboard && !e.extra.isEmpty()) {
            store_.setSelection(Sel::folder(e.extra));
        } else if (kind == CanvasElementKind::note || kind == CanvasElementKind::frame ||
                   kind == CanvasElementKind::link || !kind) {
            model_->beginEditNote(e.id);
        }
        return;
    }
}

void BoardPane::wheelEvent(QWheelEvent* event) {
    BoardBridge& bridge = store_.boards().bridge();
    if (event->modifiers() & Qt::ControlModifier) {
        const double factor = std::pow(1.0015, event->angleDelta().y());
        bridge.setZoom(std::clamp(bridge.zoom() * factor, BoardBridge::minZoom, BoardBridge::maxZoom));
    } else {
        center_ -= QPointF(event->angleDelta()) / 2.0 / bridge.zoom();
    }
    publishViewport();
    update();
}

void BoardPane::keyPressEvent(QKeyEvent* event) {
    if (model_->editingElement()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool command = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (command && event->key() == Qt::Key_Z) {
        shift ? model_->redo() : model_->undo();
    } else if (command && event->key() == Qt::Key_D) {
        model_->duplicateSelectedElement();
    } else if (command && event->key() == Qt::Key_V) {
        model_->pasteElements();
    } else if (command && event->key() == Qt::Key_C) {
        model_->copySelection();
    } else if (!command && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        model_->removeSelectedFromBoard();
    } else if (event->key() == Qt::Key_Escape) {
        model_->clearSelection();
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void BoardPane::post(BoardCommand command) {
    if (store_.boards().boardIsOpen()) store_.boards().bridge().post(std::move(command));
}

void BoardPane::contextMenuEvent(QContextMenuEvent* event) {
    if (model_->collectionId().isEmpty()) return;
    using namespace BoardCommands;
    const auto hit = model_->hitTest(toCanvas(event->pos()));
    if (hit) {
        if (hit->second && !store_.selectedIDs().contains(hit->first)) store_.itemSelection().selectSingle(hit->first);
        if (!hit->second && !model_->selectedElementIDs().contains(hit->first)) model_->selectElement(hit->first);
    }
    auto* popup = new QMenu(this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QMenu& menu = *popup;
    auto add = [&](QMenu* into, const QString& title, BoardCommand command) {
        into->addAction(title, this, [this, command] { post(command); });
    };
    QMenu* insert = menu.addMenu(QStringLiteral("Insert"));
    add(insert, QStringLiteral("Text Note"), Add{CanvasElementKind::note});
    add(insert, QStringLiteral("Color Swatch"), Add{CanvasElementKind::swatch});
    add(insert, QStringLiteral("Link"), Add{CanvasElementKind::link});
    add(insert, QStringLiteral("To-Do"), Add{CanvasElementKind::todo});
    add(insert, QStringLiteral("Group Frame"), Add{CanvasElementKind::frame});
    add(insert, QStringLiteral("Connector"), Add{CanvasElementKind::connector});
    add(insert, QStringLiteral("Sub-Board"), Add{CanvasElementKind::subboard});
    if (hit) {
        menu.addSeparator();
        add(&menu, QStringLiteral("Bring to Front"), BringToFront{});
        add(&menu, QStringLiteral("Send to Back"), SendToBack{});
        if (!hit->second) {
            add(&menu, QStringLiteral("Duplicate"), Duplicate{});
            menu.addAction(QStringLiteral("Copy"), this, [this] { model_->copySelection(); });
        } else {
            add(&menu, QStringLiteral("Palette from Colors"), PaletteFromAsset{});
            add(&menu, QStringLiteral("Remove Background"), RemoveBackground{});
        }
        add(&menu, QStringLiteral("Remove from Board"), RemoveFromBoard{});
    }
    if (!store_.boards().elementClipboard().empty())
        menu.addAction(QStringLiteral("Paste"), this, [this] { model_->pasteElements(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Undo"), this, [this] { model_->undo(); })->setEnabled(!model_->undoStack().empty());
    menu.addAction(QStringLiteral("Redo"), this, [this] { model_->redo(); })->setEnabled(!model_->redoStack().empty());
    menu.addSeparator();
    add(&menu, QStringLiteral("Fit to View"), Fit{});
    add(&menu, QStringLiteral("Export Board as PNG…"), ExportPNG{});
    add(&menu, QStringLiteral("Export Board as PDF…"), ExportPDF{});
    popup->popup(event->globalPos());
}

void installBoardCommands(CommandRegistry& registry, LibraryStore& store) {
    registry.install(CommandId::sendBoardCommand, {[&store](const QVariant& command) {
                                                       if (store.boards().boardIsOpen() && command.canConvert<BoardCommand>())
                                                           store.boards().bridge().post(command.value<BoardCommand>());
                                                   },
                                                   {},
                                                   {},
                                                   {}});
    registry.install(CommandId::writeAllBoardSidecars, [&store] { store.boards().writeAllBoardSidecars(); });
}

} // namespace ostrel
