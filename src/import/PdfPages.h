#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace Poppler {
class Document;
}

namespace ostrel {

// PDF documents through poppler, the program's one PDF engine, for the thumbnailer and the preview
// alike. A document's page tree is checked before anything is drawn from it: a file whose tree loops (a
// Pages node that lists itself or one of its ancestors among its kids) or that names pages it does not
// have is refused whole. Poppler never follows such a loop, but a file built to send readers round in
// circles is not one to show. A document is used by one thread at a time.
namespace PdfPages {

// The document, set to draw smoothly, or nothing when it cannot be opened, is locked by a password or
// its first page cannot be found (through a loop or otherwise).
std::unique_ptr<Poppler::Document> open(const QString& path);

// Finds pages [from, to) in order, appending each one's size in points (its crop box with its rotation
// applied) to `sizes` when given. False when a page cannot be found or the walk met a loop in the page
// tree; also false, early, once `stop` is set.
bool walk(Poppler::Document& document, int from, int to, std::vector<QSizeF>* sizes = nullptr,
          const std::atomic<bool>* stop = nullptr);

// The whole check: every page the document counts can be found and its tree never loops. False, early,
// once `stop` is set.
bool pageTreeSound(Poppler::Document& document, const std::atomic<bool>* stop = nullptr);

// A link drawn on a page: its area in 0…1 of the page (origin top left), and either an address (web,
// mail or anything else the file wrote) or a place inside the document (`page` from 0, `top` in 0…1 of
// that page from its top, negative when the link keeps the reader's height).
struct Link {
    QRectF area;
    QString address;
    int page = -1;
    double top = -1;
};
std::vector<Link> links(Poppler::Document& document, int page);

} // namespace PdfPages
} // namespace ostrel
