#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {
class LibraryStore;
}

namespace ostrel::sidebar {

class SidebarCollapse;

// What the inline name editor is renaming.
struct EditTarget {
    enum class Kind { collection, smart, tag };
    Kind kind = Kind::collection;
    QString id;

    static EditTarget collection(const QString& id) { return {Kind::collection, id}; }
    static EditTarget smart(const QString& id) { return {Kind::smart, id}; }
    static EditTarget tag(const QString& id) { return {Kind::tag, id}; }
    bool operator==(const EditTarget&) const = default;
};

// The sidebar's inline naming, without widgets: at most one target at a time, the typed text, and
// whether the target is a collection just made by createCollection. Editors report back with their
// own target, so a late commit or cancel of an editor that is no longer current changes nothing.
// Main thread; the store and the collapse sets must outlive it.
class InlineEditController : public QObject {
    Q_OBJECT
public:
    InlineEditController(LibraryStore& store, SidebarCollapse& collapse, QObject* parent = nullptr);

    const std::optional<EditTarget>& editing() const { return editing_; }
    const QString& editingName() const { return editingName_; }
    bool editingNewCollection() const { return editingNewCollection_; }
    // Every keystroke of the editor lands here.
    void setEditingName(const QString& text) { editingName_ = text; }

    void beginEdit(const EditTarget& target, const QString& name);
    // With an expected target, acts only while that target is being edited; without one, commits
    // whatever is being edited (the commit notice, a new edit replacing this one).
    void commitEdit(const std::optional<EditTarget>& expected);
    // Acts only with the target being edited.
    void cancelEdit(const std::optional<EditTarget>& expected);
    // Makes a collection named "New Collection" (under `parent` when given) and starts naming it.
    void createCollection(const std::optional<QString>& parent);
    // Whether a just-made collection can go again: no nested collection, no member, no board element.
    // A catalog that can't be read counts as content, so the collection is kept.
    bool newCollectionIsStillEmpty(const QString& id) const;

signals:
    void editingChanged();

private:
    void finish();

    LibraryStore& store_;
    SidebarCollapse& collapse_;
    std::optional<EditTarget> editing_;
    QString editingName_;
    bool editingNewCollection_ = false;
};

} // namespace ostrel::sidebar
