#pragma once

#include "previews/PreviewLoad.h"
#include "ui/Palette.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRawFont>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAudioOutput;
class QLabel;
class QLineEdit;
class QMediaPlayer;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVideoWidget;

namespace ostrel {

class AnimatedFrameStream;
class PdfDocumentView;

// What every routed view is given by the pane: where loads run, the colours, the screen's decode cap,
// the item's reveal action and the pane's text-editing flag.
struct PreviewContext {
    ReaderPool* loads = nullptr;
    Palette palette = Palette::light();
    int screenCap = 2880;
    std::function<void()> reveal;
    std::function<void(bool)> editingText;
};

// A large spinner while a view loads; turns only while shown.
QWidget* loadingSpinner(const Palette& palette, QWidget* parent);

// The warning symbol and "Can’t preview this file" (with a second line when given): the view of a
// file a preview could not open.
class PreviewLoadFailed : public QWidget {
public:
    explicit PreviewLoadFailed(const Palette& palette, const QString& detail = {}, QWidget* parent = nullptr);
};

// Draws one image fitted inside itself, keeping its aspect ratio, never larger than `bound` points.
class ImageCanvas : public QWidget {
public:
    explicit ImageCanvas(QWidget* parent = nullptr);
    void setImage(QImage image, QSizeF bound);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QSizeF bound_;
};

// A still image decoded off the GUI thread at the screen's cap, drawn at most maxW × maxH points (a
// bound of 0 or less: the decoded image's own size).
class NativeImagePreview : public QWidget {
    Q_OBJECT
public:
    NativeImagePreview(const QString& path, qint64 maxW, qint64 maxH, const PreviewContext& context,
                       QWidget* parent = nullptr);
    enum class State { loading, shown, failed };
    State state() const { return state_; }

signals:
    void stateChanged();

private:
    State state_ = State::loading;
    QStackedLayout* stack_;
    ImageCanvas* canvas_;
    LoadToken load_;
};

// Plays an animated image on the wall clock: full decode (every frame up front, within the budgets)
// or streaming (delays up front, frames from an AnimatedFrameStream). Stays clear when the file
// cannot be played.
class AnimatedImageView : public QWidget {
    Q_OBJECT
public:
    AnimatedImageView(const QString& path, int maxPixel, bool streaming, QSizeF bound, ReaderPool& loads,
                      QWidget* parent = nullptr);
    ~AnimatedImageView() override;

    // Crop to fill the view instead of fitting inside it (hover playback on cropped tiles).
    void setCover(bool cover);

    bool loaded() const { return total_ > 0; }
    int frameCount() const;
    // The frame index the clock points at now.
    int currentIndex() const;

signals:
    void loadedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<QImage> frames_;
    std::shared_ptr<AnimatedFrameStream> stream_;
    std::vector<double> cumulative_;
    double total_ = 0;
    QSizeF bound_;
    bool cover_ = false;
    QElapsedTimer start_;
    QTimer* tick_;
    LoadToken load_;
};

// "Can’t preview this file" with Reveal in File Manager and Open With: saved MHTML pages, and the
// stand-in of the web routes until their views land.
class UnpreviewableFile : public QWidget {
public:
    UnpreviewableFile(const QString& path, const Palette& palette, std::function<void()> reveal,
                      QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString path_;
    QToolButton* openWith_;
};

// Files no dedicated view shows: text files read-only in the mono face (their first 1 MiB), anything
// else as its thumbnail with Reveal in File Manager and Open With.
class FallbackPreview : public QWidget {
public:
    FallbackPreview(const QString& path, const QString& thumbnailPath, const PreviewContext& context,
                    QWidget* parent = nullptr);
    QPlainTextEdit* textView() const { return text_; }

private:
    QPlainTextEdit* text_ = nullptr;
    LoadToken load_;
};

// A pdf-kind item: a real PDF in a PDF view (its links inside the document followed, its web and mail
// links opened in the default application; zoomed with Ctrl+wheel, Ctrl++ and Ctrl+−), anything else
// (PostScript, EPS) as its thumbnail.
class PDFKindPreview : public QWidget {
    Q_OBJECT
public:
    PDFKindPreview(const QString& path, const QString& thumbnailPath, qint64 maxW, qint64 maxH,
                   const PreviewContext& context, QWidget* parent = nullptr);
    enum class State { deciding, loading, document, thumbnail, failed };
    State state() const { return state_; }
    PdfDocumentView* documentView() const { return view_; }

signals:
    void stateChanged();

private:
    void showState(State state);
    void openDocument();

    QString path_, thumbnailPath_;
    qint64 maxW_, maxH_;
    PreviewContext context_;
    State state_ = State::deciding;
    QStackedLayout* stack_;
    PdfDocumentView* view_ = nullptr;
    LoadToken load_;
};

// Transport controls of the audio and video previews: play/pause, position and time.
class MediaControls : public QWidget {
public:
    MediaControls(QMediaPlayer* player, const Palette& palette, QWidget* parent = nullptr);

private:
    QMediaPlayer* player_;
    QToolButton* play_;
    QSlider* position_;
    QLabel* time_;
    bool dragging_ = false;
};

// A video, playing at once; paused when hidden or gone.
class PreviewVideo : public QWidget {
public:
    PreviewVideo(const QString& path, const Palette& palette, QWidget* parent = nullptr);
    ~PreviewVideo() override;
    QMediaPlayer* player() const { return player_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QMediaPlayer* player_;
    QAudioOutput* audio_;
};

// An audio file: its waveform picture above the transport strip; waits for the user to press play.
class PreviewAudio : public QWidget {
public:
    PreviewAudio(const QString& waveformPath, const QString& audioPath, const PreviewContext& context,
                 QWidget* parent = nullptr);
    ~PreviewAudio() override;
    QMediaPlayer* player() const { return player_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QMediaPlayer* player_;
    QAudioOutput* audio_;
    ImageCanvas* waveform_;
    LoadToken load_;
};

// A video playing muted in an endless loop (hover playback); stopped when the view goes.
class VideoLoopView : public QWidget {
public:
    explicit VideoLoopView(const QString& path, QWidget* parent = nullptr);
    ~VideoLoopView() override;
    QMediaPlayer* player() const { return player_; }
    // Crop to fill the view instead of fitting inside it.
    void setCover(bool cover);

private:
    QMediaPlayer* player_;
    QVideoWidget* video_;
};

// The sample line of a font file, drawn as glyph runs from the file's own bytes (never registered
// with the system); wraps at word boundaries.
class FontSample : public QWidget {
public:
    explicit FontSample(QWidget* parent = nullptr);
    void setFont(const QRawFont& font);
    void setSample(const QString& text, double pixelSize);
    bool hasOwnFont() const { return raw_.isValid(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
    };
    std::vector<QString> lines(int width) const;
    double lineHeight() const;
    QRawFont raw_;
    QString sample_;
    double size_ = 56;
};

class PreviewFont : public QWidget {
public:
    PreviewFont(const QString& path, const PreviewContext& context, QWidget* parent = nullptr);
    ~PreviewFont() override;
    QLineEdit* field() const { return field_; }
    QSlider* slider() const { return slider_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    FontSample* sample() const { return sample_; }
    QSize sizeHint() const override { return {720, 460}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    PreviewContext context_;
    QLineEdit* field_;
    QSlider* slider_;
    QLabel* sizeLabel_;
    FontSample* sample_;
    LoadToken load_;
};

// A link file's address, selectable, with "Open in Browser" for web and mail addresses, on a card.
class BookmarkPreview : public QWidget {
public:
    BookmarkPreview(const QString& path, const PreviewContext& context, QWidget* parent = nullptr);
    QLabel* target() const { return target_; }
    QPushButton* openButton() const { return open_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setAddress(const QString& address);

    QColor card_;
    QLabel* target_;
    QPushButton* open_;
    LoadToken load_;
};

} // namespace ostrel
