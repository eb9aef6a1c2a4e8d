#pragma once

#include <QString>

// The command words the portal can leave in the station's command cell.
struct RoostCommand
{
    enum Kind {
        None, // matches no command: ignored
        Reboot,
        StartWifi,
        StopWifi,
        StartRelative,   // "Start monitoring: <start offset>/<stop offset>"
        StartOnePeriod,  // "Start monitoring: HH:mm-HH:mm"
        StartTwoPeriods, // "Start monitoring: HH:mm-HH:mm and HH:mm-HH:mm"
        StartUngated,
        StopMonitoring,
    };
    Kind kind = None;
    // Period 1 start hour, start minute, stop hour, stop minute, then period 2 the same.
    int fields[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int startOffset = 0;
    int stopOffset = 0;
    // Why a start with periods cannot be used (a value out of range); empty when it can.
    QString problem;
};

// The command as read from the cell, neither trimmed nor converted.
RoostCommand parseRoostCommand(const QString &command);
