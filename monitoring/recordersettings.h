#pragma once

#include <QString>
#include <QStringList>

#include <array>

class RecorderConfigFiles;

// What the form shows of a recorder configuration and how it goes back into all ten files.
namespace recordersettings {

struct Period
{
    int hfrom = 0;
    int mfrom = 0;
    int hto = 0;
    int mto = 0;
    int enable = 0;
};

// The values read from the configuration monitoring was last started with.
struct FileSettings
{
    int testHour = 0;
    int testMinute = 0;
    int refSignalLevel = 1; // microphone test on
    int autorun = 1;        // test signal at monitoring start
    int start0 = 0;         // not 0: periods relative to sunset and sunrise
    std::array<Period, 2> periods;
    QString baseDirectory;
    std::array<QString, 4> channelNames;
    QString prefix;
    double latitude = 51.0;
    double longitude = 9.0;

    bool relative() const { return start0 != 0; }
};

// Bird files keep each channel's folder name under the even key.
FileSettings readFileSettings(const QString &path);

// Minutes of a delay stored as 10000 + hours and 10000 + minutes; -10000 counts as 0.
int decodeRelativeDelay(int hourKey, int minuteKey);
// The id of a stored prefix: the end mark "_|" or "|" removed; a prefix without one is the id.
QString stationIdFromPrefix(const QString &prefix);

// Period 02: the test time plus and minus halfWidth minutes, wrapping over the hour and day.
Period testSignalWindow(int hour, int minute, int halfWidth);

// Writes the read values back into all ten files (test, periods for the file's mode, test
// window, base directory, channel names, prefix, location). In the relative mode "enable00"
// and period 00 stay as the file has them.
void writeFileSettings(const RecorderConfigFiles &files, const FileSettings &settings,
                       int testWindowHalfWidth);

// Channel names into the normal files ("name0" to "name3") and in pairs into the bird files.
void writeChannelNames(const RecorderConfigFiles &files, const std::array<QString, 4> &names);

// The settings a default reload keeps, read from "recorderconfig0.ini".
struct KeptSettings
{
    int start0 = 0;
    int end0 = 0;
    int triggerand = 0;
    int enable00 = 0;
    int enable01 = 0;
    std::array<Period, 2> periods; // enable unused here
    int enable02 = 1;
    Period period02{11, 57, 12, 3, 0};
    std::array<Period, 4> periods03to06{Period{-1, -1, -1, -1, 0}, Period{-1, -1, -1, -1, 0},
                                        Period{-1, -1, -1, -1, 0}, Period{-1, -1, -1, -1, 0}};
    int testHour = 12;
    int testMinute = 0;
    int testButton1 = 1;
    int testRefSignalLevel = 1;
    int testAutorun = 1;
    double latitude = 51.0;
    double longitude = 9.0;
    QString prefix = QStringLiteral("Vigil");
};

KeptSettings readKeptSettings(const QString &path);
// Base directory and channel names from the main window, then the kept settings, into all ten.
void writeKeptSettings(const RecorderConfigFiles &files, const KeptSettings &kept,
                       const QString &baseDirectory, const std::array<QString, 4> &channelNames);

} // namespace recordersettings
