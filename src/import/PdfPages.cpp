#include "import/PdfPages.h"

#include <poppler/qt6/poppler-link.h>
#include <poppler/qt6/poppler-qt6.h>

#include <mutex>

namespace ostrel::PdfPages {

namespace {

// Poppler reports a loop it meets in a page tree only through its message hook (it then skips the
// looping kid). The hook runs on the thread doing the walk, so a per-thread count tells each walk
// whether it met one. Poppler's other complaints about damaged files are not worth a log line.
thread_local int loopsMet = 0;

void onPopplerMessage(const QString& message, const QVariant&) {
    if (message.contains(QLatin1String("Loop in Pages tree"))) ++loopsMet;
}

void installMessageHook() {
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction(onPopplerMessage, QVariant()); });
}

} // namespace

std::unique_ptr<Poppler::Document> open(const QString& path) {
    installMessageHook();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1) return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    if (!walk(*document, 0, 1)) return nullptr;
    return document;
}

bool walk(Poppler::Document& document, int from, int to, std::vector<QSizeF>* sizes,
          const std::atomic<bool>* stop) {
    installMessageHook();
    const int before = loopsMet;
    for (int i = from; i < to; ++i) {
        if (stop && stop->load()) return false;
        const std::unique_ptr<Poppler::Page> page = document.page(i);
        if (!page || loopsMet != before) return false;
        if (sizes) sizes->push_back(page->pageSizeF());
    }
    return loopsMet == before;
}

bool pageTreeSound(Poppler::Document& document, const std::atomic<bool>* stop) {
    // Poppler walks the tree in order and keeps what it found: asking for each page in turn walks it all
    // (as asking for the last one would) and gives a walk given up on the chance to end between pages.
    const int count = document.numPages();
    return count >= 1 && walk(document, 0, count, nullptr, stop);
}

std::vector<Link> links(Poppler::Document& document, int page) {
    std::vector<Link> out;
    const std::unique_ptr<Poppler::Page> found = document.page(page);
    if (!found) return out;
    for (const std::unique_ptr<Poppler::Link>& link : found->links()) {
        Link entry;
        entry.area = link->linkArea().normalized();
        if (link->linkType() == Poppler::Link::Browse) {
            entry.address = static_cast<const Poppler::LinkBrowse*>(link.get())->url();
        } else if (link->linkType() == Poppler::Link::Goto) {
            const auto* go = static_cast<const Poppler::LinkGoto*>(link.get());
            if (go->isExternal()) continue; // another file: not followed
            const Poppler::LinkDestination destination = go->destination();
            if (destination.pageNumber() < 1 || destination.pageNumber() > document.numPages()) continue;
            entry.page = destination.pageNumber() - 1;
            if (destination.isChangeTop()) entry.top = std::clamp(destination.top(), 0.0, 1.0);
        } else {
            continue;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace ostrel::PdfPages
