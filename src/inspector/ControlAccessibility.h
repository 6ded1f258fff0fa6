#pragma once

// Accessibility for the custom-painted controls: StarRating as one adjustable element whose value is
// the rating text, colour swatches as buttons only when tapping them does something.
namespace ostrel::ControlAccessibility {

// Installs the accessibility factory once per process; the controls call it when constructed.
void install();

} // namespace ostrel::ControlAccessibility
