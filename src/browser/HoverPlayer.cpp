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
    if (m_player) m_player->stop();
    if (m_movie) m_movie->stop();
    m_path.clear();
    hide();
}

void HoverPlayer::place(const QRect& frame, const QPainterPath& shape) {
    setGeometry(frame);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    for (QWidget* child : {static_cast<QWidget*>(m_video), static_cast<QWidget*>(m_label)})
        if (child) child->setGeometry(rect());
    if (m_media == Media::animation && m_movie && m_label) {
        // Scale once to the frame (fit or cover), never above the decode bound.
        QImageReader reader(m_path);
        QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            size.scale(frame.size(), m_fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
            if (std::max(size.width(), size.height()) > maxAnimationPixels)
                size.scale(maxAnimationPixels, maxAnimationPixels, Qt::KeepAspectRatio);
            m_movie->setScaledSize(size);
        }
    }
}

void HoverPlayer::play(const QString& path, Media media, const QRect& frame, const QPainterPath& shape,
                       bool fill) {
    if (path == m_path && media == m_media && fill == m_fill) {
        place(frame, shape);
        return;
    }
    stop();
    m_path = path;
    m_media = media;
    m_fill = fill;
    if (media == Media::video) {
        if (m_label) m_label->hide();
        if (!m_player) {
            m_player = new QMediaPlayer(this);
            m_audio = new QAudioOutput(this);
            m_audio->setMuted(true);
            m_player->setAudioOutput(m_audio);
            m_player->setLoops(QMediaPlayer::Infinite);
            m_video = new QVideoWidget(this);
            m_video->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_player->setVideoOutput(m_video);
        }
        m_video->setAspectRatioMode(fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        m_video->show();
        place(frame, shape);
        m_player->setSource(QUrl::fromLocalFile(path));
        m_player->play();
    } else {
        if (m_video) m_video->hide();
        if (!m_label) {
            m_label = new QLabel(this);
            m_label->setAlignment(Qt::AlignCenter);
            m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        delete m_movie;
        m_movie = new QMovie(path, QByteArray(), this);
        m_movie->setCacheMode(QMovie::CacheNone);
        m_label->setMovie(m_movie);
        m_label->show();
        place(frame, shape);
        m_movie->start();
    }
    show();
    raise();
}

} // namespace ostrel
