#pragma once

#include "ui/Palette.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class LibraryStore;

namespace PromptLibraryRules {
// Whether "Add" is enabled: the text has something left once spaces and tabs (not line breaks) are
// trimmed from both ends. The store trims line breaks as well when it saves.
bool canAdd(const QString& text);
} // namespace PromptLibraryRules

// The application-wide list of prompt snippets (newest first): an add field, then one row per snippet
// with Insert (when an insert action is given), Copy and Delete. In the inspector's popup it is 322
// wide with the list capped at 260 high; standalone it fills its window. Rows follow the store's list.
class PromptLibraryPopover : public QWidget {
    Q_OBJECT
public:
    using OnInsert = std::function<void(const QString&)>;

    PromptLibraryPopover(LibraryStore& store, const Palette& palette, bool standalone, OnInsert onInsert = {},
                         QWidget* parent = nullptr);

    QLineEdit* addField() const { return field_; }
    QToolButton* addButton() const { return add_; }
    // The Insert, Copy and Delete buttons of row `index` (null when absent).
    QToolButton* rowButton(int index, const QString& which) const;
    int rowCount() const;
    bool showsEmptyHint() const;

private:
    void rebuildRows();
    void submit();

    LibraryStore& store_;
    Palette palette_;
    bool standalone_;
    OnInsert onInsert_;
    QLineEdit* field_;
    QToolButton* add_;
    QWidget* emptyHint_;
    QScrollArea* scroll_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
};

// The prompt-library window's content: the list without Insert, on a palette of its own made from the
// colour scheme, the user's accent and (light scheme only) the user's background.
class PromptLibraryWindowContent : public QWidget {
    Q_OBJECT
public:
    PromptLibraryWindowContent(LibraryStore& store, bool dark, QWidget* parent = nullptr);

    // Rebuilt for a new scheme; the list itself lives in the store, so nothing typed but the add field
    // text is lost.
    void setDark(bool dark);
    const Palette& themePalette() const { return palette_; }
    PromptLibraryPopover* list() const { return list_; }

private:
    void rebuild();

    LibraryStore& store_;
    bool dark_;
    Palette palette_;
    PromptLibraryPopover* list_ = nullptr;
};

} // namespace ostrel
