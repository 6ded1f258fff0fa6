/*
 * Collects the settings for renaming the selected items and hands them to the store as a single
 * operation. The mode number ties the parts together: 0 is find and replace, anything else is
 * sequential, and it decides the checked button, the visible page and the operation that
 * renameAll() builds. The dialog changes no names itself and reads its fields only when Rename is
 * pressed.
 */
#include "inspector/BatchRenameSheet.h"
#include "inspector/InspectorStyle.h"

#include "store/LibraryStore.h"
#include "store/StoreItemEdits.h"
#include "ui/DialogStyle.h"
#include "ui/Typeface.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ostrel {

// Shows the pattern for the first two numbers; the base "Asset" gives “Asset 1”, “Asset 2”, …. An
// empty base is not treated specially and leaves just the space and the number inside the quotes.
QString BatchRenameSheet::previewText(const QString& base) {
    return QStringLiteral("Names become “") + base + QStringLiteral(" 1”, “") + base +
           QStringLiteral(" 2”, …");
}

BatchRenameSheet::BatchRenameSheet(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QDialog(parent), store_(store) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Batch Rename"));
    setFixedWidth(380);
    DialogStyle::apply(this, palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    // The count is taken once, when the sheet is built, and does not follow later changes of the
    // selection.
    title->setText(QStringLiteral("Batch Rename ") + QString::number(store.selectedIDs().size()) +
                   QStringLiteral(" Items"));
    title->setFont(InspectorStyle::display(15, QFont::Bold));
    column->addWidget(title);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    // The doubled ampersand shows as one "&"; a single one would be taken as a shortcut marker.
    // The accessible name set further down is plain text and uses one.
    findMode_ = new QPushButton(QStringLiteral("Find && Replace"), this);
    sequenceMode_ = new QPushButton(QStringLiteral("Sequential"), this);
    auto* group = new QButtonGroup(this);
    for (QPushButton* button : {findMode_, sequenceMode_}) {
        button->setCheckable(true);
        // Push buttons in a dialog become the default when focused unless this is off. With it off
        // here and on Cancel, Enter keeps going to Rename.
        button->setAutoDefault(false);
        button->setFont(InspectorStyle::sans(12));
        modes->addWidget(button, 1);
    }
    // The group is exclusive by default, so checking one button unchecks the other. The ids 0 and
    // 1 are the mode numbers that reach setMode().
    group->addButton(findMode_, 0);
    group->addButton(sequenceMode_, 1);
    findMode_->setChecked(true);
    findMode_->setAccessibleName(QStringLiteral("Find & Replace"));
    column->addLayout(modes);
    // idClicked comes from clicks only, so the setChecked() calls inside setMode() do not call it
    // again.
    connect(group, &QButtonGroup::idClicked, this, &BatchRenameSheet::setMode);

    fields_ = new QStackedWidget(this);
    auto* findPage = new QWidget;
    auto* findLayout = new QVBoxLayout(findPage);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->setSpacing(8);
    find_ = new QLineEdit(findPage);
    find_->setPlaceholderText(QStringLiteral("Find"));
    find_->setAccessibleName(QStringLiteral("Find"));
    replace_ = new QLineEdit(findPage);
    replace_->setPlaceholderText(QStringLiteral("Replace with"));
    replace_->setAccessibleName(QStringLiteral("Replace with"));
    findLayout->addWidget(find_);
    findLayout->addWidget(replace_);
    // The order in which pages are added fixes their index: this one is 0 and the sequential page
    // is 1, as setMode() expects.
    fields_->addWidget(findPage);

    auto* sequencePage = new QWidget;
    auto* sequenceLayout = new QVBoxLayout(sequencePage);
    sequenceLayout->setContentsMargins(0, 0, 0, 0);
    sequenceLayout->setSpacing(8);
    base_ = new QLineEdit(QStringLiteral("Asset"), sequencePage);
    base_->setPlaceholderText(QStringLiteral("Base name"));
    base_->setAccessibleName(QStringLiteral("Base name"));
    preview_ = new QLabel(sequencePage);
    preview_->setTextFormat(Qt::PlainText);
    preview_->setWordWrap(true);
    preview_->setFont(InspectorStyle::mono(11));
    preview_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.muted.name(QColor::HexArgb)));
    // The starting text is set before the connection exists, so the preview has to be filled once
    // by hand.
    preview_->setText(previewText(base_->text()));
    connect(base_, &QLineEdit::textChanged, this,
            [this](const QString& text) { preview_->setText(previewText(text)); });
    sequenceLayout->addWidget(base_);
    sequenceLayout->addWidget(preview_);
    sequenceLayout->addStretch(1);
    fields_->addWidget(sequencePage);
    column->addWidget(fields_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    rename_ = new QPushButton(QStringLiteral("Rename"), this);
    rename_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(rename_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(rename_, &QPushButton::clicked, this, &BatchRenameSheet::renameAll);
    setMode(0);
}

void BatchRenameSheet::setMode(int mode) {
    // The texts of the other mode stay until the sheet closes.
    mode_ = mode;
    // In an exclusive group the checked button cannot be unchecked directly. Going from 0 to 1,
    // the first call therefore has no effect and the second one, checking the other button, does
    // the switch.
    findMode_->setChecked(mode == 0);
    sequenceMode_->setChecked(mode != 0);
    fields_->setCurrentIndex(mode == 0 ? 0 : 1);
}

void BatchRenameSheet::renameAll() {
    // The operation is built from the fields while the sheet is still open, so nothing is read
    // from the widgets after accept().
    const ItemEdits::RenameOp op =
        mode_ != 0 ? ItemEdits::RenameOp::sequence(base_->text())
                   : ItemEdits::RenameOp::findReplace(find_->text(), replace_->text());
    // Closed before the store runs, so the sheet is gone even when the store refuses.
    accept();
    // When the sheet is set to delete itself on close, Qt defers that deletion to the event loop,
    // so store_ can still be used here.
    store_.itemEdits().batchRename(op);
}

} // namespace ostrel
