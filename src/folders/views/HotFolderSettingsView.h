#pragma once

#include "folders/HotBacklog.h"

#include "catalog/DiskFolders.h"
#include "ui/Palette.h"

#include <QScrollArea>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class FileManager;
class HotFolderManagement;
class LibraryStore;
class SectionLabel;
class SourceFolders;
class StarRating;

namespace hotpanel {
class PanelButton;
class Switch;
class MiddleElidedLabel;
class Card;
} // namespace hotpanel

// The settings of one hot folder, shown in place of the grid while that folder is selected: a header
// with the folder's actions, banners telling what the folder still holds or why it does not import,
// and the routing, metadata and processing cards. There is no Save button: every control saves at
// once, except typed tags, which wait for Return, focus leaving the field, the panel hiding, the commit
// notice or a Run Now. A refused or failed save puts every control back to the stored settings. The
// backlog is computed away from the GUI thread and refreshed when a pass ends, when files arrive in a
// folder that is not started, and after the subfolder switch changes. One panel per folder id.
class HotFolderSettingsView : public QScrollArea {
    Q_OBJECT

public:
    HotFolderSettingsView(LibraryStore& store, HotFolderManagement& hot, SourceFolders& sources, QString folderId,
                          QWidget* parent = nullptr);
    ~HotFolderSettingsView() override;

    const QString& folderId() const { return folderId_; }
    void setThemePalette(const Palette& palette);
    void setFileManager(std::shared_ptr<FileManager> fileManager) { fileManager_ = std::move(fileManager); }

    // The panel's state, for tests and the screenshots.
    const HotFolderConfig& config() const { return cfg_; }
    const QString& tagText() const { return tagText_; }
    const HotFolderBacklog& backlog() const { return backlog_; }
    // Shows a backlog as if a refresh had answered it (screenshots).
    void showBacklog(const HotFolderBacklog& backlog);

    void commitTags();
    void refreshPending();

signals:
    // A backlog refresh was applied.
    void backlogShown();

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void load();
    void storedChanged();
    void save();
    void runNow();
    void pickDestination(const std::optional<QString>& id);
    void pickKindRoute(const QString& kind, const std::optional<QString>& id);
    void showState(); // every control from cfg_, tagText_ and the store's published state
    void showHeader();
    void showBanners();
    void showCollectionMenus();
    void refillCollectionMenus();
    void fixTabOrder();
    void restyle();
    std::optional<InboxFolder> record() const;
    QString collectionTitle(const std::optional<QString>& id, const QString& noneLabel) const;
    void fillCollectionMenu(QToolButton* button, const QString& noneLabel,
                            std::function<void(const std::optional<QString>&)> onPick);

    LibraryStore& store_;
    HotFolderManagement& hot_;
    SourceFolders& sources_;
    const QString folderId_;
    std::shared_ptr<FileManager> fileManager_;
    Palette palette_ = Palette::light();

    HotFolderConfig cfg_;
    QString tagText_;
    HotFolderBacklog backlog_;
    bool tagsFocused_ = false;

    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    // Header.
    QLabel* flame_ = nullptr;
    QLabel* name_ = nullptr;
    hotpanel::MiddleElidedLabel* path_ = nullptr;
    QLabel* sentence_ = nullptr;
    hotpanel::PanelButton* runButton_ = nullptr;
    hotpanel::PanelButton* relocateButton_ = nullptr;
    hotpanel::PanelButton* useDriveButton_ = nullptr;
    hotpanel::PanelButton* revealButton_ = nullptr;
    hotpanel::PanelButton* removeButton_ = nullptr;
    // Banners: rebuilt whenever what they show changes.
    QWidget* banners_ = nullptr;
    std::vector<hotpanel::PanelButton*> bannerButtons_;
    QString bannerKey_;
    // Cards.
    std::vector<hotpanel::Card*> cards_;
    std::vector<QLabel*> inkLabels_;
    std::vector<QLabel*> mutedLabels_;
    std::vector<QWidget*> lines_;
    QToolButton* destinationMenu_ = nullptr;
    hotpanel::Switch* subfolders_ = nullptr;
    std::vector<std::pair<QString, QToolButton*>> kindMenus_;
    QLineEdit* tags_ = nullptr;
    StarRating* rating_ = nullptr;
    QLineEdit* rename_ = nullptr;
    hotpanel::Switch* removeBackground_ = nullptr;
    hotpanel::Switch* convertHeic_ = nullptr;
    hotpanel::Switch* stripExif_ = nullptr;
};

} // namespace ostrel
