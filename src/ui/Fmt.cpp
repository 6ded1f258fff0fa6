/*
 * Formats sizes, dates, durations and menu titles for display, and opens links outside the program
 * if their scheme is on a short list. The functions are independent of each other, apart from the
 * link opener asking the scheme check first. The only state kept between calls is the date format,
 * cached per thread.
 */
#include "ui/Fmt.h"

#include <QDesktopServices>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace ostrel::Fmt {

QString bytes(qint64 count) {
    // One decimal and steps of 1000, so 1500000 reads "1.5 MB" in an English locale.
    return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat);
}

QString dateTime(const QDateTime& when) {
    if (!when.isValid()) return {};
    const QLocale locale;
    // Qt has no medium date style: the long date format with abbreviated month and no weekday is the
    // medium style in the locales that have one ("Jan 5, 2026", "5 janv. 2026").
    thread_local QString formatLocale;
    thread_local QString mediumFormat;
    // The format is rebuilt when the default locale has changed since the last call on this
    // thread.
    if (mediumFormat.isEmpty() || formatLocale != locale.name()) {
        static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
        static const QRegularExpression fullMonth(QStringLiteral("M{4}"));
        QString format = locale.dateFormat(QLocale::LongFormat);
        // Takes the punctuation and space after the weekday along: "dddd, MMMM d, yyyy" becomes
        // "MMMM d, yyyy", and then "MMM d, yyyy".
        format.remove(weekday);
        format.replace(fullMonth, QStringLiteral("MMM"));
        mediumFormat = format.trimmed();
        formatLocale = locale.name();
    }
    return locale.toString(when.date(), mediumFormat) + QStringLiteral(", ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QString duration(double seconds) {
    // Checked before the cast below, since converting NaN or a value too large for the integer
    // type is undefined.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds >= 1e12) return {};
    // Rounded before splitting, so 59.6 gives "1:00" and not "0:60"; 3675 gives "1:01:15".
    const auto total = static_cast<long long>(std::round(seconds));
    const long long minutes = (total % 3600) / 60;
    const long long secs = total % 60;
    if (total < 3600) return QString::asprintf("%lld:%02lld", minutes, secs);
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, minutes, secs);
}

QString menuText(const QString& text) {
    QString out = text;
    // A single ampersand in a menu title marks the shortcut letter and is not shown; a doubled one
    // shows as one.
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

} // namespace ostrel::Fmt

namespace ostrel {

bool isExternalUrlAllowed(const QUrl& url) {
    // A URL without a scheme, such as a relative path, gives an empty string here and is refused.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

bool openExternalURL(const QUrl& url) {
    if (!isExternalUrlAllowed(url)) return false;
    return QDesktopServices::openUrl(url);
}

} // namespace ostrel
