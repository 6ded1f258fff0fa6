#pragma once

#include <QFont>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;

namespace ostrel {

// The canvas's text, laid out once and kept between frames. Each piece of text has a slot (its element
// and role); its layout is redone only when the text, font, flags or width change, or the box grows
// taller than the lines laid out. While a pinch or wheel zoom runs, a slot whose width changed draws its
// earlier layout scaled to the new width, and is laid out again once the zoom settles. One thread at a
// time: the canvas's on the main thread, an export's on its worker.
//
// Text stays inside its box: a single line too wide ends in "…", a word too wide for wrapped lines is
// cut at the box's edge (or broken, with Qt::TextWrapAnywhere), a line the box would cut through is
// left out, and lines below the box are neither laid out nor drawn (a note may hold a very long text,
// of which a few lines show).
class CanvasTextCache {
public:
    // Draws `text` in `box` as QPainter::drawText would with these flags (alignment, Qt::TextWordWrap,
    // Qt::TextWrapAnywhere, Qt::TextSingleLine), in the painter's font and pen, within the box.
    void draw(QPainter& painter, const QString& slot, const QRectF& box, int flags, const QString& text);
    void setZooming(bool zooming) { zooming_ = zooming; }
    bool zooming() const { return zooming_; }
    void clear() { slots_.clear(); }
    int layoutsMade() const { return layoutsMade_; }

private:
    struct Slot {
        QString text;
        QString fontKey;
        int flags = 0;
        double width = 0;
        double height = 0;    // of the lines laid out
        double widest = 0;    // the widest of them
        double reach = 0;     // the box height the lines were laid out for
        bool complete = true; // every line of the text was laid out
        std::shared_ptr<QTextLayout> layout;
    };
    void layOut(Slot& slot, const QFont& font, double boxHeight) const;

    QHash<QString, Slot> slots_;
    bool zooming_ = false;
    int layoutsMade_ = 0;
};

} // namespace ostrel
