/*
 * Converts between milliseconds since 1970 in UTC and the catalog's date text. Reading tries the
 * fixed layout first and falls back to a cursor that accepts shorter and ISO-like forms; both
 * check the ranges before daysFromCivil turns the date into a day number. Writing goes the other
 * way through civilFromDays. The arithmetic is on integers and uses no time zone, so the text is
 * UTC in both directions.
 */
#include "platform/CatalogDate.h"

#include <cmath>

namespace ostrel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too: January of year 0 becomes year -1 and falls in era -1,
    // so `yoe` stays within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For that date era is 4 and doe 135080, which gives 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The inverse of daysFromCivil, through the same eras and March-based years.
constexpr void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, the
    // sum is 145999 and the year 399; without the last term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<qint64>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr bool isLeap(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; callers test the month first.
constexpr unsigned daysInMonth(qint64 y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads `text` from left to right without owning it. A step that fails leaves `pos` where it was,
// so literal() can also probe for optional parts.
struct Cursor {
    std::string_view text;
    size_t pos = 0;

    bool digits(size_t count, int& value) {
        if (pos + count > text.size()) return false;
        int v = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        value = v;
        pos += count;
        return true;
    }
    bool literal(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool atEnd() const { return pos == text.size(); }
};

// The form the catalog itself writes, "yyyy-MM-dd HH:mm:ss.SSS", read at fixed places: a library load
// reads two per item row. False when the text is laid out otherwise (the general reading decides);
// `ms` is then unset. Checks the fields' ranges as the general reading does.
bool parseWrittenForm(std::string_view text, std::optional<qint64>& ms) {
    static constexpr std::string_view layout = "0000-00-00 00:00:00.000";
    if (text.size() != layout.size()) return false;
    int digit[layout.size()];
    for (size_t i = 0; i < layout.size(); ++i) {
        if (layout[i] == '0') {
            // A character below "0" wraps to a large unsigned value, so one comparison rejects
            // both sides.
            const unsigned d = static_cast<unsigned char>(text[i]) - unsigned('0');
            if (d > 9) return false;
            digit[i] = int(d);
        } else if (text[i] != layout[i]) {
            return false;
        }
    }
    const auto two = [&](size_t at) { return digit[at] * 10 + digit[at + 1]; };
    const int year = two(0) * 100 + two(2), month = two(5), day = two(8);
    const int hour = two(11), minute = two(14), second = two(17);
    const int milli = digit[20] * 100 + digit[21] * 10 + digit[22];
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        // The layout fits but the date does not exist, as in "2023-02-29 00:00:00.000". Answering
        // true with `ms` empty makes this final, and the general reading is not tried.
        ms.reset();
        return true;
    }
    const qint64 days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    ms = days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + milli;
    return true;
}

// `v` must be 0 to 99. Returns the position after the two digits.
char* put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

} // namespace

// Writes 23 characters and a terminating NUL, which fill `out` exactly, and returns 23.
int formatCatalogDate(qint64 ms, char out[24]) {
    qint64 days = ms / 86400000;
    qint64 rem = ms % 86400000;
    // Division truncates toward zero, so times before 1970 need a step back: -1 ms gives day -1
    // and 86399999 ms, written as "1969-12-31 23:59:59.999".
    if (rem < 0) {
        rem += 86400000;
        --days;
    }
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const int hour = static_cast<int>(rem / 3600000);
    const int minute = static_cast<int>(rem / 60000 % 60);
    const int second = static_cast<int>(rem / 1000 % 60);
    const int milli = static_cast<int>(rem % 1000);
    if (y < 0 || y > 9999) {
        // Outside four-digit years the fixed layout cannot hold the date; clamp to the nearest end.
        y = y < 0 ? 0 : 9999;
    }
    char* p = out;
    const int year = static_cast<int>(y);
    p = put2(p, year / 100);
    p = put2(p, year % 100);
    *p++ = '-';
    p = put2(p, static_cast<int>(m));
    *p++ = '-';
    p = put2(p, static_cast<int>(d));
    *p++ = ' ';
    p = put2(p, hour);
    *p++ = ':';
    p = put2(p, minute);
    *p++ = ':';
    p = put2(p, second);
    *p++ = '.';
    *p++ = static_cast<char>('0' + milli / 100);
    p = put2(p, milli % 100);
    *p = '\0';
    return static_cast<int>(p - out);
}

QString formatCatalogDate(const QDateTime& date) {
    char buffer[24];
    const int n = formatCatalogDate(date.toMSecsSinceEpoch(), buffer);
    return QString::fromLatin1(buffer, n);
}

// Accepts a date alone, or a date followed by a blank or "T" and hours and minutes, then optional
// seconds, fraction and "Z". Parts left out count as zero.
std::optional<qint64> parseCatalogDateMSecs(std::string_view text) {
    if (std::optional<qint64> ms; parseWrittenForm(text, ms)) return ms;
    Cursor c{text};
    int year, month, day, hour = 0, minute = 0, second = 0, milli = 0;
    if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') || !c.digits(2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month))
        return std::nullopt;
    if (!c.atEnd()) {
        if (!c.literal(' ') && !c.literal('T')) return std::nullopt;
        if (!c.digits(2, hour) || !c.literal(':') || !c.digits(2, minute)) return std::nullopt;
        if (c.literal(':')) {
            if (!c.digits(2, second)) return std::nullopt;
            if (c.literal('.')) {
                int scale = 100, digitsRead = 0;
                while (c.pos < text.size() && text[c.pos] >= '0' && text[c.pos] <= '9') {
                    // Digits after the third add nothing because `scale` has reached 0: ".5" gives
                    // 500 and ".1239" gives 123, cut off rather than rounded.
                    milli += (text[c.pos] - '0') * scale;
                    scale /= 10;
                    ++c.pos;
                    ++digitsRead;
                }
                if (digitsRead == 0) return std::nullopt;
            }
        }
        // "Z" is optional and changes nothing, since text without it is read as UTC as well. An
        // offset such as "+02:00" leaves characters over and is refused below.
        c.literal('Z');
        if (!c.atEnd() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    const qint64 days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + milli;
}

std::optional<QDateTime> parseCatalogDate(std::string_view text) {
    const auto ms = parseCatalogDateMSecs(text);
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

std::optional<QDateTime> parseCatalogDate(const QString& text) {
    // Held in a variable because the view passed on points into it.
    const QByteArray latin = text.toLatin1();
    return parseCatalogDate(std::string_view(latin.constData(), static_cast<size_t>(latin.size())));
}

QDateTime dateFromUnixSeconds(double seconds) {
    // Rounds to the nearest millisecond: a product that comes out as 1000.9999 gives 1001, where a
    // plain cast would give 1000.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

} // namespace ostrel
