/*
 * Answers the questions a preview has to settle: how large the window is, which item comes next,
 * which view a file gets, how far pictures are decoded, which frame is due and what address a link
 * file holds. The functions are free and keep nothing between calls except constant lookup
 * objects, so the same input can be checked in isolation. They build on one another: route()
 * relies on the MIME checks, frameIndexAt() searches the table cumulativeSlots() makes, and
 * extractURL() reads a bounded file and hands its bytes to the property-list or the text parser.
 * Unknown sizes, empty lists and unreadable files yield a fallback value, not an error.
 */
#include "previews/PreviewRules.h"

#include "import/ImportService.h"
#include "ui/Fmt.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel::PreviewRules {

namespace {

QString lowerExtension(const QString& path) {
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", and a name without a dot
    // gives an empty string.
    return QFileInfo(path).suffix().toLower();
}

bool isPictureKind(AssetKind kind) {
    return kind == AssetKind::image || kind == AssetKind::video;
}

} // namespace

// ---- Window ------------------------------------------------------------------------------------

QSizeF availableBox(std::optional<QRect> screenAvailable) {
    // The same box that the line below gives for a 1440 × 900 screen.
    if (!screenAvailable) return {1296, 765};
    return {screenAvailable->width() * 0.9, screenAvailable->height() * 0.85};
}

QSizeF contentSize(const QString& kind, qint64 width, qint64 height, QSizeF box) {
    const AssetKind k = assetKindOrImage(kind);
    if (isPictureKind(k)) {
        // An unknown size of 0 becomes 1, which keeps the divisions below defined.
        const double w = double(std::max<qint64>(width, 1));
        const double h = double(std::max<qint64>(height, 1));
        // The tighter side decides. A 4000 × 3000 picture in a 1728 × 918 box gets min(822 / 3000,
        // 1728 / 4000) = 0.274, so the window is 1144 × 918 with the margins added.
        double g = std::min((box.height() - 96) / h, box.width() / w);
        // Small pictures are not enlarged: 100 × 100 keeps its scale, and the window becomes 360 ×
        // 196 because of the minimum width.
        g = std::min(g, 1.0);
        return {std::max(w * g + 48, 360.0), h * g + 96};
    }
    if (k == AssetKind::audio) return {560, 380};
    return {std::min(box.width(), 920.0), std::min(box.height(), 720.0)};
}

// ---- Pane --------------------------------------------------------------------------------------

QStringList stepItems(const QStringList& displayed, const std::optional<QString>& previewed) {
    if (!previewed || displayed.contains(*previewed)) return displayed;
    // Put in front, so a step back does nothing and a step forward reaches the first displayed
    // item.
    QStringList items{*previewed};
    items.append(displayed);
    return items;
}

std::optional<QString> stepTarget(const QStringList& items, const std::optional<QString>& previewed, int delta) {
    if (!previewed) return std::nullopt;
    const qsizetype index = items.indexOf(*previewed);
    if (index < 0) return std::nullopt;
    const qsizetype target = index + delta;
    // The ends do not wrap around; no target also tells the pane to disable that button.
    if (target < 0 || target >= items.size()) return std::nullopt;
    return items[target];
}

bool isMHTML(const QString& path) {
    const QString ext = lowerExtension(path);
    if (ext == u"mhtml" || ext == u"mht") return true;
    if (ext.isEmpty()) return false;
    static const QMimeDatabase types;
    const QMimeType mhtml = types.mimeTypeForName(QStringLiteral("application/x-mimearchive"));
    // The system's MIME database may not know the type; the two extensions above are then all that
    // counts.
    if (!mhtml.isValid()) return false;
    // A made-up name carrying only the extension: the match neither depends on the real name nor
    // opens the file.
    const QMimeType type = types.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    return type.isValid() && type.inherits(mhtml.name());
}

bool isPlainText(const QString& path) {
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension);
    // Subtypes count too, such as C++ source. Only the name is matched, so the file need not
    // exist.
    return type.isValid() && type.inherits(QStringLiteral("text/plain"));
}

Route route(const Asset& item, const QString& path) {
    // Shared by items stored as web and by files recognised as web only from their path, so both
    // get the same exceptions.
    auto web = [&path] {
        const QString ext = lowerExtension(path);
        if (ext == u"url" || ext == u"webloc") return Route::bookmark;
        if (isMHTML(path)) return Route::unpreviewable;
        return Route::web;
    };
    switch (assetKindOrImage(item.kind)) {
    case AssetKind::image:
        return item.animated ? Route::animated : Route::still;
    case AssetKind::video:
        return Route::video;
    case AssetKind::audio:
        return Route::audio;
    case AssetKind::font:
        return Route::font;
    case AssetKind::pdf:
        return Route::pdf;
    case AssetKind::svg:
        return Route::svg;
    case AssetKind::model:
        return Route::model;
    case AssetKind::web:
        return web();
    case AssetKind::document:
    case AssetKind::file:
        break;
    }
    // Documents and plain files arrive here. Their path is asked once more, since one of them may
    // still be a web file.
    if (ImportService::kind(path) == AssetKind::web) return web();
    return Route::fallback;
}

QStringList captionDetails(const Asset& item) {
    // Separators are list entries of their own, for the caller to join: format, "·", "800 × 600",
    // "·", size in bytes as text.
    QStringList parts{item.format};
    const AssetKind kind = assetKindOrImage(item.kind);
    const bool sized = kind == AssetKind::image || kind == AssetKind::video || kind == AssetKind::pdf ||
                       kind == AssetKind::svg;
    if (sized && item.width >= 1)
        parts << QStringLiteral("·") << QStringLiteral("%1 × %2").arg(item.width).arg(item.height);
    if (item.duration > 0) parts << QStringLiteral("·") << Fmt::duration(item.duration);
    parts << QStringLiteral("·") << Fmt::bytes(item.byteSize);
    return parts;
}

QString viewIdentity(const Asset& item) {
    // The hash and time make a replaced file differ under the same id. Seventeen significant
    // digits tell any two doubles apart; with the default six, nearby times would look equal.
    return item.id + u'|' + item.contentHash.hex() + u'|' + QString::number(item.mtime, 'g', 17);
}

// ---- Still and animated images -------------------------------------------------------------------

int screenPixelCap(std::optional<QSizeF> screenSize, double devicePixelRatio) {
    if (!screenSize) return 2880;
    const double longest = std::max(screenSize->width(), screenSize->height()) * devicePixelRatio;
    // Checked before the conversion, because turning a double outside the range of int into an int
    // is undefined.
    if (!std::isfinite(longest) || longest >= double(std::numeric_limits<int>::max())) return 2880;
    return std::max(int(longest), 1);
}

int stillDecodeSize(qint64 longestSide, int maxPixel) {
    const qint64 cap = std::max(maxPixel, 1);
    // Never above the source's own size: with a cap of 2880, a side of 6000 gives 2880 and 1200
    // stays 1200. An unknown side gives the cap.
    return int(longestSide > 0 ? std::min(longestSide, cap) : cap);
}

QSizeF naturalPointSize(QSize decoded, qint64 sourceLongestSide, std::optional<double> dpi) {
    const double resolution = dpi && *dpi > 0 ? *dpi : 72.0;
    const qint64 t = std::max(decoded.width(), decoded.height());
    // Undoes the shrinking of the decode, so the shown size depends on the source alone. A 6000
    // pixel source decoded to 3000 at 144 dpi has scale (6000 / 3000 × 72) / 144 = 1, thus 3000
    // points.
    const double scale = t > 0 && sourceLongestSide > 0 ? (double(sourceLongestSide) / double(t) * 72.0) / resolution
                                                        : 72.0 / resolution;
    return {decoded.width() * scale, decoded.height() * scale};
}

QSizeF stillDrawBound(qint64 maxW, qint64 maxH, QSizeF imageSize) {
    // A bound of zero or less means no limit on that side, and the picture's own size stands in
    // for it.
    const double w = maxW > 0 ? double(maxW) : imageSize.width();
    const double h = maxH > 0 ? double(maxH) : imageSize.height();
    return {std::max(w, 1.0), std::max(h, 1.0)};
}

int animatedDecodeSize(int cap, qint64 width, qint64 height) {
    const qint64 longest = std::max(width, height);
    if (longest < 1) return cap;
    return int(std::min<qint64>(cap, longest));
}

double frameDelaySeconds(int milliseconds) {
    // A frame that names no delay is shown for a tenth of a second.
    return milliseconds > 0 ? milliseconds / 1000.0 : 0.1;
}

std::vector<double> cumulativeSlots(const std::vector<double>& delays) {
    std::vector<double> cumulative;
    cumulative.reserve(delays.size());
    double sum = 0;
    for (double delay : delays) {
        // Each entry is the time at which its frame ends: delays of 0.1, 0.005 and 0.1 give 0.1,
        // 0.12 and 0.22. The floor of 20 ms also keeps the sums rising, which the binary search in
        // frameIndexAt() needs.
        sum += std::max(delay, 0.02);
        cumulative.push_back(sum);
    }
    return cumulative;
}

int frameIndexAt(const std::vector<double>& cumulative, double elapsed) {
    if (cumulative.empty()) return 0;
    const double total = cumulative.back();
    // Time wraps at the end of the loop; a negative or non-finite time counts as the start.
    const double t = total > 0 && std::isfinite(elapsed) ? std::fmod(std::max(elapsed, 0.0), total) : 0.0;
    // The first end time beyond t. With ends 0.1, 0.12 and 0.22, an elapsed 0.33 wraps to 0.11 and
    // gives frame 1. A time exactly on an end belongs to the next frame.
    const auto found = std::upper_bound(cumulative.begin(), cumulative.end(), t);
    if (found == cumulative.end()) return int(cumulative.size()) - 1;
    return int(found - cumulative.begin());
}

bool fullDecodeStops(int index, int count, int held, qint64 bytes) {
    // Whichever comes first ends the decoding: the last frame, the limit on frames held or the
    // limit on bytes.
    return index >= count - 1 || held >= fullDecodeMaxFrames || bytes >= frameByteBudget;
}

int streamLookAhead(qint64 frameBytes) {
    const qint64 bytes = std::max<qint64>(frameBytes, 1);
    if (bytes <= frameByteBudget / 12) return 12;
    const qint64 fit = bytes > frameByteBudget ? 0 : frameByteBudget / bytes;
    // Larger frames mean fewer ahead: one of a fifth of the budget gives 5. At least 2 are kept
    // even when a single frame exceeds the budget.
    return int(std::max<qint64>(fit, 2));
}

int wrapIndex(qint64 i, int count) {
    if (count < 1) return 0;
    const qint64 r = i % count;
    // The remainder takes the sign of i in C++: -1 % 5 is -1, which becomes 4.
    return int(r < 0 ? r + count : r);
}

std::vector<int> streamWindow(qint64 i, int ahead, int count) {
    std::vector<int> window;
    if (count < 1) return window;
    const int idx = wrapIndex(i, count);
    window.reserve(size_t(ahead) + 1);
    // The current frame comes first, then those after it across the loop's end: frame 4 of 5 with
    // 2 ahead gives 4, 0, 1. An animation shorter than the window repeats indices.
    for (int k = 0; k <= ahead; ++k)
        window.push_back(wrapIndex(qint64(idx) + k, count));
    return window;
}

// ---- PDF -----------------------------------------------------------------------------------------

std::optional<bool> pdfVerdictByExtension(const QString& path) {
    const QString ext = lowerExtension(path);
    if (ext == u"pdf") return true;
    if (ext == u"eps" || ext == u"epsf" || ext == u"epsi" || ext == u"ps") return false;
    // Undecided by name, which makes isPDF() look at the content.
    return std::nullopt;
}

bool sniffPDF(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The marker may stand anywhere in the first 1024 bytes, so leading junk before the header
    // does not matter.
    return file.read(1024).contains("%PDF");
}

bool isPDF(const QString& path) {
    // The name outranks the content: a file with one of the known extensions is not opened.
    if (const std::optional<bool> verdict = pdfVerdictByExtension(path)) return *verdict;
    return sniffPDF(path);
}

// ---- 3D scenes -------------------------------------------------------------------------------------

bool isRemote(const QString& reference) {
    // Read the scheme as RFC 3986 does: a letter, then letters, digits, "+", "-" or ".", then ":".
    const qsizetype colon = reference.indexOf(u':');
    // No colon, or nothing before it, means a relative path. Past this line the scheme has at
    // least one character, as front() requires.
    if (colon <= 0) return false;
    const QStringView scheme = QStringView(reference).left(colon);
    if (!scheme.front().isLetter() || scheme.front().unicode() > 127) return false;
    for (QChar c : scheme)
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')) return false;
    if (scheme.size() == 1) return false; // a drive letter
    const QString lower = scheme.toString().toLower();
    // Any other scheme counts as remote, including unknown ones.
    return lower != u"file" && lower != u"data";
}

bool isRemote(const QStringList& references) {
    return std::any_of(references.begin(), references.end(), [](const QString& r) { return isRemote(r); });
}

// ---- Link files ----------------------------------------------------------------------------------

QString decodeWindows1252(const QByteArray& bytes) {
    // 0x80…0x9F; the rest of the code page is Latin-1.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        // Through unsigned char, as a plain char may be negative and would index before the table.
        // Byte 0x93 reads high[0x13], while 0x41 is kept as it is. Each byte yields one character,
        // so this decoding cannot fail.
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b <= 0x9F ? QChar(high[b - 0x80]) : QChar(b));
    }
    return text;
}

QString plistURL(const QByteArray& bytes) {
    // The parser takes a 32-bit length, so the size is checked before it is narrowed.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max()) return {};
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) return {};
    QString url;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // The node still belongs to `root` and must not be freed on its own.
        plist_t node = plist_dict_get_item(root, "URL");
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* value = nullptr;
            // The parser allocates this string for the caller, hence the free() once it is copied.
            plist_get_string_val(node, &value);
            if (value) {
                url = QString::fromUtf8(value);
                std::free(value);
            }
        }
    }
    plist_free(root);
    return url;
}

QString urlFromLinkText(const QByteArray& bytes) {
    QString text;
    // Eight-bit text has no zero bytes, whereas "URL=" in UTF-16 has one in each character.
    if (bytes.contains('\0')) {
        // Windows writes these little-endian; a byte-order mark says otherwise.
        QStringDecoder utf16(bytes.startsWith("\xFE\xFF") ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                             QStringConverter::Flag::ConvertInitialBom);
        if (bytes.size() % 2 != 0) return {};
        text = utf16.decode(bytes);
        if (utf16.hasError()) return {};
    } else {
        // Stateless makes a sequence cut off at the end an error at once, instead of holding it
        // back for a further call.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8.decode(bytes);
        // One invalid sequence is enough to decode the whole text again as Windows-1252.
        if (utf8.hasError()) text = decodeWindows1252(bytes);
    }
    auto trimmed = [](QStringView s) {
        qsizetype from = 0, to = s.size();
        while (from < to && (s[from] == u' ' || s[from] == u'\t')) ++from;
        while (to > from && (s[to - 1] == u' ' || s[to - 1] == u'\t')) --to;
        return s.mid(from, to - from);
    };
    // Lines end at any newline character; "\r\n" counts as one, as Windows writes it.
    static const QRegularExpression newline(QStringLiteral("\\r\\n|[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
    for (QStringView line : QStringView(text).split(newline)) {
        const QStringView t = trimmed(line);
        // The first such line wins, even with an empty value, and section headings are not looked
        // at. "url= X " gives "X", but "URL =X" does not match.
        if (t.left(4).compare(u"URL=", Qt::CaseInsensitive) == 0) return trimmed(t.mid(4)).toString();
    }
    return {};
}

QString extractURL(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Larger files hold no address, so neither way reads more than this much.
    if (file.size() > maxLinkFileBytes) return {};
    // One byte beyond the limit reveals a file that grew after the size check or whose reported
    // size was too small.
    const QByteArray bytes = file.read(maxLinkFileBytes + 1);
    if (bytes.size() > maxLinkFileBytes) return {};
    if (lowerExtension(path) == u"webloc") {
        const QString url = plistURL(bytes);
        // A .webloc file that yields no address as a property list is still tried as text below.
        if (!url.isEmpty()) return url;
    }
    return urlFromLinkText(bytes);
}

bool isOpenableAddress(const QString& address) {
    if (address.isEmpty()) return false;
    const QUrl url(address);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // Only these three schemes pass. An address without a scheme, such as a bare host name, is
    // refused, and so are file addresses.
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

} // namespace ostrel::PreviewRules
