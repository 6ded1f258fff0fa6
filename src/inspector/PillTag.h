#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QToolButton;

namespace ostrel {

// A rounded tag pill: the text in the mono face at 11 on one line, tinted `color` (fill at 12 %,
// stroke at 28 %), and a small remove button only when `onRemove` is given. The text is always
// plain text.
class PillTag : public QWidget {
    Q_OBJECT
public:
    using OnRemove = std::function<void()>;

    PillTag(const QString& text, const QColor& color, OnRemove onRemove = {}, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    QToolButton* removeButton() const { return remove_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int paddingX = 8;
    static constexpr int paddingY = 4;
    static constexpr int gap = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    QColor color_;
    QToolButton* remove_ = nullptr;
};

} // namespace ostrel
