#pragma once

#include <QString>
#include <QVector>

// The last two microphone tests of the recorder's "reference.txt".
struct ReferenceLevels
{
    QString lastLevel;       // levels of the channels in use, joined by ";"
    QString lastTime;        // "yyyy-MM-dd hh:mm:ss" (first 19 characters of the time field)
    QString secondLastLevel;
    QString secondLastTime;
};

// The level fields of the channels in use for a device set value; empty for 0, -1, -2 and
// values outside the known sets.
QVector<int> referenceLevelFields(int usgState);

// Reads the file at path (the caller joins base directory and "reference.txt").
ReferenceLevels readReferenceLevels(const QString &path, int usgState);
