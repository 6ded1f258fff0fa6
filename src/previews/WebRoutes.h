#pragma once

#include "previews/RichViews.h"

#include <QString>

class QWidget;

// The two routes the offline-web views serve: SVG drawings and web files (HTML and the like). They are
// built apart from this library's views; until they are wired in here, both show the unpreviewable
// view (reveal and open-with), never a web view that could reach the network.
namespace ostrel {

QWidget* makeSvgPreview(const QString& path, const PreviewContext& context, QWidget* parent);
QWidget* makeWebFilePreview(const QString& path, const PreviewContext& context, QWidget* parent);

} // namespace ostrel
