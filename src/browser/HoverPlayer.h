#pragma once

#include <QPainterPath>
#include <QString>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QMovie;
class QVideoWidget;

namespace ostrel {

// The one player of the browser: plays the hovered tile's video (muted, looping) or animated image
// over its picture area, and is moved to the next hovered tile rather than made anew. Lets every mouse
// event through to the view underneath. Main thread.
class HoverPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Media { video, animation };

    explicit HoverPlayer(QWidget* parent);
    ~HoverPlayer() override;

    // Plays `path` inside `frame` (parent coordinates) clipped to `shape` (frame coordinates);
    // `fill` crops to cover the frame, otherwise the whole picture shows. Same path: only moves.
    void play(const QString& path, Media media, const QRect& frame, const QPainterPath& shape, bool fill);
    void stop();
    const QString& path() const { return path_; }
    Media media() const { return media_; }

    // Animated images decode at no more than this many pixels on the longer side.
    static constexpr int maxAnimationPixels = 900;

private:
    void place(const QRect& frame, const QPainterPath& shape);

    QString path_;
    Media media_ = Media::animation;
    bool fill_ = false;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QLabel* label_ = nullptr;
    QMovie* movie_ = nullptr;
};

} // namespace ostrel
