#pragma once

#include "ui/Palette.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace ostrel {

class FileManager;
class LibraryStore;

// What the bar of a watched or live folder shows, worked out from the folder's state on this computer.
struct FolderBarModel {
    enum class Kind { watched, live };
    enum class Control { useThisDrive, mirrorDeletions, relocate, reveal, stopWatching, removeLiveFolder };
    struct State {
        bool paused = false;       // set up on another computer, so not turned on here
        bool missing = false;      // gone from the disk (and not paused)
        bool driveChanged = false; // now on a different drive
        bool pathGone = false;     // the path is gone, asked only while paused
        bool notConnected = false; // on a changed drive without an identity that isn't connected
    };

    QString icon;
    QColor Palette::*iconColor = &Palette::ink;
    QString name;
    QString status; // empty: no status line
    QColor Palette::*statusColor = &Palette::muted;
    std::vector<Control> controls; // after the spacer, in order
};

// The folder's name is the last component of its path, also when the path ends with a slash.
QString folderDisplayName(const QString& path);
FolderBarModel folderBarModel(FolderBarModel::Kind kind, const QString& path,
                              const FolderBarModel::State& state);
QString controlTitle(FolderBarModel::Control control);

// The bar under the filter bar while a watched or live folder is the current source: the folder's
// state and its actions; hidden for every other source and for an id that names no folder record.
// Actions of the folder subsystems that are not built yet are shown disabled.
class FolderActionBar : public QWidget {
    Q_OBJECT
public:
    FolderActionBar(LibraryStore& store, QWidget* parent = nullptr);

    void setThemePalette(const Palette& palette);
    // Where "Reveal in File Manager" goes; the desktop's file manager by default.
    void setFileManager(std::shared_ptr<FileManager> fileManager) { fileManager_ = std::move(fileManager); }
    void refresh();

    // Whether a bar shows, and what it shows.
    bool shown() const { return shown_; }
    const FolderBarModel& model() const { return model_; }
    QPushButton* button(FolderBarModel::Control control) const;
    QCheckBox* mirrorCheckBox() const { return mirror_; }
    QLabel* statusLabel() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Makes the row's widgets for the model's controls; the old row goes on the next turn of the event
    // loop, since the bar may be refreshed from inside a signal of one of its own widgets.
    void rebuild();
    // Brings the built widgets up to the model, the folder and the library's state, without remaking them.
    void apply();
    void clicked(FolderBarModel::Control control);

    LibraryStore& store_;
    std::shared_ptr<FileManager> fileManager_;
    Palette palette_ = Palette::light();
    bool shown_ = false;
    FolderBarModel model_;
    QString path_;
    std::optional<QString> liveId_; // the live folder shown
    bool mirrorFlag_ = false;
    QString id_;
    bool watchedBar_ = false;
    QWidget* row_ = nullptr;
    std::vector<FolderBarModel::Control> builtControls_; // what row_ was made for
    bool builtStatus_ = false;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QCheckBox* mirror_ = nullptr;
    std::vector<std::pair<FolderBarModel::Control, QPushButton*>> buttons_;
};

} // namespace ostrel
