#pragma once

#include "store/LibraryStore.h"
#include "ui/Palette.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace ostrel {

// What the banner says for a view-only reason; none for a writable library. `actionTitle` names the
// one button a reason offers ("Try Again" once the sync wait ran out, "Reopen…" for a moved library).
struct BannerContent {
    QString text;
    std::optional<QString> actionTitle;
    bool operator==(const BannerContent&) const = default;
};
std::optional<BannerContent> bannerContent(std::optional<LibraryStore::ViewOnlyReason> reason,
                                           bool syncWaitExpired);

// The strip under the top bar while the library is view-only: a lock, "View Only", the reason on at
// most two lines, and a small button only when both a title and an action are given.
class ViewOnlyBanner : public QWidget {
    Q_OBJECT
public:
    explicit ViewOnlyBanner(QWidget* parent = nullptr);

    void setContent(const QString& text, const std::optional<QString>& actionTitle,
                    std::function<void()> action);
    void setThemePalette(const Palette& palette);

    QString text() const;
    // The button, or null while none is shown.
    QPushButton* actionButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyPalette();

    Palette palette_ = Palette::light();
    QLabel* lock_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
    std::function<void()> action_;
};

} // namespace ostrel
