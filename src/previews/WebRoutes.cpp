#include "previews/WebRoutes.h"

namespace ostrel {

QWidget* makeSvgPreview(const QString& path, const PreviewContext& context, QWidget* parent) {
    return new UnpreviewableFile(path, context.palette, context.reveal, parent);
}

QWidget* makeWebFilePreview(const QString& path, const PreviewContext& context, QWidget* parent) {
    return new UnpreviewableFile(path, context.palette, context.reveal, parent);
}

} // namespace ostrel
