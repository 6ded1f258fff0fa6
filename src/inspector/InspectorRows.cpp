/*
 * Turns an item's record into key and value pairs and lays such pairs out as lines of two labels
 * in a box. The pair builders return plain vectors and create no widgets; the grid takes a
 * finished vector and knows nothing of the item, so either half can change without the other.
 * Later edits to the item do not reach a grid already built: new values need a new grid.
 */
#include "inspector/InspectorRows.h"

#include "inspector/InspectorStyle.h"
#include "ui/Fmt.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel::InspectorRows {

std::vector<KeyValuePair> metaRows(const Asset& item) {
    return {
        {QStringLiteral("Format"), item.format},
        {QStringLiteral("Dimensions"), QString::number(item.width) + QStringLiteral(" × ") +
                                           QString::number(item.height) + QStringLiteral(" px")},
        {QStringLiteral("Size"), Fmt::bytes(item.byteSize)},
        {QStringLiteral("Added"), Fmt::dateTime(item.importedAt)},
    };
}

// Empty tool or model texts are left out, but the pairs passed in are appended unfiltered and in
// their given order: an item with a tool, no model and three pairs gives four rows.
std::vector<KeyValuePair> genRows(const Asset& item, const std::vector<KeyValuePair>& genPairs) {
    std::vector<KeyValuePair> rows;
    if (!item.genTool.isEmpty()) rows.push_back({QStringLiteral("Tool"), item.genTool});
    if (!item.genModel.isEmpty()) rows.push_back({QStringLiteral("Model"), item.genModel});
    rows.insert(rows.end(), genPairs.begin(), genPairs.end());
    return rows;
}

QWidget* grid(const std::vector<KeyValuePair>& rows, const Palette& palette, QWidget* parent) {
    auto* box = InspectorStyle::surfaceBox(palette, QMargins(12, 4, 12, 4), parent);
    // The unchecked cast relies on surfaceBox() having given the box a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(box->layout());
    const QFont font = InspectorStyle::mono(11);
    for (const KeyValuePair& row : rows) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 6, 0, 6);
        auto* label = InspectorStyle::plainLabel(row.key.trimmed(), font, palette.muted, box);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Camera makers pad their strings ("Canon   "): shown trimmed, so every value ends flush right.
        auto* value = InspectorStyle::plainLabel(row.value.trimmed(), font, palette.ink, box);
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The value takes the room the label leaves and wraps there, right-aligned.
        line->addWidget(label, 0);
        line->addSpacing(8);
        line->addWidget(value, 1);
        column->addLayout(line);
    }
    return box;
}

} // namespace ostrel::InspectorRows
