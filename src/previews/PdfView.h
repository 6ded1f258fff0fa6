#pragma once

#include "import/PdfPages.h"
#include "previews/PreviewLoad.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <map>
#include <memory>
#include <vector>

namespace Poppler {
class Document;
}

namespace ostrel {

// The pages of one PDF in a column: scrolled, zoomed (Ctrl+wheel, zoomIn, zoomOut) and followed through
// their links. Whatever reads the document runs on the loads' threads, one job at a time: the pages are
// drawn there at the size shown, and the sizes of the pages past the first are found there in batches
// (until then a page is assumed as large as the first). So a document of any length shows its first
// page as soon as it is drawn, and the GUI thread never waits for the PDF engine: it only lays out the
// column from sizes it was handed and paints finished pictures. GUI thread.
class PdfDocumentView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `document` comes from PdfPages::open; the view is its only user from now on. `first` is the first
    // page's size in points.
    PdfDocumentView(std::shared_ptr<Poppler::Document> document, int pageCount, QSizeF first,
                    ReaderPool& loads, QWidget* parent = nullptr);

    int pageCount() const { return int(sizes_.size()); }
    // Pixels per point. The view starts fitted to its width and stays so until zoomed.
    double scale() const { return scale_; }
    bool fitsWidth() const { return fitWidth_; }
    void zoomIn();
    void zoomOut();
    // Zooms by `factor`, keeping the place under `anchor` (viewport coordinates) where it is.
    void zoomBy(double factor, QPointF anchor);
    // Scrolls `page` to the top of the view; `top` (0…1 of the page from its top) is brought to the view's
    // top edge instead when it is not negative.
    void goToPage(int page, double top = -1);
    // The page at the top edge of the view.
    int currentPage() const;
    // Where a page is drawn, in viewport coordinates.
    QRectF pageRect(int page) const;
    // Whether every page's size is known, and whether a page's picture is drawn at the current scale.
    bool laidOut() const { return walked_ >= pageCount(); }
    bool pageDrawn(int page) const;
    // The link under a viewport point, or none. A page's links are known once it was drawn.
    const PdfPages::Link* linkAt(QPointF viewportPos) const;
    // Follows a link: a place in the document is scrolled to; a web or mail address opens in the
    // desktop's application; anything else (a file, a program) does nothing.
    void follow(const PdfPages::Link& link);

signals:
    void pageReady(int page);
    void laidOutChanged();
    // A page past the first could not be found (its tree loops or is cut short): the document is refused.
    void broken();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Picture {
        QImage image;
        double scale = 0;
        QRectF area; // the part of the page it shows, in points
        bool whole = false;
    };

    // Layout, from the page sizes and the scale.
    void relayout();
    double pageTop(int page) const; // in document pixels
    double contentWidth() const;
    int pageAtY(double documentY) const; // the page a document height falls on (or the gap below it)
    std::pair<int, int> visiblePages() const;
    void updateScrollBars();
    void setScale(double scale);
    double fitScale() const;
    // A page's whole size in device pixels at the current scale, and the part of it to draw now.
    QSize devicePageSize(int page) const;
    QRect wantedRect(int page) const;
    bool needsDrawing(int page) const;
    // The next job: a visible page not drawn at this scale, else the next batch of page sizes.
    void pump();
    void dropFarPictures();

    std::shared_ptr<Poppler::Document> document_;
    ReaderPool& loads_;
    LoadToken job_;
    bool busy_ = false;
    bool broken_ = false;
    std::vector<QSizeF> sizes_;   // points; pages not yet walked assumed as large as the first
    std::vector<double> heights_; // running sum of the page heights before each page, in points
    double widest_ = 0;           // points
    int walked_ = 1;              // pages whose size is known
    double scale_ = 1;
    bool fitWidth_ = true;
    std::map<int, Picture> pictures_;
    std::map<int, std::vector<PdfPages::Link>> links_;
    QPoint pressedAt_;
};

} // namespace ostrel
