#pragma once

#include <QLayout>

#include <vector>

namespace ostrel {

// Lays its items out in wrapping rows at their ideal sizes (sizeHint), `spacing` apart in a row and
// between rows. Its height depends on its width (height-for-width), so put it in a layout or scroll
// area that asks. Keeps no cache: every pass measures the items again.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(qreal spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void setSpacing(int spacing) override {
        spacing_ = spacing;
        invalidate();
    }
    int spacing() const override { return int(spacing_); }

    // Removes and deletes every item and the widgets they hold.
    void clear();

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes() const;
    std::vector<QLayoutItem*> visibleItems() const;

    qreal spacing_;
    std::vector<QLayoutItem*> items_;
};

} // namespace ostrel
