#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QSettings;

namespace ostrel::sidebar {

// The sidebar's two collapse sets, read once from the preferences when made and written back whole
// on every change: "collapsedSidebarSections" (section and sub-section titles) and
// "collapsedCollections" (collection ids). A value that is not a list of strings reads as empty.
// Main thread; `prefs` must outlive it.
class SidebarCollapse : public QObject {
    Q_OBJECT
public:
    explicit SidebarCollapse(QSettings& prefs, QObject* parent = nullptr);

    const QSet<QString>& collections() const { return collections_; }
    const QSet<QString>& sections() const { return sections_; }

    void toggleSection(const QString& title);
    void toggleCollection(const QString& id);
    // Removes `id` from the collapsed collections (when there) and saves.
    void expandCollection(const QString& id);
    void saveCollapsed();

    static QSet<QString> readList(const QSettings& prefs, const QString& key);

signals:
    void changed();

private:
    QSettings& prefs_;
    QSet<QString> collections_;
    QSet<QString> sections_;
};

} // namespace ostrel::sidebar
