#pragma once

#include "duplicates/DuplicateRules.h"
#include "ui/Palette.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QSlider;
class QStackedWidget;

namespace ostrel {

class AlertPresenter;
class Duplicates;
class LibraryStore;

namespace duplicates_views {
class GroupList;
class GroupCard;
class MemberCell;
class PlainButton;
} // namespace duplicates_views

class Spinner;

// The duplicates screen, shown in place of the browser while the sidebar's Duplicates source is
// selected: the groups of the store's duplicates with the copy to keep in each, the Match slider, the
// feature print scan, and the two removals behind their confirmations. It keeps presentation state
// only (the user's picks and the pending confirmation); leaving the screen forgets the picks. Cards
// exist as widgets only near the visible part of the list, so thousands of groups scroll smoothly.
class DuplicatesView : public QWidget {
    Q_OBJECT

public:
    enum class Content { groups, computing, empty };

    DuplicatesView(LibraryStore& store, Duplicates& duplicates, QWidget* parent = nullptr);
    ~DuplicatesView() override;

    void setThemePalette(const Palette& palette);
    // Where the confirmations are asked; none: removals are never confirmed (and never run).
    void setAlertPresenter(AlertPresenter* alerts) { alerts_ = alerts; }

    // ---- What the screen shows, for tests --------------------------------------------------------
    Content content() const;
    const DuplicateScreen::Picks& picks() const { return picks_; }
    QLabel* title() const { return title_; }
    QAbstractButton* removeAllButton() const;
    QSlider* matchSlider() const { return slider_; }
    // The scan button ("Find Similar Images" or "Scan N New Images"); hidden while a scan runs or over
    // the limit.
    QAbstractButton* scanButton() const;
    QAbstractButton* cancelButton() const;
    QLabel* progressLabel() const { return progress_; }
    QLabel* limitNote() const { return note_; }
    // The card of a group when it exists as a widget now (null when far from view).
    QWidget* cardAt(int index) const;
    int realisedCards() const;
    void scrollToGroup(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class duplicates_views::GroupCard;
    friend class duplicates_views::GroupList;
    friend class duplicates_views::MemberCell;

    void buildHeader(QWidget* header);
    void buildControls(QWidget* controls);
    void applyTheme();
    void clustersChanged();
    void refreshHeader();
    void refreshControls();
    void refreshContent();
    void picksChanged();
    void removeAll();
    void removeGroup(const DuplicateGroup& group);
    QWidget* makeCard(int index, QWidget* parent);

    LibraryStore& store_;
    Duplicates& duplicates_;
    AlertPresenter* alerts_ = nullptr;
    Palette pal_ = Palette::light();
    DuplicateScreen::Picks picks_;
    QStringList shownGroupIds_;
    bool confirming_ = false;

    QLabel* headerIcon_ = nullptr;
    QLabel* title_ = nullptr;
    duplicates_views::PlainButton* removeAll_ = nullptr;
    QLabel* matchLabel_ = nullptr;
    QLabel* exactLabel_ = nullptr;
    QLabel* looseLabel_ = nullptr;
    QSlider* slider_ = nullptr;
    Spinner* scanSpinner_ = nullptr;
    QLabel* progress_ = nullptr;
    duplicates_views::PlainButton* cancel_ = nullptr;
    duplicates_views::PlainButton* scan_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* divider_ = nullptr;
    QStackedWidget* content_ = nullptr;
    duplicates_views::GroupList* list_ = nullptr;
    QWidget* computing_ = nullptr;
    Spinner* computingSpinner_ = nullptr;
    QLabel* computingText_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyText_ = nullptr;
};

} // namespace ostrel
