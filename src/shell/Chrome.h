#pragma once

namespace ostrel::Chrome {

// Heights of the main window's two bars, in layout points.
inline constexpr int topBarHeight = 52;
inline constexpr int statusBarHeight = 26;

} // namespace ostrel::Chrome
