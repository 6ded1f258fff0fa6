#pragma once

#include <QColor>
#include <QWidget>

namespace ostrel {

// The progress indicator of a running job or a loading view: twelve spokes turning while shown, drawn
// `size` points square in the middle of the widget. Passes the mouse through to what lies below.
class Spinner : public QWidget {
public:
    // `fixed`: the widget is exactly `size` square; otherwise it is at least that and may grow, the
    // spinner staying in its middle.
    enum class Extent { fixed, fill };

    explicit Spinner(int size, Extent extent = Extent::fixed, QWidget* parent = nullptr);
    void setInk(const QColor& ink);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int size_;
    QColor ink_;
    int phase_ = 0;
    int timer_ = 0;
};

} // namespace ostrel
