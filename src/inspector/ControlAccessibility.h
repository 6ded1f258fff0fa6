#pragma once

// Accessibility for the inspector's custom-painted colour swatches: buttons only when tapping them does
// something, pictures otherwise. (The star rating of the UI kit installs its own.)
namespace ostrel::ControlAccessibility {

// Installs the accessibility factory once per process; the swatches call it when constructed.
void install();

} // namespace ostrel::ControlAccessibility
