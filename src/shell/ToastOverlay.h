#pragma once

#include "ui/Palette.h"

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace ostrel {

// The one transient status line of the main window: a capsule centred 44 points above the bottom of
// its parent, surface-filled with a hairline edge and a soft shadow. It takes no clicks. It slides up
// and fades in, and back out, unless reduce motion is on. The text comes only from the store's toast.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ToastOverlay(QWidget* parent);

    // None hides the toast; a new text replaces the shown one at once.
    void setText(const std::optional<QString>& text);
    void setThemePalette(const Palette& palette);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

    // The text shown (or leaving); empty while hidden.
    QString text() const { return text_; }
    bool showing() const { return shown_; }

    // Re-centres in the parent; the parent's owner calls it on resize.
    void place();

    static constexpr int bottomGap = 44;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize capsuleSize() const;
    void animateTo(double target);

    Palette palette_ = Palette::light();
    QString text_;
    bool shown_ = false;
    bool reduceMotion_ = false;
    double progress_ = 0; // 0 hidden, 1 fully shown
    QVariantAnimation* animation_ = nullptr;
};

} // namespace ostrel
