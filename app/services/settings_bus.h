#pragma once

#include <QObject>

// Process-wide settings revision: bumped once after every settings save, after all keys are written, so
// that screens re-read the preferences they depend on.
class SettingsBus : public QObject {
    Q_OBJECT
    Q_PROPERTY(int settingsRevision READ settingsRevision NOTIFY settingsRevisionChanged)

public:
    static SettingsBus &instance();

    int settingsRevision() const { return m_revision; }
    Q_INVOKABLE void bumpSettingsRevision();

Q_SIGNALS:
    void settingsRevisionChanged(int revision);

private:
    SettingsBus() = default;
    int m_revision = 0;
};
