#pragma once

#include "ui/Palette.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class LibraryStore;

// The batch-rename sheet: Find & Replace or Sequential names for every selected item. A window-modal
// dialog opened with open() (no nested event loop), so the batch inspector can close it when the
// library turns view-only. "Rename" is the default button and is never disabled; the sheet closes
// whatever the store does.
class BatchRenameSheet : public QDialog {
    Q_OBJECT
public:
    BatchRenameSheet(LibraryStore& store, const Palette& palette, QWidget* parent);

    static QString previewText(const QString& base);

    int mode() const { return mode_; }
    void setMode(int mode);
    QLineEdit* findField() const { return find_; }
    QLineEdit* replaceField() const { return replace_; }
    QLineEdit* baseField() const { return base_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* modeButton(int mode) const { return mode == 0 ? findMode_ : sequenceMode_; }

private:
    void renameAll();

    LibraryStore& store_;
    int mode_ = 0;
    QPushButton* findMode_;
    QPushButton* sequenceMode_;
    QStackedWidget* fields_;
    QLineEdit* find_;
    QLineEdit* replace_;
    QLineEdit* base_;
    QLabel* preview_;
    QPushButton* cancel_;
    QPushButton* rename_;
};

} // namespace ostrel
