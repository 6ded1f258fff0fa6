#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// Shared text formatters of the views. Pure apart from the user's locale; any thread.
namespace ostrel::Fmt {

// A byte count as file sizes are shown: decimal units (1 kB = 1000 bytes), one decimal, the user's
// locale ("512 bytes", "1.5 MB").
QString bytes(qint64 count);

// A date with the medium date style and the short time style of the user's locale
// ("Jan 5, 2026, 3:04 PM" in English). An invalid date gives the empty text.
QString dateTime(const QDateTime& when);

// A duration in seconds as "m:ss" below an hour and "h:mm:ss" from an hour on, rounded to whole
// seconds with halves away from zero. Empty for values that are not finite, ≤ 0 or ≥ 10^12.
QString duration(double seconds);

// Text shown verbatim as a menu entry (names, tags, values from the library): "&" doubled so it is not
// taken as a mnemonic.
QString menuText(const QString& text);

} // namespace ostrel::Fmt

namespace ostrel {

// Only "http", "https" and "mailto" addresses leave the application (compared in lower case);
// "file", "javascript", custom schemes and addresses without a scheme are refused.
bool isExternalUrlAllowed(const QUrl& url);

// Opens an allowed address with the desktop's default handler; answers whether it was opened.
// Shows nothing itself.
bool openExternalURL(const QUrl& url);

} // namespace ostrel
