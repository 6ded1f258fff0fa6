#include "browser/FolderActionBar.h"

#include "platform/FileManager.h"
#include "shell/Icons.h"
#include "shell/Typeface.h"
#include "store/LibraryStore.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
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
        QStringLiteral("” is now on a different drive, so it’s paused — choose Use This "
                       "Drive to resume");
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
    : QWidget(parent), m_store(store), m_fileManager(FileManager::system()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (auto signal : {&LibraryStore::selectionChanged, &LibraryStore::diskFoldersChanged,
                        &LibraryStore::viewOnlyReasonChanged})
        connect(&store, signal, this, &FolderActionBar::refresh);
    refresh();
}

void FolderActionBar::setThemePalette(const Palette& palette) {
    m_palette = palette;
    rebuild();
}

QPushButton* FolderActionBar::button(Control control) const {
    for (const auto& [which, button] : m_buttons)
        if (which == control) return button;
    return nullptr;
}

void FolderActionBar::refresh() {
    const std::optional<Sel>& source = m_store.selection();
    m_shown = false;
    if (source && (source->kind == Sel::Kind::watched || source->kind == Sel::Kind::live)) {
        const bool watched = source->kind == Sel::Kind::watched;
        std::optional<QString> path;
        if (watched) {
            for (const WatchFolder& folder : m_store.watchFolders())
                if (folder.id == source->id) {
                    path = folder.path;
                    m_mirrorFlag = folder.mirror;
                    break;
                }
        } else {
            for (const LiveFolder& folder : m_store.liveFolders())
                if (folder.id == source->id) {
                    path = folder.path;
                    break;
                }
        }
        if (path) {
            // Pausing across computers and drive changes are published by the source-folder checks,
            // which are not built yet; whether the folder is still on disk is asked here directly.
            FolderBarModel::State state;
            state.missing = !QFileInfo(*path).isDir();
            state.pathGone = state.missing;
            m_model = folderBarModel(watched ? FolderBarModel::Kind::watched : FolderBarModel::Kind::live,
                                     *path, state);
            m_path = *path;
            m_shown = true;
        }
    }
    rebuild();
}

void FolderActionBar::rebuild() {
    delete m_row;
    m_row = nullptr;
    m_icon = m_name = m_status = nullptr;
    m_mirror = nullptr;
    m_buttons.clear();
    setVisible(m_shown);
    if (!m_shown) return;

    const Palette& pal = m_palette;
    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(16, 8, 16, 9); // the hairline below takes the last pixel
    row->setSpacing(14);
    m_icon = new QLabel(m_row);
    m_icon->setPixmap(Icons::pixmap(m_model.icon, pal.*m_model.iconColor, 12, devicePixelRatioF()));
    m_name = new QLabel(m_model.name, m_row);
    m_name->setFont(Typeface::sans(13, QFont::DemiBold));
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.ink)));
    row->addWidget(m_icon);
    row->addWidget(m_name);
    if (!m_model.status.isEmpty()) {
        m_status = new QLabel(m_model.status, m_row);
        m_status->setFont(Typeface::mono(10));
        m_status->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.*m_model.statusColor)));
        row->addWidget(m_status, 1);
    }
    row->addStretch(1);

    const QString buttonStyle =
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 7px;"
                       " padding: 4px 9px; } QPushButton:disabled { color: %4; }")
            .arg(cssColor(pal.muted), cssColor(pal.surface), cssColor(pal.line), cssColor(pal.faint));
    for (const Control control : m_model.controls) {
        if (control == Control::mirrorDeletions) {
            m_mirror = new QCheckBox(controlTitle(control), m_row);
            m_mirror->setFont(Typeface::sans(12));
            m_mirror->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(cssColor(pal.ink)));
            m_mirror->setToolTip(
                QStringLiteral("Remove items from the library when their file is deleted from this folder"));
            m_mirror->setChecked(m_mirrorFlag);
            // Storing the flag belongs to the watched-folder subsystem, not built yet.
            m_mirror->setEnabled(false);
            row->addWidget(m_mirror);
            continue;
        }
        auto* button = new QPushButton(controlTitle(control), m_row);
        button->setFont(Typeface::sans(12));
        button->setIcon(Icons::icon(controlSymbol(control), pal.muted, 11, pal.faint));
        button->setIconSize(QSize(11, 11));
        button->setStyleSheet(buttonStyle);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        if (control == Control::reveal) {
            // Works in a view-only library: it only shows the folder.
            const QString path = m_path;
            connect(button, &QPushButton::clicked, this, [this, path] {
                if (m_fileManager) m_fileManager->showItems({path});
            });
        } else {
            // Use This Drive, Relocate…, Stop Watching and Remove Live Folder are operations of the
            // watched and live folder subsystems, which are not built yet.
            button->setEnabled(false);
        }
        row->addWidget(button);
        m_buttons.emplace_back(control, button);
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(m_row);
    m_row->show();
    update();
}

void FolderActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_palette.ground);
    painter.fillRect(QRect(0, height() - 1, width(), 1), m_palette.line);
}

} // namespace ostrel
