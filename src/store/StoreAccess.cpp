/*
 * Keeps the library's view-only state and words the messages about it. The database's access and
 * lock wait are turned into one optional reason, where no reason means writable. Each change of
 * that reason goes through one setter, which also sets the atomic write flag and signals. Edits
 * ask for permission first and are refused with a toast while a reason stands; work that was cut
 * short reports itself with a phrase for the same reason.
 */
#include "store/StoreInternal.h"

namespace ostrel {

using ViewOnlyReason = LibraryStore::ViewOnlyReason;

QString ViewOnly::toastText(LibraryStore::ViewOnlyReason reason) {
    const QString cantSave = QStringLiteral(" — changes can’t be saved");
    switch (reason) {
    case ViewOnlyReason::readOnly:
        return QStringLiteral("This library is read-only — changes can’t be saved");
    case ViewOnlyReason::openInOtherCopy:
        return QStringLiteral("This library is open in another copy of Ostrel") + cantSave;
    case ViewOnlyReason::openOnOtherMac:
        return QStringLiteral("This library is open on another computer") + cantSave;
    case ViewOnlyReason::waitingForSync:
        return QStringLiteral("Waiting for this library to finish syncing from the other computer") +
               cantSave;
    case ViewOnlyReason::checkingOtherMac:
        return QStringLiteral(
            "Another computer may still be using this library — changes can’t be saved yet");
    case ViewOnlyReason::moved:
        return QStringLiteral("This library was moved or renamed while open — reopen it to keep editing");
    }
    // Reached only by a value outside the enumerators; with no default case, the compiler can warn
    // when a new reason lacks its text.
    return {};
}

// Gives the reason as a clause to follow a dash, so it starts in lower case. Without a reason it
// falls back to a general clause, so the sentence is still complete.
QString ViewOnly::stoppedPhrase(std::optional<LibraryStore::ViewOnlyReason> reason) {
    if (!reason) return QStringLiteral("this library can’t be edited right now");
    switch (*reason) {
    case ViewOnlyReason::readOnly:
        return QStringLiteral("this library is read-only");
    case ViewOnlyReason::openInOtherCopy:
        return QStringLiteral("this library is open in another copy of Ostrel");
    case ViewOnlyReason::openOnOtherMac:
        return QStringLiteral("this library is open on another computer");
    case ViewOnlyReason::waitingForSync:
        return QStringLiteral("this library is still syncing from the other computer");
    case ViewOnlyReason::checkingOtherMac:
        return QStringLiteral("another computer may still be using this library");
    case ViewOnlyReason::moved:
        return QStringLiteral("this library was moved or renamed while open");
    }
    return {};
}

// Reason and flag are both set before the signal, so a directly connected slot sees them agree.
// Setting the member elsewhere would leave the flag behind. The signal goes out even when the
// reason stays the same.
void LibraryStore::setViewOnlyReason(std::optional<ViewOnlyReason> reason) {
    viewOnlyReason_ = reason;
    writesOpen_.store(!reason.has_value());
    emit viewOnlyReasonChanged();
}

// A refusal has effects of its own: each one raises the counter, signals and shows a toast, so
// this is for an attempted edit and not for a mere query of the state.
bool LibraryStore::ensureWritable() {
    if (!viewOnlyReason_) return true;
    ++viewOnlyRefusals_;
    emit viewOnlyRefusalsChanged();
    showToast(ViewOnly::toastText(*viewOnlyReason_));
    return false;
}

QString LibraryStore::stoppedByViewOnlyToast(QString what, int done, QString noun) const {
    QString text = what + QStringLiteral(" stopped — ") + ViewOnly::stoppedPhrase(viewOnlyReason_);
    // With "Import", 3 and "items" in a read-only library the text reads "Import stopped — this
    // library is read-only (3 items)"; with 0 done the bracket is left out.
    if (done >= 1) text += QStringLiteral(" (%1 %2)").arg(done).arg(noun);
    return text;
}

// Folder watching, settle retries and the lock timer belong to the folder and lifecycle subsystems;
// until they exist there is nothing of theirs to stop here.
void LibraryStore::enterViewOnly(ViewOnlyReason reason) {
    // The first reason stands: a later call neither replaces it nor shows a second toast.
    if (viewOnlyReason_) return;
    setViewOnlyReason(reason);
    showToast(ViewOnly::toastText(reason));
}

// Works the reason out afresh and replaces the current one, unlike enterViewOnly, and shows no
// toast. Without a database the library counts as read-only.
void LibraryStore::applyLibraryAccess() {
    if (!db_) {
        setViewOnlyReason(ViewOnlyReason::readOnly);
        return;
    }
    std::optional<ViewOnlyReason> reason;
    switch (db_->access()) {
    case LibraryDatabase::Access::writable:
        break;
    case LibraryDatabase::Access::readOnly:
        reason = ViewOnlyReason::readOnly;
        break;
    case LibraryDatabase::Access::lockedHere:
        reason = ViewOnlyReason::openInOtherCopy;
        break;
    case LibraryDatabase::Access::lockedElsewhere:
        reason = ViewOnlyReason::openOnOtherMac;
        break;
    }
    // A lock wait overrides the reason found from the access: lockedElsewhere with a holder wait
    // ends as checkingOtherMac, not openOnOtherMac.
    if (auto wait = db_->lockWait()) {
        reason = *wait == LibraryDatabase::LockWait::holder ? ViewOnlyReason::checkingOtherMac
                                                            : ViewOnlyReason::waitingForSync;
    }
    // For a writable database with no lock wait the reason is still empty here, and passing it on
    // is what opens writes again.
    setViewOnlyReason(reason);
}

} // namespace ostrel
