#pragma once

#include <QString>
#include <QStringList>

// The two path rules of the folder passes; pure, safe on any thread.
namespace ostrel::PathMatch {

// The root followed by "/" (the root itself when it already ends in "/"): what a path under the root
// begins with.
QString underPrefix(const QString& root);
// The prefix twice, for the SQL condition `underCondition`.
QStringList underArguments(const QString& root);
// "substr(sourcePath, 1, length(?)) = ?": plain equality of the leading characters, so "%" and "_" in
// paths are ordinary characters. Callers that want an index add `rangeCondition` with `rangeArguments`.
inline constexpr const char* underCondition = "substr(sourcePath, 1, length(?)) = ?";
// "sourcePath >= ? AND sourcePath < ?": the same rows as `underCondition` for the prefix, in a form the
// index on sourcePath serves (the upper bound is the prefix with its last character raised by one).
inline constexpr const char* rangeCondition = "sourcePath >= ? AND sourcePath < ?";
QStringList rangeArguments(const QString& root);

// A path found while listing under `from` (one form of a root), moved onto `onto` (the form the
// catalog records). Paths under neither are returned unchanged, as is everything when a root is "/".
// Canonically equivalent Unicode forms compare equal.
QString rebased(const QString& path, const QString& from, const QString& onto);

// Whether `path` equals `root` or lies under it.
bool atOrUnder(const QString& path, const QString& root);
// The last path component, without trailing "/"; the name that toasts and titles show.
QString lastComponent(const QString& path);

} // namespace ostrel::PathMatch
