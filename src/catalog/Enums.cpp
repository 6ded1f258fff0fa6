/*
 * Converts the catalog's enums to their raw texts and back, hashes a sidebar selection and names
 * the badge icons. One table per enum serves both directions, so the text written for a value is
 * the text that reads back as it. The public overloads only choose the table; the two templates do
 * the search.
 */
#include "catalog/Enums.h"

#include <QHashFunctions>

namespace ostrel {

namespace {

// The comparison is exact, so "Image" finds nothing although "image" does.
template <class E, size_t N>
std::optional<E> fromRaw(const QString& raw, const std::array<std::pair<E, const char*>, N>& table) {
    for (const auto& [value, text] : table)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

// A value without an entry gives a null text instead of an error, so each enumerator needs its
// pair in the table.
template <class E, size_t N>
QString toRaw(E value, const std::array<std::pair<E, const char*>, N>& table) {
    for (const auto& [v, text] : table)
        if (v == value) return QString::fromLatin1(text);
    return {};
}

// The count is part of the type. A new enumerator needs both a pair and a higher count; raising
// the count alone leaves a last pair with a null text, which fromRaw would match against an empty
// string.
constexpr std::array<std::pair<ViewMode, const char*>, 2> viewModes{{{ViewMode::file, "file"}, {ViewMode::board, "board"}}};
constexpr std::array<std::pair<LayoutMode, const char*>, 3> layoutModes{
    {{LayoutMode::masonry, "masonry"}, {LayoutMode::grid, "grid"}, {LayoutMode::list, "list"}}};
constexpr std::array<std::pair<AssetKind, const char*>, 10> assetKinds{{{AssetKind::image, "image"},
                                                                         {AssetKind::video, "video"},
                                                                         {AssetKind::audio, "audio"},
                                                                         {AssetKind::font, "font"},
                                                                         {AssetKind::pdf, "pdf"},
                                                                         {AssetKind::svg, "svg"},
                                                                         {AssetKind::model, "model"},
                                                                         {AssetKind::document, "document"},
                                                                         {AssetKind::web, "web"},
                                                                         {AssetKind::file, "file"}}};

} // namespace

// The `::` is needed for the int: inside this namespace the plain name finds the local qHash first
// and hides the global ones. Hashing the case first keeps folder "7" and tag "7" apart, as their
// ids alone would collide.
size_t qHash(const Sel& sel, size_t seed) {
    seed = ::qHash(static_cast<int>(sel.kind), seed);
    return sel.hasPayload() ? ::qHash(sel.id, seed) : seed;
}

QString rawValue(ViewMode mode) { return toRaw(mode, viewModes); }
QString rawValue(LayoutMode mode) { return toRaw(mode, layoutModes); }
QString rawValue(AssetKind kind) { return toRaw(kind, assetKinds); }

std::optional<ViewMode> viewModeFromRaw(const QString& raw) { return fromRaw(raw, viewModes); }
std::optional<LayoutMode> layoutModeFromRaw(const QString& raw) { return fromRaw(raw, layoutModes); }
std::optional<AssetKind> assetKindFromRaw(const QString& raw) { return fromRaw(raw, assetKinds); }

AssetKind assetKindOrImage(const QString& raw) { return assetKindFromRaw(raw).value_or(AssetKind::image); }

// The switch has no default, so a compiler with that warning enabled can point out a new kind
// without a case. The return after it covers a number cast to AssetKind that is no enumerator.
std::optional<QString> badgeIcon(AssetKind kind) {
    switch (kind) {
    case AssetKind::image: return std::nullopt;
    case AssetKind::video: return QStringLiteral("play.fill");
    case AssetKind::audio: return QStringLiteral("waveform");
    case AssetKind::font: return QStringLiteral("textformat");
    case AssetKind::pdf: return QStringLiteral("doc.richtext");
    case AssetKind::svg: return QStringLiteral("pentagon");
    case AssetKind::model: return QStringLiteral("cube");
    case AssetKind::document: return QStringLiteral("doc.text");
    case AssetKind::web: return QStringLiteral("link");
    case AssetKind::file: return QStringLiteral("doc");
    }
    return std::nullopt;
}

} // namespace ostrel
