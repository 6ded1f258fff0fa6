#pragma once

#include "store/AlertPresenter.h"
#include "ui/Palette.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

// One modal question of a window: a bold message, an explanation, an optional text field and a row of
// buttons in the order given. Window-modal and opened with open(), never exec(): the answer arrives
// through answered() once the dialog closes. Escape or closing the window answers -1 (dismissed).
class AlertDialog : public QDialog {
    Q_OBJECT
public:
    enum class Role { normal, destructive, cancel };
    struct Button {
        QString title;
        Role role = Role::normal;
    };

    AlertDialog(const QString& message, const QString& informative, QList<Button> buttons,
                std::optional<AlertPresenter::TextField> field, const Palette& palette, QWidget* parent);

    // The button Return presses; none: the first.
    void setDefaultIndex(int index);

    QString message() const;
    QString informative() const;
    QList<QPushButton*> buttons() const { return buttons_; }
    QLineEdit* field() const { return field_; }

signals:
    // Exactly once: the index of the button chosen, or -1 when dismissed; the field's text.
    void answered(int button, const QString& text);

private:
    QLabel* message_ = nullptr;
    QLabel* informative_ = nullptr;
    QLineEdit* field_ = nullptr;
    QList<QPushButton*> buttons_;
    int chosen_ = -1;
};

// The store's questions as AlertDialogs. The first button is the default, unless the question names a
// destructive button: then "Cancel" is.
class DialogAlertPresenter : public AlertPresenter {
public:
    // Window-modal dialogs over `window`; once the window is gone, every question is dismissed.
    explicit DialogAlertPresenter(QWidget* window) : window_(window), hasWindow_(true) {}
    // Application-modal top-level dialogs, for questions asked before any window exists (the launch).
    static std::unique_ptr<DialogAlertPresenter> topLevel();

    void setThemePalette(const Palette& palette) { palette_ = palette; }
    void ask(const Question& question, Answered answered) override;

private:
    DialogAlertPresenter() = default;

    QPointer<QWidget> window_;
    bool hasWindow_ = false;
    Palette palette_ = Palette::light();
};

} // namespace ostrel
