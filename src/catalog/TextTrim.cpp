/*
 * Moves an index inward from each end past blanks and copies what lies between; a text of blanks
 * alone stops at begin == end and gives an empty result.
 */
#include "catalog/TextTrim.h"

namespace ostrel {

namespace {
bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
} // namespace

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace ostrel
