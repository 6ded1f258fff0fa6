/*
 * Builds the widgets that show one library item: still and animated images, PDFs, video, audio,
 * font samples, link cards, plain text, and notices that offer other programs. Constructors lay
 * out the widget and post reading and decoding to the loads pool; the worker functions capture
 * copies of paths and limits, and a delivery callback then does the widget work. The stacked views
 * start on a spinner page and switch to a result or failure page once the load reports, announcing
 * it with stateChanged. The video and audio previews hand their player to a shared MediaControls,
 * which commands it and follows its signals back. FallbackPreview and PDFKindPreview reuse
 * NativeImagePreview for thumbnails.
 */
#include "previews/RichViews.h"

#include "previews/AnimatedFrames.h"
#include "previews/OpenWith.h"
#include "previews/PdfView.h"
#include "previews/PreviewRules.h"
#include "previews/StillImageDecode.h"
#include "store/StoreReveal.h"
#include "ui/Fmt.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/ThumbView.h"
#include "ui/Typeface.h"

#include <QAudioOutput>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace ostrel {

// The stacked views add this first, as page 0, which a QStackedLayout shows until another index is
// set.
QWidget* loadingSpinner(const Palette& palette, QWidget* parent) {
    auto* spinner = new Spinner(32, Spinner::Extent::fill, parent);
    spinner->setInk(palette.ink);
    return spinner;
}

namespace {

// Upper limit on what the text fallback reads, 1 MiB. A longer file shows its beginning only, so
// opening a huge log costs no more than this.
constexpr qint64 textPreviewBytes = 1048576;
// The step buttons reach 42 points into the window, whose content starts 20 points in.
constexpr int failureSideMargin = 26;

// The pixmap is rendered once, at the pixel ratio the parent has at this moment, so parent must
// not be null here.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, color, size, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The colour goes in through a copy of the label's palette, because palette() hands out a const
// reference; setting only WindowText leaves the other roles inherited.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The Open With menu button: the desktop's applications for the file, then "Other…" for any
// application's desktop entry. Filled each time it opens, so a newly installed application shows.
QToolButton* openWithButton(const QString& path, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("Open With"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* menu = new QMenu(button);
    button->setMenu(menu);
    // The path is captured by value, since the menu opens long after the function has returned.
    // clear() deletes the actions the menu owns together with their connections, so reopening does
    // not pile up entries.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, path] {
        menu->clear();
        for (const OpenWith::App& app : OpenWith::apps(path)) {
            // The id is copied into the action's handler: app refers to an element of a list that
            // is gone once the loop ends, while the handler runs later.
            menu->addAction(Fmt::menuText(app.name), menu, [id = app.id, path] { OpenWith::launch(id, path); });
        }
        menu->addSeparator();
        menu->addAction(QStringLiteral("Other…"), menu, [menu, path] {
            auto* dialog = new QFileDialog(menu->window(), QStringLiteral("Choose an Application"),
                                           QStringLiteral("/usr/share/applications"),
                                           QStringLiteral("Applications (*.desktop)"));
            // open() returns at once, so the dialog must outlive this handler; it lives on the
            // heap and deletes itself when it closes, whether or not a file was chosen.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(QFileDialog::ExistingFile);
            QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                             [path](const QString& desktopFile) { OpenWith::launchDesktopFile(desktopFile, path); });
            dialog->open();
        });
    });
    return button;
}

// Keeps its own copy of the callback. An empty function is allowed: the button still shows, and a
// click does nothing.
QPushButton* revealButton(const std::function<void()>& reveal, QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Reveal in File Manager"), parent);
    QObject::connect(button, &QPushButton::clicked, parent, [reveal] {
        if (reveal) reveal();
    });
    return button;
}

// A position bar that seeks to where it is clicked. A slider's own press on its groove steps by a page
// (10 ms of a recording); here the handle first moves under the pointer, and the press then drags it
// from there, so the seek happens where the click landed when the button is let go.
class SeekBar : public QSlider {
public:
    explicit SeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

protected:
    // Left presses off the handle first move it, then go to the base class; other buttons, and
    // presses on the handle itself, get the stock behaviour. While the range is still 0 to 0,
    // before the duration is known, there is nothing to map a click onto.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle =
                style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            const QPoint at = event->position().toPoint();
            if (!handle.contains(at)) {
                const QRect groove =
                    style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                // The handle's left edge can travel the groove's width less its own, so that is
                // the span to map over. With a 212 wide groove at 0, a 12 wide handle and a range
                // of 0 to 60000, a click at 106 gives x = 106 - 6 = 100 of 200, hence 30000.
                // Subtracting half the handle centres it under the pointer; clicks beyond the ends
                // clamp to the minimum or maximum.
                const int span = groove.width() - handle.width();
                const int x = at.x() - groove.x() - handle.width() / 2;
                setSliderPosition(
                    QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, option.upsideDown));
            }
        }
        // Must come after the move: the base class looks for the handle under the pointer, and
        // finding it there starts a drag and emits sliderPressed instead of paging.
        QSlider::mousePressEvent(event);
    }
};

// Takes milliseconds, while Fmt::duration takes seconds. An empty result becomes "0:00" so neither
// half of the "position / duration" text is ever blank.
QString timeText(qint64 ms) {
    const QString text = Fmt::duration(double(ms) / 1000.0);
    return text.isEmpty() ? QStringLiteral("0:00") : text;
}

} // namespace

// ---- Spinner, failure, canvas ----------------------------------------------------------------------

PreviewLoadFailed::PreviewLoadFailed(const Palette& palette, const QString& detail, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("PreviewLoadFailed"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    // Clear of the step buttons at the window's sides, however narrow the window: the text wraps instead.
    column->setContentsMargins(failureSideMargin, 0, failureSideMargin, 0);
    column->addStretch();
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), palette.muted, 34, this));
    // The detail line is optional: an empty detail puts a null pointer in the list, which the loop
    // skips, so the heading then stands alone.
    for (QLabel* label :
         {textLabel(QStringLiteral("Can’t preview this file"), Typeface::system(14, QFont::Medium),
                    palette.muted, this),
          detail.isEmpty() ? nullptr : textLabel(detail, Typeface::system(12), palette.muted, this)}) {
        if (!label) continue;
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addStretch();
}

ImageCanvas::ImageCanvas(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// An invalid bound, such as a default QSizeF, means no limit other than the widget itself; a valid
// one caps the drawn size in points.
void ImageCanvas::setImage(QImage image, QSizeF bound) {
    image_ = std::move(image);
    bound_ = bound;
    update();
}

// Fits the image, keeping its proportions, into the smaller of widget and bound, then centres it.
// An 800 × 600 widget with a 1000 × 1000 bound and a 4000 × 2000 image draws 800 × 400 at (0,
// 100). A small image is enlarged up to the bound: 200 × 100 with a 400 × 200 bound is drawn at
// 400 × 200.
void ImageCanvas::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF box = QSizeF(width(), height());
    if (bound_.isValid()) box = box.boundedTo(bound_);
    const QSizeF fitted = QSizeF(image_.size()).scaled(box, Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter.drawImage(target, image_);
}

// ---- Still image -------------------------------------------------------------------------------

NativeImagePreview::NativeImagePreview(const QString& path, qint64 maxW, qint64 maxH,
                                       const PreviewContext& context, QWidget* parent)
    : QWidget(parent), stack_(new QStackedLayout(this)), canvas_(new ImageCanvas(this)) {
    // The order of these additions matters: page 0 is the spinner, 1 the canvas and 2 the failure
    // notice, and the load's callback selects them by number.
    stack_->addWidget(loadingSpinner(context.palette, this));
    stack_->addWidget(canvas_);
    stack_->addWidget(new PreviewLoadFailed(context.palette,
                                            QStringLiteral("The image is missing or the data is unreadable."), this));
    const int cap = context.screenCap;
    runLoad<StillImageDecode::Decoded>(
        *context.loads, this, load_, [path, cap] { return StillImageDecode::image(path, cap); },
        [this, maxW, maxH](StillImageDecode::Decoded decoded) {
            if (decoded.image.isNull()) {
                state_ = State::failed;
                stack_->setCurrentIndex(2);
            } else {
                // Item dimensions of 0 mean unknown, as when a thumbnail is shown; the decoded
                // image's own point size then sets the limit, so a small thumbnail is not blown up
                // to fill the pane.
                const QSizeF bound = PreviewRules::stillDrawBound(maxW, maxH, decoded.pointSize);
                canvas_->setImage(std::move(decoded.image), bound);
                state_ = State::shown;
                stack_->setCurrentIndex(1);
            }
            // Emitted last, with state_ and the visible page already agreeing, so a listener that
            // queries the view sees the final result.
            emit stateChanged();
        });
}

// ---- Animated image ------------------------------------------------------------------------------

namespace {

// What a load hands to the view. A streamed load fills stream and a full decode fills frames;
// delays holds the timing for either. With everything empty, the view has nothing to draw.
struct AnimatedLoad {
    std::vector<QImage> frames;
    std::vector<double> delays;
    std::shared_ptr<AnimatedFrameStream> stream;
};

// Reads the delays, then either primes a stream or decodes every frame. The cancel flag is the load's
// own: a superseded full decode stops after the frame it is on.
AnimatedLoad loadAnimation(const QString& path, int maxPixel, bool streaming,
                           const std::shared_ptr<std::atomic<bool>>& cancelled) {
    AnimatedLoad result;
    if (streaming) {
        std::vector<double> delays;
        if (auto walked = fileFrameDelays(path)) delays = std::move(*walked);
        // Without usable delays from the file, the reader's image count stands in and each frame
        // gets the default delay: 12 frames at 0.1 s make a 1.2 s loop. Taking at least 1 matters,
        // since a count of 0 or below would otherwise give an empty list or a huge size_t.
        if (delays.empty()) {
            QImageReader reader(path);
            delays.assign(size_t(std::max(reader.imageCount(), 1)), PreviewRules::frameDelaySeconds(0));
        }
        auto stream = std::make_shared<AnimatedFrameStream>(path, int(delays.size()), maxPixel);
        // The delays are stored only after priming succeeds. On failure the result stays empty, so
        // the view reports no frames and never starts ticking.
        if (!stream->prime()) return result;
        result.delays = std::move(delays);
        result.stream = std::move(stream);
        return result;
    }
    // The flag is passed by reference into the decode loop, which is how a cancelled load can end
    // partway through a long animation.
    DecodedFrames decoded = decodeAllFrames(path, maxPixel, *cancelled);
    result.frames = std::move(decoded.frames);
    result.delays = std::move(decoded.delays);
    return result;
}

} // namespace

// Sets up the tick but does not start it, then posts the load. maxPixel limits the decode size,
// while bound limits only the drawn size. Until the delivery runs, frameCount() is 0 and painting
// does nothing.
AnimatedImageView::AnimatedImageView(const QString& path, int maxPixel, bool streaming, QSizeF bound,
                                     ReaderPool& loads, QWidget* parent)
    : QWidget(parent), bound_(bound), tick_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A display-rate tick; the frame shown comes from the wall clock, so a late tick skips frames
    // rather than slowing the loop.
    tick_->setTimerType(Qt::PreciseTimer);
    tick_->setInterval(16);
    connect(tick_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Not runLoad: the full decode watches the load's own flag to stop early when superseded.
    QPointer<QObject> target(this);
    // The flag is shared with the worker, so it stays readable there even after this view is gone.
    // The worker uses this only inside the delivered callback, and only once the flag has been
    // checked again.
    std::shared_ptr<std::atomic<bool>> flag = load_.renew();
    loads.post(flag, [target, flag, path, maxPixel, streaming, this] {
        // The flag is tested before the work, after it, and on delivery: the first spares a
        // pointless decode, the second a pointless hand-over, and the last covers a cancel that
        // came while the callback was waiting.
        if (flag->load()) return;
        // Held by a shared_ptr so that passing it on to the delivery lambda copies a pointer and
        // not the frames.
        auto result = std::make_shared<AnimatedLoad>(loadAnimation(path, maxPixel, streaming, flag));
        if (flag->load()) return;
        LibrarySession::deliver(target, [this, flag, result] {
            if (flag->load()) return;
            frames_ = std::move(result->frames);
            stream_ = std::move(result->stream);
            cumulative_ = PreviewRules::cumulativeSlots(result->delays);
            total_ = cumulative_.empty() ? 0 : cumulative_.back();
            // The clock starts when the frames arrive, not when the view was built, so the loop
            // begins on its first frame however long the decode took.
            start_.start();
            // A single frame needs no ticking. If the view is hidden when the load completes,
            // showEvent starts the timer later.
            if (isVisible() && cumulative_.size() > 1) tick_->start();
            update();
            emit loadedChanged();
        });
    });
}

AnimatedImageView::~AnimatedImageView() {
    // Raises the flag the worker polls, so a running full decode can stop early and a waiting
    // delivery returns without touching the members.
    load_.cancel();
}

void AnimatedImageView::setCover(bool cover) {
    cover_ = cover;
    update();
}

// Counts delay slots rather than decoded images, so it is also right for a stream that holds only
// a few frames at a time; 0 before loading and after a failed one.
int AnimatedImageView::frameCount() const {
    return int(cumulative_.size());
}

// Derived from the time since start_, not from counted ticks. With three slots of 0.1 s, 0.25 s
// gives index 2, and 0.35 s has wrapped to 0.05 s and gives index 0. Before the load is delivered
// the clock is invalid and the index is 0.
int AnimatedImageView::currentIndex() const {
    if (!start_.isValid()) return 0;
    return PreviewRules::frameIndexAt(cumulative_, double(start_.nsecsElapsed()) / 1e9);
}

void AnimatedImageView::showEvent(QShowEvent*) {
    if (cumulative_.size() > 1) tick_->start();
}

void AnimatedImageView::hideEvent(QHideEvent*) {
    // Only the repainting stops; the clock runs on. When shown again, the view displays the frame
    // the loop would have reached by then.
    tick_->stop();
}

void AnimatedImageView::paintEvent(QPaintEvent*) {
    if (frames_.empty() && !stream_) return;
    const int index = currentIndex();
    QImage frame;
    // The stream is asked first. If it has no image for this index, frames_ is tried, which a
    // streamed load leaves empty; nothing is then drawn, and a running tick asks again. The size
    // check keeps the index in range if fewer frames than delays were kept.
    if (stream_) frame = stream_->frame(index);
    if (frame.isNull() && index < int(frames_.size())) frame = frames_[size_t(index)];
    if (frame.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF box(width(), height());
    if (bound_.width() > 0 && bound_.height() > 0) box = box.boundedTo(bound_);
    else box = box.boundedTo(QSizeF(frame.size())); // unknown item size: the frames' own
    // Covering expands the frame past the box and lets the widget clip it. A 400 × 200 frame in a
    // 200 × 200 box is drawn at 400 × 200 from x = -100 when covering, and at 200 × 100 from y =
    // 50 when fitting. The bound was applied to the box beforehand, so it limits both modes.
    const QSizeF fitted =
        QSizeF(frame.size()).scaled(box, cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    painter.drawImage(QRectF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                             fitted.height()),
                      frame);
}

// ---- Unpreviewable and fallback ------------------------------------------------------------------

UnpreviewableFile::UnpreviewableFile(const QString& path, const Palette& palette, std::function<void()> reveal,
                                     QWidget* parent)
    : QWidget(parent), path_(path) {
    setObjectName(QStringLiteral("UnpreviewableFile"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(failureSideMargin, 0, failureSideMargin, 0);
    column->addStretch();
    column->addWidget(symbolLabel(QStringLiteral("doc.questionmark"), palette.muted, 34, this));
    QLabel* notice = textLabel(QStringLiteral("Can’t preview this file"), Typeface::system(14, QFont::Medium),
                               palette.muted, this);
    notice->setWordWrap(true);
    column->addWidget(notice);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    row->addWidget(revealButton(reveal, this));
    openWith_ = openWithButton(path, this);
    row->addWidget(openWith_);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    openWith_->setEnabled(QFileInfo::exists(path_));
}

void UnpreviewableFile::showEvent(QShowEvent* event) {
    // Looked up again on each showing, because the file may have vanished or come back since the
    // constructor checked.
    openWith_->setEnabled(QFileInfo::exists(path_));
    QWidget::showEvent(event);
}

// Has two separate forms. Plain text files get a read-only text view and nothing else; other files
// get their thumbnail above a row with the reveal and Open With buttons.
FallbackPreview::FallbackPreview(const QString& path, const QString& thumbnailPath, const PreviewContext& context,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FallbackPreview"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (PreviewRules::isPlainText(path)) {
        text_ = new QPlainTextEdit(this);
        text_->setReadOnly(true);
        text_->setFont(Typeface::mono(12));
        text_->setFrameShape(QFrame::NoFrame);
        // Takes the keyboard only after a click, so merely showing or tabbing through the preview
        // leaves the keys with the rest of the window.
        text_->setFocusPolicy(Qt::ClickFocus);
        text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        column->addWidget(text_);
        runLoad<QString>(
            *context.loads, this, load_,
            [path] {
                QFile file(path);
                // A file that cannot be opened gives an empty string, so the view simply stays
                // blank.
                if (!file.open(QIODevice::ReadOnly)) return QString();
                QStringDecoder utf8(QStringConverter::Utf8);
                // The read may end in the middle of a multi-byte character. The decoder is
                // stateful and holds such an unfinished sequence back, so the cut leaves no stray
                // replacement character at the end.
                return QString(utf8.decode(file.read(textPreviewBytes)));
            },
            [this](QString text) { text_->setPlainText(text); });
        // Nothing below applies to text: text_ is set only in this branch, and the thumbnail and
        // its buttons only in the other.
        return;
    }
    // The item bounds are passed as 0, meaning unknown, so the thumbnail is drawn no larger than
    // its own point size. The buttons below act on the original file, not on the thumbnail.
    auto* thumb = new NativeImagePreview(thumbnailPath, 0, 0, context, this);
    column->addWidget(thumb, 1);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    row->addWidget(revealButton(context.reveal, this));
    QToolButton* openWith = openWithButton(path, this);
    openWith->setEnabled(QFileInfo::exists(path));
    row->addWidget(openWith);
    row->addStretch();
    column->addLayout(row);
}

// ---- PDF -----------------------------------------------------------------------------------------

namespace {

// A null document marks failure, and pages and first carry meaning only when it is set. The
// document is shared because the view goes on using it after this struct is gone.
struct PdfOpened {
    std::shared_ptr<Poppler::Document> document;
    int pages = 0;
    QSizeF first;
};

// Opens the document on a load thread and finds its first page: enough to show it. The rest of its
// pages are found by the view, in the background.
PdfOpened openPdf(const QString& path) {
    PdfOpened result;
    std::unique_ptr<Poppler::Document> document = PdfPages::open(path);
    if (!document) return result;
    std::vector<QSizeF> first;
    // The comparisons are written as "not above 0" so that a NaN size is refused along with zero
    // and negative ones.
    if (!PdfPages::walk(*document, 0, 1, &first) || first.empty() || !(first[0].width() > 0) ||
        !(first[0].height() > 0))
        return result;
    // Read before the move below, which leaves the local pointer null.
    result.pages = document->numPages();
    result.first = first[0];
    result.document = std::move(document);
    return result;
}

} // namespace

// The extension settles the common cases without touching the file: "pdf" opens at once and "eps"
// goes straight to the thumbnail. For other names a load thread first looks for the PDF marker,
// and its answer picks the same two paths.
PDFKindPreview::PDFKindPreview(const QString& path, const QString& thumbnailPath, qint64 maxW, qint64 maxH,
                               const PreviewContext& context, QWidget* parent)
    : QWidget(parent), path_(path), thumbnailPath_(thumbnailPath), maxW_(maxW), maxH_(maxH), context_(context),
      stack_(new QStackedLayout(this)) {
    stack_->addWidget(loadingSpinner(context.palette, this));
    // Zoom as document viewers do, whichever part of the window has the keys.
    const auto zoomKey = [this](const QKeySequence& key, bool in) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, in] {
            // The shortcuts exist from the start, but the document view appears only after a
            // successful open and is dropped again on failure, so the keys must cope with having
            // no view.
            if (!view_) return;
            if (in)
                view_->zoomIn();
            else
                view_->zoomOut();
        });
    };
    zoomKey(QKeySequence(QKeySequence::ZoomIn), true);
    // On many keyboard layouts plus is Shift with the equals key, so Ctrl+= is accepted as well
    // and zooming in needs no Shift.
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), true);
    zoomKey(QKeySequence(QKeySequence::ZoomOut), false);
    if (const std::optional<bool> verdict = PreviewRules::pdfVerdictByExtension(path)) {
        if (*verdict)
            openDocument();
        else
            showState(State::thumbnail);
        return;
    }
    runLoad<bool>(
        *context.loads, this, load_, [path] { return PreviewRules::sniffPDF(path); },
        [this](bool pdf) {
            if (pdf)
                openDocument();
            else
                showState(State::thumbnail);
        });
}

// Reached from the constructor or from the sniff's callback. No page is switched here, since the
// spinner is still the only one in the stack. A document that cannot be opened ends in the failure
// notice, not in the thumbnail.
void PDFKindPreview::openDocument() {
    state_ = State::loading;
    emit stateChanged();
    runLoad<PdfOpened>(
        *context_.loads, this, load_, [path = path_] { return openPdf(path); },
        [this](PdfOpened opened) {
            if (!opened.document) {
                showState(State::failed);
                return;
            }
            // The view is created here in the callback rather than on the load thread, because
            // widgets belong to the GUI thread; only the parsed document crosses over.
            view_ = new PdfDocumentView(std::move(opened.document), opened.pages, opened.first,
                                        *context_.loads, this);
            // A page tree that turns out to loop past the first page refuses the document after all.
            connect(view_, &PdfDocumentView::broken, this, [this] { showState(State::failed); });
            showState(State::document);
        });
}

// The single place where state_, the visible page and the signal are brought in step. Deciding and
// loading return to the spinner; the other states add a page of their own and select it.
void PDFKindPreview::showState(State state) {
    state_ = state;
    QWidget* shown = nullptr;
    switch (state) {
    case State::deciding:
    case State::loading:
        stack_->setCurrentIndex(0);
        break;
    case State::thumbnail:
        // Missing or negative dimensions become 0, which the still view reads as unknown.
        shown = new NativeImagePreview(thumbnailPath_, maxW_ > 0 ? maxW_ : 0, maxH_ > 0 ? maxH_ : 0, context_, this);
        break;
    case State::failed:
        // This can be reached from the view's own broken signal, so the view is taken out of the
        // stack and deleted later; deleting it at once would destroy the sender in the middle of
        // its emission. Clearing view_ also turns the zoom shortcuts off.
        if (view_) {
            stack_->removeWidget(view_);
            view_->deleteLater();
            view_ = nullptr;
        }
        shown = new PreviewLoadFailed(context_.palette, {}, this);
        break;
    case State::document:
        shown = view_;
        break;
    }
    // addWidget returns the new page's index, so the page is found without counting the earlier
    // ones. shown is null for the spinner states, which have already selected page 0.
    if (shown) stack_->setCurrentIndex(stack_->addWidget(shown));
    emit stateChanged();
}

// ---- Audio and video -----------------------------------------------------------------------------

MediaControls::MediaControls(QMediaPlayer* player, const Palette& palette, QWidget* parent)
    : QWidget(parent), player_(player), play_(new QToolButton(this)), position_(new SeekBar(this)),
      time_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    play_->setAutoRaise(true);
    play_->setIconSize(QSize(18, 18));
    play_->setToolTip(QStringLiteral("Play"));
    play_->setAccessibleName(QStringLiteral("Play"));
    row->addWidget(play_);
    // An empty range until durationChanged supplies the length; SeekBar leaves clicks alone while
    // it lasts.
    position_->setRange(0, 0);
    position_->setAccessibleName(QStringLiteral("Position"));
    row->addWidget(position_, 1);
    time_->setFont(Typeface::mono(11));
    time_->setText(QStringLiteral("0:00 / 0:00"));
    // In the preview's own colours, as the play button: the window's text colour may be the other scheme's.
    QPalette timeColours = time_->palette();
    timeColours.setColor(QPalette::WindowText, palette.muted);
    time_->setPalette(timeColours);
    row->addWidget(time_);
    // Captures the palette by value, because the lambda also serves as a slot and runs long after
    // the constructor's reference has ended.
    auto refreshButton = [this, palette] {
        const bool playing = player_->playbackState() == QMediaPlayer::PlayingState;
        play_->setIcon(Icons::icon(playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.fill"),
                                   palette.ink, 18));
        play_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        play_->setAccessibleName(play_->toolTip());
    };
    // The player signals only changes of state, so the first icon has to be set by hand.
    refreshButton();
    connect(play_, &QToolButton::clicked, this, [this] {
        if (player_->playbackState() == QMediaPlayer::PlayingState)
            player_->pause();
        else
            player_->play();
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, refreshButton);
    auto refreshTime = [this] {
        time_->setText(timeText(player_->position()) + QStringLiteral(" / ") + timeText(player_->duration()));
    };
    connect(player_, &QMediaPlayer::durationChanged, this, [this, refreshTime](qint64 duration) {
        // Slider values are int while the player reports qint64 milliseconds, so the length is
        // clamped before the cast. The limit of 2147483647 ms is nearly 25 days.
        position_->setRange(0, int(std::min<qint64>(duration, std::numeric_limits<int>::max())));
        refreshTime();
    });
    connect(player_, &QMediaPlayer::positionChanged, this, [this, refreshTime](qint64 position) {
        // While the user holds the handle, playback must not pull it away. The time text still
        // follows the player during the drag.
        if (!dragging_) position_->setValue(int(std::min<qint64>(position, std::numeric_limits<int>::max())));
        refreshTime();
    });
    connect(position_, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    connect(position_, &QSlider::sliderReleased, this, [this] {
        // Cleared before seeking so that position reports caused by the seek move the handle
        // again. The player is sought once, on release, and not for each step of the drag.
        dragging_ = false;
        player_->setPosition(position_->value());
    });
    connect(position_, &QSlider::actionTriggered, this, [this](int action) {
        // Serves the slider's page and single steps, such as those from the keyboard. The signal
        // comes before value() is updated, so sliderPosition() is the one holding the new place.
        // SliderMove is left out because drags and SeekBar's jump raise it, and those seek on
        // release.
        if (action != QAbstractSlider::SliderMove) player_->setPosition(position_->sliderPosition());
    });
}

// Starts playing as soon as it is built, unlike PreviewAudio, which waits for the play button.
PreviewVideo::PreviewVideo(const QString& path, const Palette& palette, QWidget* parent)
    : QWidget(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)) {
    setObjectName(QStringLiteral("PreviewVideo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* video = new QVideoWidget(this);
    video->setAspectRatioMode(Qt::KeepAspectRatio);
    column->addWidget(video, 1);
    column->addWidget(new MediaControls(player_, palette, this));
    player_->setAudioOutput(audio_);
    player_->setVideoOutput(video);
    player_->setSource(QUrl::fromLocalFile(path));
    // Without a sound server the whole pipeline fails; the picture is still worth showing, silently.
    connect(player_, &QMediaPlayer::errorOccurred, this, [this, path] {
        // Having no audio output means the silent retry has already been made, so a file that
        // cannot play at all fails a second time and is left there instead of looping.
        if (!player_->audioOutput()) return;
        player_->setAudioOutput(nullptr);
        // Clearing the source first makes the next call a real change of source, so the file is
        // loaded afresh through a pipeline without sound.
        player_->setSource({});
        player_->setSource(QUrl::fromLocalFile(path));
        player_->play();
    });
    player_->play();
}

PreviewVideo::~PreviewVideo() {
    // Stops playback while the video widget and audio output still exist; the base class deletes
    // these children only after this body has run.
    player_->stop();
}

void PreviewVideo::hideEvent(QHideEvent* event) {
    // Pauses rather than stops, so the position is kept. Nothing here resumes on showing again;
    // the user presses play.
    player_->pause();
    QWidget::hideEvent(event);
}

// Shows the transport controls at once and adds the waveform picture above them if one can be
// read. The sound comes from audioPath, the picture from waveformPath.
PreviewAudio::PreviewAudio(const QString& waveformPath, const QString& audioPath, const PreviewContext& context,
                           QWidget* parent)
    : QWidget(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)),
      waveform_(new ImageCanvas(this)) {
    setObjectName(QStringLiteral("PreviewAudio"));
    setMaximumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch();
    waveform_->setMaximumHeight(300);
    waveform_->setMinimumHeight(0);
    // Hidden until an image has been read. A missing or unreadable waveform therefore leaves just
    // the centred controls, with no gap and no error.
    waveform_->hide();
    column->addWidget(waveform_, 1);
    auto* controls = new MediaControls(player_, context.palette, this);
    controls->setFixedHeight(90);
    column->addWidget(controls);
    column->addStretch();
    player_->setAudioOutput(audio_);
    player_->setSource(QUrl::fromLocalFile(audioPath));
    runLoad<QImage>(
        *context.loads, this, load_,
        [waveformPath] {
            QImageReader reader(waveformPath);
            // The limit is in megabytes: an image that would need more than 64 to decode is
            // refused and comes back null, the same as an unreadable one.
            reader.setAllocationLimit(64);
            return reader.read();
        },
        [this](QImage image) {
            if (image.isNull()) return;
            // The empty size is an invalid bound, so the waveform scales to the width available
            // and is limited only by the canvas's maximum height.
            waveform_->setImage(std::move(image), {});
            waveform_->show();
        });
}

PreviewAudio::~PreviewAudio() {
    player_->stop();
}

void PreviewAudio::hideEvent(QHideEvent* event) {
    player_->pause();
    QWidget::hideEvent(event);
}

// Plays the file in an endless loop with no controls, starting at once.
VideoLoopView::VideoLoopView(const QString& path, QWidget* parent) : QWidget(parent), player_(new QMediaPlayer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    video_ = new QVideoWidget(this);
    video_->setAspectRatioMode(Qt::KeepAspectRatio);
    // Lets clicks and hovering through to the widget underneath, so the playing video does not
    // swallow them.
    video_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(video_);
    // No audio output: the loop is silent.
    player_->setVideoOutput(video_);
    player_->setLoops(QMediaPlayer::Infinite);
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

VideoLoopView::~VideoLoopView() {
    player_->stop();
}

void VideoLoopView::setCover(bool cover) {
    video_->setAspectRatioMode(cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
}

// ---- Font ----------------------------------------------------------------------------------------

FontSample::FontSample(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FontSample::setFont(const QRawFont& font) {
    raw_ = font;
    // Both the line height and the wrapping depend on the font, so the layout has to ask for the
    // height again; update() alone would repaint at the old size. setSample does the same for the
    // text and size.
    updateGeometry();
    update();
}

void FontSample::setSample(const QString& text, double pixelSize) {
    sample_ = text;
    size_ = pixelSize;
    updateGeometry();
    update();
}

// Uses the loaded font's own ascent, descent and leading: 50, 14 and 0 give 64. Until a font is
// loaded, or when its metrics add up to nothing, the system font's line spacing serves instead, so
// paintEvent still advances from line to line.
double FontSample::lineHeight() const {
    if (raw_.isValid()) {
        QRawFont sized = raw_;
        sized.setPixelSize(size_);
        const double h = sized.ascent() + sized.descent() + sized.leading();
        if (h > 0) return h;
    }
    QFont font = Typeface::system(10);
    // QFont takes whole pixel sizes above 0, so the fractional size is rounded and kept at 1 or
    // more. A raw font uses the fraction as it is.
    font.setPixelSize(std::max(1, int(std::lround(size_))));
    return QFontMetricsF(font).lineSpacing();
}

// Breaks the sample at blanks so each line fits `width` (a word longer than the line stays whole).
std::vector<QString> FontSample::lines(int width) const {
    // An empty sample counts as one blank, so there is at least one line and the widget keeps its
    // height.
    const QString text = sample_.isEmpty() ? QStringLiteral(" ") : sample_;
    // Measures with the same font and size that paintEvent draws with; if the two differed, lines
    // would break too early or run past the edge.
    auto advance = [this](const QString& s) {
        if (raw_.isValid()) {
            QRawFont sized = raw_;
            sized.setPixelSize(size_);
            const QList<quint32> glyphs = sized.glyphIndexesForString(s);
            double sum = 0;
            for (const QPointF& a : sized.advancesForGlyphIndexes(glyphs))
                sum += a.x();
            return sum;
        }
        QFont font = Typeface::system(10);
        font.setPixelSize(std::max(1, int(std::lround(size_))));
        return QFontMetricsF(font).horizontalAdvance(s);
    };
    std::vector<QString> out;
    QString current;
    for (const QString& word : text.split(u' ')) {
        const QString candidate = current.isEmpty() ? word : current + u' ' + word;
        // The 16 is the 8 point margin on both sides. At width 216, words 90 wide with a blank of
        // 10 fit two to a line, as 190 is within 200, and the third starts a new line. The
        // emptiness test stops an overlong first word from pushing out an empty line before it.
        if (!current.isEmpty() && advance(candidate) > width - 16) {
            out.push_back(current);
            current = word;
        } else {
            current = candidate;
        }
    }
    out.push_back(current.isEmpty() ? QStringLiteral(" ") : current);
    return out;
}

// Line height times line count, rounded up, plus 8 above and 8 below: two lines of 64.4 give 129 +
// 16 = 145. paintEvent starts at y = 8 and steps by the same line height, so the two must change
// together.
int FontSample::heightForWidth(int width) const {
    return int(std::ceil(lineHeight() * double(lines(width).size()))) + 16;
}

void FontSample::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    const double step = lineHeight();
    double y = 8;
    for (const QString& line : lines(width())) {
        if (raw_.isValid()) {
            QRawFont sized = raw_;
            sized.setPixelSize(size_);
            const QList<quint32> glyphs = sized.glyphIndexesForString(line);
            const QList<QPointF> advances = sized.advancesForGlyphIndexes(glyphs);
            QList<QPointF> positions;
            positions.reserve(glyphs.size());
            // Each glyph starts where the advances before it end: 10, 12 and 9 place three glyphs
            // at 0, 10 and 22. This is the sum that lines() measures, so drawn and measured widths
            // agree.
            double x = 0;
            for (const QPointF& a : advances) {
                positions.append(QPointF(x, 0));
                x += a.x();
            }
            QGlyphRun run;
            run.setRawFont(sized);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            // A glyph run is placed by its baseline, so the font's ascent is added to the line's
            // top.
            painter.drawGlyphRun(QPointF(8, y + sized.ascent()), run);
        } else {
            QFont font = Typeface::system(10);
            font.setPixelSize(std::max(1, int(std::lround(size_))));
            painter.setFont(font);
            painter.drawText(QPointF(8, y + QFontMetricsF(font).ascent()), line);
        }
        y += step;
    }
}

// The sample is usable before the font file has been read: it is drawn in the system font first
// and switches when the load delivers a valid font.
PreviewFont::PreviewFont(const QString& path, const PreviewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), field_(new QLineEdit(this)), slider_(new QSlider(Qt::Horizontal, this)),
      sizeLabel_(new QLabel(this)), sample_(new FontSample) {
    setObjectName(QStringLiteral("PreviewFont"));
    setMaximumSize(720, 460);
    setAutoFillBackground(true);
    // A fixed black on white palette, set on this widget so its children inherit it; FontSample
    // paints in black and relies on this background in a dark scheme too.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    field_->setPlaceholderText(QStringLiteral("Sample text"));
    field_->setText(QStringLiteral("The quick brown fox jumps over the lazy dog"));
    field_->setFont(Typeface::system(13));
    field_->setAccessibleName(QStringLiteral("Sample text"));
    // Needed to learn of the field's focus changes, which eventFilter reports to the owner.
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    // The slider counts tenths of a point so the drawn size follows it smoothly.
    slider_->setRange(160, 1400);
    // In tenths, so this is 56.0.
    slider_->setValue(560);
    slider_->setFixedWidth(160);
    slider_->setAccessibleName(QStringLiteral("Size"));
    row->addWidget(slider_);
    sizeLabel_->setFont(Typeface::mono(11));
    QPalette faded = sizeLabel_->palette();
    faded.setColor(QPalette::WindowText, QColor(0, 0, 0, 128));
    sizeLabel_->setPalette(faded);
    row->addWidget(sizeLabel_);
    column->addLayout(row);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sample wraps at the viewport's width, so there is nothing to scroll sideways. The
    // vertical bar is kept visible because one that came and went would change that width, and
    // with it the wrapping and the height.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area takes ownership, which is why sample_ was created without a parent.
    scroll->setWidget(sample_);
    column->addWidget(scroll, 1);
    connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(slider_, &QSlider::valueChanged, this, [this] { refresh(); });
    // The field and slider got their values before the connections were made, so no signal has
    // carried them to the sample yet.
    refresh();
    runLoad<QByteArray>(
        *context.loads, this, load_,
        [path] {
            QFile file(path);
            // Font files are small; a larger one is not a font this preview draws.
            if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024) return QByteArray();
            QByteArray bytes = file.readAll();
            // Parse it here once: bytes no font engine reads never reach the GUI thread.
            if (!QRawFont(bytes, 12).isValid()) return QByteArray();
            // The bytes are handed over rather than the parsed font, because a QRawFont is local
            // to the thread that constructed it; the callback builds its own.
            return bytes;
        },
        [this](QByteArray bytes) {
            // Empty covers an unreadable, oversized or invalid file alike; the sample then stays
            // in the system font.
            if (bytes.isEmpty()) return;
            QRawFont font(bytes, 56);
            if (font.isValid()) sample_->setFont(font);
        });
}

PreviewFont::~PreviewFont() {
    // If the view is destroyed while the field has the focus, no later event would report the end
    // of editing, so the owner is told here. It may hear false without a preceding true.
    if (context_.editingText) context_.editingText(false);
}

// The slider's 565 is drawn at 56.5, while the label drops the fraction and reads "56pt".
void PreviewFont::refresh() {
    const double size = slider_->value() / 10.0;
    sizeLabel_->setText(QString::number(int(size)) + QStringLiteral("pt"));
    sample_->setSample(field_->text(), size);
}

// Only observes: the events go on to the field, since the result comes from the base class. The
// owner hears true when typing can begin and false when the focus leaves.
bool PreviewFont::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && context_.editingText) {
        if (event->type() == QEvent::FocusIn) context_.editingText(true);
        if (event->type() == QEvent::FocusOut) context_.editingText(false);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Bookmark ------------------------------------------------------------------------------------

BookmarkPreview::BookmarkPreview(const QString& path, const PreviewContext& context, QWidget* parent)
    : QWidget(parent), card_(withOpacity(context.palette.ink, 0.05)), target_(new QLabel(this)),
      open_(new QPushButton(QStringLiteral("Open in Browser"), this)) {
    setObjectName(QStringLiteral("BookmarkPreview"));
    setMaximumWidth(520);
    const Palette& palette = context.palette;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addWidget(symbolLabel(QStringLiteral("link"), palette.muted, 44, this));
    target_->setFont(Typeface::mono(12));
    QPalette ink = target_->palette();
    ink.setColor(QPalette::WindowText, palette.ink);
    target_->setPalette(ink);
    target_->setAlignment(Qt::AlignCenter);
    target_->setWordWrap(true);
    // The text comes from a file, so it is shown literally; automatic detection could take markup
    // in it for rich text.
    target_->setTextFormat(Qt::PlainText);
    target_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Puts the label and button into the no-address state until the load delivers. It must follow
    // the creation of the column, whose margins setAddress reads.
    setAddress({});
    column->addWidget(target_);
    open_->setIcon(Icons::icon(QStringLiteral("arrow.up.right.square"), readableForeground(palette.accent), 14));
    open_->setFont(Typeface::sans(13, QFont::DemiBold));
    open_->setCursor(Qt::PointingHandCursor);
    open_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 16px;"
                                        " padding: 9px 16px; }")
                             .arg(readableForeground(palette.accent).name(), palette.accent.name()));
    open_->hide();
    column->addWidget(open_, 0, Qt::AlignHCenter);
    connect(open_, &QPushButton::clicked, this, [this] {
        // The property holds the full address, whereas the label may show a shortened one, so the
        // label's text must not be used for opening.
        const QString address = target_->property("address").toString();
        // Tested again at the click, so opening does not depend on the button having been hidden
        // for other kinds of address.
        if (PreviewRules::isOpenableAddress(address)) openExternalURL(QUrl(address));
    });
    runLoad<QString>(
        *context.loads, this, load_, [path] { return PreviewRules::extractURL(path); },
        [this](QString address) { setAddress(address); });
}

// Called with an empty address at construction and with the extracted one later. The property
// keeps the whole address, while only the display is cut: 500 characters show as 400 and an
// ellipsis.
void BookmarkPreview::setAddress(const QString& address) {
    target_->setProperty("address", address);
    // At most four lines of the address.
    QString shown = address.isEmpty() ? QStringLiteral("No link found") : address;
    if (shown.size() > 400) shown = shown.left(400) + QStringLiteral("…");
    target_->setText(shown);
    // A short address stays on one line; a long one wraps at the card's width.
    const int inside = maximumWidth() - contentsMargins().left() - contentsMargins().right() -
                       layout()->contentsMargins().left() - layout()->contentsMargins().right();
    // A wrapping label would otherwise accept a narrow width and break a short address. With no
    // margins on the card itself, inside is 520 - 40 - 40 = 440: text 300 wide asks for 302, and
    // text 900 wide asks for 440 and wraps there.
    target_->setMinimumWidth(std::min(target_->fontMetrics().horizontalAdvance(shown) + 2, inside));
    open_->setVisible(PreviewRules::isOpenableAddress(address));
}

void BookmarkPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The brush is the ink colour at 0.05 opacity, so the card is a faint tint over whatever lies
    // behind it.
    painter.setBrush(card_);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace ostrel
