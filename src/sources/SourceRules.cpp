/*
 * Pure string functions for live folders: the first group compares, shortens and rewrites paths
 * and file identities, the second builds the sentences shown to the user. The message functions
 * share the helpers for quoting, plurals and counts, and they name a folder by its last path
 * component. The conversion toast is put together from the other skip messages, so their
 * punctuation has to fit into its longer text.
 */
#include "sources/SourceRules.h"

#include "store/FileChooser.h"

namespace ostrel::SourceRules {

namespace {

QString s(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

// Removes one slash at most and leaves "/" alone, since chopping that would give an empty path.
QString chopSlash(QString path) {
    if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

QString quoted(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

// "1 " + the singular sentence, or the count + " " + the plural one.
QString countedSentence(int n, const QString& one, const QString& many) {
    // The caller's two texts must start after the number and carry their own verb: "item is" for
    // 1, "items are" for 0 or 2.
    return n == 1 ? QStringLiteral("1 ") + one : QString::number(n) + u' ' + many;
}

} // namespace

QString prefixOf(const QString& root) { return root.endsWith(u'/') ? root : root + u'/'; }

// The slash in the prefix keeps siblings apart: "/a/bc" is not under "/a/b". The root itself,
// written without a slash, is not under itself either.
bool isUnder(const QString& path, const QString& root) { return path.startsWith(prefixOf(root)); }

// Trailing slashes go first, because the section after the last one would be empty: "/a/b//" gives
// "b". For "/" the result is empty.
QString displayName(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.section(u'/', -1);
}

QString rebased(const QString& path, QString walkedRoot, QString root) {
    walkedRoot = chopSlash(walkedRoot);
    root = chopSlash(root);
    // With "/" on either side the prefix arithmetic below breaks down: the search would look for
    // "//", or the result would start with it. The path is returned as it came.
    if (walkedRoot == QLatin1String("/") || root == QLatin1String("/")) return path;
    // The slash after the root is kept from the path itself: "/mnt/a/x.png" moved from "/mnt/a" to
    // "/data/a" becomes "/data/a/x.png". A path outside the walked root, or equal to it, falls
    // through unchanged.
    if (path.startsWith(walkedRoot + u'/')) return root + path.mid(walkedRoot.size());
    return path;
}

// "66306:42" gives "42", and a text without a colon comes back whole.
QString inodePart(const QString& fileID) {
    const qsizetype colon = fileID.lastIndexOf(u':');
    return colon < 0 ? fileID : fileID.mid(colon + 1);
}

// Keys are comparable only when both were made with the same flag: "66306:42" becomes "42" for the
// same drive and stays whole otherwise, so a bare inode never equals a full identity.
QString identityKey(const QString& fileID, bool sameDrive) { return sameDrive ? inodePart(fileID) : fileID; }

QString libraryOverlapRefusal() { return QStringLiteral("Choose a folder outside your Ostrel library"); }

QString libraryInsideFolderNote(const QString& path) {
    return QStringLiteral("Ostrel will skip your library folder inside ") + quoted(displayName(path));
}

QString networkNote(const QString& path) {
    return quoted(displayName(path)) +
           QStringLiteral(" is on a network share — changes made on other computers are picked up when "
                          "Ostrel launches");
}

QString addFailed(const QString& path) {
    return QStringLiteral("Couldn’t add ") + quoted(displayName(path)) + QStringLiteral(" — try again");
}

// Without a path the text falls back to the word “folder”, in the same quotes.
QString removeFailed(const std::optional<QString>& path) {
    return QStringLiteral("Couldn’t remove ") + quoted(path ? displayName(*path) : QStringLiteral("folder")) +
           QStringLiteral(" — try again");
}

QString relocateFailed(const QString& oldName) {
    return QStringLiteral("Couldn’t relocate ") + quoted(oldName) + QStringLiteral(" — nothing was changed");
}

QString relocated(const QString& newPath) { return QStringLiteral("Relocated ") + quoted(displayName(newPath)); }

QString relocatePrompt(const QString& name) {
    return FileChooser::relocation(name).message;
}

QString addLivePrompt() {
    return QStringLiteral(
        "Ostrel shows the files in this folder without copying them, and keeps up with changes. The files "
        "stay where they are, so on another computer this folder is paused until you choose Turn On for "
        "This Computer.");
}

// The count picks the wording: 0 gives a short text without the warning about lost tags, 1 gives
// "1 item" and "its", 2 gives "2 items" and "their".
QString removalMessage(int n, const QString& name, bool pausedHere) {
    QString text;
    if (n == 0) {
        text = quoted(name) + QStringLiteral(" has no items in Ostrel. Your files aren’t touched.");
    } else {
        text = QStringLiteral("Ostrel shows ") + QString::number(n) + QStringLiteral(" item") + s(n) +
               QStringLiteral(" from ") + quoted(name) + QStringLiteral(". Removing it also removes ") +
               (n == 1 ? QStringLiteral("its") : QStringLiteral("their")) +
               QStringLiteral(" tags, ratings, notes and board places. The files in the folder aren’t "
                              "touched. This can’t be undone.");
    }
    // Appended to either text above, so it begins with a space and stands as a sentence of its
    // own.
    if (pausedHere)
        text += QStringLiteral(" It’s also set up on another computer and will be removed there too.");
    return text;
}

QString hotFolderRelinkRefusal() {
    return QStringLiteral("That file is in a Hot Folder, which moves its files to the Trash. Move it somewhere "
                          "else first, then relink");
}

QString alreadyInLibraryInformative(const QString& chosenName, const QString& otherName) {
    return quoted(chosenName) + QStringLiteral(" is already in your library as ") + quoted(otherName) +
           QStringLiteral(". Choose a different file, or use the existing item.");
}

// Has no full stop at the end, because the conversion toast may continue after it with "; " or ".
// ".
QString pausedLiveSkipMessage(int n) {
    return countedSentence(n, QStringLiteral("item is in a Live Folder that’s paused on this computer, so it was skipped"),
                           QStringLiteral("items are in a Live Folder that’s paused on this computer, so they were "
                                          "skipped"));
}

QString untrustedSkipMessage(int n) {
    return countedSentence(n,
                           QStringLiteral("item was skipped because its file isn’t in one of your Live Folders. Add "
                                          "its folder as a Live Folder to include it"),
                           QStringLiteral("items were skipped because their files aren’t in one of your Live "
                                          "Folders. Add their folder as a Live Folder to include them"));
}

// Unlike the two skip messages above, this one ends in a full stop and is complete as it stands.
QString portableMissingMessage(int n) {
    return countedSentence(n,
                           QStringLiteral("file couldn’t be copied because its original isn’t available (is a drive "
                                          "disconnected?). It still points outside the library."),
                           QStringLiteral("files couldn’t be copied because their originals aren’t available (is a "
                                          "drive disconnected?). They still point outside the library."));
}

// Builds the text in two stages: short parts joined with "; ", then the untrusted message as a
// separate sentence. For example, 3 converted, 1 failed and 2 missing give "Copied 3; 1 couldn’t
// be copied; 2 skipped — original not found".
QString conversionToast(const LiveFolderConversion::Counts& c) {
    QStringList parts;
    if (c.converted >= 1) {
        // The short form leaves room for the parts that follow. Untrusted items don't count here,
        // since their message comes after a full stop: 2 converted and 1 untrusted still start
        // with "Copied 2 files into the library".
        if (c.failed > 0 || c.missing > 0 || c.paused > 0)
            parts.append(QStringLiteral("Copied ") + QString::number(c.converted));
        else
            parts.append(QStringLiteral("Copied ") + QString::number(c.converted) + QStringLiteral(" file") +
                         s(c.converted) + QStringLiteral(" into the library"));
        if (c.failed >= 1) parts.append(QString::number(c.failed) + QStringLiteral(" couldn’t be copied"));
    } else {
        // Returns before the missing count is added, as this sentence already says that the
        // originals are missing.
        if (c.failed == 0 && c.untrusted == 0 && c.paused == 0)
            return QStringLiteral("Nothing to copy — the original files are missing");
        // Nothing was copied, so failures lead the text and bring the hint about space and
        // permissions, which the branch above omits.
        if (c.failed >= 1)
            parts.append(QStringLiteral("Couldn’t copy ") + QString::number(c.failed) + QStringLiteral(" file") +
                         s(c.failed) + QStringLiteral(" — check disk space or permissions"));
    }
    if (c.missing > 0) parts.append(QString::number(c.missing) + QStringLiteral(" skipped — original not found"));
    if (c.paused > 0) parts.append(pausedLiveSkipMessage(c.paused));
    QString text = parts.join(QStringLiteral("; "));
    // The text is empty when untrusted items are all there is to report; joining then would start
    // the toast with ". ".
    if (c.untrusted > 0)
        text = text.isEmpty() ? untrustedSkipMessage(c.untrusted)
                              : text + QStringLiteral(". ") + untrustedSkipMessage(c.untrusted);
    return text;
}

} // namespace ostrel::SourceRules
