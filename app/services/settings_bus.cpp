/*
 * Counts settings saves and sends each new revision to the listeners.
 */
#include "app/services/settings_bus.h"

SettingsBus &SettingsBus::instance()
{
    static SettingsBus bus;
    return bus;
}

void SettingsBus::bumpSettingsRevision()
{
    ++m_revision;
    Q_EMIT settingsRevisionChanged(m_revision);
}
