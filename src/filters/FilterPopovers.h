#pragma once

#include "ui/Palette.h"

#include <QFrame>
#include <QPointer>

#include <functional>

class QCheckBox;
class QColorDialog;
class QLineEdit;
class QPushButton;
class QButtonGroup;
class QVBoxLayout;

namespace ostrel {

class LibraryStore;
class SectionLabel;
struct AssetFilter;

// The write-back rule of every filter control: read the store's current filter, change one field of a
// copy, assign the whole copy back (the store refreshes only when the value changed).
void changeFilter(LibraryStore& store, const std::function<void(AssetFilter&)>& change);

// The prompt chip's popover: "Has prompt" and "Has variations"; on stores true, off stores none.
class PromptPopover : public QFrame {
    Q_OBJECT
public:
    PromptPopover(LibraryStore& store, const Palette& palette, QWidget* parent);
    QCheckBox* hasPrompt() const { return hasPrompt_; }
    QCheckBox* hasVariations() const { return hasVariations_; }

private:
    void refresh();
    LibraryStore& store_;
    QCheckBox* hasPrompt_;
    QCheckBox* hasVariations_;
};

// The dimensions chip's popover: pixel bounds written on every keystroke, long-edge chips, ratio
// presets, a custom ratio and the tolerance. Its ratio texts start empty each time it is made.
class DimensionsPopover : public QFrame {
    Q_OBJECT
public:
    DimensionsPopover(LibraryStore& store, const Palette& palette, QWidget* parent);

    QLineEdit* minWidth() const { return fields_[0]; }
    QLineEdit* maxWidth() const { return fields_[1]; }
    QLineEdit* minHeight() const { return fields_[2]; }
    QLineEdit* maxHeight() const { return fields_[3]; }
    QLineEdit* minLongEdge() const { return fields_[4]; }
    QLineEdit* ratioWidth() const { return ratioW_; }
    QLineEdit* ratioHeight() const { return ratioH_; }
    // "Set" of the custom ratio, "Clear" and "Done".
    void setCustomRatio();
    void clearAll();
    QPushButton* presetButton(int index) const;
    QPushButton* toleranceButton(int index) const;

signals:
    void doneClicked();

private:
    void refresh();
    LibraryStore& store_;
    Palette palette_;
    QLineEdit* fields_[5] = {};
    QLineEdit* ratioW_ = nullptr;
    QLineEdit* ratioH_ = nullptr;
    std::vector<QPushButton*> presets_;
    std::vector<QPushButton*> tolerances_;
};

// The colour chip's panel: twelve swatches, a colour picker and a hex field. A frameless tool window
// that closes on a click outside it (and outside its picker), so the non-modal picker can change the
// colour live while the panel stays open.
class ColorPanel : public QFrame {
    Q_OBJECT
public:
    ColorPanel(LibraryStore& store, const Palette& palette, QWidget* parent);
    ~ColorPanel() override;

    QLineEdit* hexField() const { return hex_; }
    QPushButton* swatch(int index) const;
    QPushButton* clearButton() const { return clear_; }
    // The picker, made on first use and kept while the panel lives.
    QColorDialog* picker();
    void applyHex();

signals:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    LibraryStore& store_;
    Palette palette_;
    QLineEdit* hex_ = nullptr;
    QPushButton* clear_ = nullptr;
    std::vector<QPushButton*> swatches_;
    QPointer<QColorDialog> picker_;
};

} // namespace ostrel
