/*
 * Keeps the drafts of an item's name, source, notes and prompt and decides when each is saved.
 * Notes and prompt are written as they are edited, name and source on submit, and commit() writes
 * what is still unsaved. Each draft has a partner holding the last value loaded or saved, which
 * tells an edited draft from an untouched one. load() comes first: it fills the drafts and records
 * the library that commit() checks.
 */
#include "inspector/TextEditState.h"

#include "store/LibraryStore.h"
#include "store/StoreItemEdits.h"

namespace ostrel {

TextEditState::TextEditState(LibraryStore& store, QString assetID)
    : store_(store), assetID_(std::move(assetID)) {}

void TextEditState::load() {
    // For an unknown item the drafts stay as they were, but the library is still recorded below.
    if (AssetPtr item = store_.assetByID(assetID_)) {
        name_ = loadedName_ = item->name;
        source_ = loadedSource_ = item->sourceURL;
        notes_ = seenNotes_ = item->notes;
        prompt_ = seenPrompt_ = item->prompt;
    }
    // The store keeps the open library's root in one normalised form; an empty path is no library.
    const QString library = store_.currentLibraryPath();
    openedLibrary_ = library.isEmpty() ? std::nullopt : std::optional<QString>(library);
}

void TextEditState::follow(const Asset& before, const Asset& after) {
    // Only an untouched draft follows the store. With "a" loaded and "ab" typed, a rename to "c"
    // elsewhere leaves both values alone, so commit() still sees an edit.
    if (before.name != after.name && name_ == loadedName_) name_ = loadedName_ = after.name;
    if (before.sourceURL != after.sourceURL && source_ == loadedSource_)
        source_ = loadedSource_ = after.sourceURL;
    // Here the draft is compared with the record before the change, while the seen values below
    // move on in either case.
    if (before.notes != after.notes && notes_ == before.notes) notes_ = after.notes;
    if (before.prompt != after.prompt && prompt_ == before.prompt) prompt_ = after.prompt;
    seenNotes_ = after.notes;
    seenPrompt_ = after.prompt;
}

void TextEditState::editNotes(const QString& text) {
    notes_ = text;
    if (notes_ == seenNotes_) return;
    // A failed write leaves seenNotes_ alone, so the next edit or commit() tries again.
    if (store_.itemEdits().setNotes(assetID_, notes_)) seenNotes_ = notes_;
}

void TextEditState::editPrompt(const QString& text) {
    prompt_ = text;
    if (prompt_ == seenPrompt_) return;
    if (store_.itemEdits().setPrompt(assetID_, prompt_)) seenPrompt_ = prompt_;
}

void TextEditState::submitName() {
    // A blank name is not saved: the draft goes back to the stored name, or to the last loaded one
    // if the item is gone.
    if (name_.trimmed().isEmpty()) {
        const AssetPtr item = store_.assetByID(assetID_);
        name_ = loadedName_ = item ? item->name : loadedName_;
        return;
    }
    if (store_.itemEdits().rename(assetID_, name_)) loadedName_ = name_;
}

void TextEditState::submitSource() {
    store_.itemEdits().setSourceURL(assetID_, source_);
    // Counts as saved even when the write was refused or failed: the store has reported it already.
    loadedSource_ = source_;
}

void TextEditState::commit() {
    if (!store_.assetByID(assetID_)) return;
    // Drafts loaded from one library must not be written into another opened since.
    if (!openedLibrary_ || *openedLibrary_ != store_.currentLibraryPath()) return;
    const AssetPtr item = store_.assetByID(assetID_);
    if (!item) return;
    // Copies: each write below may replace the loaded record the pointer came from.
    const QString storedNotes = item->notes;
    const QString storedPrompt = item->prompt;
    if (name_ != loadedName_) {
        store_.itemEdits().rename(assetID_, name_);
        // Moves on whatever rename() returned, so a second commit() does not repeat it.
        loadedName_ = name_;
    }
    if (source_ != loadedSource_) {
        store_.itemEdits().setSourceURL(assetID_, source_);
        loadedSource_ = source_;
    }
    // Compares with the stored text, not seenNotes_, so nothing is written when the store already
    // has it.
    if (notes_ != storedNotes && store_.itemEdits().setNotes(assetID_, notes_)) seenNotes_ = notes_;
    if (prompt_ != storedPrompt && store_.itemEdits().setPrompt(assetID_, prompt_)) seenPrompt_ = prompt_;
}

// "sunset" and "8k" give "sunset, 8k"; an empty prompt gives just "8k".
QString TextEditState::joinedPrompt(const QString& prompt, const QString& snippet) {
    return prompt.isEmpty() ? snippet : prompt + QStringLiteral(", ") + snippet;
}

void TextEditState::insertSnippet(const QString& snippet) {
    prompt_ = joinedPrompt(prompt_, snippet);
    if (store_.itemEdits().setPrompt(assetID_, prompt_)) seenPrompt_ = prompt_;
}

} // namespace ostrel
