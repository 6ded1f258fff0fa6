#pragma once

#include "catalog/Records.h"
#include "inspector/TextEditState.h"
#include "store/DisplayFilter.h"
#include "ui/Palette.h"

#include <QPointer>
#include <QScrollArea>
#include <QUrl>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class CollectionsField;
class LibraryStore;
class LineageField;
class StarRating;
class TagsEditor;

// Opens an address with the desktop (the real one checks the scheme again); tests pass a fake.
using UrlOpener = std::function<bool(const QUrl&)>;

// The single-item inspector: one item from preview to actions, in a scroll area. Lives as long as the
// same item is shown; the panel calls commitAndDropUndo() before it replaces or drops it. The item's
// rows follow the store's signals; catalog reads (memberships, parent, children) run once per change
// of what they depend on, never in paint or sizeHint.
class InspectorContent : public QScrollArea {
    Q_OBJECT
public:
    InspectorContent(LibraryStore& store, QString assetID, const Palette& palette, UrlOpener opener,
                     QWidget* parent = nullptr);
    ~InspectorContent() override;

    const QString& assetID() const { return state_.assetID(); }
    const TextEditState& textState() const { return state_; }

    // Writes the pending texts, then clears the text fields' undo history.
    void commitAndDropUndo();
    void commitPendingNameAndSource();
    void dropTextUndo();

    // The prompt-library popup is open (the "Snippets" button).
    bool promptLibraryShown() const;
    void showPromptLibrary();
    void insertSnippet(const QString& text);

    // For tests and the gallery.
    QLineEdit* nameField() const { return name_; }
    QLineEdit* sourceField() const { return source_; }
    QToolButton* openSourceButton() const { return openSource_; }
    QPlainTextEdit* notesEditor() const { return notes_; }
    QPlainTextEdit* promptEditor() const { return prompt_; }
    QToolButton* snippetsButton() const { return snippets_; }
    QToolButton* saveSnippetButton() const { return saveSnippet_; }
    QToolButton* copyPromptButton() const { return copyPrompt_; }
    QToolButton* removeFromCollectionButton() const { return removeFromCollection_; }
    QToolButton* deleteButton() const { return delete_; }
    StarRating* stars() const { return stars_; }
    CollectionsField* collectionsField() const { return collections_; }
    TagsEditor* tagsEditor() const { return tags_; }
    LineageField* lineageField() const { return lineage_; }
    QWidget* popup() const { return popup_; }
    // The captions of the rows currently shown ("COLORS", "CAMERA", …), in no particular order.
    QStringList shownCaptions() const;
    // Catalog reads made so far for memberships and lineage (each refresh counts one).
    int membershipReads() const { return membershipReads_; }
    int lineageReads() const { return lineageReads_; }

signals:
    // The item can no longer be found: the panel shows its placeholder.
    void itemVanished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(const Asset& item);
    void refreshItemRows(const Asset& item);
    void syncTextFields();
    void fixTabOrder();
    void updatePromptTools();
    void updateOpenButton();
    void updateRemoveButton();
    void assetsChanged();
    void catalogCheck();
    void scheduleCatalogCheck();
    void refreshLineage();
    template <class F> void ownWrite(F&& write);

    LibraryStore& store_;
    Palette palette_;
    UrlOpener opener_;
    TextEditState state_;
    AssetPtr current_;
    int ownWrites_ = 0;
    std::optional<QString> parsedGenParams_, parsedExif_; // the texts the pairs were parsed from
    std::vector<KeyValuePair> genPairs_, exifPairs_;

    QVBoxLayout* column_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* metaHolder_ = nullptr;
    QWidget* colorsRow_ = nullptr;
    QWidget* cameraRow_ = nullptr;
    StarRating* stars_ = nullptr;
    CollectionsField* collections_ = nullptr;
    QLineEdit* source_ = nullptr;
    QToolButton* openSource_ = nullptr;
    TagsEditor* tags_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QToolButton* snippets_ = nullptr;
    QToolButton* saveSnippet_ = nullptr;
    QToolButton* copyPrompt_ = nullptr;
    QWidget* negativeRow_ = nullptr;
    QWidget* generationRow_ = nullptr;
    LineageField* lineage_ = nullptr;
    QToolButton* removeFromCollection_ = nullptr;
    QToolButton* delete_ = nullptr;
    QPointer<QWidget> popup_;
    QTimer* catalogCheck_ = nullptr;
    QTimer* membershipCheck_ = nullptr;
    bool lineageDirty_ = false;
    int membershipReads_ = 0;
    int lineageReads_ = 0;
};

} // namespace ostrel
