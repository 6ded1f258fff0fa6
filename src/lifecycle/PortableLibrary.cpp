// Making a library portable: every referenced item's original is copied into the library, so that the
// library folder alone describes it and can be moved or backed up as one folder.

#include "lifecycle/LibraryLifecycle.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/LiveFolderQueries.h"
#include "catalog/sql/DatabaseQueue.h"
#include "sources/LiveFolders.h"
#include "platform/FileManager.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreReveal.h"

#include <QPointer>

namespace ostrel {

namespace {

// Gives the ending for a counted noun: nothing for 1, "s" for any other number, so 0 reads "0
// files".
QString plural(int n) {
    return n == 1 ? QString() : QStringLiteral("s");
}

} // namespace

// Asks first, then converts, then hands the counts to reportPortable. Both callbacks may run much
// later, so each checks again that this object still exists and that the store still shows the
// session it started with.
void LibraryLifecycle::makeLibraryPortable() {
    if (!store_.ensureWritable()) return;
    // The callbacks hold this pointer too. That keeps the session alive, so comparing it later
    // can't match a newer session that happens to sit at the same address.
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    QStringList ids;
    try {
        ids = session->db().dbQueue().read(
            [](sql::Connection& c) { return LiveFolderQueries::referencedIds(c); });
    } catch (const std::exception&) {
        ids.clear(); // an unreadable list counts as none
    }
    if (ids.isEmpty()) {
        store_.showToast(QStringLiteral("Library is already fully portable"));
        return;
    }
    const int n = int(ids.size());
    AlertPresenter::Question question;
    question.message = QStringLiteral("Make Library Portable?");
    question.informative =
        QStringLiteral("Copies the %1 file%2 from your Live Folders into the library, so you "
                       "can move or back it up as one folder. The original files stay where "
                       "they are.")
            .arg(n)
            .arg(plural(n));
    question.buttons = {QStringLiteral("Copy %1 File%2").arg(n).arg(plural(n)), QStringLiteral("Cancel")};
    QPointer<LibraryLifecycle> self(this);
    alerts_.ask(question, [self, session, ids](const AlertPresenter::Answer& answer) {
        // The question may have waited: the ids belong to the library it was asked in.
        if (answer.button != 0 || !self || self->store_.session() != session) return;
        LiveFolders& live = *self->liveFolders_;
        // Notes which folders still hold referenced items before the conversion, so that the
        // report can tell folders emptied by this run from those that were empty already. With A
        // and B holding items and C empty, a run that empties A offers to remove A only, not C.
        QStringList stillHolding;
        const QStringList empty = live.liveFoldersWithoutReferencedAssets();
        for (const LiveFolder& folder : self->store_.liveFolders())
            if (!empty.contains(folder.id)) stillHolding.append(folder.id);
        live.convertToImport(ids, [self, session, stillHolding](const LiveFolders::Counts& counts) {
            if (!self || self->store_.session() != session) return;
            self->reportPortable(stillHolding, counts);
        });
    });
}

// Builds the closing message in two stages. The branches below set the title and text for a run
// with or without problems and ask at once when no folder was emptied; otherwise both fall through
// to the shared ending, which adds the offer to remove the emptied folders.
void LibraryLifecycle::reportPortable(const QStringList& stillHolding,
                                      const LiveFolderConversion::Counts& c) {
    QStringList emptied;
    // Without a copied file this run emptied nothing, so no removal is offered even if a folder
    // has lost its references some other way.
    if (c.converted >= 1)
        for (const QString& id : liveFolders_->liveFoldersWithoutReferencedAssets())
            if (stillHolding.contains(id)) emptied.append(id);

    AlertPresenter::Question question;
    // One file of any of these kinds is enough: 9 copied and 1 missing is already reported as a
    // run with problems.
    const bool problems = c.failed >= 1 || c.untrusted >= 1 || c.missing >= 1 || c.paused >= 1;
    const QString copiedIn = QStringLiteral("%1 file%2 copied in.").arg(c.converted).arg(plural(c.converted));
    if (problems) {
        question.message = c.converted == 0 ? QStringLiteral("Couldn’t make the library portable")
                                            : QStringLiteral("Some files couldn’t be copied");
        QStringList lines;
        // The copied count appears here only when nothing failed, because the line for a partial
        // failure states it itself. With 3 copied and 2 failed the text has the one line "3 files
        // copied in, but 2 couldn’t be copied"; with 3 copied and 1 missing it has "3 files copied
        // in." and then the line about the missing file.
        if (c.failed == 0 && c.converted >= 1) lines.append(copiedIn);
        if (c.failed >= 1 && c.converted == 0)
            lines.append(c.failed == 1
                             ? QStringLiteral("The file couldn’t be copied — free up disk space or check "
                                              "permissions, then try again.")
                             : QStringLiteral("None of the %1 files could be copied — free up disk space or "
                                              "check permissions, then try again.")
                                   .arg(c.failed));
        if (c.failed >= 1 && c.converted >= 1)
            lines.append(
                QStringLiteral("%1 file%2 copied in, but %3 couldn’t be copied — free up disk space or check "
                               "permissions, then try again. Those items still use their original files "
                               "outside the library.")
                    .arg(c.converted)
                    .arg(plural(c.converted))
                    .arg(c.failed));
        if (c.missing >= 1) lines.append(LiveFolders::portableMissingMessage(c.missing));
        if (c.paused >= 1) lines.append(LiveFolders::pausedLiveSkipMessage(c.paused));
        if (c.untrusted >= 1) lines.append(LiveFolders::untrustedSkipMessage(c.untrusted));
        question.informative = lines.join(QStringLiteral("\n\n"));
        if (emptied.isEmpty()) {
            question.buttons = {QStringLiteral("OK")};
            // This button, when present, has index 1, which the answer below tests for. With OK
            // alone there is no such index, so the answer does nothing.
            if (c.missing >= 1) question.buttons.append(QStringLiteral("Show Missing"));
            QPointer<LibraryLifecycle> self(this);
            alerts_.ask(question, [self](const AlertPresenter::Answer& answer) {
                if (self && answer.button == 1) self->liveFolders_->showMissingItems();
            });
            return;
        }
    } else {
        question.message = QStringLiteral("Your library is now self-contained");
        question.informative =
            copiedIn + QStringLiteral(" To move or back up the library: quit Ostrel, copy the "
                                      "library folder to its destination, then open it there "
                                      "(File ▸ Open Library…).");
        if (emptied.isEmpty()) {
            question.buttons = {QStringLiteral("Reveal Library"), QStringLiteral("Done")};
            QPointer<LibraryLifecycle> self(this);
            // The root is taken now, not when the question is answered, so the folder revealed is
            // that of the library the report is about, even if another one has been opened since.
            const QString root = store_.session() ? store_.session()->root() : QString();
            alerts_.ask(question, [self, root](const AlertPresenter::Answer& answer) {
                if (!self || answer.button != 0 || root.isEmpty()) return;
                // A file manager given in the options takes the place of the system's.
                const std::shared_ptr<FileManager> files =
                    self->options_.fileManager ? self->options_.fileManager : FileManager::system();
                files->showItems({root});
            });
            return;
        }
    }

    // Reached only with at least one emptied folder. The text is appended, since the branch above
    // has already put its own part into the informative text.
    const int n = int(emptied.size());
    question.informative +=
        QStringLiteral("\n\nThe original files are still in ") +
        (n == 1 ? QStringLiteral("a Live Folder") : QStringLiteral("%1 Live Folders").arg(n)) +
        QStringLiteral(". Remove ") + (n == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
        QStringLiteral(" from Ostrel? The copied items stay in your library, and the files stay "
                       "on disk.");
    question.buttons = {n == 1 ? QStringLiteral("Remove Live Folder") : QStringLiteral("Remove Live Folders"),
                        QStringLiteral("Keep Live Folders")};
    // Added last so that Remove and Keep hold indices 0 and 1 whether or not this button is there;
    // the answer below relies on 2 meaning Show Missing.
    if (c.missing >= 1) question.buttons.append(QStringLiteral("Show Missing"));
    QPointer<LibraryLifecycle> self(this);
    const std::shared_ptr<LibrarySession> session = store_.session();
    alerts_.ask(question, [self, session, emptied](const AlertPresenter::Answer& answer) {
        // The folder ids belong to the library of this session, so an answer given after a switch
        // must not remove anything. Index 1, Keep, needs no branch.
        if (!self || self->store_.session() != session) return;
        if (answer.button == 0)
            for (const QString& id : emptied)
                self->liveFolders_->removeLiveFolder(id);
        else if (answer.button == 2)
            self->liveFolders_->showMissingItems();
    });
}

} // namespace ostrel
