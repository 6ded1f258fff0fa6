#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

// The alerts the store asks (naming a smart filter, moving items out of the shown collection). The
// shell implements it with a dialog opened by open(), never exec(); tests answer at once or later.
// Main thread only. The store never waits: it keeps the question pending and goes on in `answered`,
// re-checking its state there, since anything may have happened meanwhile.
class AlertPresenter {
public:
    struct TextField {
        QString placeholder;
        int width = 220;
        int height = 24;
    };
    struct Question {
        QString message;
        QString informative;
        QStringList buttons;            // the first is the default
        std::optional<TextField> field; // an alert with one text field as its accessory view
        // The button that destroys something ("Remove"), or -1. It is shown as destructive, and Return
        // then presses "Cancel" instead of it.
        int destructive = -1;
    };
    struct Answer {
        int button = -1; // index into Question::buttons; -1 when dismissed
        QString text;    // the text field's contents
    };
    using Answered = std::function<void(const Answer&)>;

    virtual ~AlertPresenter() = default;
    // Shows the question; calls `answered` exactly once, later or at once. A dismissed alert answers -1.
    virtual void ask(const Question& question, Answered answered) = 0;
};

} // namespace ostrel
