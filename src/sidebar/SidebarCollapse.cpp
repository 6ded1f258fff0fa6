/*
 * Holds the collapsed sections and collections as sets in memory; the toggles and expandCollection
 * write the affected set to QSettings before they emit changed.
 */
#include "sidebar/SidebarCollapse.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace ostrel::sidebar {

namespace {

const QString sectionsKey = QStringLiteral("collapsedSidebarSections");
const QString collectionsKey = QStringLiteral("collapsedCollections");

void write(QSettings& prefs, const QString& key, const QSet<QString>& set) {
    // A QSet has no fixed order, so the stored list may change order between writes; reading it
    // back into a set makes that harmless.
    prefs.setValue(key, QStringList(set.begin(), set.end()));
}

} // namespace

SidebarCollapse::SidebarCollapse(QSettings& prefs, QObject* parent)
    : QObject(parent), prefs_(prefs), collections_(readList(prefs, collectionsKey)),
      sections_(readList(prefs, sectionsKey)) {}

QSet<QString> SidebarCollapse::readList(const QSettings& prefs, const QString& key) {
    const QVariant value = prefs.value(key);
    // The INI format gives a list of one string back as a plain string.
    if (value.typeId() == QMetaType::QString) {
        const QString one = value.toString();
        return one.isEmpty() ? QSet<QString>{} : QSet<QString>{one};
    }
    // A key never written gives an invalid variant and ends here as an empty set.
    if (value.typeId() != QMetaType::QStringList) return {};
    const QStringList list = value.toStringList();
    return QSet<QString>(list.begin(), list.end());
}

void SidebarCollapse::toggleSection(const QString& title) {
    // remove reports whether the title was there, so a failed removal means it must be added.
    if (!sections_.remove(title)) sections_.insert(title);
    write(prefs_, sectionsKey, sections_);
    emit changed();
}

void SidebarCollapse::toggleCollection(const QString& id) {
    if (!collections_.remove(id)) collections_.insert(id);
    saveCollapsed();
    emit changed();
}

void SidebarCollapse::expandCollection(const QString& id) {
    // Saving and the signal follow even when the id was not collapsed.
    collections_.remove(id);
    saveCollapsed();
    emit changed();
}

void SidebarCollapse::saveCollapsed() {
    write(prefs_, collectionsKey, collections_);
}

} // namespace ostrel::sidebar
