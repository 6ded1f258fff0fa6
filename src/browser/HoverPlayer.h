#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace ostrel {

// What plays a hovered tile: the preview window's looping video and animated image player. The
// composed program hands them over (the browser links no other view library); without them the
// player only keeps its place.
struct HoverMedia {
    // A widget playing the video muted in an endless loop; `cover` crops it to fill its area.
    std::function<QWidget*(const QString& path, bool cover, QWidget* parent)> videoLoop;
    // A widget playing the animated image, every frame decoded up front at most `maxPixel` on the
    // longer side; `cover` crops it to fill its area.
    std::function<QWidget*(const QString& path, int maxPixel, bool cover, QWidget* parent)> animation;
};

// The one player of the browser: plays the hovered tile's video (muted, looping) or animated image
// over its picture area, and is moved to the next hovered tile rather than made anew; each tile's
// media is its own (made when the tile is hovered, stopped and dropped when it is left). Lets every
// mouse event through to the view underneath. Main thread.
class HoverPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Media { video, animation };

    explicit HoverPlayer(QWidget* parent);
    ~HoverPlayer() override;

    // Set once by the composed program before any grid shows.
    static void setMedia(HoverMedia media);

    // Plays `path` inside `frame` (parent coordinates) clipped to `shape` (frame coordinates);
    // `fill` crops to cover the frame, otherwise the whole picture shows. Same path: only moves.
    void play(const QString& path, Media media, const QRect& frame, const QPainterPath& shape, bool fill);
    void stop();
    const QString& path() const { return path_; }
    Media media() const { return media_; }
    // The widget playing now; null when stopped or when no media were handed over.
    QWidget* content() const { return content_; }

    // Animated images decode at no more than this many pixels on the longer side.
    static constexpr int maxAnimationPixels = 900;

private:
    void place(const QRect& frame, const QPainterPath& shape);

    QString path_;
    Media media_ = Media::animation;
    bool fill_ = false;
    QPointer<QWidget> content_;
};

} // namespace ostrel
