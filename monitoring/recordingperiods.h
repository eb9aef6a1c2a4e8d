#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

// The recorder's timer table in section "Configuration": seven slots 00 to 06 with start and
// stop hour and minute each. Slot 00 is period 1 (or the relative period), 01 period 2 and 02
// the window around the daily test signal. Every writer here writes into all files of its list,
// one key after the other; a file that cannot be written keeps its old value.
namespace periods {

constexpr int relativeBias = 10000;
constexpr int unusedRelative = -10000;
constexpr int unusedAbsolute = -1;
constexpr int gatedTrigger = 43;
constexpr int minOffset = -720;
constexpr int maxOffset = 720;

// An offset of v minutes to sunset or sunrise as the recorder stores it: 10000 + whole hours
// (truncated toward zero) and 10000 + the remaining minutes, which keep the sign of v.
struct BiasedOffset
{
    int hourPart = relativeBias;
    int minutePart = relativeBias;
};
BiasedOffset encodeOffset(int minutes);
// The reverse; a part holding the unused mark counts as 0.
int decodeOffset(int hourPart, int minutePart);

// One slot's four times.
struct TimeWindow
{
    int hfrom = 0;
    int mfrom = 0;
    int hto = 0;
    int mto = 0;
};
// halfWidth minutes before to halfWidth minutes after hour:minute, across hour and midnight.
TimeWindow testWindow(int hour, int minute, int halfWidth);

// "hfrom", "mfrom", "hto" or "mto" followed by the two-digit slot number.
QString slotKey(const char *part, int slot);

// What the controls of the absolute mode show.
struct AbsolutePeriods
{
    bool period1On = false;
    QTime start0;
    QTime stop0;
    bool period2On = false;
    QTime start1;
    QTime stop1;
    bool micTestOn = true;
};

class Timetable
{
public:
    // files: all configuration files; testTimeSource: the file the test time is read back from.
    Timetable(QStringList files, QString testTimeSource);

    // The whole table of the relative mode from the two offsets in minutes.
    void writeRelativeTable(int startDelay, int stopDelay) const;
    // The whole table of the absolute mode, the test window included.
    void writeAbsoluteTable(const AbsolutePeriods &periods, int halfWidth) const;
    // Slot 02 from the test time stored in the test-time source.
    void writeTestWindow(int halfWidth) const;

    // A period switch (period 1 or 2): its enable key, then the gate from both switches.
    void writePeriodSwitch(int period, bool on, bool otherOn) const;
    void writePeriodStart(int period, const QTime &time) const;
    void writePeriodStop(int period, const QTime &time) const;
    void writeStartOffset(int minutes) const;
    void writeStopOffset(int minutes) const;

    // The microphone-test switch; "enable02" only in the absolute mode.
    void writeMicTest(bool on, bool absoluteMode) const;
    // The daily test time; the window of slot 02 only in the absolute mode.
    void writeTestTime(const QTime &time, bool absoluteMode, int halfWidth) const;
    void writeTestAutorun(bool on) const;

private:
    void write(const QString &key, int value) const;

    QStringList m_files;
    QString m_testTimeSource;
};

} // namespace periods
