#pragma once

#include "platform/FolderHandle.h"

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace ostrel {

// The file was not moved to the Trash; the message says why.
class TrashError : public std::runtime_error {
public:
    explicit TrashError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

// The user's Trash, by the freedesktop.org Trash rules: files on the home volume go to the home Trash
// under the data folder ($XDG_DATA_HOME/Trash), files on another volume to "$topdir/.Trash/$uid" (when
// ".Trash" is a sticky folder and not a symbolic link) or "$topdir/.Trash-$uid". Virtual so a test can
// put in a Trash that refuses. Stateless; safe on any thread.
class Trash {
public:
    virtual ~Trash() = default;

    // Whether the volume of `path` (which need not exist yet) has a Trash this user can use; the Trash
    // folder is created when missing, as a file manager would on first use.
    virtual bool volumeHasTrash(const QString& path);
    // Moves the file or folder at `path` to the Trash; throws TrashError when it stays where it is.
    virtual void moveToTrash(const QString& path);
    // Moves the entry `name` of `folder` to the Trash of its volume relative to the folder's descriptor,
    // never through a path: what goes is the entry of that very folder, and only while it is still the
    // file `expected` (one swapped in meanwhile comes back). Throws TrashError when it stays.
    virtual void moveToTrash(const FolderHandle& folder, const QString& name, const FolderHandle::Identity& expected);
    // The same for a file kept somewhere of ours on behalf of `restoresTo`, an absolute path (a
    // replaced library copy of a file in a watched folder): the Trash lists it under that path's name,
    // and restoring it puts it there, never back into the place it was kept. Empty: `moveToTrash`.
    virtual void moveToTrashAs(const QString& path, const QString& restoresTo);

    // The Trash of the running session, shared by everyone who does not bring their own.
    static std::shared_ptr<Trash> system();

    // The Trash folder of the volume mounted at `topdir` for user `uid`, creating "$topdir/.Trash/$uid"
    // or "$topdir/.Trash-$uid" when needed; nothing when neither can be used.
    static std::optional<QString> topdirTrash(const QString& topdir, unsigned uid);
};

} // namespace ostrel
