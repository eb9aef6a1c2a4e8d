/*
 * Turns recording periods, sun offsets and the daily test time into the integer keys of the
 * recorder's timer table. The class keeps no copy of the table: its state is the file list and the
 * file the test time is read back from, both set once in the constructor. The two whole-table
 * writers fill slots 00 to 06 completely, so that nothing of the other mode stays behind, and use
 * the same small writers that serve single changes. A writer that touches slot 02 has to know the
 * mode, because the relative table keeps that slot marked as unused.
 */
#include "monitoring/recordingperiods.h"

#include "platform/ini/inifiles.h"

namespace periods {

namespace {

const QString configuration = QStringLiteral("Configuration");

} // namespace

BiasedOffset encodeOffset(int minutes)
{
    // Quotient and remainder have the same sign: -90 gives q = -1 and r = -30, stored as 9999 and
    // 9970, while 90 becomes 10001 and 10030. Flooring instead would give -2 and 30.
    const int q = minutes / 60; // C++ division truncates toward zero
    const int r = minutes - 60 * q;
    return {relativeBias + q, relativeBias + r};
}

int decodeOffset(int hourPart, int minutePart)
{
    // The unused mark has to be caught before the bias is taken off; otherwise -10000 would decode
    // as -20000 hours. With real parts, 9999 and 9970 come back as -60 - 30 = -90.
    const int hours = hourPart == unusedRelative ? 0 : hourPart - relativeBias;
    const int minutes = minutePart == unusedRelative ? 0 : minutePart - relativeBias;
    return hours * 60 + minutes;
}

// Expects hour 0 to 23, minute 0 to 59 and a halfWidth of 0 to 30. With a larger halfWidth one
// window could cross the hour on both sides, which the three branches don't cover, and a minute
// above 59 could result.
TimeWindow testWindow(int hour, int minute, int halfWidth)
{
    TimeWindow w;
    if (minute < halfWidth) {
        // The window begins in the previous hour: 00:03 with halfWidth 5 gives 23:58 to 00:08.
        w.mfrom = minute - halfWidth + 60;
        w.mto = minute + halfWidth;
        w.hfrom = hour == 0 ? 23 : hour - 1;
        w.hto = hour;
    } else if (minute > 59 - halfWidth) {
        w.mfrom = minute - halfWidth;
        // The window ends in the next hour: 23:57 with halfWidth 5 gives 23:52 to 00:02.
        w.mto = minute + halfWidth - 60;
        w.hfrom = hour;
        w.hto = hour == 23 ? 0 : hour + 1;
    } else {
        w.mfrom = minute - halfWidth;
        w.mto = minute + halfWidth;
        w.hfrom = hour;
        w.hto = hour;
    }
    return w;
}

QString slotKey(const char *part, int slot)
{
    // The slot is padded to two digits, so "hfrom" and 1 give "hfrom01".
    return QLatin1String(part) + QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'));
}

Timetable::Timetable(QStringList files, QString testTimeSource)
    : m_files(std::move(files)), m_testTimeSource(std::move(testTimeSource))
{
}

void Timetable::write(const QString &key, int value) const
{
    writeIniInt(m_files, configuration, key, value);
}

void Timetable::writeRelativeTable(int startDelay, int stopDelay) const
{
    write(QStringLiteral("triggerand"), gatedTrigger);
    write(QStringLiteral("start0"), 2);
    write(QStringLiteral("end0"), 1);
    write(QStringLiteral("enable00"), 1);
    writeStartOffset(startDelay);
    writeStopOffset(stopDelay);
    // Slots 01 and 02 are switched off as well as marked, since an earlier absolute table may have
    // left them enabled.
    write(QStringLiteral("enable01"), 0);
    for (const char *part : {"hfrom", "mfrom", "hto", "mto"})
        write(slotKey(part, 1), unusedRelative);
    write(QStringLiteral("enable02"), 0);
    for (int slot = 2; slot <= 6; ++slot) {
        for (const char *part : {"hfrom", "mfrom", "hto", "mto"})
            write(slotKey(part, slot), unusedRelative);
    }
}

void Timetable::writeAbsoluteTable(const AbsolutePeriods &p, int halfWidth) const
{
    // The gate follows the two periods alone; an enabled test window in slot 02 doesn't set it.
    write(QStringLiteral("triggerand"), p.period1On || p.period2On ? gatedTrigger : 0);
    write(QStringLiteral("start0"), 0);
    write(QStringLiteral("end0"), 0);
    write(QStringLiteral("enable00"), p.period1On ? 1 : 0);
    writePeriodStart(1, p.start0);
    writePeriodStop(1, p.stop0);
    write(QStringLiteral("enable01"), p.period2On ? 1 : 0);
    writePeriodStart(2, p.start1);
    writePeriodStop(2, p.stop1);
    write(QStringLiteral("enable02"), p.micTestOn ? 1 : 0);
    writeTestWindow(halfWidth);
    for (int slot = 3; slot <= 6; ++slot) {
        // Absolute mode marks an unused slot with -1, relative mode with -10000, because there a
        // plain number is read against the bias.
        for (const char *part : {"hfrom", "mfrom", "hto", "mto"})
            write(slotKey(part, slot), unusedAbsolute);
    }
}

void Timetable::writeTestWindow(int halfWidth) const
{
    // The time comes from the stored configuration, not from a parameter, so the window follows
    // what was last written to that file.
    const int minute = readIniInt(m_testTimeSource, configuration, QStringLiteral("TestSignal_min"), 0);
    const int hour = readIniInt(m_testTimeSource, configuration, QStringLiteral("TestSignal_hour"), 0);
    const TimeWindow w = testWindow(hour, minute, halfWidth);
    write(slotKey("mfrom", 2), w.mfrom);
    write(slotKey("mto", 2), w.mto);
    write(slotKey("hfrom", 2), w.hfrom);
    write(slotKey("hto", 2), w.hto);
}

void Timetable::writePeriodSwitch(int period, bool on, bool otherOn) const
{
    write(period == 1 ? QStringLiteral("enable00") : QStringLiteral("enable01"), on ? 1 : 0);
    // The gate depends on both switches: turning one period off must not open it while the other
    // is still on.
    write(QStringLiteral("triggerand"), on || otherOn ? gatedTrigger : 0);
}

void Timetable::writePeriodStart(int period, const QTime &time) const
{
    // Periods count from 1 and slots from 0. An invalid QTime returns -1 for hour and minute, the
    // same number as unusedAbsolute.
    write(slotKey("hfrom", period - 1), time.hour());
    write(slotKey("mfrom", period - 1), time.minute());
}

void Timetable::writePeriodStop(int period, const QTime &time) const
{
    write(slotKey("hto", period - 1), time.hour());
    write(slotKey("mto", period - 1), time.minute());
}

void Timetable::writeStartOffset(int minutes) const
{
    const BiasedOffset b = encodeOffset(minutes);
    write(slotKey("hfrom", 0), b.hourPart);
    write(slotKey("mfrom", 0), b.minutePart);
}

void Timetable::writeStopOffset(int minutes) const
{
    const BiasedOffset b = encodeOffset(minutes);
    write(slotKey("hto", 0), b.hourPart);
    write(slotKey("mto", 0), b.minutePart);
}

void Timetable::writeMicTest(bool on, bool absoluteMode) const
{
    write(QStringLiteral("TestSignal_refsignallevel"), on ? 1 : 0);
    write(QStringLiteral("TestSignal_button1"), on ? 1 : 0);
    if (absoluteMode)
        write(QStringLiteral("enable02"), on ? 1 : 0);
}

void Timetable::writeTestTime(const QTime &time, bool absoluteMode, int halfWidth) const
{
    // Hour and minute must be stored before writeTestWindow runs, because it reads them back from
    // the test-time source; in the reverse order the window would be built around the old time.
    write(QStringLiteral("TestSignal_hour"), time.hour());
    write(QStringLiteral("TestSignal_min"), time.minute());
    if (absoluteMode)
        writeTestWindow(halfWidth);
}

void Timetable::writeTestAutorun(bool on) const
{
    write(QStringLiteral("TestSignal_autorun"), on ? 1 : 0);
}

} // namespace periods
