#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace ostrel {

// Scanners over bytes and UTF-16 code units that disarm what web content can do without script:
// resource hints (link elements whose `rel` makes the engine contact hosts ahead of time) and XML
// entity declarations that are not plain internal text. Single passes, no parser, no regular
// expression; no state, callable from any thread.
namespace ResourceHints {

inline constexpr std::array<std::string_view, 5> hintWords{"preconnect", "dns-prefetch", "prefetch", "preload",
                                                            "prerender"};
inline constexpr std::string_view blockedRelName = "data-ostrel-blocked-rel";
inline constexpr std::string_view blockedLinkName = "ostrel-blocked-link";

// The input with every hint link's `rel` attribute names replaced (or, when a link tag cannot be
// delimited, its tag name), or nothing when no edit was needed.
std::optional<QByteArray> neutralize(QByteArrayView bytes);
std::optional<std::u16string> neutralizeUnits(std::u16string_view units);

// True when an entity declaration ("<!entity", any case) is not a plain internal entity whose quoted
// value holds none of "%", "&" and "<", or is cut off by the end of the input.
bool hasMarkupEntity(QByteArrayView bytes);
bool markupEntityUnits(std::u16string_view units);

} // namespace ResourceHints

// The page shown wherever untrusted content cannot be shown safely (text/html, UTF-8).
inline constexpr std::string_view unavailablePage =
    "<html><body style='font:13px system-ui;color:#888;padding:24px'>Preview unavailable offline.</body></html>";

// What to load in place of a file's bytes.
struct SanitizedContent {
    QByteArray data;
    QString mime;
    QString encoding; // may be empty: the engine takes it from the document
    bool operator==(const SanitizedContent&) const = default;
};

namespace WebSanitizer {

// The sanitiser's decision for a web file's bytes and its extension (lower-cased, no dot): nothing
// when the bytes may be shown unchanged, else the bytes to show instead (a rewritten copy or the
// unavailable page). Web archives are answered with their rewritten archive bytes. Any thread.
std::optional<SanitizedContent> sanitized(QByteArrayView bytes, const QString& ext);

// The MIME type the file is shown as: image/svg+xml, application/xhtml+xml or text/html.
QString mimeForExtension(const QString& ext);

// True for the start of UTF-16 text without a byte-order mark: a NUL in every other byte.
bool looksLikeUtf16WithoutMark(QByteArrayView bytes);

SanitizedContent unavailable();

} // namespace WebSanitizer
} // namespace ostrel
