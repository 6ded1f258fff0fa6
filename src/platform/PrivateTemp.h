#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// The process's temporary folder: a per-user folder with mode 0700 under $XDG_RUNTIME_DIR, else under
// the user's cache folder, never the shared /tmp, so files made from the user's library can't be read
// by other users. Thread-safe.
namespace PrivateTemp {

// "<runtime or cache>/ostrel-tmp", created on first use with mode 0700 and checked to be a real folder
// owned by this user with no access for others; nothing when no such folder can be had.
std::optional<QString> folder();

// A fresh empty folder with mode 0700 inside folder(); the caller removes it. Nothing on failure.
std::optional<QString> makeFolder(const QString& prefix);

} // namespace PrivateTemp
} // namespace ostrel
