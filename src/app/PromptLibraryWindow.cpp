#include "app/PromptLibraryWindow.h"

#include "inspector/PromptLibrary.h"
#include "shell/ThemeController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace ostrel {

PromptLibraryWindow::PromptLibraryWindow(LibraryStore& store, ThemeController& theme, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("promptLibrary"));
    setWindowTitle(QStringLiteral("Prompt Library"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new PromptLibraryWindowContent(store, theme.dark(), this);
    layout->addWidget(content_);
    resize(defaultWidth, defaultHeight);
    // The content follows the user's accent and background itself; the scheme comes from the theme.
    connect(&theme, &ThemeController::changed, this, [this, &theme] { content_->setDark(theme.dark()); });
}

void PromptLibraryWindow::present() {
    if (!placed_) {
        placed_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

} // namespace ostrel
