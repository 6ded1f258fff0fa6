#pragma once

#include <QObject>

namespace ostrel {

// The desktop's appearance preferences, asked of the settings portal
// (org.freedesktop.portal.Settings): whether it prefers a dark appearance ("color-scheme" 1) and
// whether it turned animations off ("enable-animations" false). The questions are asked without
// waiting; until an answer arrives, and when no portal answers at all, the answer is light with
// animations on. Later changes arrive through the portal's SettingChanged signal. Main thread.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    // `askPortal` false leaves the defaults (tests, the gallery).
    explicit SystemAppearance(bool askPortal = true, QObject* parent = nullptr);

    bool prefersDark() const { return prefersDark_; }
    bool reduceMotion() const { return reduceMotion_; }

    // For tests and the gallery: as if the portal had answered.
    void setPrefersDark(bool dark);
    void setReduceMotion(bool reduce);

signals:
    void changed();

private slots:
    void settingChanged(const QString& nameSpace, const QString& key, const QVariant& value);

private:
    void read(const QString& nameSpace, const QString& key);
    void apply(const QString& nameSpace, const QString& key, const QVariant& value);

    bool prefersDark_ = false;
    bool reduceMotion_ = false;
};

} // namespace ostrel
