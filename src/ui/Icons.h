#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <vector>

// The interface's symbols by name ("lock.fill", "play.fill", …), drawn from the vendored Tabler icon
// set (MIT) and tinted at paint time. Pixmaps and icons on the main thread only; images on any thread.
namespace ostrel::Icons {

struct Mapping {
    const char* symbol;   // the name views ask for
    const char* resource; // "outline/<tabler name>" or "filled/<tabler name>"
};

// Every known symbol and its icon, sorted by symbol.
const std::vector<Mapping>& table();

// The resource path (":/ostrel/icons/….svg") of a symbol, or the empty text for an unknown one.
QString resourcePath(const QString& symbol);

// The path of the neutral icon drawn for unknown symbols.
QString fallbackResourcePath();

// The symbol drawn in `color` (its alpha is honoured) in a square of `size` layout points at
// `devicePixelRatio`. An unknown name gives the neutral fallback and logs one line per name per run.
QPixmap pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The same as an image, rendered from the SVG and kept; any thread (export workers draw symbols too).
QImage image(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The same as an icon for buttons, menus and actions; `disabled` tints the Disabled mode.
QIcon icon(const QString& symbol, const QColor& color, int size, const QColor& disabled = {});

} // namespace ostrel::Icons
