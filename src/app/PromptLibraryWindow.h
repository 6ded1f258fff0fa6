#pragma once

#include <QWidget>

namespace ostrel {

class LibraryStore;
class PromptLibraryWindowContent;
class ThemeController;

// The stand-alone prompt library: a window titled "Prompt Library" whose content (380 × 460 at
// first, resizable) is the snippet list without "Insert", drawn in the current scheme with the user's
// accent and background. Made on the first request and kept: closing (or Escape) only hides it. Main
// thread.
class PromptLibraryWindow : public QWidget {
    Q_OBJECT
public:
    PromptLibraryWindow(LibraryStore& store, ThemeController& theme, QWidget* parent = nullptr);

    // Shows it (centred on `over`, the window it was asked from, the first time), brings it to the
    // front and makes it the active window.
    void present(const QWidget* over = nullptr);
    PromptLibraryWindowContent* content() const { return content_; }

    static constexpr int defaultWidth = 380;
    static constexpr int defaultHeight = 460;

private:
    PromptLibraryWindowContent* content_;
    bool placed_ = false;
};

} // namespace ostrel
