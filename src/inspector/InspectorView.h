#pragma once

#include "inspector/BatchInspector.h"

#include "inspector/InspectorContent.h"
#include "ui/Palette.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QToolButton;

namespace ostrel {

class LibraryStore;

// The inspector panel the main window places at its trailing side. Shows the batch inspector for two
// or more selected items, the single-item inspector for one existing item, else a placeholder, chosen
// from the store's selection alone. Before it replaces or drops a single-item view it commits that
// view's pending text, also when the panel itself goes away, so the store must outlive the panel.
class InspectorView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { placeholder, single, batch };

    InspectorView(LibraryStore& store, QWidget* parent = nullptr);
    ~InspectorView() override;

    void setThemePalette(const Palette& palette);
    const Palette& themePalette() const { return palette_; }
    // What "Ostrel Help" does; without one the button is disabled (no help window to open).
    void setHelpHandler(std::function<void()> showHelp);
    // False while the library is view-only: the item views are disabled (looked at, not edited); the
    // placeholder and its help button stay enabled. Editable at first.
    void setEditable(bool editable);
    bool editable() const { return editable_; }
    // How the source button opens addresses; the desktop's handler by default.
    void setUrlOpener(UrlOpener opener);

    Mode mode() const { return mode_; }
    InspectorContent* content() const { return content_; }
    BatchInspector* batch() const { return batch_; }
    QToolButton* helpButton() const { return helpButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose();
    void showMode(Mode mode, const QString& id = {});
    void retire();
    void refreshAccess();
    void announce();
    QWidget* makePlaceholder();

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    std::function<void()> showHelp_;
    UrlOpener opener_;
    Mode mode_ = Mode::placeholder;
    bool editable_ = true;
    QPointer<QWidget> shown_;
    QPointer<InspectorContent> content_;
    QPointer<BatchInspector> batch_;
    QToolButton* helpButton_ = nullptr;
};

} // namespace ostrel
