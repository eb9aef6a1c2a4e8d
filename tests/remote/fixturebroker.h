#pragma once

#include "app/settings/settingsstore.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "tests/remote/mqtttesttools.h"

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

// A new simulated station for the window's hotspot and MQTT: the installation's default password,
// a fast Wi-Fi poll, no UltraSoundGate, and settings that point at the broker fixture. The
// fixture's port, or 0 when the station cannot be prepared or the fixture does not run.
inline int prepareHotspotMqttStation()
{
    qputenv("VESPERA_DEFAULT_PASSWORD", "40718263");
    qputenv("VESPERA_WIFI_POLL_MS", "50");
    if (!StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)))
        return 0;
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("none"));
    const int port = fixtureMqttPort();
    if (port <= 0)
        return 0;
    SettingsStore store;
    useFixtureBroker(store, port);
    return store.sync() ? port : 0;
}
