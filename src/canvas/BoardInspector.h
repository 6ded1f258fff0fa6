#pragma once

#include "canvas/BoardInspectorRules.h"
#include "store/BoardCommand.h"
#include "ui/Palette.h"

#include <QColorDialog>
#include <QPointer>
#include <QScrollArea>

#include <array>
#include <optional>
#include <vector>


class QLabel;
class QMenu;
class QSlider;
class QVBoxLayout;

namespace ostrel {

class BoardBridge;
class BoardToolButton;
class ColorChip;
class ColorWell;
class GrowingTextField;
class LibraryStore;

// The tools panel beside an open board: the sections about the selection (Align, Order, Actions,
// Image, Properties), Insert, Templates and View. It never edits the board: each control posts a
// one-shot command into the store's board bridge, writes the bridge's zoom or hand tool, or sets the
// store's canvas background. Sections show, hide, retitle and disable from the bridge's published
// selection counts and the store's view-only state, re-evaluated on each of their change signals;
// only the part an input feeds is updated. Shows nothing but its ground while no board is open.
// The window gives it its width. Main thread.
class BoardInspector : public QScrollArea {
    Q_OBJECT
public:
    explicit BoardInspector(LibraryStore& store, QWidget* parent = nullptr);
    ~BoardInspector() override;

    void setThemePalette(const Palette& palette);
    const Palette& themePalette() const { return palette_; }

    // What shows now (tests and the screenshot gallery read it; the widgets below follow it).
    const BoardInspectorRules::Shown& shown() const { return shown_; }

    // The controls, for tests and the gallery.
    QWidget* selectionBlock() const { return selectionBlock_; }
    QWidget* divider() const { return divider_; }
    QWidget* alignSection() const { return alignSection_; }
    QWidget* orderSection() const { return orderSection_; }
    QWidget* actionsSection() const { return actionsSection_; }
    QWidget* imageSection() const { return imageSection_; }
    QWidget* propertiesSection() const { return propertiesSection_; }
    QWidget* insertSection() const { return insertSection_; }
    QWidget* templatesSection() const { return templatesSection_; }
    QWidget* viewSection() const { return viewSection_; }
    QLabel* imageCaption() const { return imageCaption_; }
    const std::vector<BoardToolButton*>& alignButtons() const { return alignButtons_; }
    BoardToolButton* distributeHorizontally() const { return distributeH_; }
    BoardToolButton* distributeVertically() const { return distributeV_; }
    BoardToolButton* frontButton() const { return front_; }
    BoardToolButton* backButton() const { return back_; }
    BoardToolButton* duplicateButton() const { return duplicate_; }
    BoardToolButton* removeButton() const { return remove_; }
    BoardToolButton* deleteButton() const { return delete_; }
    const std::array<ColorChip*, 8>& colorChips() const { return chips_; }
    BoardToolButton* swatchesButton() const { return swatches_; }
    BoardToolButton* removeBackgroundButton() const { return removeBackground_; }
    BoardToolButton* addToCollectionButton() const { return addToCollection_; }
    // The "Add to Collection" menu, filled for the collections as they are now.
    QMenu* collectionMenu();
    QWidget* colorRow() const { return colorRow_; }
    ColorWell* colorWell() const { return colorWell_; }
    QLabel* colorHex() const { return colorHex_; }
    QLabel* textCaption() const { return textCaption_; }
    GrowingTextField* textField() const { return textField_; }
    // The non-modal picker the well opened, if it is open.
    QColorDialog* colorDialog() const { return colorDialog_; }
    const std::vector<BoardToolButton*>& insertButtons() const { return insertButtons_; }
    const std::vector<BoardToolButton*>& templateButtons() const { return templateButtons_; }
    QSlider* zoomSlider() const { return zoomSlider_; }
    QLabel* zoomText() const { return zoomText_; }
    BoardToolButton* fitButton() const { return fit_; }
    BoardToolButton* actualSizeButton() const { return actualSize_; }
    BoardToolButton* handToggle() const { return hand_; }
    BoardToolButton* penToggle() const { return pen_; }
    const std::array<BoardToolButton*, 3>& backgroundChips() const { return backgrounds_; }
    QWidget* backgroundRow() const { return backgroundRow_; }
    QWidget* arrangeAndExport() const { return arrangeAndExport_; }
    BoardToolButton* arrangeButton() const { return arrange_; }
    BoardToolButton* pngButton() const { return png_; }
    BoardToolButton* pdfButton() const { return pdf_; }

    // How long the file test of "Remove Background" may take before the file counts as missing.
    void setRemovalProbeBoundMs(int ms) { probeBoundMs_ = ms; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* section(const QString& caption, QVBoxLayout*& column, QLabel** captionLabel = nullptr);
    void post(BoardCommand command);

    // Each follows one group of inputs.
    void refreshSelection();
    void refreshChips();
    void refreshProperties();
    void refreshZoom();
    void refreshTools();
    void refreshBackground();
    void refreshAccess();
    void refreshRemovalAllowed(bool askAgain);
    void rebuildCollectionMenu();
    void openColorDialog();
    void closeColorDialog();
    void applyPaletteToChildren();

    LibraryStore& store_;
    BoardBridge& bridge_;
    Palette palette_ = Palette::light();
    BoardInspectorRules::Shown shown_;
    // The widgets start all visible: the first pass applies the rules whatever they answer.
    bool shownApplied_ = false;

    QWidget* content_ = nullptr;
    QWidget* edge_ = nullptr; // the 1-point line along the leading edge
    QWidget* selectionBlock_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* alignSection_ = nullptr;
    QWidget* distributeColumn_ = nullptr;
    QWidget* orderSection_ = nullptr;
    QWidget* actionsSection_ = nullptr;
    QWidget* imageSection_ = nullptr;
    QWidget* chipsRow_ = nullptr;
    QWidget* propertiesSection_ = nullptr;
    QWidget* insertSection_ = nullptr;
    QWidget* templatesSection_ = nullptr;
    QWidget* viewSection_ = nullptr;
    QLabel* imageCaption_ = nullptr;
    std::vector<BoardToolButton*> alignButtons_;
    BoardToolButton* distributeH_ = nullptr;
    BoardToolButton* distributeV_ = nullptr;
    BoardToolButton* front_ = nullptr;
    BoardToolButton* back_ = nullptr;
    BoardToolButton* duplicate_ = nullptr;
    BoardToolButton* remove_ = nullptr;
    BoardToolButton* delete_ = nullptr;
    std::array<ColorChip*, 8> chips_{};
    BoardToolButton* swatches_ = nullptr;
    BoardToolButton* removeBackground_ = nullptr;
    BoardToolButton* addToCollection_ = nullptr;
    QMenu* collectionMenu_ = nullptr;
    bool collectionMenuStale_ = true;
    QWidget* colorRow_ = nullptr;
    QLabel* colorWord_ = nullptr;
    ColorWell* colorWell_ = nullptr;
    QLabel* colorHex_ = nullptr;
    QLabel* textCaption_ = nullptr;
    GrowingTextField* textField_ = nullptr;
    QPointer<QColorDialog> colorDialog_;
    QString sentHex_; // the colour the picker last sent (or opened with)
    std::vector<BoardToolButton*> insertButtons_;
    std::vector<BoardToolButton*> templateButtons_;
    QLabel* zoomOut_ = nullptr;
    QLabel* zoomIn_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QLabel* zoomText_ = nullptr;
    BoardToolButton* fit_ = nullptr;
    BoardToolButton* actualSize_ = nullptr;
    BoardToolButton* hand_ = nullptr;
    BoardToolButton* pen_ = nullptr;
    QLabel* backgroundLabel_ = nullptr;
    QWidget* backgroundRow_ = nullptr;
    std::array<BoardToolButton*, 3> backgrounds_{};
    QWidget* arrangeAndExport_ = nullptr;
    BoardToolButton* arrange_ = nullptr;
    QLabel* exportLabel_ = nullptr;
    BoardToolButton* png_ = nullptr;
    BoardToolButton* pdf_ = nullptr;
    std::vector<QLabel*> captions_;

    // The element the Properties section edits, and the item "Remove Background" was asked about.
    QString propertiesElementId_;
    std::optional<QString> removalAskedFor_;
    bool removalAllowed_ = true;
    int removalGeneration_ = 0;
    int probeBoundMs_ = 1500;
};

} // namespace ostrel
