#pragma once

// A fresh simulated station with the modem of a new station, for main-window tests that talk to
// it: no station state, no modem folders, no settings; an IO-Warrior of edition R+ and one
// single-channel UltraSoundGate plugged in.

#include "app/settings/settingsstore.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QDir>
#include <QtTest>

#include <memory>

namespace modemstation {

// productId 0 leaves the IO-Warrior's model at the simulation's default.
inline void prepare(int productId = 0)
{
    QVERIFY(StationState(StationRoot::path()).remove());
    QDir(StationRoot::path() + QStringLiteral("/modem")).removeRecursively();
    SettingsStore store;
    store.settings().clear();
    store.sync();
    StationState s(StationRoot::path());
    s.setValue(QStringLiteral("iowarrior/connected"), true);
    if (productId)
        s.setValue(QStringLiteral("iowarrior/productId"), productId);
    s.setValue(QStringLiteral("iowarrior/edition"), QStringLiteral("R+"));
    s.setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    mbn::installService(std::make_shared<SimulatedModem>(StationRoot::path()));
}

} // namespace modemstation
