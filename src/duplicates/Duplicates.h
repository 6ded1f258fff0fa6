#pragma once

#include "duplicates/DuplicateRules.h"
#include "store/StoreDismissals.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ostrel {

class LibraryStore;
class LibrarySession;

// The store's duplicates: the count beside "Duplicates" in the sidebar, the groups the duplicates screen
// lists, the Match threshold, the feature print scan with its backlog, and merge and remove. A child of
// the store, made once by `install` and found with `of`; main thread only. Background work runs through
// the open library's session and comes back only while the same library is open and the work's own
// generation is current.
class Duplicates : public QObject {
    Q_OBJECT

public:
    struct ScanProgress {
        int done = 0;
        int total = 0;
        bool operator==(const ScanProgress&) const = default;
    };
    struct PlanEntry {
        QString keeper;
        QStringList remove;
    };
    // Makes the stored form of a thumbnail's print (tests put in their own).
    using PrintMaker = std::function<std::optional<QByteArray>(const QString& thumbnailPath)>;

    static Duplicates& install(LibraryStore& store);
    // Null until installed.
    static Duplicates* of(const LibraryStore& store);
    ~Duplicates() override;

    // ---- Published state -------------------------------------------------------------------------------
    int duplicateCount() const { return duplicateCount_; }
    const std::vector<DuplicateGroup>& duplicateClusters() const { return clusters_; }
    bool isClustering() const { return isClustering_; }
    // A merge and remove is running (its groups are merged one after another off the main thread).
    bool isMerging() const { return isMerging_; }
    // While merging: the groups done so far and in all, a few times a second.
    const std::optional<ScanProgress>& mergeProgress() const { return mergeProgress_; }
    bool visualDedupSuppressed() const { return visualDedupSuppressed_; }
    bool visualDedupOverCap() const { return visualDedupOverCap_; }
    double similarityThreshold() const { return similarityThreshold_; }
    const std::optional<ScanProgress>& visualScan() const { return visualScan_; }
    int visualBacklog() const { return visualBacklog_; }
    bool libraryHasTrash() const;

    // ---- Operations --------------------------------------------------------------------------------------
    // Saves the value under "similarityThreshold"; a change re-clusters 0.25 s later.
    void setSimilarityThreshold(double value);
    void loadDuplicateCount();
    void refreshDuplicateClusters();
    // While the duplicates screen is shown: re-clusters 0.4 s after the last edit that asked.
    void duplicatesViewNeedsRefresh();
    void refreshVisualBacklog();
    void autoFingerprintIfEnabled();
    void scanVisualDuplicates(bool nudge);
    // The screen's Cancel: the running scan stops before its next item.
    void cancelVisualScan();
    void mergeAndRemove(QStringList ids, QString keeper, std::optional<QHash<QString, QString>> expected);
    void resolveDuplicates(std::vector<PlanEntry> plan, std::optional<QHash<QString, QString>> expected);

    // ---- For tests and benchmarks ------------------------------------------------------------------------
    void setPrintMaker(PrintMaker maker);
    void setDebounceDelays(int thresholdMs, int editMs);
    // Runs one scan on the calling thread's queue order (the session's import queue still runs it).
    bool scanRunning() const { return visualScan_.has_value(); }

signals:
    void duplicateCountChanged();
    void duplicateClustersChanged();
    void isClusteringChanged();
    void isMergingChanged();
    void mergeProgressChanged();
    void similarityThresholdChanged();
    void visualStateChanged(); // visualScan, visualBacklog, visualDedupOverCap, visualDedupSuppressed

private:
    explicit Duplicates(LibraryStore& store);
    enum class Work { clustering, counting, scanning };
    // Starts slow work for the open library; false when there is none or it takes no more work.
    bool post(Work kind, std::function<void(LibrarySession&)> job);
    // Runs `result` on the main thread when this object lives and the library of `generation` is still
    // the open one.
    static void deliver(QPointer<Duplicates> self, quint64 generation, std::function<void(Duplicates&)> result);
    quint64 sessionGeneration() const;
    void libraryReplaced();
    void setClustering(bool on);
    // Merges the groups in order off the main thread, then finishes here: dismissals, selection, board
    // files, toasts, the loaded records. `single`: the one-group entry point (its own failure toast).
    void runMerges(std::vector<PlanEntry> plan, std::optional<QHash<QString, QString>> expected, bool single);
    struct GroupOutcome;
    void finishMerges(const std::vector<GroupOutcome>& outcomes, const Dismissals::Candidates& candidates,
                      bool single);
    void setMerging(bool on);
    void setMergeProgress(std::optional<ScanProgress> progress);
    void changedSinceConfirmToast(int kept);

    LibraryStore& store_;
    int duplicateCount_ = 0;
    std::vector<DuplicateGroup> clusters_;
    bool isClustering_ = false;
    bool isMerging_ = false;
    std::optional<ScanProgress> mergeProgress_;
    bool visualDedupSuppressed_ = false;
    bool visualDedupOverCap_ = false;
    double similarityThreshold_ = 0;
    std::optional<ScanProgress> visualScan_;
    int visualBacklog_ = 0;
    quint64 loadDupGen_ = 0;
    quint64 clusterGen_ = 0;
    quint64 backlogGen_ = 0;
    quint64 fingerprintGen_ = 0;
    std::shared_ptr<std::atomic<bool>> scanCancel_;
    // Mirrors the store's writability for work off the main thread, which never holds the store.
    std::shared_ptr<std::atomic<bool>> writesOpen_;
    QTimer* clusterDebounce_ = nullptr;
    QTimer* refreshDebounce_ = nullptr;
    PrintMaker printMaker_;
};

} // namespace ostrel
