#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>
#include <QStringList>

#include <tuple>
#include <vector>

// The catalog statements of dismissed sources: files under watched and live folders whose items the
// user removed. Each runs inside the caller's transaction and throws sql::DatabaseError.
namespace ostrel::DismissalQueries {

// Where an item's file came from, with the size and time recorded at import.
struct SourceRow {
    QString id;
    QString sourcePath;
    double mtime = 0;
    qint64 byteSize = 0;
};

// The sources of the items of `chunk` (at most sql::inListChunk ids) that have one.
std::vector<SourceRow> itemSources(sql::Connection& c, const QStringList& chunk);
// The converted originals of the items of `chunk` that have no source path of their own.
std::vector<SourceRow> convertedOriginalSources(sql::Connection& c, const QStringList& chunk);
void storeDismissal(sql::Connection& c, const QString& path, const QString& folder, qint64 size,
                    double mtime);
void deleteDismissal(sql::Connection& c, const QString& path);
// (path, size, mtime) of every dismissal whose path starts with `prefix`.
std::vector<std::tuple<QString, qint64, double>> dismissalsUnder(sql::Connection& c, const QString& prefix);
// Moves a relocated folder's dismissals from `from` to `to`, inside the caller's write transaction.
void remapDismissals(sql::Connection& c, const QString& from, const QString& to);

} // namespace ostrel::DismissalQueries
