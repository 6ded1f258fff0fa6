#pragma once

#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

// The pen stroke of a drawing element, kept as JSON in the element's `extra`: each point is the offset
// from the element's top-left corner divided by its width and height (0…1 inside the frame), so a
// resized drawing scales its stroke. `width` is in canvas units.
struct Stroke {
    std::vector<std::vector<double>> pts;
    double width = 3;

    bool operator==(const Stroke&) const = default;
};

// One entry of a to-do element's list, kept as JSON in the element's `extra`.
struct TodoItem {
    QString id;
    QString t;
    bool d = false;

    bool operator==(const TodoItem&) const = default;
};

// A board's remembered view: the zoom and the canvas point shown at the middle of the visible area.
// Held in memory only, for the run.
struct BoardViewState {
    double zoom = 1;
    QPointF center;

    bool operator==(const BoardViewState&) const = default;
};

// Encoding and decoding of the two element payloads. Stateless, any thread. Decoding is bounded: a
// stroke keeps at most `maxStrokePoints` points and a list at most `maxTodoItems` entries, and never
// throws; what it cannot read decodes to nothing or an empty list.
namespace BoardPayloads {

inline constexpr int maxStrokePoints = 50000;
inline constexpr int maxTodoItems = 500;
// The most UTF-16 units of an element's text the canvas reads, shows and edits, the cap a line editor
// has by default: a longer text (written by another program) is cut to it on reading, and the in-place
// editors and the tools panel's Text field take no more. Thousands of words, far above a note typed
// by hand.
inline constexpr int maxElementText = 32767;

// `text` cut to `maxElementText`, never inside a surrogate pair.
QString boundedText(QString text);

// Compact JSON; the empty text when a number is not finite.
QString encodeStroke(const Stroke& stroke);
std::optional<Stroke> decodeStroke(const QString& text);
QString encodeTodo(const std::vector<TodoItem>& items);
std::vector<TodoItem> decodeTodo(const QString& text);

} // namespace BoardPayloads

} // namespace ostrel
