#pragma once

#include "previews/RichViews.h"

#include <QString>

class QWidget;

// The two routes the offline-web views serve: SVG drawings and web files (HTML and the like), shown
// offline (no script, no network); where Qt WebEngine can't run they show the unavailable text.
namespace ostrel {

QWidget* makeSvgPreview(const QString& path, const PreviewContext& context, QWidget* parent);
QWidget* makeWebFilePreview(const QString& path, const PreviewContext& context, QWidget* parent);

} // namespace ostrel
