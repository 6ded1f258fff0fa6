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
// store and reached through `LibraryStore::display()`; main thread only.
class DisplayControls {
public:
    static constexpr int compareLimit = 4;

    explicit DisplayControls(LibraryStore& store) : s_(store) {}
    DisplayControls(const DisplayControls&) = delete;
    DisplayControls& operator=(const DisplayControls&) = delete;

    void setViewMode(ViewMode mode);
    bool boardIsOpen() const;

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
};

} // namespace ostrel
