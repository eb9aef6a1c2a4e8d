/*
 * Turns the recording settings and the current time into the events still ahead today and the
 * answer whether recording should run now. In planDay, dailyTime first resolves clock times to
 * moments, overlapEvents then picks the boundaries that matter when two periods are set, and
 * inside judges the present. The other functions format stamps and start information, convert sun
 * times and check a measurement's age. No function keeps state between calls, but local times
 * depend on the system's time zone.
 */
#include "bookkeeping/rectimeplan.h"
#include "platform/usb/usbdevices.h"

#include <QStringList>

#include <array>
#include <cstdlib>

namespace rectimeplan {

QString stamp(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    // The sign is written separately, so the division works on the absolute value: -12600 seconds
    // gives 210 minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime minuteOf(const QDateTime &time)
{
    // Subtracting keeps the moment in the same pass of an hour the clock shows twice; rebuilding
    // it from date and time could land in the other.
    return time.addMSecs(-(time.time().second() * 1000 + time.time().msec()));
}

QDateTime nextFullMinute(const QDateTime &time)
{
    // A time already on the full minute also moves on: 12:34:00 gives 12:35:00.
    return minuteOf(time).addSecs(60);
}

namespace {

// The first moment at which the clock shows date and time. The C library picks either moment of
// an hour that the clock shows twice, depending on what it was asked before; the first one is
// taken here, so that a start and a stop at the same time are the same moment.
QDateTime firstLocalMoment(const QDate &date, const QTime &time)
{
    const QDateTime guess(date, time);
    // An invalid guess goes back as it is; dailyTime takes it as the sign to look for the end of a
    // gap.
    if (!guess.isValid())
        return guess;
    // The offsets at both ends of the day cover a clock change within it. If it goes from +2 to +1
    // hours, 02:30 may be 00:30 or 01:30 UTC, and the earlier is taken.
    const int before = QDateTime(date, QTime(0, 0)).offsetFromUtc();
    const int after = QDateTime(date.addDays(1), QTime(0, 0)).offsetFromUtc();
    QDateTime first;
    for (const int offset : {before, after}) {
        const QDateTime moment = QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
        // Converting back must show the wanted time again; this rejects an offset not in force
        // then. On that same day 12:00 at +2 is 10:00 UTC, which shows 11:00 and is dropped.
        if (moment.date() == date && moment.time() == time && (!first.isValid() || moment < first))
            first = moment;
    }
    return first.isValid() ? first : guess;
}

} // namespace

QDateTime dailyTime(const QDate &today, const QTime &time, bool *moved)
{
    // Midnight means the end of today, so that a period 22:00-00:00 ends after it starts.
    const QDate date = time == QTime(0, 0) ? today.addDays(1) : today;
    const QDateTime when = firstLocalMoment(date, time);
    if (moved)
        *moved = false;
    if (when.isValid() || !date.isValid() || !time.isValid())
        return when;
    // A time the clock skips (the hour of a daylight-saving change) happens at the first
    // minute after the gap.
    const qint64 start = time.msecsSinceStartOfDay() / 60000;
    // For 02:30 in a gap from 02:00 to 03:00 the search runs from minute 151 to 180 and returns
    // 03:00. Minutes from 1440 on fall on the next day.
    for (qint64 minute = start + 1; minute <= start + 24 * 60; ++minute) {
        const QDateTime later(date.addDays(minute / (24 * 60)), QTime(0, 0).addSecs(int(minute % (24 * 60)) * 60));
        if (later.isValid()) {
            if (moved)
                *moved = true;
            return later;
        }
    }
    return when;
}

bool inside(const QDateTime &start, const QDateTime &stop, const QDateTime &now)
{
    const qint64 s = start.toMSecsSinceEpoch();
    const qint64 e = stop.toMSecsSinceEpoch();
    const qint64 n = now.toMSecsSinceEpoch();
    // With the start before the stop, both ends belong to the period. Otherwise it runs across
    // midnight: 22:00-06:00 holds 23:00 and 05:00, but not 12:00. Equal ends take the second
    // branch and cover everything except that very moment.
    if (s < e)
        return s <= n && n <= e;
    return n < e || n > s;
}

int channelCount(int usgState)
{
    return usb::channelsOfDeviceSet(usgState);
}

QString periodText(const Periods &p)
{
    // Relative mode hides the fixed periods, as in planDay; the two numbers are minutes, start
    // delay first.
    if (p.relative)
        return QString::number(p.startDelay) + QLatin1Char('/') + QString::number(p.stopDelay);
    const auto one = [](const QTime &start, const QTime &stop) {
        return start.toString(QStringLiteral("HH:mm")) + QLatin1Char('-') +
               stop.toString(QStringLiteral("HH:mm"));
    };
    if (p.period1 && p.period2)
        return one(p.start1, p.stop1) + QStringLiteral(" and ") + one(p.start2, p.stop2);
    if (p.period1)
        return one(p.start1, p.stop1);
    if (p.period2)
        return one(p.start2, p.stop2);
    return QStringLiteral("ungated");
}

QString startInfo(int usgState, const QVector<ChannelCalibration> &channels, const Periods &periods)
{
    if (usgState == 0)
        return QStringLiteral("no microphones connected");
    const int count = channelCount(usgState);
    if (count == 0)
        return QString();
    QStringList entries;
    // The shorter of the device's channel count and the calibration list sets the number of
    // entries.
    for (int i = 0; i < count && i < channels.size(); ++i) {
        const ChannelCalibration &c = channels.at(i);
        entries << QStringList{QString::number(c.testsigLevel, 'f', 1),
                               QString::number(c.referenceSignalLevel, 'f', 1),
                               QString::number(c.cableLength),
                               c.cableType == 0 ? QStringLiteral("Standard") : QStringLiteral("Offshore"),
                               QString::number(c.triggerLevelThreshold, 'f', 1)}
                       .join(QLatin1Char('|'));
    }
    return QStringLiteral("calibration: ") + entries.join(QStringLiteral(" / ")) +
           QStringLiteral("; recording periods: ") + periodText(periods);
}

// Finds the boundaries at which the union of both periods begins or ends; one that lies inside the
// other period gets no event, since recording goes on there.
BoundaryEvents overlapEvents(const QDateTime &s1, const QDateTime &e1, const QDateTime &s2,
                             const QDateTime &e2)
{
    // These values index t below, so both must keep the same order.
    enum
    {
        S1,
        E1,
        S2,
        E2
    };
    enum : unsigned
    {
        a1 = 1,
        o1 = 2,
        a2 = 4,
        o2 = 8,
        all = 15
    };
    struct Row
    {
        std::array<int, 4> order;
        unsigned events;
    };
    // Tried in this order; the first whose times are in non-decreasing order decides.
    static const Row rows[24] = {
        {{S1, S2, E1, E2}, a1 | o2}, {{S1, S2, E2, E1}, a1 | o1}, {{S1, E1, S2, E2}, all},
        {{S1, E1, E2, S2}, a2 | o2}, {{S1, E2, S2, E1}, 0},       {{S1, E2, E1, S2}, o1 | a2},
        {{S2, S1, E1, E2}, a2 | o2}, {{S2, S1, E2, E1}, o1 | a2}, {{S2, E1, S1, E2}, 0},
        {{S2, E1, E2, S1}, a1 | o2}, {{S2, E2, S1, E1}, all},     {{S2, E2, E1, S1}, a1 | o1},
        {{E1, S1, S2, E2}, a1 | o1}, {{E1, S1, E2, S2}, 0},       {{E1, S2, E2, S1}, all},
        {{E1, S2, S1, E2}, o1 | a2}, {{E1, E2, S1, S2}, a1 | o2}, {{E1, E2, S2, S1}, a2 | o2},
        {{E2, E1, S1, S2}, a1 | o1}, {{E2, E1, S2, S1}, o1 | a2}, {{E2, S1, E1, S2}, all},
        {{E2, S1, S2, E1}, a1 | o2}, {{E2, S2, E1, S1}, 0},       {{E2, S2, S1, E1}, a2 | o2},
    };
    const qint64 t[4] = {s1.toMSecsSinceEpoch(), e1.toMSecsSinceEpoch(), s2.toMSecsSinceEpoch(),
                         e2.toMSecsSinceEpoch()};
    BoundaryEvents result;
    for (int r = 0; r < 24; ++r) {
        const Row &row = rows[r];
        if (t[row.order[0]] <= t[row.order[1]] && t[row.order[1]] <= t[row.order[2]] &&
            t[row.order[2]] <= t[row.order[3]]) {
            result.start1 = row.events & a1;
            result.stop1 = row.events & o1;
            result.start2 = row.events & a2;
            result.stop2 = row.events & o2;
            result.row = r + 1;
            break;
        }
    }
    return result;
}

QDateTime sunTime(const QDate &date, float hours)
{
    // Hours count from midnight UTC, cut to whole seconds: 4.5 gives 16200 seconds, 04:30 UTC. The
    // local result may fall on another date.
    const auto seconds = static_cast<qint64>(hours * 3600.0f);
    return QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(seconds).toLocalTime();
}

DayPlan planDay(const PlanInput &input, const QDateTime &now)
{
    DayPlan plan;
    const QDate today = now.date();
    // Boundaries already reached get no event; their effect is in recordingActive.
    const auto addAhead = [&](EventKind kind, const QDateTime &when) {
        if (when > now)
            plan.events.append({kind, when});
    };
    plan.events.append({EventKind::Midnight, QDateTime(today.addDays(1), QTime(0, 0))});
    if (input.dailyTest) {
        const QDateTime test = dailyTime(today, input.testTime);
        // The test time itself must be ahead, not the event 90 seconds later: for 10:00 the event
        // is at 10:01:30, but at 10:00:30 none is planned any more.
        if (test > now)
            plan.events.append({EventKind::TestSignal, test.addMSecs(90000)});
    }

    const Periods &p = input.periods;
    if (p.relative) {
        const QDateTime stop = input.sunrise.addSecs(60 * p.stopDelay);
        const QDateTime start = input.sunset.addSecs(60 * p.startDelay);
        addAhead(EventKind::RelativeStop, stop);
        addAhead(EventKind::RelativeStart, start);
        // The stop after sunrise normally precedes the start at sunset on the same day, so inside
        // takes its across-midnight branch.
        plan.recordingActive = inside(start, stop, now);
        return plan;
    }
    const auto boundary = [&](bool enabled, const QTime &time, const char *name) {
        bool moved = false;
        const QDateTime when = dailyTime(today, time, &moved);
        if (enabled && moved)
            plan.moved << QStringLiteral("%1 %2 lies in the hour skipped by the clock change - moved to %3")
                              .arg(QLatin1String(name), time.toString(QStringLiteral("hh:mm")),
                                   when.toString(QStringLiteral("hh:mm")));
        return when;
    };
    // A period that lies wholly in the skipped hour records nothing today: its two moved
    // boundaries would meet and read as the whole day.
    const auto empty = [&](bool enabled, const QTime &start, const QTime &stop, int number) {
        // Equal settings are let through because they mean the whole day. 02:15-02:45 in a gap up
        // to 03:00 differs as set but meets at 03:00, so it is empty.
        if (!enabled || start == stop || dailyTime(today, start) != dailyTime(today, stop))
            return false;
        plan.moved << QStringLiteral(
                          "Recording period %1 %2-%3 lies in the hour skipped by the clock change - "
                          "no recording in it today")
                          .arg(number)
                          .arg(start.toString(QStringLiteral("hh:mm")),
                               stop.toString(QStringLiteral("hh:mm")));
        return true;
    };
    // Must come before the boundaries are resolved: a period dropped here is then disabled for
    // them and not reported as moved too.
    const bool period1 = p.period1 && !empty(p.period1, p.start1, p.stop1, 1);
    const bool period2 = p.period2 && !empty(p.period2, p.start2, p.stop2, 2);
    const QDateTime s1 = boundary(period1, p.start1, "Recording period 1 start");
    const QDateTime e1 = boundary(period1, p.stop1, "Recording period 1 stop");
    const QDateTime s2 = boundary(period2, p.start2, "Recording period 2 start");
    const QDateTime e2 = boundary(period2, p.stop2, "Recording period 2 stop");
    if (!period1 && !period2 && (p.period1 || p.period2)) {
        // Gated, and no period records today.
        plan.recordingActive = false;
    } else if (period1 && period2) {
        const BoundaryEvents edges = overlapEvents(s1, e1, s2, e2);
        if (edges.start1)
            addAhead(EventKind::Start1, s1);
        if (edges.stop1)
            addAhead(EventKind::Stop1, e1);
        if (edges.start2)
            addAhead(EventKind::Start2, s2);
        if (edges.stop2)
            addAhead(EventKind::Stop2, e2);
        plan.recordingActive = inside(s1, e1, now) || inside(s2, e2, now);
    } else if (period1) {
        addAhead(EventKind::Start1, s1);
        addAhead(EventKind::Stop1, e1);
        plan.recordingActive = inside(s1, e1, now);
    } else if (period2) {
        addAhead(EventKind::Start2, s2);
        addAhead(EventKind::Stop2, e2);
        plan.recordingActive = inside(s2, e2, now);
    } else {
        // No period is set at all, the case periodText calls "ungated".
        plan.recordingActive = true;
    }
    return plan;
}

bool measurementCurrent(const QString &date, const QDateTime &now, QDateTime *measured)
{
    const QDateTime when = QDateTime::fromString(date, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!when.isValid())
        return false;
    // Accepts less than a full minute either way: 59 seconds apart passes, 60 does not. The target
    // is written only on success and must not be null.
    if (std::abs(now.msecsTo(when)) > 59999)
        return false;
    *measured = when;
    return true;
}

} // namespace rectimeplan
