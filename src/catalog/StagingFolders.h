#pragma once

#include <QString>

namespace ostrel {

// The ".staging-…" folders this process is still filling. A folder's modification time does not
// change while a large file is copied into it, so its age alone cannot tell a leftover from an import
// still at work; the leftover clean-up asks here first. Safe on any thread.
namespace StagingFolders {

// Marks a staging folder in use for the claim's lifetime. Move-only.
class Claim {
public:
    Claim() = default;
    explicit Claim(QString path);
    ~Claim();
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    QString path_;
};

// Whether a live claim names this path (as written when claimed).
bool inUse(const QString& path);

} // namespace StagingFolders

} // namespace ostrel
