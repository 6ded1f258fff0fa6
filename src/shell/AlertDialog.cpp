/*
 * Builds modal question dialogs and turns the way they close into one answer for the caller. The
 * presenter maps a question's button titles to roles, creates the dialog, connects the caller's
 * callback and only then shows it, so ask() returns while the dialog is still up. A click records
 * the button's index and accepts; the dialog's finished signal then carries that index, or -1,
 * together with the field's text back through the callback. Button indexes stay the same from
 * question to answer, because both loops keep the order given.
 */
#include "shell/AlertDialog.h"

#include "ui/DialogStyle.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

AlertDialog::AlertDialog(const QString& message, const QString& informative, QList<Button> buttons,
                         std::optional<AlertPresenter::TextField> field, const Palette& palette,
                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Ostrel"));
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("alert"));
    DialogStyle::apply(this, palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(8);
    message_ = new QLabel(message, this);
    message_->setFont(Typeface::sans(14, QFont::DemiBold));
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.ink.name()));
    column->addWidget(message_);
    informative_ = new QLabel(informative, this);
    informative_->setFont(Typeface::sans(12.5));
    informative_->setWordWrap(true);
    informative_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.muted.name()));
    // A hidden label takes no room in the layout, so a question without an explanation leaves no
    // empty line.
    informative_->setVisible(!informative.isEmpty());
    column->addWidget(informative_);
    if (field) {
        field_ = new QLineEdit(this);
        field_->setPlaceholderText(field->placeholder);
        field_->setFixedWidth(field->width);
        field_->setFont(Typeface::sans(13));
        column->addSpacing(4);
        column->addWidget(field_, 0, Qt::AlignLeft);
    }
    column->addSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons[i].title, this);
        button->setFont(Typeface::sans(13));
        // Dialog buttons are auto-default otherwise, and one that gains focus would take Return
        // away from the button setDefaultIndex() picked.
        button->setAutoDefault(false);
        if (buttons[i].role == Role::destructive) DialogStyle::markDestructive(button, palette);
        connect(button, &QPushButton::clicked, this, [this, i] {
            // Must be set before accept(), which emits finished synchronously and so reads the
            // index at once.
            chosen_ = i;
            accept();
        });
        row->addWidget(button);
        buttons_.append(button);
    }
    column->addLayout(row);
    setDefaultIndex(0);
    setMinimumWidth(420);
    // Wide enough for its row of buttons, however long their titles.
    const QMargins margins = column->contentsMargins();
    // Measured after the buttons are in the row. The side margins add 44, so a row 600 wide allows
    // 644, while a row of 300 keeps the 520 limit.
    setMaximumWidth(std::max(520, row->sizeHint().width() + margins.left() + margins.right()));

    // Escape and the window's close button reject: dismissed.
    connect(this, &QDialog::finished, this, [this](int result) {
        // The field's text is passed on even when the question is dismissed, so callers must check
        // the index first.
        emit answered(result == QDialog::Accepted ? chosen_ : -1, field_ ? field_->text() : QString());
    });
}

void AlertDialog::setDefaultIndex(int index) {
    // Visits every button so that the earlier default is cleared; an index outside the row marks
    // none.
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setDefault(i == index);
}

QString AlertDialog::message() const {
    return message_->text();
}

QString AlertDialog::informative() const {
    return informative_->text();
}

std::unique_ptr<DialogAlertPresenter> DialogAlertPresenter::topLevel() {
    return std::unique_ptr<DialogAlertPresenter>(new DialogAlertPresenter);
}

void DialogAlertPresenter::ask(const Question& question, Answered answered) {
    // A null window_ alone is ambiguous: a top-level presenter never had one. Here the callback
    // runs before ask() returns, unlike the dialog path.
    if (hasWindow_ && !window_) {
        answered(Answer{});
        return;
    }
    QList<AlertDialog::Button> buttons;
    int cancel = -1;
    for (int i = 0; i < question.buttons.size(); ++i) {
        const QString& title = question.buttons[i];
        const bool isCancel = title == QLatin1String("Cancel");
        // Matched by exact title, first one wins. With "Delete", "Cancel" and destructive 0,
        // cancel becomes 1 and the default moves from 0 to 1; without a "Cancel" the first button
        // stays the default.
        if (isCancel && cancel < 0) cancel = i;
        buttons.append({title, isCancel                    ? AlertDialog::Role::cancel
                               : i == question.destructive ? AlertDialog::Role::destructive
                                                           : AlertDialog::Role::normal});
    }
    auto* dialog =
        new AlertDialog(question.message, question.informative, buttons, question.field, palette_, window_);
    // Nobody keeps the pointer after ask(), and a top-level dialog has no parent to delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Return never confirms what destroys something, as in "Delete from Library?".
    if (question.destructive >= 0 && cancel >= 0) dialog->setDefaultIndex(cancel);
    QObject::connect(dialog, &AlertDialog::answered, dialog,
                     [answered = std::move(answered)](int button, const QString& text) {
                         answered(Answer{button, text});
                     });
    if (window_) {
        dialog->open();
    } else {
        // Without a window the question holds the whole program until it is answered; open() would
        // make it window-modal, which means nothing without a parent.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
    if (dialog->field()) dialog->field()->setFocus();
}

} // namespace ostrel
