#pragma once

#include "catalog/Enums.h"
#include "catalog/Records.h"
#include "store/DisplayFilter.h" // AssetPtr

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

class LibraryStore;

// How the content is shown: file or board view, the compare selection and the preview. Owned by the
// store and reached through `LibraryStore::display()`, it keeps this state itself (the store's getters
// read it here) and uses the store's public services only; main thread only.
class DisplayControls {
public:
    static constexpr int compareLimit = 4;

    explicit DisplayControls(LibraryStore& store) : s_(store) {}
    DisplayControls(const DisplayControls&) = delete;
    DisplayControls& operator=(const DisplayControls&) = delete;

    ViewMode viewMode() const { return viewMode_; }
    void setViewMode(ViewMode mode);
    bool boardIsOpen() const;

    const QSet<QString>& compareSelection() const { return compareSelection_; }
    bool showCompare() const { return showCompare_; }
    const std::optional<QString>& previewAssetID() const { return previewAssetID_; }
    bool previewShouldRaise() const { return previewShouldRaise_; }

    void setCompareSelection(QSet<QString> ids);
    void setShowCompare(bool show);
    void toggleCompare(QString id);
    void addSelectionToCompare();
    std::vector<AssetPtr> compareAssets() const;

    void setPreviewAssetID(std::optional<QString> id);
    // One-shot flag for the preview controller, which sets it back to true after every showing.
    void setPreviewShouldRaise(bool raise);
    void previewSelected();
    AssetPtr previewAsset() const;

private:
    LibraryStore& s_;
    ViewMode viewMode_ = ViewMode::file;
    QSet<QString> compareSelection_;
    bool showCompare_ = false;
    std::optional<QString> previewAssetID_;
    bool previewShouldRaise_ = true;
};

} // namespace ostrel
