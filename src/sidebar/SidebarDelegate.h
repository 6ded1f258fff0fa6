#pragma once

#include <QStyledItemDelegate>

namespace ostrel::sidebar {

class SidebarList;

// Paints every row kind of the sidebar from the row record and the list's presentation state (hover,
// drop feedback, the open editor). Sizes come from the row kind.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarDelegate(SidebarList& list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SidebarList& list_;
};

} // namespace ostrel::sidebar
