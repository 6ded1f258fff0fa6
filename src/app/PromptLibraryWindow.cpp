#include "app/PromptLibraryWindow.h"

#include "inspector/PromptLibrary.h"
#include "shell/ThemeController.h"

#include "ui/WindowPlacement.h"

#include <QKeySequence>
#include <QShortcut>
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
    // Escape closes it, as it does the program's other panels (closing only hides it).
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    close->setContext(Qt::WindowShortcut);
    // The content follows the user's accent and background itself; the scheme comes from the theme.
    connect(&theme, &ThemeController::changed, this, [this, &theme] { content_->setDark(theme.dark()); });
}

void PromptLibraryWindow::present(const QWidget* over) {
    if (!placed_) {
        placed_ = true;
        placeCentredOver(this, over);
    }
    show();
    raise();
    activateWindow();
}

} // namespace ostrel
