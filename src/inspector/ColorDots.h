#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace ostrel {

// One 22 × 22 colour swatch of ColorDots. A button (focusable, Space or Enter taps) only when tapping
// it does something.
class ColorSwatch : public QWidget {
    Q_OBJECT
public:
    using OnTap = std::function<void(const QString&)>;

    ColorSwatch(const QString& hex, OnTap onTap, QWidget* parent = nullptr);

    const QString& hex() const { return hex_; }
    bool tappable() const { return bool(onTap_); }

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString hex_;
    OnTap onTap_;
};

// A row of colour swatches, one per entry of `hexes` (six hex digits without "#"), in list order; a
// colour listed twice shows twice. With `onTap` each swatch reports its hex when tapped.
class ColorDots : public QWidget {
    Q_OBJECT
public:
    ColorDots(const QStringList& hexes, ColorSwatch::OnTap onTap = {}, QWidget* parent = nullptr);

    QList<ColorSwatch*> swatches() const;
};

} // namespace ostrel
