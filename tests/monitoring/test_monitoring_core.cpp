/*
 * Checks a polling event scheduler and the sunrise and sunset arithmetic, including its conversion
 * to local clock text. Most scheduler tests replace the clock with m_now and call checkEvents() by
 * hand, so they control when an event falls due without waiting for a real timer. init() resets
 * that clock and the m_fired log before each test function and data row, while initTestCase() sets
 * the process time zone that the system clock test relies on. Sun times are compared with fixed
 * table values, with referenceSunTime() over a grid of dates and places, and with an ephemeris run
 * in a Python process.
 */
#include <QtTest>

#include <cmath>
#include <ctime>

#include "monitoring/myscheduler.h"
#include "monitoring/suntimes.h"

namespace {

// The almanac's steps in double precision with the right ascension shifted into 0..360:
// an independent check of the quadrant handling and of the float/double mixture.
double referenceSunTime(int year, int month, int day, double latitude, double longitude, bool rise)
{
    const double rad = M_PI / 180.0;
    // Day of the year, relying on integer division. For 21 June 2026: 183 - 2 * 1 + 21 - 30 = 172.
    // The factor (month + 9) / 12 is 0 in January and February, so the leap year correction starts
    // in March.
    const int n = 275 * month / 9 - (1 + (year % 4 + 2) / 3) * ((month + 9) / 12) + day - 30;
    const double lngHour = longitude / 15.0;
    // First guess in days: 06:00 or 18:00 local time, moved to UT by the longitude. At 11.08 E
    // (0.739 h) the sunrise of day 172 gives t = 172.219.
    const double t = n + ((rise ? 6.0 : 18.0) - lngHour) / 24.0;
    const double m = 0.9856 * t - 3.289;
    // Adding 720, two full turns, leaves the angle unchanged but keeps the argument positive, as
    // fmod returns the sign of its first operand.
    double l =
        std::fmod(m + 1.916 * std::sin(m * rad) + 0.020 * std::sin(2 * m * rad) + 282.634 + 720.0, 360.0);
    double ra = std::fmod(std::atan(0.91764 * std::tan(l * rad)) / rad + 360.0, 360.0);
    // atan loses the quadrant, so ra is moved into the quadrant of l and then turned into hours.
    // For l = 100, atan gives -79.12, which became 280.88 above; 280.88 + 90 - 270 = 100.88
    // degrees, or 6.73 h.
    ra = (ra + std::floor(l / 90.0) * 90.0 - std::floor(ra / 90.0) * 90.0) / 15.0;
    const double sinDec = 0.39782 * std::sin(l * rad);
    const double cosDec = std::cos(std::asin(sinDec));
    const double cosH =
        (std::cos(90.83 * rad) - sinDec * std::sin(latitude * rad)) / (cosDec * std::cos(latitude * rad));
    // Above 1 the sun stays below the horizon all day, below -1 it stays above it. Both cases
    // return -1, and acos would yield NaN for either. At 66 N on 21 June cosH is about -1.013.
    if (cosH > 1.0 || cosH < -1.0)
        return -1.0;
    // acos covers only 0..180 degrees, the setting side. The sunrise is its mirror image, hence
    // 360 minus the angle; 15 degrees make one hour.
    const double h = (rise ? 360.0 - std::acos(cosH) / rad : std::acos(cosH) / rad) / 15.0;
    const double ut = h + ra - 0.06571 * t - 6.622 - lngHour;
    // The inner fmod can leave a negative value, so 24 is added before the second one: -1.5
    // becomes 22.5, and 30 becomes 6.
    return std::fmod(std::fmod(ut, 24.0) + 24.0, 24.0);
}

// Distance on a 24 hour dial, so that times on both sides of midnight count as close: 23.95 and
// 0.05 differ by 23.9 directly, but by 0.1 here. Both arguments must lie in 0..24; callers sort
// out the -1 result first.
double hoursApart(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 24.0 - d);
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row; initTestCase() and init() are
// called by the framework as set-up.
class TestMonitoringCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void schedulerTicksEveryTenSeconds();
    void dueEventFiresOnceAtFirstTick_data();
    void dueEventFiresOnceAtFirstTick();
    void dueEventsFireInOrderAdded();
    void momentsAreInstants();
    void invalidMomentRefused();
    void eventsAddedByAnActionWaitForNextTick();
    void clearDropsEverything();
    void clearInsideAnActionEndsThePass();

    void sunTimes_data();
    void sunTimes();
    void resultsInRangeAndMatchReference();
    void agreesWithEphemeris();
    void dayOfYear();
    void dateLine();
    void localClockTime_data();
    void localClockTime();
    void systemClockText();

private:
    // The clock of schedulers built by makeScheduler(). Tests move it forward between calls of
    // checkEvents().
    QDateTime m_now;
    // Labels written by the event actions, in the order in which they ran.
    QStringList m_fired;
    std::unique_ptr<MyScheduler> makeScheduler();
};

void TestMonitoringCore::initTestCase()
{
    // Only debug output of this category is switched off. Warnings stay enabled, and
    // invalidMomentRefused() expects two of them.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.monitoring.debug=false"));
    qputenv("TZ", "Europe/Berlin");
    // Must follow qputenv(), because the C library takes over the zone from TZ at this call.
    tzset();
}

void TestMonitoringCore::init()
{
    // Given in UTC so that the Berlin zone set for the process has no influence on the scheduler
    // tests.
    m_now = QDateTime(QDate(2026, 6, 21), QTime(12, 0), Qt::UTC);
    m_fired.clear();
}

std::unique_ptr<MyScheduler> TestMonitoringCore::makeScheduler()
{
    // The lambda captures this and reads m_now at each call, so a later change of m_now is seen at
    // once. The scheduler must therefore not outlive the test object.
    return std::make_unique<MyScheduler>(nullptr, [this] { return m_now; });
}

void TestMonitoringCore::schedulerTicksEveryTenSeconds()
{
    MyScheduler scheduler;
    // The timer is found as a QObject child, so this test also requires it to be parented to the
    // scheduler.
    const auto timers = scheduler.findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), 10000);
    QVERIFY(timers.first()->isActive());
    QVERIFY(!timers.first()->isSingleShot());
}

void TestMonitoringCore::dueEventFiresOnceAtFirstTick_data()
{
    QTest::addColumn<int>("eventOffset"); // seconds after 12:00:00
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<int>("firingTick"); // index into ticks, -1 never

    QTest::newRow("3 s in the past") << -3 << QList<int>{0, 10} << 0;
    // An event whose moment equals the current time is already due: tick 5, at index 2, must fire
    // it.
    QTest::newRow("exactly at a tick") << 5 << QList<int>{-5, 4, 5, 15} << 2;
    // Due at 12:00:05 but checked at 12:00:04 and 12:00:14, so the event fires late, at index 2,
    // rather than being missed.
    QTest::newRow("between ticks") << 5 << QList<int>{-5, 4, 14, 24} << 2;
    QTest::newRow("not yet") << 3600 << QList<int>{0, 10, 20} << -1;
}

void TestMonitoringCore::dueEventFiresOnceAtFirstTick()
{
    QFETCH(int, eventOffset);
    QFETCH(QList<int>, ticks);
    QFETCH(int, firingTick);

    auto scheduler = makeScheduler();
    const QDateTime start = m_now;
    int calls = 0;
    int firedAt = -1;
    // The action holds references to local variables, which is sound because it runs only inside
    // the checkEvents() calls below.
    scheduler->addEvent(start.addSecs(eventOffset), [&] { ++calls; });
    QCOMPARE(scheduler->pendingEvents(), 1);
    for (int i = 0; i < ticks.size(); ++i) {
        m_now = start.addSecs(ticks.at(i));
        scheduler->checkEvents();
        // Records only the first tick with exactly one call. Two calls within one pass would leave
        // firedAt at -1 and fail the comparison below.
        if (calls == 1 && firedAt < 0)
            firedAt = i;
    }
    QCOMPARE(firedAt, firingTick);
    // The loop goes on after the firing tick, so a repeated call at a later tick would show up in
    // this count.
    QCOMPARE(calls, firingTick < 0 ? 0 : 1);
    QCOMPARE(scheduler->pendingEvents(), firingTick < 0 ? 1 : 0);
}

void TestMonitoringCore::dueEventsFireInOrderAdded()
{
    auto scheduler = makeScheduler();
    scheduler->addEvent(m_now.addSecs(-1), [this] { m_fired << "a"; });
    scheduler->addEvent(m_now.addSecs(30), [this] { m_fired << "later"; });
    // Due earlier than "a" but added after it. Expecting "a" before "b" shows that the order of
    // adding counts, not the order of moments.
    scheduler->addEvent(m_now.addSecs(-60), [this] { m_fired << "b"; });
    scheduler->addEvent(m_now, std::function<void()>()); // no action: removed without a call
    scheduler->addEvent(m_now, [this] { m_fired << "c"; });
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"a", "b", "c"}));
    // Of five entries, three fired and the one without an action was dropped; only "later"
    // remains.
    QCOMPARE(scheduler->pendingEvents(), 1);

    m_now = m_now.addSecs(30);
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"a", "b", "c", "later"}));
    QCOMPARE(scheduler->pendingEvents(), 0);
}

void TestMonitoringCore::momentsAreInstants()
{
    auto scheduler = makeScheduler();
    // 13:59:55 at UTC+2 is 11:59:55 UTC: due. 12:00:05 local wall time at UTC-1 is 13:00:05 UTC: not.
    scheduler->addEvent(QDateTime(QDate(2026, 6, 21), QTime(13, 59, 55), Qt::OffsetFromUTC, 7200),
                        [this] { m_fired << "east"; });
    scheduler->addEvent(QDateTime(QDate(2026, 6, 21), QTime(12, 0, 5), Qt::OffsetFromUTC, -3600),
                        [this] { m_fired << "west"; });
    scheduler->checkEvents();
    // Judged by wall time alone, 13:59:55 and 12:00:05 would both lie after 12:00 and neither
    // event would fire.
    QCOMPARE(m_fired, QStringList({"east"}));
}

void TestMonitoringCore::invalidMomentRefused()
{
    auto scheduler = makeScheduler();
    // A valid entry beside the refused ones: the count of 1 below must come from this one alone.
    scheduler->addEvent(m_now, [] {});
    // Has to be set before the call that warns. It also acts as a check, since Qt Test fails the
    // function if the announced message never arrives.
    QTest::ignoreMessage(QtWarningMsg, "MyScheduler: invalid time ignored");
    scheduler->addEvent(QDateTime(), [this] { m_fired << "invalid"; });
    QTest::ignoreMessage(QtWarningMsg, "MyScheduler: invalid time ignored");
    // 30 February makes the QDate invalid, and with it the whole QDateTime, even though the time
    // of day is valid.
    scheduler->addEvent(QDateTime(QDate(2026, 2, 30), QTime(1, 0)), [this] { m_fired << "invalid"; });
    QCOMPARE(scheduler->pendingEvents(), 1);
    scheduler->checkEvents();
    QVERIFY(m_fired.isEmpty());
}

// The heartbeat and the midnight entry plan their successors from inside their own action.
void TestMonitoringCore::eventsAddedByAnActionWaitForNextTick()
{
    auto scheduler = makeScheduler();
    MyScheduler *s = scheduler.get();
    // The lambda captures the std::function by reference in order to plan itself again, so
    // heartbeat must stay alive until the last checkEvents() call.
    std::function<void()> heartbeat = [&] {
        m_fired << m_now.toString("hh:mm:ss");
        for (int i = 0; i < 50; ++i) // grows the list well past its capacity inside the pass
            s->addEvent(m_now.addSecs(-1), [] {});
        // Already overdue when added. If a pass also took in entries added during it, the
        // heartbeat would keep firing without end.
        s->addEvent(m_now.addSecs(-10), heartbeat);
    };
    scheduler->addEvent(m_now, heartbeat);
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"12:00:00"}));
    // 50 fillers and the next heartbeat are waiting.
    QCOMPARE(scheduler->pendingEvents(), 51);

    m_now = m_now.addSecs(10);
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"12:00:00", "12:00:10"}));
    // The second pass used up those 51 entries, and its heartbeat added 51 new ones.
    QCOMPARE(scheduler->pendingEvents(), 51);
}

void TestMonitoringCore::clearDropsEverything()
{
    auto scheduler = makeScheduler();
    bool destroyedRan = false;
    scheduler->addEvent(m_now, [this] { m_fired << "cleared"; });
    scheduler->addEvent(m_now.addSecs(100), [this] { m_fired << "cleared too"; });
    scheduler->clear();
    QCOMPARE(scheduler->pendingEvents(), 0);
    // Moves past both cleared moments, so either event would fire now if it were still held
    // somewhere.
    m_now = m_now.addSecs(200);
    scheduler->checkEvents();
    QVERIFY(m_fired.isEmpty());

    // The scheduler must remain usable after clear().
    scheduler->addEvent(m_now, [this] { m_fired << "new"; });
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"new"}));

    // Due at once but never checked: destroying the scheduler must discard the entry, not run it.
    scheduler->addEvent(m_now, [&] { destroyedRan = true; });
    scheduler.reset();
    QVERIFY(!destroyedRan);
}

void TestMonitoringCore::clearInsideAnActionEndsThePass()
{
    auto scheduler = makeScheduler();
    MyScheduler *s = scheduler.get();
    // Clears the list while checkEvents() is working through it. "second" is due in the same pass
    // and must no longer run, and the entry added after clear() must wait for the next call.
    scheduler->addEvent(m_now, [&] {
        m_fired << "first";
        s->clear();
        s->addEvent(m_now, [this] { m_fired << "planned after clear"; });
    });
    scheduler->addEvent(m_now, [this] { m_fired << "second"; });
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"first"}));
    QCOMPARE(scheduler->pendingEvents(), 1);
    // The clock has not moved; another call is enough to fire the entry planned after clear().
    scheduler->checkEvents();
    QCOMPARE(m_fired, QStringList({"first", "planned after clear"}));
}

void TestMonitoringCore::sunTimes_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<float>("latitude");
    QTest::addColumn<float>("longitude");
    QTest::addColumn<double>("sunrise");
    QTest::addColumn<double>("sunset");

    // Expected values are UT in decimal hours: 3.1498 is 03:08:59. A value of -1 stands for a day
    // without sunrise or sunset.
    QTest::newRow("midsummer, 49.45 N 11.08 E")
        << QDate(2026, 6, 21) << 49.45f << 11.08f << 3.1498 << 19.4286;
    QTest::newRow("midwinter, 49.45 N 11.08 E")
        << QDate(2026, 12, 21) << 49.45f << 11.08f << 7.1484 << 15.3064;
    QTest::newRow("equinox at 0 0") << QDate(2026, 3, 20) << 0.0f << 0.0f << 6.0731 << 18.1813;
    QTest::newRow("polar day at 66 N") << QDate(2026, 6, 21) << 66.0f << 25.0f << -1.0 << -1.0;
    // The same place as in the row above still has a day of about 2 h 46 min in midwinter, so only
    // the summer date yields -1.
    QTest::newRow("short day at 66 N") << QDate(2026, 12, 21) << 66.0f << 25.0f << 8.9112 << 11.6857;
    QTest::newRow("polar day at 66 S") << QDate(2026, 12, 21) << -66.0f << -170.0f << -1.0 << -1.0;
}

void TestMonitoringCore::sunTimes()
{
    QFETCH(QDate, date);
    QFETCH(float, latitude);
    QFETCH(float, longitude);
    QFETCH(double, sunrise);
    QFETCH(double, sunset);

    const float rise = calcSunrise(date.year(), date.month(), date.day(), latitude, longitude);
    const float set = calcSunset(date.year(), date.month(), date.day(), latitude, longitude);
    if (sunrise < 0) {
        QCOMPARE(rise, -1.0f);
        QCOMPARE(set, -1.0f);
    } else {
        // 5e-4 h is 1.8 s.
        QVERIFY2(std::fabs(rise - sunrise) < 5e-4, qPrintable(QString::number(rise, 'f', 6)));
        QVERIFY2(std::fabs(set - sunset) < 5e-4, qPrintable(QString::number(set, 'f', 6)));
    }
}

void TestMonitoringCore::resultsInRangeAndMatchReference()
{
    int compared = 0;
    for (QDate date(2026, 1, 1); date.year() == 2026; date = date.addDays(3)) {
        for (int latitude = -66; latitude <= 66; latitude += 11) {
            for (int longitude = -180; longitude <= 180; longitude += 45) {
                for (const bool rise : {true, false}) {
                    const float value =
                        rise ? calcSunrise(date.year(), date.month(), date.day(), latitude, longitude)
                             : calcSunset(date.year(), date.month(), date.day(), latitude, longitude);
                    const double expected =
                        referenceSunTime(date.year(), date.month(), date.day(), latitude, longitude, rise);
                    const QString where = QStringLiteral("%1 %2 %3 %4: %5 against %6")
                                              .arg(date.toString(Qt::ISODate))
                                              .arg(latitude)
                                              .arg(longitude)
                                              .arg(rise ? "rise" : "set")
                                              .arg(double(value))
                                              .arg(expected);
                    // Apart from the -1 marker, a result must be a time of day. Exactly 24 is
                    // accepted, and hoursApart() treats it as equal to 0.
                    QVERIFY2(value == -1.0f || (value >= 0.0f && value <= 24.0f), qPrintable(where));
                    // Near the polar limits the float mixture may tip cosH the other way.
                    if ((value < 0) != (expected < 0))
                        continue;
                    // Both signs agree here, so a value that is not negative means that expected
                    // is a real time too. Days on which both report -1 are not counted.
                    if (value >= 0) {
                        // 0.005 h is 18 s. The difference is taken around midnight, as one side
                        // may give 23.999 and the other 0.001.
                        QVERIFY2(hoursApart(value, expected) < 0.005, qPrintable(where));
                        ++compared;
                    }
                }
            }
        }
    }
    // The grid has 122 dates, 13 latitudes, 9 longitudes and 2 events, or 28548 cases. The limit
    // makes sure that the skipped polar cases do not hollow out the test.
    QVERIFY(compared > 20000);
}

// PyEphem computes the sun's position from a full theory: the almanac must stay within 3 minutes.
void TestMonitoringCore::agreesWithEphemeris()
{
    // One query to the ephemeris. Its index in places is also the index of its line in the answer.
    struct Place
    {
        QDate date;
        float latitude;
        float longitude;
    };
    QVector<Place> places;
    QByteArray input;
    for (QDate date(2026, 1, 3); date.year() == 2026; date = date.addDays(7)) {
        // Stops at 60 degrees, where the sun rises and sets on every day of the year; the check
        // for non-negative results further down needs this.
        for (int latitude = -60; latitude <= 60; latitude += 10) {
            for (const float longitude : {-179.5f, -120.0f, -45.0f, 0.0f, 11.08f, 90.0f, 174.76f}) {
                places.append({date, float(latitude), longitude});
                input += date.toString(Qt::ISODate).toLatin1() + ' ' + QByteArray::number(latitude) + ' ' +
                         QByteArray::number(longitude) + '\n';
            }
        }
    }
    QProcess ephemeris;
    ephemeris.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/monitoring/ephem_sun.py")});
    QVERIFY(ephemeris.waitForStarted());
    ephemeris.write(input);
    // Signals the end of the input. A script that reads until then would otherwise wait until the
    // timeout.
    ephemeris.closeWriteChannel();
    QVERIFY(ephemeris.waitForFinished(60000));
    QVERIFY2(ephemeris.exitCode() == 0, ephemeris.readAllStandardError().constData());
    // Without trimmed() the final newline would produce an additional empty entry and the sizes
    // would differ.
    const QList<QByteArray> lines = ephemeris.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), places.size());

    double worst = 0;
    for (int i = 0; i < places.size(); ++i) {
        const Place &p = places.at(i);
        // Each answer line holds the sunrise and then the sunset in decimal hours, separated by
        // one space.
        const QList<QByteArray> expected = lines.at(i).split(' ');
        const float rise = calcSunrise(p.date.year(), p.date.month(), p.date.day(), p.latitude, p.longitude);
        const float set = calcSunset(p.date.year(), p.date.month(), p.date.day(), p.latitude, p.longitude);
        const QString where = QStringLiteral("%1 %2 %3: %4 %5 against %6")
                                  .arg(p.date.toString(Qt::ISODate))
                                  .arg(double(p.latitude))
                                  .arg(double(p.longitude))
                                  .arg(double(rise))
                                  .arg(double(set))
                                  .arg(QString::fromLatin1(lines.at(i)));
        QVERIFY2(rise >= 0 && set >= 0, qPrintable(where));
        const double riseApart = hoursApart(rise, expected.at(0).toDouble());
        const double setApart = hoursApart(set, expected.at(1).toDouble());
        worst = std::max({worst, riseApart, setApart});
        QVERIFY2(riseApart < 0.05 && setApart < 0.05, qPrintable(where));
    }
    // For information only. It is reached only when each place has passed, because QVERIFY2 leaves
    // the function on failure.
    qInfo("largest difference to the ephemeris: %.1f s", worst * 3600.0);
}

void TestMonitoringCore::dayOfYear()
{
    // Only the day of the year enters: 21 June is day 173 in 2024 and day 172 in 2026.
    QCOMPARE(calcSunrise(2024, 6, 21, 49.45f, 11.08f), calcSunrise(2026, 6, 22, 49.45f, 11.08f));
    QCOMPARE(calcSunset(2024, 6, 21, 49.45f, 11.08f), calcSunset(2026, 6, 22, 49.45f, 11.08f));
    // The counter-check: the same calendar date must differ between the two years, or the leap day
    // would have no effect.
    QVERIFY(calcSunrise(2024, 6, 21, 49.45f, 11.08f) != calcSunrise(2026, 6, 21, 49.45f, 11.08f));
    // 2100 counts as a leap year.
    QCOMPARE(calcSunrise(2100, 3, 1, 30.0f, -60.0f), calcSunrise(2024, 3, 1, 30.0f, -60.0f));
    // Both are day 61: 91 - 1 + 1 - 30 for 1 March 2100 and 91 - 2 + 2 - 30 for 2 March 2026.
    QCOMPARE(calcSunrise(2100, 3, 1, 30.0f, -60.0f), calcSunrise(2026, 3, 2, 30.0f, -60.0f));
    // January and February do not depend on the leap year.
    QCOMPARE(calcSunset(2024, 2, 10, 30.0f, -60.0f), calcSunset(2026, 2, 10, 30.0f, -60.0f));
}

void TestMonitoringCore::dateLine()
{
    // East and west of the date line the same UT evening holds the sunrise of neighbouring local days.
    for (const QDate &date : {QDate(2026, 6, 21), QDate(2026, 12, 21)}) {
        // The two longitudes are almost the same place, but their first guesses in UT lie nearly
        // 24 hours apart. The results may thus differ by one day's shift of the sunrise, for which
        // 0.1 h (6 min) is allowed.
        const float east = calcSunrise(date.year(), date.month(), date.day(), -36.85f, 179.99f);
        const float west = calcSunrise(date.year(), date.month(), date.day(), -36.85f, -179.99f);
        QVERIFY(east >= 0 && east < 24);
        QVERIFY(west >= 0 && west < 24);
        QVERIFY2(hoursApart(east, west) < 0.1, qPrintable(QStringLiteral("%1 %2").arg(east).arg(west)));
    }
    // Auckland: the winter sunrise lies in the UT evening of the day before the local day.
    const float rise = calcSunrise(2026, 6, 21, -36.85f, 174.76f);
    const QDateTime local = sunTimeToZone(rise, QDate(2026, 6, 21), QTimeZone("Pacific/Auckland"));
    // The date passed in is the UT date, and the local one may be a day later: 19.5 h UT on 21
    // June plus 12 hours is 07:30 on 22 June.
    QCOMPARE(local.date(), QDate(2026, 6, 22));
    QVERIFY2(local.time() > QTime(7, 0) && local.time() < QTime(7, 45), qPrintable(local.toString()));
}

void TestMonitoringCore::localClockTime_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<double>("hours");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");

    // 3.1498 h is 03:08:59 UT, thus 05:08:59 local. The text is 05:08, as seconds are cut off and
    // not rounded.
    QTest::newRow("sunrise at UTC+2")
        << QDate(2026, 6, 21) << 3.1498 << QByteArray("Europe/Berlin") << "05:08" << 7200;
    QTest::newRow("sunset at UTC+2") << QDate(2026, 6, 21) << 19.4286 << QByteArray("Europe/Berlin")
                                     << "21:25" << 7200;
    QTest::newRow("seconds dropped") << QDate(2026, 1, 5) << 5.99 << QByteArray("UTC") << "05:59" << 0;
    // Daylight saving begins at 01:00 UTC on 29 March 2026: midnight is still UTC+1.
    QTest::newRow("DST starts, after the switch")
        << QDate(2026, 3, 29) << 4.75 << QByteArray("Europe/Berlin") << "06:45" << 7200;
    // 00:30 UTC is before the switch, so one hour is added. The offset has to come from the moment
    // itself: with that of midnight, the 04:45 UTC of the row above would read 05:45 instead of
    // 06:45.
    QTest::newRow("DST starts, before the switch")
        << QDate(2026, 3, 29) << 0.5 << QByteArray("Europe/Berlin") << "01:30" << 3600;
    // It ends at 01:00 UTC on 25 October 2026.
    QTest::newRow("DST ends") << QDate(2026, 10, 25) << 6.0 << QByteArray("Europe/Berlin") << "07:00" << 3600;
    // 02:30 UTC less four hours falls on the evening of 20 June. The text does not show the date,
    // but the UTC comparison in localClockTime() covers it.
    QTest::newRow("west of UTC") << QDate(2026, 6, 21) << 2.5 << QByteArray("America/New_York") << "22:30"
                                 << -4 * 3600;
}

void TestMonitoringCore::localClockTime()
{
    QFETCH(QDate, date);
    QFETCH(double, hours);
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    QFETCH(int, offset);

    const QDateTime local = sunTimeToZone(float(hours), date, QTimeZone(zone));
    QVERIFY(local.isValid());
    QCOMPARE(local.toString("hh:mm"), text);
    QCOMPARE(local.offsetFromUtc(), offset);
    // Repeats the multiplication in float and the truncation, so that the expected second is
    // subject to the same rounding: 3.1498 h gives 11339 s.
    QCOMPARE(local.toUTC(),
             QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(qint64(std::trunc(float(hours) * 3600.0f))));
}

void TestMonitoringCore::systemClockText()
{
    // The clock of this test runs on Berlin time (set in initTestCase).
    QCOMPARE(sunTimeText(3.1498f, QDate(2026, 6, 21)), QString("05:08"));
    // In December Berlin is at UTC+1, so 19:25 UT becomes 20:25.
    QCOMPARE(sunTimeText(19.4286f, QDate(2026, 12, 21)), QString("20:25"));
    QCOMPARE(sunTimeToLocal(3.1498f, QDate(2026, 6, 21)).toUTC().time(), QTime(3, 8, 59));
    // The -1 of a day without sunrise or sunset becomes a placeholder text here and an invalid
    // QDateTime below, not a time on the previous evening.
    QCOMPARE(sunTimeText(-1.0f, QDate(2026, 6, 21)), QString("--:--"));
    QVERIFY(!sunTimeToLocal(-1.0f, QDate(2026, 6, 21)).isValid());
}

// Creates a QCoreApplication, so the tests run without a display. The moc output is included after
// the class because Q_OBJECT is used in a source file and the generated code needs the full
// definition.
QTEST_GUILESS_MAIN(TestMonitoringCore)
#include "test_monitoring_core.moc"
