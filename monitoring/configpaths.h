#pragma once

#include <QString>
#include <QStringList>

// The ten recorder configuration files in the application-data folder: five normal files and
// five bird files, in table order. Every key writer passes one of these lists.
struct RecorderConfigPaths
{
    QStringList normal; // recorderconfig0.ini ... recorderconfig4.ini
    QStringList bird;   // recorderconfigbird0.ini ... recorderconfigbird4.ini
    QStringList all;    // normal first
};

RecorderConfigPaths recorderConfigPaths(const QString &folder);

// The folder of the recorder configuration files: the application-data folder, or on the
// simulated station "recorder/" in its station root, so that stations sharing a user's data
// folder never share a configuration.
QString recorderConfigFolder();
