#pragma once

#include <QString>
#include <QStringList>

namespace ostrel {

// The modal alerts the store runs itself (naming a smart filter, moving items out of the shown
// collection). The shell implements it with QMessageBox; tests answer with a fake. Main thread only;
// the store re-checks its state after each call returns, since timers keep running meanwhile.
class AlertPresenter {
public:
    struct TextRequest {
        QString message;
        QString informative;
        QString placeholder;
        QStringList buttons; // the first is the default
        int fieldWidth = 220;
        int fieldHeight = 24;
    };
    struct TextAnswer {
        int button = -1; // index into TextRequest::buttons; -1 when dismissed
        QString text;
    };

    virtual ~AlertPresenter() = default;
    // An alert with one text field as its accessory view.
    virtual TextAnswer askForText(const TextRequest& request) = 0;
    // An alert with buttons only; the index of the button chosen, -1 when dismissed.
    virtual int askChoice(const QString& message, const QString& informative, const QStringList& buttons) = 0;
};

} // namespace ostrel
