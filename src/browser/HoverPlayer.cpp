/*
 * Shows one tile's media in a child widget made by factories that all players share. play() only
 * moves the running child when path, kind and fill are unchanged; otherwise it drops the child and
 * asks the matching factory for another.
 */
#include "browser/HoverPlayer.h"

#include <QRegion>

namespace ostrel {

namespace {

HoverMedia& installedMedia() {
    static HoverMedia media;
    return media;
}

} // namespace

HoverPlayer::HoverPlayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

HoverPlayer::~HoverPlayer() {
    stop();
}

void HoverPlayer::setMedia(HoverMedia media) {
    installedMedia() = std::move(media);
}

// Deleting the child also nulls content_, a QPointer. With the path cleared, playing the same file
// again makes a new child instead of just moving the player.
void HoverPlayer::stop() {
    // The tile's media owns its player: dropping it stops the playback.
    delete content_.data();
    path_.clear();
    hide();
}

void HoverPlayer::place(const QRect& frame, const QPainterPath& shape) {
    setGeometry(frame);
    // The mask cuts in whole pixels, so a curved edge is not antialiased.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    if (content_) content_->setGeometry(rect());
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
    const HoverMedia& made = installedMedia();
    if (media == Media::video && made.videoLoop) content_ = made.videoLoop(path, fill, this);
    if (media == Media::animation && made.animation) content_ = made.animation(path, maxAnimationPixels, fill, this);
    if (content_) {
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
        content_->show();
    }
    place(frame, shape);
    show();
    raise();
}

} // namespace ostrel
