#pragma once

#include "filters/ChipButton.h"
#include "ui/Palette.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QMenu;

namespace ostrel {

class ColorPanel;
class DimensionsPopover;
class FlowLayout;
class LibraryStore;
class PromptPopover;

// The wrapping row of chips above the grid. Owns no filter: every chip reads the store's active filter
// on each change and writes back a copy with one field changed. Menus are rebuilt when they open;
// the prompt and dimensions popovers are popups under their chip; the colour panel is a frameless
// tool window so its non-modal picker can work while it stays open. Main thread.
class FilterBar : public QWidget {
    Q_OBJECT
public:
    enum class Chip {
        missing,
        shape,
        format,
        rating,
        size,
        date,
        dimensions,
        color,
        prompt,
        model,
        tool,
        smart,
        clear
    };

    FilterBar(LibraryStore& store, QWidget* parent = nullptr);
    ~FilterBar() override;

    // Shared with the sidebar's smart-filter rows.
    static bool liveFilterIsEmpty(const LibraryStore& store);
    static QString matchEverythingTitle(const LibraryStore& store, const std::optional<QString>& id);
    static QString hex(const QColor& color);

    void setThemePalette(const Palette& palette);
    ChipButton* chip(Chip which) const { return chips_.at(which); }
    // The menu of a menu chip, filled from the store as it is now (what opening it shows).
    QMenu* menu(Chip which);

    // Closes the save alert (dropping a typed name), the update confirmation and every popover.
    void dismissPresentations();

    PromptPopover* promptPopover() const { return prompt_; }
    DimensionsPopover* dimensionsPopover() const { return dimensions_; }
    ColorPanel* colorPanel() const { return color_; }
    QInputDialog* saveAlert() const { return saveAlert_; }
    QMessageBox* updateConfirmation() const { return confirm_; }

    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void fillMenu(Chip which, QMenu* menu);
    void togglePrompt();
    void toggleDimensions();
    void toggleColor();
    void saveClicked();
    void updateClicked();
    void closeUpdateConfirmation();
    template <class Popup> void placeUnder(Popup* popup, ChipButton* chip);

    LibraryStore& store_;
    Palette palette_;
    FlowLayout* flow_ = nullptr;
    std::map<Chip, ChipButton*> chips_;
    std::map<Chip, QMenu*> menus_;
    QPointer<PromptPopover> prompt_;
    QPointer<DimensionsPopover> dimensions_;
    QPointer<ColorPanel> color_;
    QPointer<QInputDialog> saveAlert_;
    QPointer<QMessageBox> confirm_;
    std::optional<QString> confirmEmptyUpdateID_;
};

} // namespace ostrel
