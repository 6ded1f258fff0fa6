#pragma once

#include <QMetaType>
#include <QString>

namespace ostrel {

// A one-shot command for the open board canvas (the Arrange menu, the remove and delete items in
// board view). `argument` names the element kind ("note", "swatch", "link", "todo", "frame",
// "connector", "subboard") of `add`, the edge of `align` ("left", "hCenter", "right", "top",
// "vCenter", "bottom"), or "horizontal"/"vertical" of `distribute`.
struct BoardCommand {
    enum class Kind {
        add,
        align,
        distribute,
        bringToFront,
        sendToBack,
        duplicate,
        removeFromBoard,
        deleteFromLibrary,
        arrange,
        fit
    };
    Kind kind = Kind::fit;
    QString argument;
    bool operator==(const BoardCommand&) const = default;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::BoardCommand)
