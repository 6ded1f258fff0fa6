#pragma once

#include <QFont>

namespace ostrel {

// The three faces of the interface: "IBM Plex Mono" for small labels, counters and numbers, "Bricolage
// Grotesque" for headings and "IBM Plex Sans" for bars, banners, buttons and captions. The faces ship
// inside the program and are registered on first use; should one be missing all the same, the system
// font of the same size takes its place (monospaced for the mono face; semibold for a regular display
// heading and extra-bold for any other display weight) so layouts keep their sizes.
//
// Sizes are layout points: one point is one device-independent pixel at 96 dpi, so a desktop that
// enlarges its fonts enlarges these too. The fonts are made on the main thread; the registration may
// run first on any thread (the font database is thread-safe), which the start-up does during the load.
namespace Typeface {

inline constexpr const char* monoFamily = "IBM Plex Mono";
inline constexpr const char* displayFamily = "Bricolage Grotesque";
inline constexpr const char* sansFamily = "IBM Plex Sans";

QFont mono(double size, QFont::Weight weight = QFont::Normal);
QFont display(double size, QFont::Weight weight = QFont::Normal);
QFont sans(double size, QFont::Weight weight = QFont::Normal);

// The system font at a layout size: what controls whose Part names "the system font" use.
QFont system(double size, QFont::Weight weight = QFont::Normal);

enum class Face { Mono, Display, Sans };

// The font used in place of a face the system cannot create: the system font at the same size
// (fixed-pitch for Mono; for Display semibold when regular was asked and extra-bold otherwise).
QFont fallback(Face face, double size, QFont::Weight weight);

// Registers the bundled faces once; the font functions call it themselves. Answers whether all three
// families are available afterwards. Any thread; a second caller waits for the first.
bool registerBundledFaces();

// Whether a family can be used (the probe every font function makes before choosing it).
bool faceExists(const QString& family);

} // namespace Typeface

} // namespace ostrel
