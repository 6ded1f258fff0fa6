#pragma once

#include "folders/HotBacklog.h"

#include <QString>
#include <QStringList>

#include <optional>

// The decisions of a hot folder's settings panel, free of widgets: how typed tags become the tag list,
// which banners show and what they say, and which header buttons appear. The panel in views/ only
// draws what these answer.
namespace ostrel::HotPanelRules {

// "file" or "files": plural unless the count is exactly 1.
QString files(int count);

// Typed tag text to a tag list: split at every ",", each piece trimmed of space separators and tabs at
// both ends (line breaks stay), empty pieces dropped. Order, case and repeats stay as typed.
QStringList parseTags(const QString& text);
// The field's text for a tag list: joined with ", ".
QString joinTags(const QStringList& tags);

// The toast after adding a folder that already holds files; nothing when none waits.
std::optional<QString> addedToast(int waiting);

// At most one status banner shows: paused here wins over paused, which wins over pending.
enum class StatusBanner { none, pausedHere, paused, pending };
StatusBanner statusBanner(bool pausedHere, bool paused, const HotFolderBacklog& backlog);

struct BannerText {
    QString title;
    QStringList details;
    QString button; // empty: the banner has no button
};
BannerText pausedHereText();
BannerText pausedText(const HotFolderBacklog& backlog);
BannerText pendingText(const HotFolderBacklog& backlog);
QString untrashableTitle(int count);
QString alreadyImportedTitle(int count);

// The header's location buttons and Run Now's state. `pathMissing` counts only when there is a record.
struct HeaderButtons {
    bool runEnabled = true;
    bool relocate = false;
    bool useThisDrive = false;
    bool reveal = false;
    bool operator==(const HeaderButtons&) const = default;
};
HeaderButtons headerButtons(bool hasRecord, bool pathMissing, bool pausedHere, bool driveChanged);

} // namespace ostrel::HotPanelRules
