#pragma once

#include "ui/ThumbCache.h"

#include <QBasicTimer>
#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

namespace ostrel {

// How a thumbnail meets its frame: `fit` shows the whole picture with bands, `fill` covers the frame
// and crops the overflow equally on both sides.
enum class ThumbContentMode { fit, fill };

// The three looks of a thumbnail, shared by `ThumbView` and the painted tiles of the browser view.
namespace thumb_paint {
// `smooth` false scales by the nearest pixel: cheap, for a picture shown only until its scaled copy is made.
void paintImage(QPainter& painter, const QRectF& frame, const QImage& image, ThumbContentMode mode,
                bool smooth = true);
// The neutral "photo" symbol of a thumbnail that could not be read, 22 pixels, centred at 30 % opacity.
void paintFailure(QPainter& painter, const QRectF& frame, const QColor& ink);
// A small spinner at 50 % opacity; `phase` in 0 … 11 turns it.
void paintSpinner(QPainter& painter, const QRectF& frame, const QColor& ink, int phase);
} // namespace thumb_paint

// Shows one thumbnail file through the shared cache: a spinner while the picture is read off the GUI
// thread, the picture, or a neutral symbol when the file cannot be read. Loads when shown, drops its
// request when hidden; a new version of the same file keeps the old picture until the new one arrives.
class ThumbView : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, image, failed };

    // `version` changes when the file's content does (the item's content hash, or empty). `cache`
    // defaults to the shared one.
    ThumbView(const QString& path, ThumbContentMode mode, const QString& version, QWidget* parent = nullptr,
              ThumbCache* cache = nullptr);
    ~ThumbView() override;

    void setSource(const QString& path, const QString& version);
    QString path() const { return path_; }
    QString cacheKey() const { return ThumbCache::key(path_, version_); }
    State state() const;
    QImage image() const { return image_; }

signals:
    void stateChanged(ostrel::ThumbView::State state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void load();
    void stopLoad();
    void finish(const ThumbCache::Result& result);
    void setLook(const QImage& image, bool failed);
    void updateSpinner();

    ThumbCache& cache_;
    QString path_;
    QString version_;
    ThumbContentMode mode_;
    QImage image_;
    bool failed_ = false;
    QString loadedPath_;            // the file whose picture image_ holds; empty for none
    ThumbCache::Ticket ticket_ = 0; // the request in flight, 0 for none
    QBasicTimer spin_;
    int phase_ = 0;
};

} // namespace ostrel
