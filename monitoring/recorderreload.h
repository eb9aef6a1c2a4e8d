#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class RecorderConfigSet;

// What a return to the factory configurations keeps of the user's settings: the recording
// periods and their mode, the microphone test, the location and the station id, read from
// "recorderconfig0.ini" before the reset.
struct KeptRecorderSettings
{
    QList<QPair<QString, int>> configuration; // "Configuration" integer keys in writing order
    double latitude = 51.0;
    double longitude = 9.0;
    QString prefix;
};

KeptRecorderSettings readKeptRecorderSettings(const QString &recorderConfig0);

// Channel folder names into all configurations: "name0"-"name3" in the normal files; in the
// bird files each channel's name under the even key and the name with "_bird" under the odd one.
void writeChannelNames(const RecorderConfigSet &set, const QStringList &names);

// After the reset: base directory, channel names and the kept settings into all ten files.
void writeBackRecorderSettings(const RecorderConfigSet &set, const KeptRecorderSettings &kept,
                               const QString &baseDirectory, const QStringList &channelNames);

// The station id in a file-name prefix: the prefix without its end mark ("_|", or "|" after an
// id that ends with "_"). A prefix without end mark is the id itself.
QString stationIdFromPrefix(const QString &prefix);
// The prefix for a station id: the id and "_|", or "|" alone when the id already ends with "_".
QString prefixFromStationId(const QString &stationId);
