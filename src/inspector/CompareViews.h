#pragma once

#include "catalog/Records.h"
#include "store/DisplayFilter.h"
#include "ui/Palette.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QTimer;
class QToolButton;

namespace ostrel {

class LibraryStore;
class PrimaryToolbarButton;

// The texts of compare mode, free of widgets.
namespace CompareTexts {
QString trayLine(qsizetype count);       // "1 image — add 1 more", "3 of 4 images"
QString openTooltip(qsizetype count);    // "Compare the 3 images side by side" / "Add at least 2 …"
QString trayAccessible(qsizetype count); // "Compare tray, 3 of 4 images"
QString itemCount(qsizetype count);      // "1 item", "0 items"
QString toolAndModel(const Asset& item); // tool and model joined by " · ", each only when set
QString parameters(const std::vector<KeyValuePair>& pairs); // "Steps 30   Seed 7"
} // namespace CompareTexts

// The floating capsule over the main pane while items are chosen for comparison and the comparison is
// closed: how many, "Clear" and "Open". The window places it at the bottom centre of the main pane;
// it shows and hides itself (0.18 s ease-out fade and rise, none while reduce-motion is set). Its
// geometry includes `shadowMargin` on the sides and below for the shadow.
class CompareTray : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal reveal READ reveal WRITE setReveal)
public:
    CompareTray(LibraryStore& store, const Palette& palette, QWidget* parent = nullptr);

    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    // Held back whatever the store says: the window shows a pane that carries no tray (a hot folder's
    // settings, the duplicates screen).
    void setSuppressed(bool suppressed);
    // Whether the visibility rule asks for the tray (at least one id chosen and the overlay closed).
    bool wanted() const;
    qreal reveal() const { return reveal_; }
    void setReveal(qreal reveal);

    QLabel* countLine() const { return line_; }
    QToolButton* clearButton() const { return clear_; }
    PrimaryToolbarButton* openButton() const { return open_; }

    static constexpr int shadowMargin = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    LibraryStore& store_;
    Palette palette_;
    bool reduceMotion_ = false;
    bool suppressed_ = false;
    qreal reveal_ = 0;
    QWidget* capsule_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* animation_;
    QLabel* line_;
    QToolButton* clear_;
    PrimaryToolbarButton* open_;
};

// The comparison over the whole window: a dimmed backdrop and one column per chosen item. A child of
// the window that covers it while the store's showCompare is set; takes focus when shown; Escape, the
// close button and a click on the backdrop close it.
class CompareOverlay : public QWidget {
    Q_OBJECT
public:
    CompareOverlay(LibraryStore& store, const Palette& palette, QWidget* window);

    QLabel* countLabel() const { return count_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* closeButton() const { return close_; }
    int columnCount() const;
    QToolButton* removeButton(int column) const;
    // The texts of column `index` (name, info, tool and model, parameters, prompt), for tests.
    QStringList columnTexts(int index) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();
    void rebuild();

    LibraryStore& store_;
    Palette palette_;
    QLabel* count_;
    QToolButton* clear_;
    QToolButton* close_;
    QWidget* row_;
    QTimer* rebuild_;
};

} // namespace ostrel
