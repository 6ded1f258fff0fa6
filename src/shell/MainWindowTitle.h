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
// The last component of a folder's path, also when the path ends in "/" ("/media/a/Shots/" → "Shots");
// the root folder names itself ("/").
QString lastComponent(const QString& path);

} // namespace MainWindowTitle

} // namespace ostrel
