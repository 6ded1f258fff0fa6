#include "browser/HoverPlayer.h"

#include <QAudioOutput>
#include <QImageReader>
#include <QLabel>
#include <QMediaPlayer>
#include <QMovie>
#include <QRegion>
#include <QUrl>
#include <QVideoWidget>

#include <algorithm>

namespace ostrel {

HoverPlayer::HoverPlayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

HoverPlayer::~HoverPlayer() {
    stop();
}

void HoverPlayer::stop() {
    if (player_) player_->stop();
    if (movie_) movie_->stop();
    path_.clear();
    hide();
}

void HoverPlayer::place(const QRect& frame, const QPainterPath& shape) {
    setGeometry(frame);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    for (QWidget* child : {static_cast<QWidget*>(video_), static_cast<QWidget*>(label_)})
        if (child) child->setGeometry(rect());
    if (media_ == Media::animation && movie_ && label_) {
        // Scale once to the frame (fit or cover), never above the decode bound.
        QImageReader reader(path_);
        QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            size.scale(frame.size(), fill_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
            if (std::max(size.width(), size.height()) > maxAnimationPixels)
                size.scale(maxAnimationPixels, maxAnimationPixels, Qt::KeepAspectRatio);
            movie_->setScaledSize(size);
        }
    }
}

void HoverPlayer::play(const QString& path, Media media, const QRect& frame, const QPainterPath& shape,
                       bool fill) {
    if (path == path_ && media == media_ && fill == fill_) {
        place(frame, shape);
        return;
    }
    stop();
    path_ = path;
    media_ = media;
    fill_ = fill;
    if (media == Media::video) {
        if (label_) label_->hide();
        if (!player_) {
            player_ = new QMediaPlayer(this);
            audio_ = new QAudioOutput(this);
            audio_->setMuted(true);
            player_->setAudioOutput(audio_);
            player_->setLoops(QMediaPlayer::Infinite);
            video_ = new QVideoWidget(this);
            video_->setAttribute(Qt::WA_TransparentForMouseEvents);
            player_->setVideoOutput(video_);
        }
        video_->setAspectRatioMode(fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        video_->show();
        place(frame, shape);
        player_->setSource(QUrl::fromLocalFile(path));
        player_->play();
    } else {
        if (video_) video_->hide();
        if (!label_) {
            label_ = new QLabel(this);
            label_->setAlignment(Qt::AlignCenter);
            label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        delete movie_;
        movie_ = new QMovie(path, QByteArray(), this);
        movie_->setCacheMode(QMovie::CacheNone);
        label_->setMovie(movie_);
        label_->show();
        place(frame, shape);
        movie_->start();
    }
    show();
    raise();
}

} // namespace ostrel
