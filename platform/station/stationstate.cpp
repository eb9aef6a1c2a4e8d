#include "platform/station/stationstate.h"

#include "platform/station/stationroot.h"

#include <QRandomGenerator>
#include <QStringList>

StationState::StationState(const QString &rootPath)
    : m_settings((rootPath.isEmpty() ? StationRoot::path() : rootPath) + QStringLiteral("/station.ini"),
                 QSettings::IniFormat)
{
}

QString StationState::filePath() const
{
    return m_settings.fileName();
}

QVariant StationState::value(const QString &key, const QVariant &defaultValue)
{
    m_settings.sync(); // pick up changes made by other processes
    return m_settings.value(key, defaultValue);
}

void StationState::setValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

bool StationState::sync()
{
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

void StationState::initialiseDefaults(const QString &binDir)
{
    auto setDefault = [this](const QString &key, const QVariant &v) {
        if (!m_settings.contains(key))
            m_settings.setValue(key, v);
    };
    setDefault(QStringLiteral("iowarrior/connected"), true);
    setDefault(QStringLiteral("iowarrior/productId"), 0x1501);
    setDefault(QStringLiteral("iowarrior/edition"), QStringLiteral("R+"));
    setDefault(QStringLiteral("usg/devices"), QStringLiteral("single"));
    // The serial devices; their pseudo-terminals are named by the serial simulation.
    setDefault(QStringLiteral("charger/connected"), true);
    setDefault(QStringLiteral("weather/connected"), true);
    setDefault(QStringLiteral("station/binDir"), binDir);
    // A station on a LAN with internet access, as most are; the modem is a second road.
    setDefault(QStringLiteral("network/lan"), true);
    if (!m_settings.contains(hardwareAddressKey())) {
        // Locally administered and unicast, so it never poses as a vendor's address.
        quint64 bits = QRandomGenerator::system()->generate64();
        QStringList pairs;
        for (int i = 0; i < 6; ++i, bits >>= 8) {
            const uint byte = i == 0 ? ((bits & 0xFC) | 0x02) : (bits & 0xFF);
            pairs << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        }
        m_settings.setValue(hardwareAddressKey(), pairs.join(QLatin1Char(':')));
    }
    m_settings.sync();
}

QString StationState::hardwareAddressKey()
{
    return QStringLiteral("network/hardwareAddress");
}
