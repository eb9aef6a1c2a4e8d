#pragma once

#include <QString>
#include <QStringList>

#include <functional>

enum class SensorPortCheck {
    NotNeeded, // analog inputs only: the serial ports are not even listed
    Present,
    Missing,
};

// Whether the configured weather-sensor port is present; the name must match exactly (case too).
inline SensorPortCheck checkSensorPort(int conditionLogMode, const QString &portName,
                                       const std::function<QStringList()> &listPorts)
{
    if (conditionLogMode == 0)
        return SensorPortCheck::NotNeeded;
    return listPorts().contains(portName, Qt::CaseSensitive) ? SensorPortCheck::Present : SensorPortCheck::Missing;
}
