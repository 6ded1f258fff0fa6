/*
 * Turns counts, flags and typed text into the wording, tag lists and button states that a hot
 * folder's panel displays. The functions keep no state and depend on their arguments alone, so the
 * same backlog gives the same words. The intended path is to ask statusBanner first and then the
 * text function for the state it answers, because pendingText relies on one of its three counts
 * being above zero.
 */
#include "folders/HotPanelRules.h"

namespace ostrel::HotPanelRules {

namespace {

// Horizontal white space only: a line break typed into a tag is kept as part of it.
bool horizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Works inward from both ends. The second loop stops at `from`, so a piece made of blanks alone
// ends as an empty string, which parseTags then drops.
QString trimmedHorizontally(const QString& piece) {
    qsizetype from = 0;
    qsizetype to = piece.size();
    while (from < to && horizontalSpace(piece.at(from)))
        ++from;
    while (to > from && horizontalSpace(piece.at(to - 1)))
        --to;
    return piece.mid(from, to - from);
}

QString countedFiles(int count) { return QStringLiteral("%1 %2").arg(count).arg(files(count)); }

} // namespace

QString files(int count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

QStringList parseTags(const QString& text) {
    QStringList tags;
    // SkipEmptyParts removes pieces with nothing between the commas, while a piece of blanks
    // survives until it is trimmed. "a, ,b c," splits into "a", " " and "b c" and gives the two
    // tags "a" and "b c".
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        const QString tag = trimmedHorizontally(piece);
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

QString joinTags(const QStringList& tags) { return tags.join(QStringLiteral(", ")); }

std::optional<QString> addedToast(int waiting) {
    if (waiting < 1)
        return std::nullopt;
    return countedFiles(waiting) + QStringLiteral(" waiting — choose your import settings, then click Run Now");
}

StatusBanner statusBanner(bool pausedHere, bool paused, const HotFolderBacklog& backlog) {
    if (pausedHere)
        return StatusBanner::pausedHere;
    if (paused)
        return StatusBanner::paused;
    if (backlog.waiting > 0 || backlog.importFailed > 0 || backlog.heldBack > 0)
        return StatusBanner::pending;
    return StatusBanner::none;
}

BannerText pausedHereText() {
    return {QStringLiteral("Paused on this computer"),
            {QStringLiteral("This folder was set up on another computer. Turn it on to import from it here.")},
            QStringLiteral("Turn On for This Computer")};
}

BannerText pausedText(const HotFolderBacklog& backlog) {
    BannerText text{QStringLiteral("Paused. Click Run Now to start importing."), {}, QStringLiteral("Run Now")};
    if (backlog.waiting > 0)
        text.details.append(countedFiles(backlog.waiting) + QStringLiteral(" waiting to import"));
    return text;
}

// With 3 waiting, 2 failed and 1 held back, the title says 3 files are waiting, the button reads
// "Import 3 Now", and the failed and held back files follow as details. With none waiting, the
// title counts 2 + 1 = 3 files and the button stays empty.
BannerText pendingText(const HotFolderBacklog& b) {
    BannerText text;
    if (b.waiting > 0) {
        text.title = countedFiles(b.waiting) + QStringLiteral(" waiting to import");
        text.button = QStringLiteral("Import %1 Now").arg(b.waiting);
        text.details.append(QStringLiteral(
            "These haven’t been imported yet. Check routing, metadata and processing below, then import them."));
    } else {
        text.title = countedFiles(b.importFailed + b.heldBack) + QStringLiteral(" couldn’t be imported");
    }
    // The opening words depend on what the title has already counted. When failed files stand
    // alone, the title gives their number and the detail holds just the advice; otherwise the
    // detail must state its own share.
    if (b.importFailed > 0) {
        QString first;
        if (b.waiting > 0)
            first = QStringLiteral("%1 more couldn’t be imported — check permissions or disk space.").arg(b.importFailed);
        else if (b.heldBack > 0)
            first = QStringLiteral("%1 couldn’t be imported — check permissions or disk space.").arg(b.importFailed);
        else
            first = QStringLiteral("Check permissions or disk space.");
        const QString second = b.importFailed == 1
                                   ? QStringLiteral("It’s skipped until it changes or Ostrel restarts.")
                                   : QStringLiteral("They’re skipped until they change or Ostrel restarts.");
        text.details.append(first + u' ' + second);
    }
    if (b.heldBack == 1)
        text.details.append(QStringLiteral("1 file looks incomplete — it’s skipped until it changes or Ostrel restarts."));
    else if (b.heldBack > 1)
        text.details.append(
            QStringLiteral("%1 files look incomplete — they’re skipped until they change or Ostrel restarts.")
                .arg(b.heldBack));
    return text;
}

QString untrashableTitle(int count) {
    return countedFiles(count) + QStringLiteral(" couldn’t be moved to the Trash. Unlock ") +
           (count == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
           QStringLiteral(" or check permissions, then click Run Now.");
}

QString alreadyImportedTitle(int count) {
    if (count == 1)
        return QStringLiteral("1 file already imported — delete the original from the folder");
    return QStringLiteral("%1 files already imported — delete the originals from the folder").arg(count);
}

HeaderButtons headerButtons(bool hasRecord, bool pathMissing, bool pausedHere, bool driveChanged) {
    HeaderButtons buttons;
    buttons.runEnabled = !pausedHere;
    // This early return leaves `useThisDrive` and `reveal` false, since there is no folder to open
    // or bind. Without a record, `pathMissing` is ignored and the reveal button shows.
    if (hasRecord && pathMissing) {
        // Relocating is refused while paused here, so a missing folder offers no place to go then.
        buttons.relocate = !pausedHere;
        return buttons;
    }
    buttons.useThisDrive = driveChanged;
    buttons.reveal = true;
    return buttons;
}

} // namespace ostrel::HotPanelRules
