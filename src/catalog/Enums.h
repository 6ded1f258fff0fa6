#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <optional>

namespace ostrel {

// The current sidebar source of the main pane. Payload cases carry one identifier; `id` is empty for
// the others. Equality and hashing are by case, then identifier compared exactly. Never stored.
struct Sel {
    enum class Kind { all, folder, tag, smart, duplicates, unsorted, watched, hotFolder, live };
    Kind kind = Kind::all;
    QString id;

    static Sel all() { return {Kind::all, {}}; }
    static Sel folder(const QString& id) { return {Kind::folder, id}; }
    static Sel tag(const QString& id) { return {Kind::tag, id}; }
    static Sel smart(const QString& id) { return {Kind::smart, id}; }
    static Sel duplicates() { return {Kind::duplicates, {}}; }
    static Sel unsorted() { return {Kind::unsorted, {}}; }
    static Sel watched(const QString& id) { return {Kind::watched, id}; }
    static Sel hotFolder(const QString& id) { return {Kind::hotFolder, id}; }
    static Sel live(const QString& id) { return {Kind::live, id}; }

    bool hasPayload() const {
        return kind != Kind::all && kind != Kind::duplicates && kind != Kind::unsorted;
    }
    bool operator==(const Sel&) const = default;
};

size_t qHash(const Sel& sel, size_t seed = 0);

enum class ViewMode { file, board };
enum class LayoutMode { masonry, grid, list };
enum class AssetKind { image, video, audio, font, pdf, svg, model, document, web, file };

inline constexpr std::array<ViewMode, 2> allViewModes{ViewMode::file, ViewMode::board};
inline constexpr std::array<LayoutMode, 3> allLayoutModes{LayoutMode::masonry, LayoutMode::grid, LayoutMode::list};

QString rawValue(ViewMode mode);
QString rawValue(LayoutMode mode);
QString rawValue(AssetKind kind);

// Exact, case-sensitive construction from a raw text; nothing for any other text.
std::optional<ViewMode> viewModeFromRaw(const QString& raw);
std::optional<LayoutMode> layoutModeFromRaw(const QString& raw);
std::optional<AssetKind> assetKindFromRaw(const QString& raw);
// The kind every reader of an item's stored `kind` text uses: unknown texts count as `image`.
AssetKind assetKindOrImage(const QString& raw);

// Name of the kind badge icon shown on tiles and rows; nothing for images.
std::optional<QString> badgeIcon(AssetKind kind);

} // namespace ostrel
