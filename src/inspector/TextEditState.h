#pragma once

#include "catalog/Records.h"
#include "store/DisplayFilter.h"

#include <QString>

#include <optional>

namespace ostrel {

class LibraryStore;

// The local texts of the inspector's four free-text fields (name, source address, notes, prompt) and
// the rules that load them, follow changes made elsewhere, save and commit them. Free of widgets: the
// view mirrors these texts into its fields and calls in on every event. Main thread only.
//
// Name and source are written on Return and on commit; notes and prompt on every change. A commit never
// writes into an item that is gone, nor into a library other than the one open when the view loaded.
class TextEditState {
public:
    TextEditState(LibraryStore& store, QString assetID);

    // The view was shown: the texts take the item's values and the open library is remembered.
    void load();

    // A write reached the item (from anywhere, these fields included): each field not being edited
    // takes the new value.
    void follow(const Asset& before, const Asset& after);

    void setName(const QString& text) { name_ = text; }
    void setSource(const QString& text) { source_ = text; }
    // Typing in the notes or prompt editor: written at once when it differs from the stored text.
    void editNotes(const QString& text);
    void editPrompt(const QString& text);

    // Return in the name field: a blank name shows the stored name again; otherwise the name as typed
    // is written and, when written, no longer counts as edited.
    void submitName();
    // Return in the source field: written as typed (also unchanged); counts as saved whatever happens.
    void submitSource();

    // Writes what is still pending into the item (commitPendingNameAndSource).
    void commit();

    // Joins a prompt snippet to the prompt (", " between) and writes the prompt.
    void insertSnippet(const QString& snippet);

    const QString& assetID() const { return assetID_; }
    const QString& name() const { return name_; }
    const QString& source() const { return source_; }
    const QString& notes() const { return notes_; }
    const QString& prompt() const { return prompt_; }
    const QString& loadedName() const { return loadedName_; }
    const QString& loadedSource() const { return loadedSource_; }
    const std::optional<QString>& openedLibrary() const { return openedLibrary_; }
    bool nameEdited() const { return name_ != loadedName_; }

    // The joined prompt of insertSnippet, free of any state.
    static QString joinedPrompt(const QString& prompt, const QString& snippet);

private:
    LibraryStore& store_;
    QString assetID_;
    QString name_, source_, notes_, prompt_;
    QString loadedName_, loadedSource_;
    // The stored notes and prompt as this view last saw them: what typing is compared with.
    QString seenNotes_, seenPrompt_;
    std::optional<QString> openedLibrary_;
};

} // namespace ostrel
