/*
 * Runs the sidebar's widgets: a view switch on top, the row list below it, a name field laid over
 * a row while it is edited, and the confirmation boxes. User input goes to the store, the collapse
 * state, the edit controller or the confirmations, and their signals bring the result back to the
 * screen. The name field and the box only mirror controller state: placeEditor() and
 * syncConfirmationDialog() compare what is shown with what is wanted and may run repeatedly. Rows
 * can be rebuilt by almost any action, so work that outlives a call holds ids or keys, not row
 * numbers.
 */
#include "sidebar/SidebarView.h"

#include "folders/HotFolderManagement.h"
#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"
#include "platform/FileManager.h"
#include "platform/Notifications.h"
#include "sidebar/SidebarCollapse.h"
#include "sidebar/SidebarDelegate.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarTexts.h"
#include "store/LibraryStore.h"
#include "store/LiveFolderActions.h"
#include "store/SmartFilterTexts.h"
#include "store/StoreCollections.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "store/StoreSmartFilters.h"
#include "ui/AccessibleEvents.h"
#include "ui/DialogStyle.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace ostrel::sidebar {

namespace {

// Must give the same keys as buildRows(): a collection with id 7 is "f:7". placeEditor() and
// editorRow() find the edited row through it.
QString editKey(const EditTarget& target) {
    switch (target.kind) {
    case EditTarget::Kind::collection:
        return QStringLiteral("f:") + target.id;
    case EditTarget::Kind::smart:
        return QStringLiteral("m:") + target.id;
    case EditTarget::Kind::tag:
        return QStringLiteral("t:") + target.id;
    }
    return {};
}

// The drop action only picks the cursor; the drag source may offer only some actions (the grid offers
// copying alone), and an action it does not offer would refuse the drop.
void setOfferedAction(QDropEvent* event, Qt::DropAction wanted) {
    if (event->possibleActions() & wanted)
        event->setDropAction(wanted);
    else
        event->acceptProposedAction();
    // setDropAction() does not accept the event by itself, so this line is needed for the first
    // branch.
    event->accept();
}

// Names come from catalogs made anywhere: shown as plain text even where Qt would guess rich text.
QString plainTooltip(const QString& text) {
    // Escaping makes a name such as "<b>x</b>" appear with its brackets, and the `pre` style keeps
    // its spaces and stops line wrapping.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The palette in use until the first call of setThemePalette() from outside.
Palette defaultPalette(const LibraryStore& store) {
    return windowPalette(store.forcedScheme() == ColorScheme::dark, store.lightBackgroundHex(),
                         store.accentHex());
}

QIcon swatchIcon(const QString& hex) {
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colorFromHex(hex));
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    // The circle spans 1.5 to 12.5 and its outline adds half a unit on each side, so it stays
    // inside the 14 pixel square.
    p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    return QIcon(pm);
}

} // namespace

// ---- ModeSwitch -------------------------------------------------------------------------------------

ModeSwitch::ModeSwitch(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    // The arrow and Space keys handled below need keyboard focus, which this policy gives by Tab
    // and by click.
    setFocusPolicy(Qt::StrongFocus);
    // The tooltip only names these shortcuts, in the platform's own notation; keyPressEvent() does
    // not handle them.
    setToolTip(QStringLiteral("File View (%1) or Board View (%2)")
                   .arg(QKeySequence(Qt::CTRL | Qt::Key_1).toString(QKeySequence::NativeText),
                        QKeySequence(Qt::CTRL | Qt::Key_2).toString(QKeySequence::NativeText)));
    setAccessibleName(QStringLiteral("View"));
    setFixedHeight(24);
    connect(&store, &LibraryStore::viewModeChanged, this, qOverload<>(&QWidget::update));
}

void ModeSwitch::setThemePalette(const Palette& palette) {
    palette_ = palette;
    update();
}

// With a width of 200, x = 99 is the first half and x = 100 the second.
int ModeSwitch::segmentAt(QPoint pos) const {
    return pos.x() < width() / 2 ? 0 : 1;
}

// Does nothing when the mode is already set. The switch keeps no copy of the mode: it repaints
// when the store reports the change.
void ModeSwitch::choose(int segment) {
    const ViewMode mode = segment == 0 ? ViewMode::file : ViewMode::board;
    if (store_.viewMode() != mode) store_.display().setViewMode(mode);
}

void ModeSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half unit inset puts the one unit wide outline on whole pixels, so it is neither blurred
    // nor cut off at the edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, 6, 6);
    p.fillPath(outline, palette_.surface);
    p.strokePath(outline, QPen(FocusRing::shows(this) ? palette_.accent : palette_.line, 1));
    const int selected = store_.viewMode() == ViewMode::file ? 0 : 1;
    const double half = frame.width() / 2;
    const QStringList titles{QStringLiteral("File"), QStringLiteral("Board")};
    for (int i = 0; i < 2; ++i) {
        const QRectF seg(frame.left() + i * half, frame.top(), half, frame.height());
        QColor text = palette_.ink;
        if (i == selected) {
            QPainterPath fill;
            fill.addRoundedRect(seg.adjusted(2, 2, -2, -2), 4.5, 4.5);
            p.fillPath(fill, palette_.accent);
            // The selected title sits on the accent fill, so its colour is derived from the accent
            // instead of the normal ink.
            text = readableForeground(palette_.accent);
        }
        p.setFont(Typeface::sans(12, i == selected ? QFont::DemiBold : QFont::Normal));
        p.setPen(text);
        p.drawText(seg, Qt::AlignCenter, titles[i]);
    }
}

// The choice is made on release and from the release point, so leaving the switch before letting
// go cancels it.
void ModeSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        choose(segmentAt(event->position().toPoint()));
}

void ModeSwitch::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        choose(0);
        break;
    case Qt::Key_Right:
        choose(1);
        break;
    case Qt::Key_Space:
        // Space swaps the two modes, whereas the arrows each name one side and do nothing at their
        // own end.
        choose(store_.viewMode() == ViewMode::file ? 1 : 0);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

// ---- InlineEditor -----------------------------------------------------------------------------------

InlineEditor::InlineEditor(const EditTarget& target, QWidget* parent) : QLineEdit(parent), target_(target) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(Typeface::system(13));
    // editingFinished also fires on Return; the guard lets only the first of them through.
    connect(this, &QLineEdit::returnPressed, this, &InlineEditor::deliverCommit);
}

// `finished_` is shared with deliverCancel(), so one field reports exactly one end at most. It is
// set before the signal because a slot may hide the field, and the lost focus would lead back
// here.
void InlineEditor::deliverCommit() {
    if (finished_) return;
    finished_ = true;
    emit committed(target_);
}

// Sets the same flag, so the focus loss that follows Escape cannot commit the name after all.
void InlineEditor::deliverCancel() {
    if (finished_) return;
    finished_ = true;
    emit cancelled(target_);
}

void InlineEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        deliverCancel();
        event->accept();
        return;
    }
    // Accepting the key keeps it from travelling up to the list, where Return would activate the
    // current row.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        deliverCommit();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void InlineEditor::focusOutEvent(QFocusEvent* event) {
    // The base class handles the focus change first, because the commit below can lead
    // placeEditor() to take this field down.
    QLineEdit::focusOutEvent(event);
    // The field's own context menu and another window coming forward do not end the edit.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        deliverCommit();
}

// ---- SidebarView ------------------------------------------------------------------------------------

SidebarView::SidebarView(LibraryStore& store, QWidget* parent)
    : QWidget(parent), store_(store), palette_(defaultPalette(store)),
      collapse_(std::make_unique<SidebarCollapse>(store.prefs())), fileManager_(FileManager::system()) {
    // The list built below needs the model, and its placeEditor() reads the edit controller, so
    // both are made before it.
    model_ = new SidebarModel(store, *collapse_, this);
    edits_ = new InlineEditController(store, *collapse_, this);
    confirmations_ = new SidebarConfirmations(store, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0); // the trailing hairline
    column->setSpacing(0);
    modeSwitch_ = new ModeSwitch(store, this);
    auto* switchBox = new QVBoxLayout;
    switchBox->setContentsMargins(12, 10, 12, 2);
    switchBox->addWidget(modeSwitch_);
    column->addLayout(switchBox);
    list_ = new SidebarList(*this, store, *model_);
    column->addWidget(list_, 1);
    setTabOrder(modeSwitch_, list_);
    // Passes the starting palette on to the switch and the list, so both must exist by now.
    setThemePalette(palette_);

    connect(edits_, &InlineEditController::editingChanged, list_, &SidebarList::placeEditor);
    connect(confirmations_, &SidebarConfirmations::changed, this, &SidebarView::syncConfirmationDialog);
    connect(&Notifications::instance(), &Notifications::commitPendingEdits, this,
            &SidebarView::commitPendingEdits);
    // A smart filter deleted while its update question is open is named "Smart Filter" from then on.
    connect(&store, &LibraryStore::smartFiltersChanged, this, [this] {
        // The text is changed in place here, because syncConfirmationDialog() leaves an open box
        // of the same kind alone.
        if (confirmationBox_ && confirmationKind_ == SidebarConfirmations::Kind::emptyUpdate &&
            confirmations_->emptyUpdate()) {
            const QString id = confirmations_->emptyUpdate()->id;
            const QString title = SmartFilterTexts::matchEverythingTitle(store_.smartFilters(), id);
            confirmationBox_->setWindowTitle(title);
            confirmationBox_->setText(title);
            confirmationBox_->setInformativeText(
                SmartFilterTexts::matchEverythingMessage(store_.smartFilters(), id));
        }
    });
    // Neither the selection nor the view-only state is part of a row record, so the model sends no
    // dataChanged for them and the viewport is repainted directly.
    for (auto signal : {&LibraryStore::selectionChanged, &LibraryStore::viewOnlyReasonChanged})
        connect(&store, signal, list_->viewport(), qOverload<>(&QWidget::update));
    connect(&store, &LibraryStore::selectionChanged, this, &SidebarView::announceSelection);
}

void SidebarView::announceSelection() {
    // The rows draw the store's source as selected; the list's own selection model is not used, so
    // assistive technology hears of the move from here.
    if (!AccessibleEvents::listening() || !store_.selection()) return;
    int row = -1;
    // Headers and action rows have no source and cannot match, since the selection is known to be
    // set at this point.
    for (size_t i = 0; i < model_->rows().size(); ++i) {
        if (model_->rows()[i].source == store_.selection()) {
            row = int(i);
            break;
        }
    }
    // The selected source may lie in a collapsed section or under a collapsed parent; then there
    // is no row to announce.
    if (row < 0) return;
    AccessibleEvents::send(list_, QAccessible::Selection, row);
    // The focus event is sent only when the list really has the focus, so a selection made
    // elsewhere does not claim it.
    if (list_->hasFocus()) AccessibleEvents::send(list_, QAccessible::Focus, row);
}

// The box is a child of the window, not of this view, and would otherwise outlive it.
SidebarView::~SidebarView() {
    closeConfirmationDialog();
}

void SidebarView::setThemePalette(const Palette& palette) {
    palette_ = palette;
    modeSwitch_->setThemePalette(palette);
    // Starts from the list's present palette, so the roles not set here keep their colours.
    QPalette qp = list_->palette();
    qp.setColor(QPalette::Base, palette.ground);
    qp.setColor(QPalette::Window, palette.ground);
    qp.setColor(QPalette::Text, palette.ink);
    list_->setPalette(qp);
    update();
    list_->viewport()->update();
}

// Null puts the system's file manager back, so the menu code can use the pointer without a test.
void SidebarView::setFileManager(std::shared_ptr<FileManager> fileManager) {
    fileManager_ = fileManager ? std::move(fileManager) : FileManager::system();
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette_.ground);
    // Falls in the one unit right margin of the layout, where no child covers it.
    p.fillRect(QRect(width() - 1, 0, 1, height()), palette_.line);
}

// Open questions are dismissed, not confirmed, while a name being typed is kept by committing it.
void SidebarView::commitPendingEdits() {
    confirmations_->dismissAll();
    if (edits_->editing()) edits_->commitEdit(std::nullopt);
}

void SidebarView::closeConfirmationDialog() {
    if (!confirmationBox_) return;
    QMessageBox* box = confirmationBox_;
    // The members are cleared and the signals cut before close(), because closing emits
    // `finished`, which would otherwise be taken for the user's dismissal. deleteLater() allows a
    // call from inside one of the box's own signals.
    confirmationBox_ = nullptr;
    confirmationKind_.reset();
    box->disconnect(this);
    box->close();
    box->deleteLater();
}

// Makes the box match the pending questions. One box is shown at a time; if several questions are
// pending, deleting a collection comes first, then the smart filter update, then deleting a tag.
void SidebarView::syncConfirmationDialog() {
    using Kind = SidebarConfirmations::Kind;
    std::optional<Kind> wanted;
    if (confirmations_->folderDelete())
        wanted = Kind::folderDelete;
    else if (confirmations_->emptyUpdate())
        wanted = Kind::emptyUpdate;
    else if (confirmations_->tagDelete())
        wanted = Kind::tagDelete;
    // A change that leaves the same kind pending keeps the open box. With nothing pending and no
    // box open, the code runs on and returns below without effect.
    if (wanted == confirmationKind_ && confirmationBox_) return;
    closeConfirmationDialog();
    if (!wanted) return;

    auto* box = new QMessageBox(window());
    // Collection and tag names go into the text, so markup in them must not be interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    QString title;
    QString message;
    QString confirmTitle = QStringLiteral("Delete");
    QMessageBox::ButtonRole confirmRole = QMessageBox::DestructiveRole;
    switch (*wanted) {
    case Kind::folderDelete:
        title = QStringLiteral("Delete Collection?");
        message = deleteCollectionMessage(confirmations_->folderDelete()->folder.name,
                                          confirmations_->folderDelete()->idCount);
        break;
    case Kind::emptyUpdate: {
        const std::optional<QString>& id = confirmations_->emptyUpdate()->id;
        title = SmartFilterTexts::matchEverythingTitle(store_.smartFilters(), id);
        message = SmartFilterTexts::matchEverythingMessage(store_.smartFilters(), id);
        confirmTitle = QStringLiteral("Update");
        confirmRole = QMessageBox::AcceptRole;
        break;
    }
    case Kind::tagDelete:
        title = QStringLiteral("Delete Tag?");
        message = deleteTagMessage(confirmations_->tagDelete()->tag.name, confirmations_->tagDelete()->count);
        break;
    }
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* confirmButton = box->addButton(confirmTitle, confirmRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return confirms the update but cancels a deletion; Escape cancels in both cases.
    box->setDefaultButton(*wanted == Kind::emptyUpdate ? confirmButton : cancel);
    box->setEscapeButton(cancel);
    DialogStyle::apply(box, palette_);
    if (confirmRole == QMessageBox::DestructiveRole) DialogStyle::markDestructive(confirmButton, palette_);
    const Kind kind = *wanted;
    // Handles a box closed by the user. Anything but the confirm button, Escape included, counts
    // as a dismissal. `kind` is a copy, since the answer arrives long after this method has
    // returned.
    connect(box, &QMessageBox::finished, this, [this, box, confirmButton, kind] {
        if (confirmationBox_ != box) return;
        // Cleared before the answer is passed on, so that a sync set off by confirm() or dismiss()
        // sees no open box and can show the next question.
        confirmationBox_ = nullptr;
        confirmationKind_.reset();
        box->deleteLater();
        if (box->clickedButton() == confirmButton)
            confirmations_->confirm(kind);
        else
            confirmations_->dismiss(kind);
    });
    confirmationBox_ = box;
    confirmationKind_ = kind;
    // open() returns at once and the answer comes through `finished`, so both members have to be
    // set before it.
    box->open();
}

// Builds a fresh menu owned by `parent`, or returns null for a row out of range or a kind without
// a menu. The rows may be rebuilt while the menu is open, so its actions capture ids and look
// records up again when they run. A view-only library disables entries that change something
// rather than hiding them.
QMenu* SidebarView::menuForRow(int rowIndex, QWidget* parent) {
    if (rowIndex < 0 || rowIndex >= model_->rowCount()) return nullptr;
    const SidebarRow row = model_->rowAt(rowIndex);
    const bool viewOnly = store_.viewOnlyReason().has_value();
    QPointer<SidebarView> self(this);
    auto* menu = new QMenu(parent);
    const QString id = row.id;

    switch (row.kind) {
    case RowKind::folder: {
        menu->addAction(QStringLiteral("New Nested Collection"), this,
                        [this, id] { edits_->createCollection(id); });
        // Looked up when triggered: the field starts with the current name, and a collection
        // deleted meanwhile is passed over.
        menu->addAction(QStringLiteral("Rename…"), this, [this, id] {
            if (const Folder* f = model_->tree().find(id))
                edits_->beginEdit(EditTarget::collection(id), f->name);
        });
        QMenu* colors = menu->addMenu(QStringLiteral("Color"));
        colors->addAction(QStringLiteral("Automatic"), this,
                          [this, id] { store_.collections().setFolderColor(id, std::nullopt); });
        colors->addSeparator();
        for (const NamedColor& c : collectionPalette()) {
            const QString hex = QString::fromLatin1(c.hex);
            colors->addAction(swatchIcon(hex), QString::fromLatin1(c.name), this,
                              [this, id, hex] { store_.collections().setFolderColor(id, hex); });
        }
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this, [this, id] {
            if (const Folder* f = model_->tree().find(id)) confirmations_->requestDeleteFolder(*f);
        });
        if (viewOnly) {
            // The "Color" submenu is one of these actions, so this shuts off its entries as well.
            for (QAction* a : menu->actions())
                a->setEnabled(false);
        }
        break;
    }
    case RowKind::smartFilter: {
        const QString name = row.title;
        menu->addAction(QStringLiteral("Update from Current Filters"), this,
                        [this, id] { confirmations_->requestUpdateSmartFilter(id); });
        menu->addAction(QStringLiteral("Rename…"), this, [this, id, name] {
            // The title from when the menu was built is only the fallback; a rename since then is
            // picked up from the store.
            QString current = name;
            for (const SmartFilter& f : store_.smartFilters())
                if (f.id == id) current = f.name;
            edits_->beginEdit(EditTarget::smart(id), current);
        });
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this, [this, id] { store_.smartFilterEdits().deleteSmartFilter(id); });
        for (QAction* a : menu->actions())
            a->setEnabled(!viewOnly);
        break;
    }
    case RowKind::tag: {
        const Tag tag{id, row.title};
        menu->addAction(QStringLiteral("Rename…"), this, [this, tag] {
            // As for smart filters, the current name wins over the one in the captured record.
            QString current = tag.name;
            for (const Tag& t : store_.tags())
                if (t.id == tag.id) current = t.name;
            edits_->beginEdit(EditTarget::tag(tag.id), current);
        });
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this,
                        [this, tag] { confirmations_->requestDeleteTag(tag); });
        for (QAction* a : menu->actions())
            a->setEnabled(!viewOnly);
        break;
    }
    case RowKind::diskFolder: {
        const QString path = row.path;
        const QString id = row.id;
        // Each of these can be null. The entries that depend on one are then disabled, and their
        // handlers test it again.
        WatchedFolders* watched = WatchedFolders::of(store_);
        HotFolderManagement* hot = HotFolderManagement::of(store_);
        SourceFolders* sources = SourceFolders::of(store_);
        LiveFolderActions* live = row.disk == DiskKind::live ? store_.liveFolderActions() : nullptr;
        const bool paused = row.diskState == DiskState::paused;
        // These two are never both true: diskRow() looks at paused first, so a paused folder that
        // is also gone has the state paused.
        const bool missing = row.diskState == DiskState::missing;
        // Missing as the folders' own check last found it, whether or not the folder is paused.
        const bool gone = sources && sources->missingSourceFolderPaths().contains(path);
        if (paused)
            menu->addAction(QString::fromLatin1(turnOnHereTitle), this, [this, id] {
                if (SourceFolders* s = SourceFolders::of(store_)) s->useSourceFoldersHere(QStringList{id});
            })->setEnabled(!viewOnly && sources);
        if (row.disk == DiskKind::hot)
            menu->addAction(QStringLiteral("Run Now"), this, [hot, id] {
                if (hot) hot->runHotFolderNow(id);
            })->setEnabled(hot && !missing && !paused && !viewOnly);
        // Stays available in a view-only library, as it only shows the folder; it is off just when
        // the folder is gone.
        menu->addAction(QString::fromLatin1(revealTitle), this, [this, path] { fileManager_->showItems({path}); })
            ->setEnabled(!gone);
        // A folder set up on another computer is turned on first, then relocated.
        if (!paused) {
            // Remains enabled for a missing folder, the case in which the row's tooltip tells the
            // user to relocate.
            QAction* relocate = menu->addAction(QStringLiteral("Relocate…"));
            switch (row.disk) {
            case DiskKind::watched:
                connect(relocate, &QAction::triggered, this, [watched, id] { if (watched) watched->relocateWatchFolder(id); });
                relocate->setEnabled(watched && !viewOnly);
                break;
            case DiskKind::hot:
                connect(relocate, &QAction::triggered, this, [hot, id] { if (hot) hot->relocateInboxFolder(id); });
                relocate->setEnabled(hot && !viewOnly);
                break;
            case DiskKind::live:
                connect(relocate, &QAction::triggered, this, [this, id] {
                    if (auto* actions = store_.liveFolderActions()) actions->relocateLiveFolder(id);
                });
                relocate->setEnabled(live && !viewOnly);
                break;
            }
        }
        // Left out altogether, not disabled, when it does not apply. A paused row can still have
        // it. Live folders go through their own actions, watched and hot folders through
        // SourceFolders.
        if (!missing && row.driveChanged)
            menu->addAction(QStringLiteral("Use This Drive"), this, [this, id, isLive = row.disk == DiskKind::live] {
                if (isLive) {
                    if (auto* actions = store_.liveFolderActions()) actions->useThisDrive(id);
                } else if (SourceFolders* s = SourceFolders::of(store_)) {
                    s->useThisDrive(id);
                }
            })->setEnabled(!viewOnly);
        switch (row.disk) {
        case DiskKind::watched: {
            QAction* mirror = menu->addAction(QStringLiteral("Mirror Deletions"));
            mirror->setCheckable(true);
            // Set before `toggled` is connected, so showing the present state does not write it
            // back.
            mirror->setChecked(row.mirror);
            mirror->setEnabled(watched && !viewOnly);
            connect(mirror, &QAction::toggled, this, [watched, id](bool on) {
                if (watched) watched->setWatchFolderMirror(id, on);
            });
            QAction* stop = menu->addAction(QStringLiteral("Stop Watching"), this, [watched, id] {
                if (watched) watched->requestStopWatching(id);
            });
            stop->setEnabled(watched && !viewOnly);
            break;
        }
        case DiskKind::hot:
            menu->addAction(QStringLiteral("Remove Hot Folder"), this, [hot, id] {
                if (hot) hot->removeInboxFolder(id);
            })->setEnabled(hot && !viewOnly);
            break;
        case DiskKind::live:
            menu->addAction(QStringLiteral("Remove Live Folder"), this, [this, id] {
                if (auto* actions = store_.liveFolderActions()) actions->requestRemoveLiveFolder(id);
            })->setEnabled(live && !viewOnly);
            break;
        }
        break;
    }
    default:
        // The menu was created before the switch, so kinds without entries have to free it here.
        delete menu;
        return nullptr;
    }
    return menu;
}

// ---- SidebarList ------------------------------------------------------------------------------------

SidebarList::SidebarList(SidebarView& view, LibraryStore& store, SidebarModel& model)
    : QListView(&view), view_(view), store_(store), model_(model) {
    setModel(&model);
    setItemDelegate(new SidebarDelegate(*this));
    setFrameShape(QFrame::NoFrame);
    // Qt's selection stays empty: the chosen row comes from the store, while the current index
    // only serves as the keyboard's position.
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, moves arrive only while a button is held and hover would not work.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // The list keeps its own drop feedback in dropHint_ and dropTarget_, so Qt's indicator is off.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Names are edited in the InlineEditor that placeEditor() lays over a row, not through Qt's
    // item editors.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAccessibleName(QStringLiteral("Sidebar"));

    // These signals arrive in the middle of applyRows(), before the key index is rebuilt and
    // perhaps between a removal and an insertion. Running at once could find the edited row
    // missing and end the edit, so the zero timer waits until the model is whole.
    auto place = [this] { QTimer::singleShot(0, this, &SidebarList::placeEditor); };
    connect(&model, &QAbstractItemModel::rowsInserted, this, place);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, place);
    connect(&model, &QAbstractItemModel::modelReset, this, place);
}

bool SidebarList::viewOnly() const {
    return store_.viewOnlyReason().has_value();
}

// A field that has already reported its end counts as closed, although it exists until
// placeEditor() removes it. The result is also -1 when the edited row is not shown.
int SidebarList::editorRow() const {
    if (!editor_ || editor_->finished()) return -1;
    return model_.rowOfKey(editKey(editor_->target()));
}

QRect SidebarList::disclosureRect(int row) const {
    const QRect r = visualRect(model_.index(row));
    const SidebarRow& data = model_.rowAt(row);
    // At depth 2 the triangle starts 12 + 2 * 16 = 44 from the row's left edge; its hit area is as
    // tall as the row.
    return QRect(r.left() + rowLead + data.depth * indentStep, r.top(), disclosureWidth, r.height());
}

// A header's button sits low: in a 30 high row it starts at 12 and is 30 - 15 = 15 high. In other
// rows it is a 16 by 16 square centred vertically. Clicks and tooltips both use this rectangle.
QRect SidebarList::addButtonRect(int row) const {
    const QRect r = visualRect(model_.index(row));
    const int right = r.right() - rowTrail;
    if (model_.rowAt(row).kind == RowKind::header)
        return QRect(right - 14, r.top() + 12, 16, r.height() - 15);
    return QRect(right - 14, r.center().y() - 8, 16, 16);
}

// The name follows the triangle and the glyph, so at depth 1 it starts at 12 + 16 + 16 + 20 = 64.
// Space taken by a count at the right is not subtracted.
QRect SidebarList::nameRect(int row) const {
    const QRect r = visualRect(model_.index(row));
    const SidebarRow& data = model_.rowAt(row);
    const int left = r.left() + rowLead + data.depth * indentStep + disclosureWidth + glyphWidth;
    return QRect(left, r.center().y() - 9, r.right() - rowTrail - left, 18);
}

// Brings the field in line with the controller's current edit: it removes a field for another
// target, creates one when needed, and otherwise only moves it. Repeated calls do no harm, which
// is why model changes, resizing and the controller can all trigger it.
void SidebarList::placeEditor() {
    const std::optional<EditTarget>& target = view_.edits().editing();
    if (editor_ && (!target || editor_->target() != *target)) {
        // The edit ended or moved on: this field reports nothing more.
        InlineEditor* old = editor_;
        // The field is forgotten and disconnected before hide(), because hiding it takes its focus
        // and makes it report a commit, even for an edit that was just cancelled.
        editor_ = nullptr;
        old->disconnect(this);
        old->disconnect(&view_.edits());
        // Read before hide(), which moves the focus away. Only a field that had the focus passes
        // it back to the list.
        const bool hadFocus = old->hasFocus();
        old->hide();
        old->deleteLater();
        if (hadFocus) setFocus(Qt::OtherFocusReason);
        viewport()->update();
    }
    if (!target) return;
    // Qt puts off item layout; without this, the row rectangles used below could still be those
    // from before the last change.
    executeDelayedItemsLayout();
    const int row = model_.rowOfKey(editKey(*target));
    // If no field exists yet, nothing is committed: the edit stays open and a later call, such as
    // after rows are inserted, can create the field.
    if (row < 0) {
        // The row went away: like a field taken out of its window, the edit ends with a commit.
        if (editor_) editor_->deliverCommit();
        return;
    }
    if (!editor_) {
        auto* editor = new InlineEditor(*target, viewport());
        editor->setText(view_.edits().editingName());
        QPalette qp = editor->palette();
        qp.setColor(QPalette::Base, Qt::transparent);
        qp.setColor(QPalette::Text, view_.palette_.ink);
        qp.setColor(QPalette::Highlight, withOpacity(view_.palette_.accent, 0.35));
        qp.setColor(QPalette::HighlightedText, view_.palette_.ink);
        editor->setPalette(qp);
        editor->setAutoFillBackground(false);
        InlineEditController* edits = &view_.edits();
        // `textEdited` fires for typing only, so text set by code is not sent back to the
        // controller.
        connect(editor, &QLineEdit::textEdited, edits, &InlineEditController::setEditingName);
        connect(editor, &InlineEditor::committed, edits,
                [edits](const EditTarget& t) { edits->commitEdit(t); });
        connect(editor, &InlineEditor::cancelled, edits,
                [edits](const EditTarget& t) { edits->cancelEdit(t); });
        // Stored before show() and setFocus(), so that anything their events set off finds this
        // field and does not make a second one.
        editor_ = editor;
        editor->setGeometry(nameRect(row).adjusted(-2, 0, 0, 0)); // the field's own text margin
        editor->show();
        editor->setFocus(Qt::OtherFocusReason);
        editor->selectAll();
        viewport()->update();
        return;
    }
    // An existing field is only moved; its text, cursor and selection stay as the user left them.
    editor_->setGeometry(nameRect(row).adjusted(-2, 0, 0, 0));
}

void SidebarList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Deferred so that the field is placed once the resize has been dealt with.
    QTimer::singleShot(0, this, &SidebarList::placeEditor);
}

// Hover is kept by key, so it stays with its row when rows above come or go. The position is
// stored on each move, but a repaint follows only when the row changes.
void SidebarList::setHovered(const QString& key, QPoint pos) {
    hoverPos_ = pos;
    if (key == hoveredKey_) return;
    hoveredKey_ = key;
    viewport()->update();
}

void SidebarList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Remembered for mouseReleaseEvent(), which needs the same row for a click, and for
    // startDrag(). A press on empty space gives -1.
    pressedRow_ = index.isValid() ? index.row() : -1;
    dragStarted_ = false;
    // Lets the keyboard carry on from the row last pressed.
    if (index.isValid()) setCurrentIndex(index);
    QListView::mousePressEvent(event);
}

void SidebarList::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    setHovered(index.isValid() ? model_.rowAt(index.row()).key : QString(), event->position().toPoint());
    // The base class decides when a held move has gone far enough and then calls startDrag().
    QListView::mouseMoveEvent(event);
}

void SidebarList::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // Reset whichever button was released. A press on row 4 released on row 5 does nothing, and
    // neither does the release that ends a drag.
    const int pressed = std::exchange(pressedRow_, -1);
    if (event->button() != Qt::LeftButton || dragStarted_ || !index.isValid() || index.row() != pressed)
        return;
    // Comes last because activating can rebuild the rows and leave `index` out of date.
    activate(index.row(), event->position().toPoint());
}

void SidebarList::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    setHovered({}, {});
}

// `pos` is the click position, or nothing when the keyboard activates the row. The small hit areas
// are tested before the row's main action, so from the keyboard a header toggles and a collection
// is selected.
void SidebarList::activate(int rowIndex, std::optional<QPoint> pos) {
    if (rowIndex < 0 || rowIndex >= model_.rowCount()) return;
    const SidebarRow row = model_.rowAt(rowIndex); // a copy: the calls below rebuild the rows
    switch (row.kind) {
    case RowKind::header:
        if (row.hasAdd && pos && addButtonRect(rowIndex).contains(*pos)) {
            // In a view-only library a click on the "+" is swallowed; it does not fall through to
            // toggling the section.
            if (!viewOnly()) view_.edits().createCollection(std::nullopt);
            return;
        }
        view_.collapse().toggleSection(row.title);
        return;
    case RowKind::subHeader:
        view_.collapse().toggleSection(row.title);
        return;
    case RowKind::folder:
        if (pos && row.hasChildren && disclosureRect(rowIndex).contains(*pos)) {
            view_.collapse().toggleCollection(row.id);
            return;
        }
        // The button counts only while its row is hovered; tooltipAt() applies the same test.
        if (pos && hoveredKey_ == row.key && addButtonRect(rowIndex).contains(*pos)) {
            if (!viewOnly()) view_.edits().createCollection(row.id);
            return;
        }
        store_.setSelection(row.source);
        return;
    case RowKind::smartFilter:
        // Clicking the filter that is already selected applies it again instead of setting the
        // same selection.
        if (store_.selection() == row.source)
            store_.smartFilterEdits().reapplySmartFilter(row.id);
        else
            store_.setSelection(row.source);
        return;
    case RowKind::library:
    case RowKind::tag:
    case RowKind::diskFolder:
        store_.setSelection(row.source);
        return;
    case RowKind::newCollection:
        if (!viewOnly()) view_.edits().createCollection(std::nullopt);
        return;
    case RowKind::action:
        if (row.action == ActionKind::import) store_.imports().chooseAndImport();
        // The object behind each add row can be absent, in which case the click has no effect.
        if (row.action == ActionKind::addWatched && !viewOnly())
            if (WatchedFolders* watched = WatchedFolders::of(store_)) watched->addWatchFolder();
        if (row.action == ActionKind::addHot && !viewOnly())
            if (HotFolderManagement* hot = HotFolderManagement::of(store_)) hot->addInboxFolder();
        if (row.action == ActionKind::addLive && store_.liveFolderActions() && !viewOnly())
            store_.liveFolderActions()->addLiveFolder();
        return;
    }
}

void SidebarList::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        activate(currentIndex().row(), std::nullopt);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // Left collapses, Right expands the current collection or section.
        const QModelIndex index = currentIndex();
        if (index.isValid()) {
            const SidebarRow& row = model_.rowAt(index.row());
            // The state the key asks for. The toggles below run only when the row differs from it,
            // so Left on a collapsed section does not open it. Both arrows are accepted even if
            // nothing changes and never reach the base class.
            const bool collapse = event->key() == Qt::Key_Left;
            if (row.kind == RowKind::folder && row.hasChildren && row.collapsed != collapse)
                view_.collapse().toggleCollection(row.id);
            else if ((row.kind == RowKind::header || row.kind == RowKind::subHeader) &&
                     row.collapsed != collapse)
                view_.collapse().toggleSection(row.title);
        }
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void SidebarList::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        row = currentIndex().isValid() ? currentIndex().row() : -1;
        // The menu key gives no useful pointer position, so the menu opens at the centre of the
        // current row.
        if (row >= 0) at = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    } else {
        // indexAt() expects viewport coordinates, while the event carries screen coordinates.
        const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
        row = index.isValid() ? index.row() : -1;
    }
    QMenu* menu = view_.menuForRow(row, this);
    if (!menu) return;
    // popup() returns at once, so the menu has to free itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at); // no nested event loop
    event->accept();
}

// Tries the small hit areas first, then a disk folder's state, and finally a name that does not
// fit. Cases that `break` go on to the name check; those that return skip it.
QString SidebarList::tooltipAt(QPoint pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return {};
    const SidebarRow& row = model_.rowAt(index.row());
    const QRect rect = visualRect(index);
    switch (row.kind) {
    case RowKind::header:
        return row.hasAdd && addButtonRect(index.row()).contains(pos) ? QStringLiteral("New collection")
                                                                      : QString();
    case RowKind::newCollection:
        return QStringLiteral("Create a collection to group items (drag items onto it to file them)");
    case RowKind::action:
        switch (row.action) {
        case ActionKind::import:
            return QStringLiteral("Import files into the library");
        case ActionKind::addWatched:
            return QStringLiteral("Watch a disk folder and auto-import new files");
        case ActionKind::addHot:
            return QStringLiteral("Import files dropped here, then move the originals to the Trash");
        case ActionKind::addLive:
            return QStringLiteral("Show a folder’s files without copying them; stays in sync");
        }
        return {};
    case RowKind::folder:
        if (hoveredKey_ == row.key && addButtonRect(index.row()).contains(pos))
            return QStringLiteral("New nested collection");
        break;
    case RowKind::diskFolder:
        // The hit area is the last 12 + 14 = 26 units of the row: with a right edge at 239 it
        // begins at 213.
        if (row.mirror && pos.x() >= rect.right() - rowTrail - 14)
            return QStringLiteral(
                "Mirror Deletions is on: files deleted from this folder are removed from the library");
        if (const QString state = diskTooltip(row.diskState); !state.isEmpty()) return state;
        break;
    default:
        break;
    }
    // A name cut short by the row's width is shown whole.
    const QRect name = nameRect(index.row());
    // Sets 40 units of the name's width aside, so with 150 available a title wider than 110 gets a
    // tooltip. The measure is only right while the font here matches the one the row is drawn in.
    if (QFontMetrics(Typeface::sans(13)).horizontalAdvance(row.title) > name.width() - 40) return row.title;
    return {};
}

bool SidebarList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = tooltipAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), plainTooltip(text), viewport());
        // Marks the event as handled, so the base class does not ask the model for a tooltip. An
        // empty text hides the one left over from another row.
        return true;
    }
    return QListView::viewportEvent(event);
}

QPixmap SidebarList::dragPreview(const QString& name, const QString& colorHex) const {
    const Palette& pal = view_.palette_;
    const QFont font = Typeface::sans(13.5, QFont::Medium);
    const QFontMetrics fm(font);
    const QString text = fm.elidedText(name, Qt::ElideRight, 320);
    // Left padding 11, dot 8, gap 7, the text and right padding 11: a text 60 wide gives 97. The
    // text is drawn at 26, the sum of the first three, so change both together.
    const int w = 11 + 8 + 7 + fm.horizontalAdvance(text) + 11;
    const int h = std::max(fm.height(), 8) + 12;
    const qreal dpr = devicePixelRatioF();
    // Two extra units leave room for the outline. On a screen with ratio 2, a width of 97 + 2
    // becomes 198 pixels, and setting the ratio lets the painter go on in layout units.
    QPixmap pm(QSize(w + 2, h + 2) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF r(1, 1, w, h);
    capsule.addRoundedRect(r, h / 2.0, h / 2.0);
    p.fillPath(capsule, pal.surface);
    p.strokePath(capsule, QPen(pal.line, 1));
    p.setBrush(colorFromHex(colorHex));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(r.left() + 11, r.center().y() - 4, 8, 8));
    p.setFont(font);
    p.setPen(pal.ink);
    p.drawText(QRectF(r.left() + 26, r.top(), w - 26, h), Qt::AlignLeft | Qt::AlignVCenter, text);
    return pm;
}

// Uses the pressed row, because with NoSelection Qt has no selected indexes to drag. Rows other
// than collections never start a drag.
void SidebarList::startDrag(Qt::DropActions) {
    if (pressedRow_ < 0 || pressedRow_ >= model_.rowCount()) return;
    const SidebarRow row = model_.rowAt(pressedRow_);
    if (row.kind != RowKind::folder) return;
    QMimeData* data = model_.mimeData({model_.index(pressedRow_)});
    if (!data) return;
    // Set before exec(), so that the mouse release that ends the drag is not taken for a click.
    dragStarted_ = true;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap preview = dragPreview(row.title, row.colorHex);
    drag->setPixmap(preview);
    // The hot spot is in layout units, so the pixel size is divided by the ratio first: 198 pixels
    // at ratio 2 give 49, the middle of the preview.
    drag->setHotSpot(QPoint(int(preview.width() / preview.devicePixelRatio() / 2),
                            int(preview.height() / preview.devicePixelRatio() / 2)));
    // Blocks until the drag ends, so a drop on this same list is handled inside this call. The
    // clearing afterwards also covers a drag that was cancelled or ended elsewhere.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    clearDropFeedback();
}

void SidebarList::clearDropFeedback() {
    // Returns early so that repeated calls over rows that take no drop cause no repaints.
    if (!dropHint_ && !dropTarget_ && !dropIsMove_) return;
    dropHint_.reset();
    dropTarget_.reset();
    dropIsMove_ = false;
    viewport()->update();
}

// Works out the feedback for the row under the pointer and returns whether it takes the drop. A
// dragged collection sets a hint with a zone of the row; dragged items set a target and perhaps
// the move flag. The two are never set together.
bool SidebarList::updateDropFeedback(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (viewOnly() || !acceptsDrop(data) || !index.isValid() ||
        model_.rowAt(index.row()).kind != RowKind::folder) {
        clearDropFeedback();
        return false;
    }
    const SidebarRow& row = model_.rowAt(index.row());
    const QRect rect = visualRect(index);
    std::optional<DropHint> hint;
    std::optional<QString> target;
    bool move = false;
    if (carriesCollection(data)) {
        // The zone is found from the pointer's place within the row: with the row's top at 56 and
        // the pointer at 60, dropZone() gets 4 out of 28.
        hint = DropHint{row.id, dropZone(event->position().y() - rect.top(), rect.height())};
    } else {
        target = row.id;
        // Worked out anew on each move, so pressing or releasing Ctrl during the drag shows at the
        // next event.
        move = moveHeld(store_.selection(), row.id, event->modifiers() & Qt::ControlModifier);
    }
    if (hint != dropHint_ || target != dropTarget_ || move != dropIsMove_) {
        dropHint_ = hint;
        dropTarget_ = target;
        dropIsMove_ = move;
        viewport()->update();
    }
    // The action only picks the cursor; what happens is decided at the drop.
    setOfferedAction(event, hint || move ? Qt::MoveAction : Qt::CopyAction);
    return true;
}

void SidebarList::dragEnterEvent(QDragEnterEvent* event) {
    if (viewOnly() || !acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    // The result is ignored on purpose: a drag that enters over a header must still be accepted,
    // or Qt would send no moves for it and the collections below could not be reached.
    updateDropFeedback(event);
    event->accept();
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
    // Refuses only this position; the next move over a collection can be accepted again.
    if (!updateDropFeedback(event)) event->ignore();
}

void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
    clearDropFeedback();
    event->accept();
}

void SidebarList::dropEvent(QDropEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const QMimeData* data = event->mimeData();
    // The same conditions as in updateDropFeedback(). The drop is worked out from the event itself
    // and not from the stored feedback, which is cleared next.
    const bool valid = !viewOnly() && acceptsDrop(data) && index.isValid() &&
                       model_.rowAt(index.row()).kind == RowKind::folder;
    clearDropFeedback();
    if (!valid) {
        event->ignore();
        return;
    }
    const SidebarRow& row = model_.rowAt(index.row());
    const QRect rect = visualRect(index);
    std::variant<CollectionDrop, ItemDrop> drop;
    if (carriesCollection(data)) {
        const std::optional<QString> dragged = decodeCollection(data->data(collectionMimeType()));
        // The format was present but its bytes did not decode to an id, so the drop is refused.
        if (!dragged) {
            event->ignore();
            return;
        }
        drop = CollectionDrop{*dragged, row.id, dropZone(event->position().y() - rect.top(), rect.height())};
    } else {
        ItemDrop items;
        QString text;
        // Matching by prefix also takes forms such as "text/plain;charset=utf-8". Only the first
        // match is read.
        for (const QString& format : data->formats())
            if (format.startsWith(QLatin1String("text/plain"))) {
                const QByteArray bytes = data->data(format);
                // The limit is 524288 bytes. Anything larger is not decoded, and `text` stays
                // empty.
                if (bytes.size() > 512 * 1024) break; // far more than a drag of ids
                text = QString::fromUtf8(bytes);
                break;
            }
        items.ids = itemIdsFromText(text);
        if (items.ids.isEmpty()) {
            event->ignore();
            return;
        }
        items.target = row.id;
        // Ctrl, the selection and the selected items are recorded now, since they may be different
        // when the deferred call runs.
        items.ctrlHeld = event->modifiers() & Qt::ControlModifier;
        if (store_.selection() && store_.selection()->kind == Sel::Kind::folder)
            items.sourceCollection = store_.selection()->id;
        items.selectedIDs = store_.selectedIDs();
        drop = std::move(items);
    }
    // std::get is reached only when the drop is not a CollectionDrop, so it cannot throw. The drag
    // source sees the move or copy chosen here before anything has been applied.
    setOfferedAction(event, std::holds_alternative<CollectionDrop>(drop) || std::get<ItemDrop>(drop).ctrlHeld
                                ? Qt::MoveAction
                                : Qt::CopyAction);
    // The store may ask a question (moving items out of nested collections): never from inside the drop.
    const QString library = store_.currentLibraryPath();
    QTimer::singleShot(0, this, [this, drop = std::move(drop), library] {
        // The ids belong to the library that was open at the drop; if another has been opened
        // since, the drop is discarded.
        if (store_.currentLibraryPath() != library) return;
        // Reads the tree as it is now; `drop` holds ids and no row references, so a rebuild in
        // between does not matter.
        applyDrop(store_, model_.tree(), drop);
    });
}

} // namespace ostrel::sidebar
