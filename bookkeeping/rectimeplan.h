#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

// What the main window writes into the recording-time log and when: stamps, the start line's
// info, the day's recording-period events and the microphone-test judgement. Pure functions of
// the form's settings and the current time, so that the main window only wires them.
namespace rectimeplan {

// "yyyy-MM-ddThh:mm:ss+hh:mm": local time with its numeric offset, always 25 characters.
QString stamp(const QDateTime &time);
// The time with seconds and milliseconds dropped.
QDateTime minuteOf(const QDateTime &time);
// The next full minute after time (00:00 of the next day after 23:59).
QDateTime nextFullMinute(const QDateTime &time);
// A time of day of today's date; 00:00:00.000 stands for the end of today. A time that the
// clock skips at a daylight-saving change becomes the first minute after the gap; moved then
// says so. A time the clock shows twice is its first moment.
QDateTime dailyTime(const QDate &today, const QTime &time, bool *moved = nullptr);
// Whether now lies inside a period: within the day when start is before stop, else over
// midnight (equal times: the whole day).
bool inside(const QDateTime &start, const QDateTime &stop, const QDateTime &now);

// Channels of a device set value with microphones (1 to 4), 0 for every other value.
int channelCount(int usgState);

struct Periods
{
    bool relative = false;
    bool period1 = false;
    bool period2 = false;
    QTime start1, stop1, start2, stop2;
    int startDelay = 0; // minutes after sunset
    int stopDelay = 0;  // minutes after sunrise
};

// "21:00-05:30", "... and ...", "ungated" or the two relative delays "30/-15".
QString periodText(const Periods &periods);

struct ChannelCalibration
{
    double testsigLevel = -100;
    double referenceSignalLevel = -1;
    int cableLength = 2;
    int cableType = 0;
    double triggerLevelThreshold = 37;
    double testsigLevelCorrected = -100;
};

// The info column of "monitoring started".
QString startInfo(int usgState, const QVector<ChannelCalibration> &channels, const Periods &periods);

// Which boundaries of two enabled absolute periods are logged, so that only the edges of the
// combined recording time appear.
struct BoundaryEvents
{
    bool start1 = false, stop1 = false, start2 = false, stop2 = false;
    int row = 0; // the row of the decision table that applied (1 to 24)
};
BoundaryEvents overlapEvents(const QDateTime &s1, const QDateTime &e1, const QDateTime &s2,
                             const QDateTime &e2);

// Heartbeat is never planned: each heartbeat adds the next one itself.
enum class EventKind : int
{
    Midnight,
    TestSignal,
    Start1,
    Stop1,
    Start2,
    Stop2,
    RelativeStart,
    RelativeStop,
    Heartbeat
};

struct PlannedEvent
{
    EventKind kind;
    QDateTime when;
};

struct DayPlan
{
    QVector<PlannedEvent> events;
    bool recordingActive = false;
    // Period boundaries moved out of the hour a daylight-saving change skips, for the log.
    QStringList moved;
};

struct PlanInput
{
    Periods periods;
    bool dailyTest = false;
    QTime testTime;
    // Relative mode: today's sunrise and sunset as local times (from the sun-time hours).
    QDateTime sunrise, sunset;
};

// The local moment of a sun time given in hours after 00:00 UTC of date (as calcSunrise and
// calcSunset report them).
QDateTime sunTime(const QDate &date, float hours);

// The events of the day that are still ahead of now, in the order they are added, and whether
// now lies inside a recording period.
DayPlan planDay(const PlanInput &input, const QDateTime &now);

// Whether a measurement stamped "yyyy-MM-dd hh:mm:ss" (local) lies within 59.999 s of now;
// measured gets its moment.
bool measurementCurrent(const QString &date, const QDateTime &now, QDateTime *measured);

} // namespace rectimeplan
