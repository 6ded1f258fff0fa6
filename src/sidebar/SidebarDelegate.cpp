/*
 * Paints each sidebar row by hand: first the background and focus ring, then the content for its
 * kind. The row comes from the model, hover, drop and editor state from the list, and the
 * selection from the store. All of it is read afresh on each paint, so a change to any of these
 * shows only once the row is repainted. The layout works inwards from both sides: disclosure and
 * glyph slots on the left, counts, badges and buttons on the right, and the name is elided to fit
 * what remains.
 */
#include "sidebar/SidebarDelegate.h"

#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarView.h"
#include "store/LibraryStore.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace ostrel::sidebar {

namespace {

void drawSymbol(QPainter* p, const QString& symbol, const QColor& color, int size, QRectF slot) {
    const QPixmap pm = Icons::pixmap(symbol, color, size, p->device()->devicePixelRatioF());
    // The target is measured in logical units and the source is the whole pixmap in its own
    // pixels, so the symbol keeps its size at any pixel ratio.
    const QSizeF s(size, size);
    p->drawPixmap(QRectF(slot.center() - QPointF(s.width() / 2, s.height() / 2), s), pm, pm.rect());
}

void roundedFill(QPainter* p, const QRectF& r, double radius, const QColor& fill, const QColor& stroke = {},
                 double strokeWidth = 0) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    // A transparent fill is skipped, which lets the focus ring use this function for an outline
    // alone; a width of 0 leaves the outline out.
    if (fill.alpha() > 0) p->fillPath(path, fill);
    if (strokeWidth > 0) p->strokePath(path, QPen(stroke, strokeWidth));
}

QString countText(const SidebarRow& row) {
    // An empty text tells drawCount to reserve no space, while a count of 0 is still shown.
    if (!row.count) return {};
    return row.groupedCount ? QLocale().toString(*row.count) : QString::number(*row.count);
}

} // namespace

// The list is also the QObject parent and deletes the delegate, so the reference does not outlive
// it.
SidebarDelegate::SidebarDelegate(SidebarList& list) : QStyledItemDelegate(&list), list_(list) {}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked: the view must use a SidebarModel directly, with no proxy model
    // between.
    const auto* model = static_cast<const SidebarModel*>(index.model());
    return QSize(option.rect.width(), rowHeight(model->rowAt(index.row()).kind));
}

void SidebarDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const SidebarModel*>(index.model());
    const SidebarRow& row = model->rowAt(index.row());
    const Palette& pal = list_.themePalette();
    const LibraryStore& store = list_.store();
    const QRect rect = option.rect;
    const bool hovered = list_.hoveredKey() == row.key;
    // The first test keeps a row without a source from matching an empty selection.
    const bool selected = row.source && store.selection() == row.source;
    const bool viewOnly = list_.viewOnly();
    const bool editing = list_.editorRow() == index.row();

    // Paired with the restore at the end; the cases below leave by break, not return, so that it
    // is reached.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // One unit is left free above and below, so the fills of neighbouring rows stay two units
    // apart.
    const QRectF highlight = QRectF(rect).adjusted(6, 1, -6, -1);

    // Backgrounds.
    if (row.kind == RowKind::folder) {
        // Either kind of drag can light the row: dropTarget, which also brings the badge below, or
        // a collection hint in the into zone.
        const bool dropTarget =
            list_.dropTarget() == row.id || (list_.dropHint() && list_.dropHint()->overId == row.id &&
                                             list_.dropHint()->zone == DropZone::into);
        // A drop target outranks the selection, and the selection outranks hover.
        QColor fill = Qt::transparent;
        if (dropTarget)
            fill = withOpacity(pal.accent, 0.3);
        else if (selected)
            fill = withOpacity(pal.accent, 0.18);
        else if (hovered)
            fill = withOpacity(pal.ink, 0.05);
        roundedFill(p, highlight, 7, fill, pal.accent, dropTarget ? 1.5 : 0);
    } else if (selected) {
        roundedFill(p, highlight, 6, withOpacity(pal.accent, 0.18));
    }
    // Keyboard focus: a thin ring on the current row while the list has focus.
    if ((option.state & QStyle::State_HasFocus) && FocusRing::shows(&list_))
        roundedFill(p, highlight.adjusted(0.5, 0.5, -0.5, -0.5), 6, Qt::transparent,
                    withOpacity(pal.accent, 0.7), 1);

    const int lead = rect.left() + (row.kind == RowKind::header ? 4 : rowLead + row.depth * indentStep);
    const int right = rect.right() - rowTrail;
    const QRectF caret(lead, rect.top(), disclosureWidth, rect.height());
    const QRectF glyph(lead + disclosureWidth, rect.top(), glyphWidth, rect.height());
    // The disclosure slot is reserved even without a chevron, so names at the same depth line up.
    const int textLeft = lead + disclosureWidth + glyphWidth;

    auto drawText = [&](const QFont& font, const QColor& color, QRect area, const QString& text,
                        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        p->setFont(font);
        p->setPen(color);
        // Deep nesting in a narrow sidebar can make the width negative, hence the lower bound of
        // 0.
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, area.width()));
        p->drawText(area, int(align) | Qt::TextSingleLine, shown);
    };
    auto drawChevron = [&](QRectF slot, bool collapsed, double opacity) {
        if (opacity <= 0) return;
        drawSymbol(p, collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                   withOpacity(pal.faint, 0.6 * opacity), 9, slot);
    };
    // The trailing count; returns where the name must end.
    auto drawCount = [&](const QFont& font) {
        const QString text = countText(row);
        if (text.isEmpty()) return right;
        // Counts are never cut: measured with room to spare, drawn without eliding.
        const int w = QFontMetrics(font).horizontalAdvance(text) + 2;
        p->setFont(font);
        p->setPen(pal.muted);
        p->drawText(QRect(right - w - 2, rect.top(), w + 2, rect.height()),
                    Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
        // A text 20 wide gives w = 22: it is drawn in a box 24 wide, and the name must end 26
        // before the right edge, 2 clear of that box.
        return right - w - 4;
    };

    switch (row.kind) {
    case RowKind::header: {
        // An open section shows its chevron only under the pointer; a collapsed one keeps it
        // visible.
        const bool showChevron = row.collapsed || list_.hoveredKey() == row.key;
        // Header content sits low in its row, with 12 units free above and 3 below.
        const QRectF chevron(lead, rect.top() + 12, disclosureWidth, rect.height() - 15);
        drawChevron(chevron, row.collapsed, showChevron ? 1 : 0);
        QFont font = Typeface::mono(10);
        // The title area ends 20 units before the right edge, which leaves room for the add symbol
        // whether or not the row has one.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        const QRect titleArea(lead + disclosureWidth + 4, rect.top() + 12,
                              right - lead - disclosureWidth - 24, rect.height() - 15);
        drawText(font, pal.faint, titleArea, row.title.toUpper());
        if (row.hasAdd)
            drawSymbol(p, QStringLiteral("plus"), viewOnly ? withOpacity(pal.faint, 0.45) : pal.faint, 12,
                       QRectF(list_.addButtonRect(index.row())));
        break;
    }
    case RowKind::subHeader:
        drawChevron(caret, row.collapsed, 1);
        drawText(Typeface::sans(13), pal.faint, QRect(textLeft, rect.top(), right - textLeft, rect.height()),
                 row.title);
        break;
    case RowKind::library: {
        const int end = drawCount(Typeface::mono(11, selected ? QFont::Medium : QFont::Normal));
        drawText(Typeface::sans(13, selected ? QFont::DemiBold : QFont::Normal), pal.ink,
                 QRect(textLeft, rect.top(), end - textLeft, rect.height()), row.title);
        break;
    }
    case RowKind::action:
    case RowKind::newCollection: {
        // Every add row and the new collection row follow the library's writability (Add Live Folder
        // also needs the live folders installed).
        const bool liveMissing = row.action == ActionKind::addLive && !list_.store().liveFolderActions();
        const bool enabled = !liveMissing && !viewOnly;
        // The opacity applies to both the symbol and the text, and lasts until restore.
        p->setOpacity(enabled ? 1.0 : 0.45);
        drawSymbol(p, QStringLiteral("plus"), pal.muted, 12, glyph);
        drawText(Typeface::sans(13), pal.muted, QRect(textLeft, rect.top(), right - textLeft, rect.height()),
                 row.title);
        break;
    }
    case RowKind::folder: {
        if (row.hasChildren) drawChevron(caret, row.collapsed, 1);
        p->setBrush(colorFromHex(row.colorHex));
        p->setPen(Qt::NoPen);
        p->drawEllipse(QRectF(glyph.center() - QPointF(4, 4), QSizeF(8, 8)));
        // The trailing edge holds one thing at a time: the drop badge, else the add symbol under
        // the pointer, else the count. A row being edited shows neither symbol nor count.
        int end = right;
        const bool dropBadge = list_.dropTarget() == row.id;
        if (dropBadge) {
            // "Add" or "Move" on an accent capsule at the trailing edge.
            const QString label = list_.dropIsMove() ? QStringLiteral("Move") : QStringLiteral("Add");
            const QFont font = Typeface::sans(10, QFont::DemiBold);
            const int textW = QFontMetrics(font).horizontalAdvance(label);
            // Padding 7, symbol 8, gap 3, the text, padding 7: a label 24 wide makes a capsule of
            // 49. The text therefore starts at 7 + 8 + 3 = 18.
            const int w = 7 + 8 + 3 + textW + 7;
            const QRectF capsule(right - w, rect.center().y() - 8, w, 16);
            roundedFill(p, capsule, 8, pal.accent);
            drawSymbol(p, list_.dropIsMove() ? QStringLiteral("arrow.right") : QStringLiteral("plus"),
                       Qt::white, 9, QRectF(capsule.left() + 7, capsule.top(), 8, capsule.height()));
            // Two units more than measured, so that rounding does not elide the label.
            drawText(font, Qt::white, QRect(int(capsule.left()) + 18, int(capsule.top()), textW + 2, 16),
                     label);
            end = int(capsule.left()) - 6;
        } else if (hovered && !editing) {
            drawSymbol(p, QStringLiteral("plus"), viewOnly ? withOpacity(pal.faint, 0.45) : pal.faint, 11,
                       QRectF(list_.addButtonRect(index.row())));
            end = list_.addButtonRect(index.row()).left() - 6;
        } else if (!editing) {
            end = drawCount(Typeface::mono(11, selected ? QFont::Medium : QFont::Normal)) - 2;
        }
        if (!editing)
            drawText(Typeface::sans(13, selected ? QFont::DemiBold : QFont::Normal), pal.ink,
                     QRect(textLeft, rect.top(), end - textLeft, rect.height()), row.title);
        // Insertion lines of a collection drag.
        if (list_.dropHint() && list_.dropHint()->overId == row.id &&
            list_.dropHint()->zone != DropZone::into) {
            // QRect::bottom is the last pixel row inside the rectangle, so a row from 100 to 127
            // gets its lower line on 126 and 127. Both lines stay inside their own row, where
            // painting a neighbour does not cover them.
            const int y = list_.dropHint()->zone == DropZone::before ? rect.top() : rect.bottom() - 1;
            p->fillRect(QRect(lead, y, rect.right() - lead, 2), pal.accent);
        }
        break;
    }
    case RowKind::smartFilter:
    case RowKind::tag: {
        const bool smart = row.kind == RowKind::smartFilter;
        drawSymbol(p, row.symbol, smart ? pal.accent : pal.embed, 12, glyph);
        // The symbol stays beside the editor, while name and count are left out.
        if (editing) break;
        // Smart filters show no count, so their names may run to the right edge.
        const int end = smart ? right : drawCount(Typeface::mono(11));
        drawText(Typeface::sans(13), pal.ink, QRect(textLeft, rect.top(), end - textLeft, rect.height()),
                 row.title);
        break;
    }
    case RowKind::diskFolder: {
        const QString& symbol = row.symbol;
        // The starting colour stands for paused folders; missing ones and normal ones replace it
        // below.
        QColor color = pal.faint; // paused here
        if (row.diskState == DiskState::missing)
            color = pal.hard;
        else if (row.diskState == DiskState::normal)
            color = row.disk == DiskKind::watched ? pal.embed : row.disk == DiskKind::hot ? pal.hard : pal.native;
        drawSymbol(p, symbol, color, 12, glyph);
        int end = right;
        if (row.mirror) {
            drawSymbol(p, QStringLiteral("arrow.triangle.2.circlepath"), pal.faint, 10,
                       QRectF(right - 12, rect.top(), 12, rect.height()));
            // The mirror symbol takes 12 units, and 4 more separate it from the name.
            end = right - 16;
        }
        drawText(Typeface::sans(13), row.diskState == DiskState::paused ? pal.muted : pal.ink,
                 QRect(textLeft, rect.top(), end - textLeft, rect.height()), row.title);
        break;
    }
    }
    p->restore();
}

} // namespace ostrel::sidebar
