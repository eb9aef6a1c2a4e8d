#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// The state of the simulated devices, kept in "station.ini" of the station root so that a
// person or a test can plug devices in or out while Vespera runs. Every read goes to the file.
class StationState
{
public:
    explicit StationState(const QString &rootPath = QString());

    QString filePath() const;

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
    void setValue(const QString &key, const QVariant &value);
    bool sync();

    // Writes the keys of a new station where they are missing; a station without a hardware
    // address gets a random locally administered one.
    void initialiseDefaults(const QString &binDir);

    // The simulated station's own hardware address, "XX:XX:XX:XX:XX:XX": its portal key.
    static QString hardwareAddressKey();

private:
    QSettings m_settings;
};
