#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// Reading stored palette colours ("RRGGBB") back. Pure.
namespace ColorMatch {
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};
std::optional<Rgb> rgb(const QString& text);
} // namespace ColorMatch

} // namespace ostrel
