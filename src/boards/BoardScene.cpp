/*
 * Computes a board's bounds as the union of all card rectangles and element boxes, falling back to
 * a fixed square when both lists are empty.
 */
#include "boards/BoardScene.h"

#include "boards/CanvasSpace.h"

namespace ostrel {

QRectF BoardScene::contentBox() const {
    QRectF box;
    bool any = false;
    auto add = [&](const QRectF& r) {
        box = any ? box.united(r) : r;
        any = true;
    };
    for (const Card& card : cards)
        add(card.rect);
    for (const CanvasElement& e : elements)
        add(CanvasSpace::elementBox(e));
    return any ? box : QRectF(0, 0, 500, 500);
}

} // namespace ostrel
