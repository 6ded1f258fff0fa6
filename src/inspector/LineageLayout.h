#pragma once

#include "catalog/Records.h"
#include "store/DisplayFilter.h"

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <vector>

// The lineage tree of one item: climb to the top item, collect every descendant breadth first, place
// the nodes top down with each parent centred over its first and last child. Free of widgets and
// iterative throughout, so cycles, dangling parents, chains 10,000 deep and parents of 10,000 children
// finish without recursion.
namespace ostrel::LineageLayout {

struct Metrics {
    qreal nodeW = 132;
    qreal thumb = 108;
    qreal nodeH = 140;
    qreal hGap = 26;
    qreal vGap = 56;
    qreal margin = 30;
};

struct Tree {
    QHash<QString, AssetPtr> byID;
    QHash<QString, QStringList> childrenOf;
    QHash<QString, QPointF> positions; // node centres, origin top left, y downwards
    QStringList order;                 // found ids in visiting order (the drawing order)
    QSizeF size;
};

// One connector: a cubic curve from a parent's thumbnail bottom to a child's top edge.
struct Curve {
    QPointF start, control1, control2, end;
    bool operator==(const Curve&) const = default;
};

using Lookup = std::function<AssetPtr(const QString&)>;
// The children of each of several ids, each list oldest import first; a failed read answers none.
using Children = std::function<QHash<QString, std::vector<AssetPtr>>(const QStringList&)>;

Tree build(const QString& startID, const Lookup& lookup, const Children& children,
           const Metrics& metrics = {});
std::vector<Curve> curves(const Tree& tree, const Metrics& metrics = {});

} // namespace ostrel::LineageLayout
