/*
 * Turns one item id into node positions and connector curves, reading items only through the two
 * callbacks it is given. build() climbs to the topmost ancestor, collects its descendants and then
 * places them, each step working on the result of the one before. Each of the three walks keeps a
 * set of the ids it has met, which is what ends it in a cycle. curves() takes the finished tree
 * and needs the metrics it was built with, or the lines miss the nodes.
 */
#include "inspector/LineageLayout.h"

#include <QSet>

#include <algorithm>

namespace ostrel::LineageLayout {

namespace {

// Stops at the last ancestor that lookup can find, so an item with a dangling parent id becomes
// the root itself. In a cycle it returns the first id met twice: with C under A, A under B and B
// under A, it climbs from C over A and B and answers A.
QString climbToRoot(const QString& startID, const Lookup& lookup) {
    QString current = startID;
    QSet<QString> climbed;
    while (true) {
        const AssetPtr item = lookup(current);
        if (!item || item->parentId.isEmpty()) break;
        const AssetPtr parent = lookup(item->parentId);
        if (!parent || climbed.contains(current)) break;
        climbed.insert(current);
        current = parent->id;
    }
    return current;
}

// Breadth first, one generation at a time, so the children of a whole generation are read at once;
// the visiting order is that of a plain queue.
void collect(const QString& root, const Lookup& lookup, const Children& children, Tree& tree) {
    QStringList generation{root};
    QSet<QString> seen;
    while (!generation.isEmpty()) {
        QStringList visiting;
        for (const QString& id : generation) {
            if (seen.contains(id)) continue;
            seen.insert(id);
            visiting.append(id);
            // An id that lookup cannot find is left out of byID and order, yet its children are
            // still read.
            if (const AssetPtr item = lookup(id)) {
                tree.byID.insert(id, item);
                tree.order.append(id);
            }
        }
        const QHash<QString, std::vector<AssetPtr>> found = children(visiting);
        QStringList next;
        for (const QString& id : visiting) {
            QStringList ids;
            for (const AssetPtr& child : found.value(id))
                ids.append(child->id);
            next.append(ids);
            tree.childrenOf.insert(id, ids);
        }
        generation = next;
    }
}

// Depth-first placement with an explicit stack: a frame per node being placed, resumed after each child.
void place(const QString& root, const Metrics& m, Tree& tree) {
    struct Frame {
        QString id;
        int depth;
        int next = 0;
        bool hasFirst = false;
        qreal firstX = 0, lastX = 0;
    };
    qreal leafCursor = m.margin;
    QSet<QString> placed;
    std::vector<Frame> stack;
    // The centre of a generation, by default y 100 for the root and 296 for its children.
    const auto yAt = [&](int depth) { return m.margin + depth * (m.nodeH + m.vGap) + m.nodeH / 2; };
    const auto report = [&](qreal x) {
        if (stack.empty()) return;
        Frame& parent = stack.back();
        if (!parent.hasFirst) parent.firstX = x;
        parent.hasFirst = true;
        parent.lastX = x;
    };
    // A node already being placed (or placed) answers its x, or the leaf cursor when it has none yet.
    const auto placedX = [&](const QString& id) {
        auto it = tree.positions.constFind(id);
        return it != tree.positions.constEnd() ? it->x() : leafCursor;
    };

    placed.insert(root);
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const QStringList& kids = tree.childrenOf.value(frame.id);
        if (frame.next < kids.size()) {
            const QString child = kids[frame.next++];
            if (placed.contains(child)) {
                report(placedX(child));
                continue;
            }
            placed.insert(child);
            const int depth = frame.depth + 1;
            stack.push_back({child, depth}); // `frame` is not used past this point
            continue;
        }
        // A node gets its x only after all its children. By default, under a root with two leaves,
        // the leaves get 96 and 254 while the cursor moves from 30 to 188 and on to 346; the root
        // then gets (96 + 254) / 2 = 175.
        qreal x;
        if (!kids.isEmpty()) {
            x = (frame.firstX + frame.lastX) / 2;
        } else {
            x = leafCursor + m.nodeW / 2;
            leafCursor += m.nodeW + m.hGap;
        }
        tree.positions.insert(frame.id, QPointF(x, yAt(frame.depth)));
        stack.pop_back();
        // The node's own frame is gone, so the top of the stack is now its parent; after the root
        // the stack is empty and nothing is reported.
        report(x);
    }
}

} // namespace

Tree build(const QString& startID, const Lookup& lookup, const Children& children, const Metrics& metrics) {
    Tree tree;
    if (startID.isEmpty()) return tree;
    const QString root = climbToRoot(startID, lookup);
    collect(root, lookup, children, tree);
    if (!tree.byID.contains(root)) {
        tree.positions.clear();
        tree.size = QSizeF(0, 0);
        return tree;
    }
    place(root, metrics, tree);
    qreal maxX = 0, maxY = 0;
    for (const QPointF& p : tree.positions) {
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    // Positions are centres, so half a node and the margin are added: 254 + 66 + 30 = 350 wide and
    // 296 + 70 + 30 = 396 high for the root with two leaves.
    tree.size = QSizeF(maxX + metrics.nodeW / 2 + metrics.margin, maxY + metrics.nodeH / 2 + metrics.margin);
    return tree;
}

std::vector<Curve> curves(const Tree& tree, const Metrics& m) {
    std::vector<Curve> out;
    for (auto it = tree.childrenOf.constBegin(); it != tree.childrenOf.constEnd(); ++it) {
        const auto parent = tree.positions.constFind(it.key());
        if (parent == tree.positions.constEnd()) continue;
        const QPointF p = *parent;
        for (const QString& childID : it.value()) {
            const auto child = tree.positions.constFind(childID);
            if (child == tree.positions.constEnd()) continue;
            const QPointF c = *child;
            // With the parent's centre at y 100 the line starts at 100 - 70 + 108 + 12 = 150 and
            // ends at the child's top edge, 296 - 70 = 226. Both control points lie at 188,
            // halfway, so the curve leaves and arrives vertically.
            const QPointF start(p.x(), p.y() - m.nodeH / 2 + m.thumb + 12);
            const QPointF end(c.x(), c.y() - m.nodeH / 2);
            const qreal midY = (start.y() + end.y()) / 2;
            out.push_back({start, QPointF(p.x(), midY), QPointF(c.x(), midY), end});
        }
    }
    return out;
}

} // namespace ostrel::LineageLayout
