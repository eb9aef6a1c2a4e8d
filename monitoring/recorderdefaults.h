#pragma once

#include <QByteArray>
#include <QString>

// The factory configurations shipped with the program, one per entry of RecorderConfigSet
// (0-4 normal, 5-9 bird). Each holds every key the station reads or writes, with the values of
// a new station, and the recorder's own settings, which the station never touches.
QByteArray defaultRecorderConfig(int index);

// Writes the ten files "default<name>.ini" into folder; false when one could not be written.
bool writeDefaultRecorderConfigs(const QString &folder);
