#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <ostream>

// Readable GoogleTest output for Qt values (found by argument-dependent lookup in the global namespace).
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
inline void PrintTo(const QDateTime& d, std::ostream* os) {
    *os << d.toString(Qt::ISODateWithMs).toStdString();
}
