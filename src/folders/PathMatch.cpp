/*
 * Compares and rewrites paths as plain text, without asking the file system. The shared prefix
 * ends in "/", so "/a/bc" does not count as lying under "/a/b".
 */
#include "folders/PathMatch.h"

namespace ostrel::PathMatch {

namespace {

QString withoutTrailingSlash(QString root) {
    if (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    return root;
}

} // namespace

QString underPrefix(const QString& root) {
    return root.endsWith(u'/') ? root : root + u'/';
}

QStringList underArguments(const QString& root) {
    const QString prefix = underPrefix(root);
    return {prefix, prefix};
}

QStringList rangeArguments(const QString& root) {
    const QString prefix = underPrefix(root);
    QString upper = prefix;
    upper.back() = QChar(upper.back().unicode() + 1); // "/" + 1 = "0"
    return {prefix, upper};
}

QString rebased(const QString& path, const QString& from, const QString& onto) {
    const QString f = withoutTrailingSlash(from).normalized(QString::NormalizationForm_C);
    const QString o = withoutTrailingSlash(onto);
    if (f == u"/" || o == u"/")
        return path;
    const QString p = path.normalized(QString::NormalizationForm_C);
    // Both sides are in the same Unicode form here, so `f.size()` is a valid cut in `p`. Moving
    // "/mnt/a/x.jpg" from "/mnt/a/" onto "/data" keeps "/x.jpg" and gives "/data/x.jpg".
    if (!p.startsWith(f + u'/'))
        return path;
    return o + p.mid(f.size());
}

bool atOrUnder(const QString& path, const QString& root) {
    return path == root || path.startsWith(underPrefix(root));
}

QString lastComponent(const QString& path) {
    // Without the trim, "/a/b/" would give an empty name instead of "b".
    return withoutTrailingSlash(path).section(u'/', -1);
}

} // namespace ostrel::PathMatch
