#include "browser/FolderActionBar.h"

#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"

#include "platform/FileManager.h"
#include "store/LibraryStore.h"
#include "store/StoreReveal.h"
#include "store/LiveFolderActions.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ostrel {

using Control = FolderBarModel::Control;

QString folderDisplayName(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

QString controlTitle(Control control) {
    switch (control) {
    case Control::useThisDrive:
        return QStringLiteral("Use This Drive");
    case Control::mirrorDeletions:
        return QStringLiteral("Mirror Deletions");
    case Control::relocate:
        return QStringLiteral("Relocate…");
    case Control::reveal:
        return QStringLiteral("Reveal in File Manager");
    case Control::stopWatching:
        return QStringLiteral("Stop Watching");
    case Control::removeLiveFolder:
        return QStringLiteral("Remove Live Folder");
    }
    return {};
}

namespace {

QString controlSymbol(Control control) {
    switch (control) {
    case Control::useThisDrive:
        return QStringLiteral("externaldrive");
    case Control::relocate:
        return QStringLiteral("folder");
    case Control::reveal:
        return QStringLiteral("arrow.up.forward.app");
    case Control::stopWatching:
        return QStringLiteral("eye.slash");
    case Control::removeLiveFolder:
        return QStringLiteral("bolt.slash");
    case Control::mirrorDeletions:
        break;
    }
    return {};
}

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

const QString pausedLine = QStringLiteral(
    "Set up on another computer, so it’s paused here. Right-click and choose Turn On for This Computer.");

} // namespace

FolderBarModel folderBarModel(FolderBarModel::Kind kind, const QString& path,
                              const FolderBarModel::State& state) {
    FolderBarModel model;
    model.name = folderDisplayName(path);
    const bool watched = kind == FolderBarModel::Kind::watched;
    const bool missing = !state.paused && state.missing;
    const QString driveLine =
        QStringLiteral("“") + model.name +
        (state.notConnected ? QStringLiteral("” is on a drive that isn’t connected, so it’s paused — connect it, or "
                                             "choose Use This Drive to resume")
                            : QStringLiteral("” is now on a different drive, so it’s paused — choose Use This "
                                             "Drive to resume"));
    const QString activeIcon = watched ? QStringLiteral("eye") : QStringLiteral("bolt.horizontal.circle");
    QColor Palette::*activeColor = watched ? &Palette::embed : &Palette::native;
    if (state.paused) {
        model.icon = QStringLiteral("pause.circle");
        model.iconColor = &Palette::faint;
        model.status = pausedLine;
        model.statusColor = &Palette::muted;
    } else if (missing) {
        model.icon = QStringLiteral("exclamationmark.triangle.fill");
        model.iconColor = &Palette::hard;
        model.status = watched ? QStringLiteral("Folder not found — Relocate to reconnect")
                               : QStringLiteral("Folder not found — Relocate to reconnect its files");
        model.statusColor = &Palette::hard;
    } else if (state.driveChanged) {
        model.icon = activeIcon;
        model.iconColor = activeColor;
        model.status = driveLine;
        model.statusColor = &Palette::hard;
    } else {
        model.icon = activeIcon;
        model.iconColor = activeColor;
        if (!watched)
            model.status = QStringLiteral("Files stay in this folder — not copied into the library");
        model.statusColor = &Palette::muted;
    }

    const bool revealable = !missing && !(state.paused && state.pathGone);
    if (watched) {
        if (!missing && state.driveChanged) model.controls.push_back(Control::useThisDrive);
        if (!missing) model.controls.push_back(Control::mirrorDeletions);
        if (missing) model.controls.push_back(Control::relocate);
        if (revealable) model.controls.push_back(Control::reveal);
        model.controls.push_back(Control::stopWatching);
    } else {
        if (!state.paused && !missing && state.driveChanged) model.controls.push_back(Control::useThisDrive);
        if (missing) model.controls.push_back(Control::relocate);
        if (revealable) model.controls.push_back(Control::reveal);
        model.controls.push_back(Control::removeLiveFolder);
    }
    return model;
}

FolderActionBar::FolderActionBar(LibraryStore& store, QWidget* parent)
    : QWidget(parent), store_(store), fileManager_(FileManager::system()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (auto signal : {&LibraryStore::selectionChanged, &LibraryStore::diskFoldersChanged,
                        &LibraryStore::viewOnlyReasonChanged})
        connect(&store, signal, this, &FolderActionBar::refresh);
    if (SourceFolders* sources = SourceFolders::of(store)) {
        connect(sources, &SourceFolders::pausedSourceFolderIDsChanged, this, &FolderActionBar::refresh);
        connect(sources, &SourceFolders::driveChangedFoldersChanged, this, &FolderActionBar::refresh);
        connect(sources, &SourceFolders::missingSourceFolderPathsChanged, this, &FolderActionBar::refresh);
    }
    refresh();
}

void FolderActionBar::setThemePalette(const Palette& palette) {
    palette_ = palette;
    rebuild();
}

QPushButton* FolderActionBar::button(Control control) const {
    for (const auto& [which, button] : buttons_)
        if (which == control) return button;
    return nullptr;
}

void FolderActionBar::refresh() {
    const std::optional<Sel>& source = store_.selection();
    shown_ = false;
    if (source && (source->kind == Sel::Kind::watched || source->kind == Sel::Kind::live)) {
        const bool watched = source->kind == Sel::Kind::watched;
        std::optional<QString> path;
        if (watched) {
            for (const WatchFolder& folder : store_.watchFolders())
                if (folder.id == source->id) {
                    path = folder.path;
                    mirrorFlag_ = folder.mirror;
                    break;
                }
        } else {
            for (const LiveFolder& folder : store_.liveFolders())
                if (folder.id == source->id) {
                    path = folder.path;
                    break;
                }
        }
        if (path) {
            // Pausing across computers, drive changes and missing folders are published by the
            // source-folder domain (the live folders' actions answer for theirs), which asks the disk off
            // this thread; without it the disk is asked here.
            FolderBarModel::State state;
            const SourceFolders* published = SourceFolders::of(store_);
            state.missing = published ? published->missingSourceFolderPaths().contains(*path) : !QFileInfo(*path).isDir();
            state.pathGone = state.missing;
            id_ = source->id;
            watchedBar_ = watched;
            liveId_.reset();
            if (watched) {
                if (const SourceFolders* sources = SourceFolders::of(store_)) {
                    state.paused = sources->pausedSourceFolderIDs().contains(source->id);
                    state.driveChanged = sources->driveChangedFolders().contains(source->id);
                    state.notConnected = sources->driveDisconnected(source->id);
                }
            } else {
                liveId_ = source->id;
                if (const LiveFolderActions* live = store_.liveFolderActions()) {
                    state.paused = live->isPausedHere(source->id);
                    state.driveChanged = live->driveChanged(source->id);
                    if (state.paused) state.missing = false;
                }
            }
            model_ = folderBarModel(watched ? FolderBarModel::Kind::watched : FolderBarModel::Kind::live,
                                     *path, state);
            path_ = *path;
            shown_ = true;
        }
    }
    // Toggling Mirror Deletions reloads the folder list, which lands here from inside the check box's
    // own signal: a bar of the same shape is brought up to date in place, so the check box lives on.
    if (shown_ && row_ && builtControls_ == model_.controls && builtStatus_ == !model_.status.isEmpty())
        apply();
    else
        rebuild();
}

void FolderActionBar::rebuild() {
    if (row_) {
        row_->hide();
        layout()->removeWidget(row_);
        row_->deleteLater();
    }
    row_ = nullptr;
    icon_ = name_ = status_ = nullptr;
    mirror_ = nullptr;
    buttons_.clear();
    builtControls_.clear();
    builtStatus_ = false;
    setVisible(shown_);
    if (!shown_) return;

    const Palette& pal = palette_;
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(16, 8, 16, 9); // the hairline below takes the last pixel
    row->setSpacing(14);
    icon_ = new QLabel(row_);
    name_ = new QLabel(row_);
    name_->setFont(Typeface::sans(13, QFont::DemiBold));
    row->addWidget(icon_);
    row->addWidget(name_);
    builtStatus_ = !model_.status.isEmpty();
    if (builtStatus_) {
        // The instruction wraps rather than being cut off in a narrow window; it takes the room left
        // of the controls.
        status_ = new QLabel(row_);
        status_->setFont(Typeface::mono(10));
        status_->setWordWrap(true);
        status_->setMinimumWidth(120);
        status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(status_, 1);
    } else {
        row->addStretch(1);
    }

    const QString buttonStyle =
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 7px;"
                       " padding: 4px 9px; } QPushButton:disabled { color: %4; }")
            .arg(cssColor(pal.muted), cssColor(pal.surface), cssColor(pal.line), cssColor(pal.faint));
    for (const Control control : model_.controls) {
        if (control == Control::mirrorDeletions) {
            mirror_ = new QCheckBox(controlTitle(control), row_);
            mirror_->setFont(Typeface::sans(12));
            mirror_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(cssColor(pal.ink)));
            mirror_->setToolTip(
                QStringLiteral("Remove items from the library when their file is deleted from this folder"));
            // The folder is read when the box is clicked: one row serves every folder of this shape.
            connect(mirror_, &QCheckBox::toggled, this, [this](bool on) {
                if (WatchedFolders* watched = WatchedFolders::of(store_); watched && watchedBar_)
                    watched->setWatchFolderMirror(id_, on);
            });
            row->addWidget(mirror_, 0, Qt::AlignVCenter);
            continue;
        }
        auto* button = new QPushButton(controlTitle(control), row_);
        button->setFont(Typeface::sans(12));
        button->setIcon(Icons::icon(controlSymbol(control), pal.muted, 11, pal.faint));
        button->setIconSize(QSize(11, 11));
        button->setStyleSheet(buttonStyle);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, control] { clicked(control); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        buttons_.emplace_back(control, button);
    }
    builtControls_ = model_.controls;
    static_cast<QVBoxLayout*>(layout())->addWidget(row_);
    apply();
    row_->show();
}

void FolderActionBar::apply() {
    const Palette& pal = palette_;
    icon_->setPixmap(Icons::pixmap(model_.icon, pal.*model_.iconColor, 12, devicePixelRatioF()));
    name_->setText(model_.name);
    name_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.ink)));
    if (status_) {
        status_->setText(model_.status);
        status_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.*model_.statusColor)));
    }
    const bool viewOnly = store_.viewOnlyReason().has_value();
    if (mirror_) {
        const QSignalBlocker quiet(mirror_); // showing the stored value is not a click
        mirror_->setChecked(mirrorFlag_);
        mirror_->setEnabled(WatchedFolders::of(store_) && watchedBar_ && !viewOnly);
    }
    for (const auto& [control, button] : buttons_) {
        if (control == Control::reveal)
            button->setEnabled(true); // works in a view-only library: it only shows the folder
        else if (watchedBar_)
            button->setEnabled(WatchedFolders::of(store_) && control != Control::removeLiveFolder && !viewOnly);
        else
            button->setEnabled(store_.liveFolderActions() && liveId_ && !viewOnly);
    }
    update();
}

void FolderActionBar::clicked(Control control) {
    if (control == Control::reveal) {
        if (fileManager_) fileManager_->showItems({path_});
        return;
    }
    if (watchedBar_) {
        WatchedFolders* watched = WatchedFolders::of(store_);
        if (!watched) return;
        const QString id = id_;
        if (control == Control::relocate) watched->relocateWatchFolder(id);
        if (control == Control::stopWatching) watched->requestStopWatching(id);
        if (control == Control::useThisDrive)
            if (SourceFolders* sources = SourceFolders::of(store_)) sources->useThisDrive(id);
        return;
    }
    LiveFolderActions* actions = store_.liveFolderActions();
    if (!actions || !liveId_) return;
    const QString id = *liveId_;
    if (control == Control::relocate) actions->relocateLiveFolder(id);
    if (control == Control::useThisDrive) actions->useThisDrive(id);
    if (control == Control::removeLiveFolder) actions->requestRemoveLiveFolder(id);
}

void FolderActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.ground);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette_.line);
}

} // namespace ostrel
