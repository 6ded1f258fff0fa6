#pragma once

#include "previews/RichViews.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class LibraryStore;
class ReaderPool;

// The preview window's content: the previewed item's view (chosen by its kind), its caption, a round
// previous and next button at each side, and the window's keys, whichever part of the window has the
// focus: the arrows step through the main window's items, Space and Escape close (arrows and Space go to
// a text field being edited; Escape always closes). Follows the store's previewAssetID. GUI thread.
class PreviewPane : public QWidget {
    Q_OBJECT
public:
    PreviewPane(LibraryStore& store, ReaderPool& loads, QWidget* parent = nullptr);
    ~PreviewPane() override;

    void setThemePalette(const Palette& palette);
    // Shows the store's previewed item; the item's view is rebuilt only when another item or a
    // replaced file is shown.
    void refresh();

    bool canStep(int delta) const;
    void step(int delta);
    bool editingText() const { return editingText_; }

    // For tests: the routed view and the buttons.
    QWidget* media() const { return media_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* captionName() const { return name_; }
    QLabel* captionDetails() const { return details_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Steps or closes for the window's keys; false for a key left to `receiver` (a text field being
    // edited keeps the arrows and Space).
    bool handleKey(QKeyEvent* event, const QWidget* receiver);
    QWidget* makeMedia(const Asset& item);
    void dropMedia();
    QStringList items() const;
    void setEditingText(bool editing);
    void placeButtons();
    QToolButton* navButton(const QString& symbol, int delta);

    LibraryStore& store_;
    ReaderPool& loads_;
    Palette palette_ = Palette::light();
    QVBoxLayout* mediaHost_;
    QWidget* media_ = nullptr;
    QString identity_;
    QLabel* name_;
    QLabel* details_;
    QToolButton* previous_;
    QToolButton* next_;
    bool editingText_ = false;
    std::shared_ptr<bool> whole_ = std::make_shared<bool>(true);
};

} // namespace ostrel
