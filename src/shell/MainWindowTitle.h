#pragma once

#include <QLocale>
#include <QString>

namespace ostrel {

class LibraryStore;

// The two lines of the top bar's title: the name of what the main pane shows and its count line.
namespace MainWindowTitle {

QString name(const LibraryStore& store);
// Item counts use `locale`'s digit grouping ("1,234 items" in English).
QString countText(const LibraryStore& store, const QLocale& locale = QLocale());

} // namespace MainWindowTitle

} // namespace ostrel
