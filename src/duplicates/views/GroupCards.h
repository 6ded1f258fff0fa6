#pragma once

#include "duplicates/DuplicateRules.h"
#include "ui/Palette.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QScrollArea;
class QGraphicsOpacityEffect;

namespace ostrel {

class DuplicatesView;
class RoundedThumb;

namespace duplicates_views {

class PlainButton;

// A capsule with a short label: the kind chip and the "KEEP" badge.
class Capsule : public QWidget {
public:
    explicit Capsule(QWidget* parent = nullptr);
    void setLook(const QString& text, const QFont& font, const QColor& ink, const QColor& fill, QMargins padding);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor ink_;
    QColor fill_;
    QMargins padding_;
};

class MemberCell;

// The card of one group: its kind, size and remove button, and a strip of member cells.
class GroupCard : public QWidget {
public:
    GroupCard(DuplicatesView& view, int index, QWidget* parent);
    int index() const { return index_; }
    // Brings every control up to the screen's state (picks, selection, clustering, palette).
    void refresh();
    // The card's keyboard stops in order.
    QList<QWidget*> focusStops() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DuplicatesView& view_;
    int index_;
    Capsule* chip_;
    QLabel* count_;
    PlainButton* remove_;
    QScrollArea* strip_;
    std::vector<MemberCell*> cells_;
};

// One member: its thumbnail with the keep badge or check button, name, size, and "Keep This".
class MemberCell : public QWidget {
public:
    MemberCell(DuplicatesView& view, const DuplicateGroup& group, const Asset& asset, QWidget* parent);
    void refresh(const DuplicateGroup& group, const QString& keeper);
    QList<QWidget*> focusStops() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DuplicatesView& view_;
    QString id_;
    QWidget* square_;
    RoundedThumb* thumb_;
    QGraphicsOpacityEffect* dim_;
    Capsule* badge_;
    PlainButton* check_;
    QLabel* name_;
    QLabel* meta_;
    PlainButton* keepThis_;
    bool selected_ = false;
};

// The vertical list of cards: a card exists as a widget only while it is in view or a few cards away.
class GroupList : public QAbstractScrollArea {
public:
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;
    GroupList(Factory factory, QWidget* parent);

    // Forgets every card and shows `count` groups; keeps the scroll position where it can.
    void reset(int count);
    void refreshCards();
    QWidget* card(int index) const;
    int realised() const { return int(cards_.size()); }
    void ensureVisible(int index);
    // The last keyboard stop before the first card, so the chain runs on into the cards.
    void setLeadingStop(QWidget* stop) { leading_ = stop; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void realise();
    void place();
    int rowTop(int index) const;

    Factory factory_;
    int count_ = 0;
    int cardHeight_ = 0;
    std::map<int, QWidget*> cards_;
    QPointer<QWidget> leading_;
};

} // namespace duplicates_views
} // namespace ostrel
