#pragma once

#include "catalog/Enums.h"
#include "catalog/Records.h"

#include <QByteArray>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The preview's rules that need no window: window sizing, the choice of a view by kind, the caption,
// decode sizes, the animated player's budgets, look-ahead and clock, remote references of scenes, link
// files and the PDF sniff. Pure functions (the few that read a file say so); any thread.
namespace ostrel::PreviewRules {

// ---- Window ------------------------------------------------------------------------------------

// The box a preview window may fill: 90 % of the screen's available width and 85 % of its height;
// 1296 × 765 without a screen.
QSizeF availableBox(std::optional<QRect> screenAvailable);
// The window's content size for an item of that kind and pixel size: pictures fitted (never enlarged)
// with room for the caption and at least 360 wide, audio 560 × 380, every other kind the box clamped to
// 920 × 720.
QSizeF contentSize(const QString& kind, qint64 width, qint64 height, QSizeF box);

// ---- Pane --------------------------------------------------------------------------------------

// The items the pane steps through: the displayed ids, with the previewed one in front when it is not
// among them (filtered out after it was opened).
QStringList stepItems(const QStringList& displayed, const std::optional<QString>& previewed);
// The id `delta` places away from the previewed one; nothing beyond either end or when it is not listed.
std::optional<QString> stepTarget(const QStringList& items, const std::optional<QString>& previewed, int delta);

// Which view shows an item.
enum class Route {
    still,         // NativeImagePreview
    animated,      // AnimatedImageView, streaming
    video,         // PreviewVideo
    audio,         // PreviewAudio
    font,          // PreviewFont
    pdf,           // PDFKindPreview
    svg,           // the offline-web drawing view
    model,         // the 3D scene view
    bookmark,      // BookmarkPreview
    unpreviewable, // UnpreviewableFile (saved MHTML pages)
    web,           // the offline-web file view
    fallback,      // text files as text, anything else as its thumbnail with reveal and open-with
};
// `path` is the item's original file; only its name is looked at.
Route route(const Asset& item, const QString& path);
// Saved MHTML pages, by extension or by the type the extension names.
bool isMHTML(const QString& path);
// A file the fallback shows as text: its type (by name) is text/plain or a subtype of it.
bool isPlainText(const QString& path);

// The second caption line's texts in order: format, then "·" and the dimensions for pictures of known
// width, "·" and the duration when there is one, "·" and the size.
QStringList captionDetails(const Asset& item);
// The identity that rebuilds the item's view when its file is replaced.
QString viewIdentity(const Asset& item);

// ---- Still and animated images -------------------------------------------------------------------

// The longest side worth decoding for a screen of that size (points) and pixel ratio; 2880 without one.
int screenPixelCap(std::optional<QSizeF> screenSize, double devicePixelRatio);
// The decode's longest side: the file's own when known and smaller than the cap, never below 1.
int stillDecodeSize(qint64 longestSide, int maxPixel);
// The size a decoded image has in points: the source's own pixels at its resolution (72 when unknown).
QSizeF naturalPointSize(QSize decoded, qint64 sourceLongestSide, std::optional<double> dpi);
// The largest size (points) a still image is drawn at: the item's bounds, with a bound that is not
// above 0 (dimensions unknown) replaced by the decoded image's own size, each at least 1.
QSizeF stillDrawBound(qint64 maxW, qint64 maxH, QSizeF imageSize);
// The animated player's decode size in the pane: the cap, or the item's own longest side when smaller.
int animatedDecodeSize(int cap, qint64 width, qint64 height);

// A frame's delay in seconds from the decoder's value in milliseconds: 0.1 when not above 0.
double frameDelaySeconds(int milliseconds);
// Ends of each frame's slot from the loop's start; a slot lasts at least 0.02 s.
std::vector<double> cumulativeSlots(const std::vector<double>& delays);
// The frame shown `elapsed` seconds after the loop started (wall clock, looping).
int frameIndexAt(const std::vector<double>& cumulative, double elapsed);

inline constexpr int fullDecodeMaxFrames = 240;
inline constexpr qint64 frameByteBudget = 134217728; // 128 MiB of 32-bit pixels
// Whether full decode stops after index `index` of `count`, holding `held` frames of `bytes` bytes.
bool fullDecodeStops(int index, int count, int held, qint64 bytes);
// Frames the stream keeps decoded beyond the current one for frames of that size.
int streamLookAhead(qint64 frameBytes);
// The window of frames kept around index `i` (any integer): i mod count and the `ahead` after it,
// wrapping at the loop's end.
std::vector<int> streamWindow(qint64 i, int ahead, int count);
// i mod count, non-negative; 0 for a count below 1.
int wrapIndex(qint64 i, int count);

// ---- PDF -----------------------------------------------------------------------------------------

// "pdf" is a PDF, "eps", "epsf", "epsi" and "ps" are not (any letter case); anything else undecided.
std::optional<bool> pdfVerdictByExtension(const QString& path);
// Whether "%PDF" occurs in the file's first 1024 bytes; false when it cannot be read. Reads the file.
bool sniffPDF(const QString& path);
// The verdict by extension, else the sniff. Reads the file when the extension does not decide.
bool isPDF(const QString& path);

// ---- 3D scenes -------------------------------------------------------------------------------------

// Whether a reference from a scene (a texture path, an address) points off this computer: any scheme
// but "file" and "data"; no scheme, a drive letter ("C:") and embedded "*0" references are local.
bool isRemote(const QString& reference);
bool isRemote(const QStringList& references);

// ---- Link files ----------------------------------------------------------------------------------

inline constexpr qint64 maxLinkFileBytes = 1048576;
// The address a ".webloc" property list or ".url" shortcut holds; empty when none. Reads the file.
QString extractURL(const QString& path);
// The address in a link file's text (the "URL=" line), from its bytes; empty when none.
QString urlFromLinkText(const QByteArray& bytes);
// Windows-1252 bytes as text; the five bytes the code page leaves undefined map to U+0081… as Windows
// does, so decoding never fails.
QString decodeWindows1252(const QByteArray& bytes);
// The "URL" string of a property list (XML or binary); empty when none.
QString plistURL(const QByteArray& bytes);
// http, https and mailto open in the user's default application.
bool isOpenableAddress(const QString& address);

} // namespace ostrel::PreviewRules
