#pragma once

#include <QDateTime>
#include <QString>

#include <limits>

// Inputs and small rules shared by the welcome page's panels.
namespace welcome {

// Free and total space of the station's drives in GiB; the backup drive D: may be absent.
struct DiskSpaces
{
    double freeC = 0;
    double totalC = 0;
    bool backupDrivePresent = false;
    double freeD = std::numeric_limits<double>::quiet_NaN();
    double totalD = std::numeric_limits<double>::quiet_NaN();
};

// Reads the drives through the platform's drive functions.
DiskSpaces readDiskSpaces();

// A panel state is only ever raised within one pass.
inline int raised(int state, int to)
{
    return state < to ? to : state;
}

// Panel pictures by state (0 ok, 1 warning, 2 error, else grey).
QString diskPicture(int state);
QString filesPicture(int state);
QString micTestPicture(int state);

// "Today hh:mm:ss", "Yesterday hh:mm:ss" or the full time, relative to now.
QString relativeTimeText(const QDateTime &time, const QDateTime &now);

// Whether a device set value enables channel 1..4 for the microphone-test panel.
bool micTestChannelEnabled(int usgState, int channel);

// The "discspace" message: an indented JSON object; the D: values are null when D: is absent.
QString discSpaceJson(const DiskSpaces &d);

} // namespace welcome
