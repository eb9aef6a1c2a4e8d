#pragma once

#include "app/settings/settingsstore.h"

#include <QSettings>

// Clears the station's settings and points its MQTT client at the shared broker fixture;
// the caller adds what else its test needs and syncs.
inline void useFixtureBroker(SettingsStore &store, int port)
{
    store.settings().clear();
    store.setValue(settingkeys::mqttOn, true);
    store.setValue(settingkeys::mqttHostname, QStringLiteral("127.0.0.1"));
    store.setValue(settingkeys::mqttPort, port);
    store.setValue(settingkeys::mqttVersion, 2);
}
