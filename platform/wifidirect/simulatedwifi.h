#pragma once

#include "platform/wifidirect/wifidirect.h"
#include "platform/wifidirect/wlan.h"

#include <QString>

#include <memory>

// The simulated station's Wi-Fi adapter: a Wi-Fi Direct access point and the WLAN service's
// notifications, driven by "station.ini" of the station root, which is read again on every
// call and every poll so that a person or a test can change it while Vespera runs. Events come
// from a thread of the simulation, as the platform's do.
//
// Keys read (group "wifi"):
//   radio      "on" or "off" (default on): off aborts a running advertisement and makes a new
//              one abort right after its start
//   adapter    "present" or "removed" (default present): removed makes Start fail and aborts a
//              running advertisement
//   peers      list of peer names; a name that appears while the access point runs connects once
//              (remove and add it again to connect again)
//   peerOpen   how the opening of a connecting device ends: completed (default), started,
//              canceled or error
//   fail       list of platform steps that fail: activatePublisher, activateConnectionListener,
//              deviceStatics, createString, advertisement, autonomousGroupOwner, legacySettings,
//              legacyEnabled, getSsid, setSsid, passphrase, getPassword, setPassword, start, stop,
//              status, error, addConnectionRequested, connectionRequest, deviceInformation,
//              deviceId, fromIdAsync, putCompleted, getResults, endpointPairs, firstPair,
//              remoteHostName, displayName
//   service    "running" or "stopped" (default running): the WLAN service for WlanOpenHandle
//   address    IPv4 address of the hotspot's adapter (default 192.168.137.1)
// Keys written:
//   hostedNetwork  "up" while an advertisement runs, else "down"
//   ssid           the SSID of the running advertisement
namespace wifisim {

// VESPERA_WIFI_POLL_MS, default 500: how often the simulation looks at the station file.
int pollIntervalMs();

std::shared_ptr<wifidirect::Runtime> createRuntime(const QString &stationRoot, int pollMs);
std::unique_ptr<wlan::Client> createWlanClient(const QString &stationRoot, int pollMs);

} // namespace wifisim
