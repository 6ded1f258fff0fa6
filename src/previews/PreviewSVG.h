#pragma once

#include "previews/WebFilePreview.h"

namespace ostrel {

// An SVG drawing of the library, shown like a web file: offline, no script, external entities
// refused, its own folder the only place it may load images from.
class PreviewSVG : public WebFilePreview {
    Q_OBJECT
public:
    PreviewSVG(const QString& path, const QString& itemId, QWidget* parent = nullptr)
        : WebFilePreview(path, itemId, parent) {}
};

} // namespace ostrel
