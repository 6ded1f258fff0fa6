/*
 * Makes the SVG and web file preview widgets from path and parent alone, ignoring the context.
 */
#include "previews/WebRoutes.h"

#include "previews/PreviewSVG.h"
#include "previews/WebFilePreview.h"

namespace ostrel {

QWidget* makeSvgPreview(const QString& path, const PreviewContext&, QWidget* parent) {
    return new PreviewSVG(path, QString(), parent);
}

// The parent deletes the view; with a null parent the caller owns it.
QWidget* makeWebFilePreview(const QString& path, const PreviewContext&, QWidget* parent) {
    return new WebFilePreview(path, QString(), parent);
}

} // namespace ostrel
