#pragma once

#include "catalog/CanvasRecords.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

namespace ostrel {

// The edge or centre line that `align` lines the selection up on.
enum class AlignKind { left, hCenter, right, top, vCenter, bottom };

std::optional<AlignKind> alignKindFromRaw(const QString& name);

// A one-shot command for the open board: the menus and the board inspector post it into the
// `BoardBridge`, the open canvas runs it once and clears it. Two commands are equal when they are the
// same case with equal payloads.
namespace BoardCommands {
struct Add {
    CanvasElementKind kind;
    bool operator==(const Add&) const = default;
};
struct Align {
    AlignKind kind;
    bool operator==(const Align&) const = default;
};
struct Distribute {
    bool horizontally;
    bool operator==(const Distribute&) const = default;
};
struct SetColor {
    QString hex; // six hex digits
    bool operator==(const SetColor&) const = default;
};
struct SetText {
    QString id;
    QString text;
    bool operator==(const SetText&) const = default;
};
struct AddToCollection {
    QString collectionId;
    bool operator==(const AddToCollection&) const = default;
};
struct ApplyTemplate {
    QString name; // "brand", "compare", anything else is the mood board
    bool operator==(const ApplyTemplate&) const = default;
};
#define OSTREL_BOARD_COMMAND(Name)                                                                     \
    struct Name {                                                                                      \
        bool operator==(const Name&) const = default;                                                  \
    };
OSTREL_BOARD_COMMAND(BringToFront)
OSTREL_BOARD_COMMAND(SendToBack)
OSTREL_BOARD_COMMAND(Duplicate)
OSTREL_BOARD_COMMAND(RemoveFromBoard)
OSTREL_BOARD_COMMAND(DeleteFromLibrary)
OSTREL_BOARD_COMMAND(Arrange)
OSTREL_BOARD_COMMAND(Fit)
OSTREL_BOARD_COMMAND(PaletteFromAsset)
OSTREL_BOARD_COMMAND(ExportPNG)
OSTREL_BOARD_COMMAND(ExportPDF)
OSTREL_BOARD_COMMAND(ToggleDraw)
OSTREL_BOARD_COMMAND(RemoveBackground)
OSTREL_BOARD_COMMAND(Undo)
OSTREL_BOARD_COMMAND(Redo)
#undef OSTREL_BOARD_COMMAND
} // namespace BoardCommands

using BoardCommand =
    std::variant<BoardCommands::Add, BoardCommands::Align, BoardCommands::Distribute, BoardCommands::SetColor,
                 BoardCommands::SetText, BoardCommands::AddToCollection, BoardCommands::ApplyTemplate,
                 BoardCommands::BringToFront, BoardCommands::SendToBack, BoardCommands::Duplicate,
                 BoardCommands::RemoveFromBoard, BoardCommands::DeleteFromLibrary, BoardCommands::Arrange,
                 BoardCommands::Fit, BoardCommands::PaletteFromAsset, BoardCommands::ExportPNG,
                 BoardCommands::ExportPDF, BoardCommands::ToggleDraw, BoardCommands::RemoveBackground,
                 BoardCommands::Undo, BoardCommands::Redo>;

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::BoardCommand)
