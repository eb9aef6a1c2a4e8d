/*
 * Checks the rules behind station monitoring without a window: recording timetables, channel and
 * station names, the recording-time label, edition texts and the reaction to USB changes. Qt Test
 * feeds the rows of each _data slot to the slot of the same name, and init() gives each run an
 * empty directory with ten recorder configuration paths. The timetable and name tests write
 * through the production code into those ini files and read the keys back. The label, edition and
 * device-set tests fill an input structure or pass plain values and compare the result. The last
 * test joins the parts: a change in the simulated station triggers a scan, the scan is evaluated,
 * and the outcome drives the power cycle, with the resulting state kept for the next change.
 */
#include <QtTest>

#include "monitoring/configpaths.h"
#include "monitoring/edition.h"
#include "monitoring/recordersettings.h"
#include "monitoring/recordingperiods.h"
#include "monitoring/recordingtimelabel.h"
#include "monitoring/stationnames.h"
#include "monitoring/timeinfo.h"
#include "monitoring/usgset.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationstate.h"
#include "platform/usb/usbchangemonitor.h"
#include "platform/usb/usbdevices.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Section that holds the timetable keys, the channel names and the base directory. The station's
// file name prefix is the exception: it is read from FileNameMode.
const QString cfg = QStringLiteral("Configuration");

// Reads one integer back from the Configuration section, so that a test sees what was really
// stored in the file and not what the writer returned.
int iniInt(const QString &file, const QString &key)
{
    // The fallback is a value that no test expects, unlike 0, -1 or -10000, which are legitimate
    // contents here. A key that was not written therefore fails the comparison instead of passing
    // as a switched-off or unused entry.
    return readIniInt(file, cfg, key, -12345);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes a slot ending in
// _data as the row source of its namesake. The tests share no results: what they have in common is
// the set of paths below, which init() renews.
class TestMonitoringControl : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // recording periods
    void biasedOffset_data();
    void biasedOffset();
    void testWindow_data();
    void testWindow();
    void relativeTable();
    void absoluteTableAfterRelative();
    void periodSwitch_data();
    void periodSwitch();
    void testTimeAndMicTestFollowMode();
    void missingTestTimeGivesMidnightWindow();

    // channel names, id, base directory
    void channelNames_data();
    void channelNames();
    void detectorIds_data();
    void detectorIds();
    void baseDirectories_data();
    void baseDirectories();
    void prefixRoundTrip_data();
    void prefixRoundTrip();
    void channelNameKeys();
    void baseDirectoryWrittenWithBackslashes();
    void drivePathOfLocalFolder();

    // recording-time label
    void recordingTimeLabel_data();
    void recordingTimeLabel();
    void sunTimeMissing();
    void timeInfo_data();
    void timeInfo();
    void configPathList();

    // edition
    void editionTexts_data();
    void editionTexts();
    void generationList();
    void editionFeatures();

    // device set and USB changes
    void configFiles_data();
    void configFiles();
    void deviceChange_data();
    void deviceChange();
    void ownPowerCycleIsNoDeviceChange();
    void powerCycleTimes();
    void ueventFilter_data();
    void ueventFilter();
    void simulatedPlugInOutWhileMonitoring();

private:
    // Held by pointer so that init() can replace it. Dropping the old object deletes its directory
    // with the ini files in it, so no key survives into the next run.
    std::unique_ptr<QTemporaryDir> m_dir;
    // recorderconfig0.ini to recorderconfig4.ini, the sets without bird monitoring. The index in
    // the list equals the number in the file name.
    QStringList m_normal;
    // recorderconfigbird0.ini to recorderconfigbird4.ini, in the same order as m_normal. Channel
    // names are laid out differently in these files, which is why the two lists are kept apart.
    QStringList m_bird;
    // The normal files followed by the bird files. Settings that must hold whichever device set is
    // plugged in are written to this whole list.
    QStringList m_all;
};

// Runs before each test and, for tests with data, before each row. Only the directory exists
// afterwards: the ini files come into being when a test writes to them, so a read before that
// gives the fallback.
void TestMonitoringControl::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_normal.clear();
    m_bird.clear();
    for (int i = 0; i < 5; ++i) {
        m_normal << m_dir->filePath(QStringLiteral("recorderconfig%1.ini").arg(i));
        m_bird << m_dir->filePath(QStringLiteral("recorderconfigbird%1.ini").arg(i));
    }
    // Normal files first, the same order that configPathList() demands of the production list.
    m_all = m_normal + m_bird;
}

// ---- recording periods ----

void TestMonitoringControl::biasedOffset_data()
{
    // Both parts are 10000 plus a remainder towards zero, so each carries the sign of the offset.
    // -90 minutes is -1 h and -30 min, stored as 9999 and 9970. For -30 the hour part is a plain
    // 10000 and the sign survives in the minute part alone. 720 and -720 are the full twelve
    // hours, with nothing left for the minutes.
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("hourPart");
    QTest::addColumn<int>("minutePart");
    QTest::newRow("45") << 45 << 10000 << 10045;
    QTest::newRow("-90") << -90 << 9999 << 9970;
    QTest::newRow("-30") << -30 << 10000 << 9970;
    QTest::newRow("720") << 720 << 10012 << 10000;
    QTest::newRow("-720") << -720 << 9988 << 10000;
    QTest::newRow("0") << 0 << 10000 << 10000;
    QTest::newRow("-61") << -61 << 9999 << 9999;
    QTest::newRow("119") << 119 << 10001 << 10059;
}

// Checks the encoding against fixed numbers and then decodes it again. The fixed numbers matter
// because a round trip alone would also pass with a different bias, which would no longer fit the
// stored files.
void TestMonitoringControl::biasedOffset()
{
    QFETCH(int, minutes);
    QFETCH(int, hourPart);
    QFETCH(int, minutePart);
    const periods::BiasedOffset b = periods::encodeOffset(minutes);
    QCOMPARE(b.hourPart, hourPart);
    QCOMPARE(b.minutePart, minutePart);
    QCOMPARE(periods::decodeOffset(b.hourPart, b.minutePart), minutes);
    // An unused slot's mark counts as 0 on reading.
    QCOMPARE(periods::decodeOffset(periods::unusedRelative, minutePart), minutePart - 10000);
}

// The window reaches three minutes to either side of the test time. The rows sit where a carry
// begins: 12:56 ends at 12:59, but 12:57 ends at 13:00, and 00:01 starts on the previous day at
// 23:58.
void TestMonitoringControl::testWindow_data()
{
    QTest::addColumn<QTime>("test");
    QTest::addColumn<QTime>("from");
    QTest::addColumn<QTime>("to");
    QTest::newRow("12:02") << QTime(12, 2) << QTime(11, 59) << QTime(12, 5);
    QTest::newRow("12:03") << QTime(12, 3) << QTime(12, 0) << QTime(12, 6);
    QTest::newRow("12:56") << QTime(12, 56) << QTime(12, 53) << QTime(12, 59);
    QTest::newRow("12:57") << QTime(12, 57) << QTime(12, 54) << QTime(13, 0);
    QTest::newRow("00:01") << QTime(0, 1) << QTime(23, 58) << QTime(0, 4);
    QTest::newRow("23:58") << QTime(23, 58) << QTime(23, 55) << QTime(0, 1);
    QTest::newRow("00:00") << QTime(0, 0) << QTime(23, 57) << QTime(0, 3);
}

void TestMonitoringControl::testWindow()
{
    QFETCH(QTime, test);
    QFETCH(QTime, from);
    QFETCH(QTime, to);
    // The window comes back as separate hours and minutes. Building a QTime from them also checks
    // their range: a missed carry such as minute 60 or hour 24 makes an invalid time, which equals
    // none of the expected ones.
    const periods::TimeWindow w = periods::testWindow(test.hour(), test.minute(), 3);
    QCOMPARE(QTime(w.hfrom, w.mfrom), from);
    QCOMPARE(QTime(w.hto, w.mto), to);
}

// Relative mode stores offsets to sunset and sunrise in slot 0 and marks the other slots as
// unused. The second constructor argument names the file from which a stored test time is read;
// the first lists the files that are written.
void TestMonitoringControl::relativeTable()
{
    const periods::Timetable table(m_all, m_normal.first());
    table.writeRelativeTable(45, -90);
    // qAsConst keeps the loop from detaching the shared list, which a range-for over a non-const
    // Qt container may do.
    for (const QString &file : qAsConst(m_all)) {
        // Relative mode counts as limited in time, so triggerand gets the same value as in
        // absolute mode with a period switched on.
        QCOMPARE(iniInt(file, "triggerand"), 43);
        QCOMPARE(iniInt(file, "start0"), 2);
        QCOMPARE(iniInt(file, "end0"), 1);
        QCOMPARE(iniInt(file, "enable00"), 1);
        // Start offset 45 gives 10000 and 10045, stop offset -90 gives 9999 and 9970: the encoding
        // of biasedOffset(), start in the from keys and stop in the to keys.
        QCOMPARE(iniInt(file, "hfrom00"), 10000);
        QCOMPARE(iniInt(file, "mfrom00"), 10045);
        QCOMPARE(iniInt(file, "hto00"), 9999);
        QCOMPARE(iniInt(file, "mto00"), 9970);
        QCOMPARE(iniInt(file, "enable01"), 0);
        QCOMPARE(iniInt(file, "enable02"), 0);
        // Slot 2, which holds the microphone test window in absolute mode, is unused here as well.
        // The mark is -10000 in relative mode but -1 in absolute mode, so a reader must know the
        // mode to recognise an unused slot.
        for (int slot = 1; slot <= 6; ++slot) {
            for (const char *part : {"hfrom", "mfrom", "hto", "mto"})
                QCOMPARE(iniInt(file, periods::slotKey(part, slot)), -10000);
        }
    }
}

// Switching from relative to absolute mode must leave nothing of the old table behind. Slots 0 to
// 2 get real times, and the remaining slots change from the relative mark to the absolute one.
void TestMonitoringControl::absoluteTableAfterRelative()
{
    const periods::Timetable table(m_all, m_normal.first());
    // Fills the slots with offsets and relative marks first. Without this the test could not tell
    // a key that the absolute table overwrites from one that was merely missing.
    table.writeRelativeTable(10, 10);
    // Stores 23:58 as the test time. The absolute table below is not given this time as a
    // parameter: it has to find it in the file named in the constructor.
    table.writeTestTime(QTime(23, 58), true, 3);
    // The two period switches stay at their defaults, which the zeros expected below for enable00
    // and enable01 show to be off.
    periods::AbsolutePeriods p;
    p.start0 = QTime(21, 30);
    p.stop0 = QTime(5, 15);
    p.start1 = QTime(12, 0);
    p.stop1 = QTime(13, 45);
    p.micTestOn = true;
    table.writeAbsoluteTable(p, 3);
    for (const QString &file : qAsConst(m_all)) {
        // Both periods off: ungated, but the editors' times are written all the same.
        QCOMPARE(iniInt(file, "triggerand"), 0);
        QCOMPARE(iniInt(file, "start0"), 0);
        QCOMPARE(iniInt(file, "end0"), 0);
        QCOMPARE(iniInt(file, "enable00"), 0);
        QCOMPARE(iniInt(file, "enable01"), 0);
        // The microphone test has its own slot and is enabled although both periods are off. It
        // does not make the recording limited in time: triggerand stays 0.
        QCOMPARE(iniInt(file, "enable02"), 1);
        QCOMPARE(QTime(iniInt(file, "hfrom00"), iniInt(file, "mfrom00")), p.start0);
        QCOMPARE(QTime(iniInt(file, "hto00"), iniInt(file, "mto00")), p.stop0);
        QCOMPARE(QTime(iniInt(file, "hfrom01"), iniInt(file, "mfrom01")), p.start1);
        QCOMPARE(QTime(iniInt(file, "hto01"), iniInt(file, "mto01")), p.stop1);
        // 23:58 less and plus three minutes: the window crosses midnight, so its end is earlier on
        // the clock than its start.
        QCOMPARE(QTime(iniInt(file, "hfrom02"), iniInt(file, "mfrom02")), QTime(23, 55));
        QCOMPARE(QTime(iniInt(file, "hto02"), iniInt(file, "mto02")), QTime(0, 1));
        for (int slot = 3; slot <= 6; ++slot) {
            for (const char *part : {"hfrom", "mfrom", "hto", "mto"})
                QCOMPARE(iniInt(file, periods::slotKey(part, slot)), -1);
        }
    }
    // One period is enough to limit the recording. The second write goes over the first table, so
    // this also covers a change from ungated to gated in files that already exist.
    p.period2On = true;
    table.writeAbsoluteTable(p, 3);
    QCOMPARE(iniInt(m_bird.last(), "triggerand"), 43);
    QCOMPARE(iniInt(m_bird.last(), "enable01"), 1);
}

// The period number counts from 1 and the slot in the key from 0, so period 1 belongs to enable00.
// The trigger column is 43 when either of the two periods is on and 0 when both are off.
void TestMonitoringControl::periodSwitch_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("otherOn");
    QTest::addColumn<QString>("enableKey");
    QTest::addColumn<int>("trigger");
    QTest::newRow("period 1 on alone") << 1 << true << false << "enable00" << 43;
    QTest::newRow("period 1 off alone") << 1 << false << false << "enable00" << 0;
    QTest::newRow("period 1 off, 2 on") << 1 << false << true << "enable00" << 43;
    QTest::newRow("period 2 on alone") << 2 << true << false << "enable01" << 43;
    QTest::newRow("period 2 off, 1 off") << 2 << false << false << "enable01" << 0;
}

// Switching one period needs the state of the other, because both share the one triggerand key.
// Period 1 off with period 2 on must leave 43 in place, or period 2 would lose its effect.
void TestMonitoringControl::periodSwitch()
{
    QFETCH(int, period);
    QFETCH(bool, on);
    QFETCH(bool, otherOn);
    QFETCH(QString, enableKey);
    QFETCH(int, trigger);
    const periods::Timetable table(m_all, m_normal.first());
    table.writePeriodSwitch(period, !on, otherOn); // the opposite first, so every key changes
    table.writePeriodSwitch(period, on, otherOn);
    for (const QString &file : qAsConst(m_all)) {
        QCOMPARE(iniInt(file, enableKey), on ? 1 : 0);
        QCOMPARE(iniInt(file, "triggerand"), trigger);
    }
}

// The test time and the switches of the microphone test are stored in either mode, but slot 2 is
// touched in absolute mode only. In relative mode a time of day there would be read as an offset.
void TestMonitoringControl::testTimeAndMicTestFollowMode()
{
    const periods::Timetable table(m_all, m_normal.first());
    // Puts the unused mark into slot 2, so that the checks below can show that the following
    // writes left it alone.
    table.writeRelativeTable(0, 0);
    // The flag says whether absolute mode is active. With false the time goes into the TestSignal
    // keys and no window is derived from it.
    table.writeTestTime(QTime(12, 2), false, 3);
    // Switched on, but in relative mode: TestSignal_refsignallevel and TestSignal_button1 become
    // 1, while enable02 stays 0.
    table.writeMicTest(true, false);
    table.writeTestAutorun(true);
    for (const QString &file : qAsConst(m_all)) {
        QCOMPARE(iniInt(file, "TestSignal_hour"), 12);
        QCOMPARE(iniInt(file, "TestSignal_min"), 2);
        QCOMPARE(iniInt(file, "TestSignal_refsignallevel"), 1);
        QCOMPARE(iniInt(file, "TestSignal_button1"), 1);
        QCOMPARE(iniInt(file, "TestSignal_autorun"), 1);
        QCOMPARE(iniInt(file, "enable02"), 0);
        QCOMPARE(iniInt(file, "mfrom02"), -10000);
        QCOMPARE(iniInt(file, "hto02"), -10000);
    }
    // The same time again, now in absolute mode: the window 11:59 to 12:05 replaces the marks in
    // slot 2.
    table.writeTestTime(QTime(12, 2), true, 3);
    // Switching the microphone test off clears its keys and the enable flag but keeps the window's
    // times, which are still read back below.
    table.writeMicTest(false, true);
    for (const QString &file : qAsConst(m_all)) {
        QCOMPARE(QTime(iniInt(file, "hfrom02"), iniInt(file, "mfrom02")), QTime(11, 59));
        QCOMPARE(QTime(iniInt(file, "hto02"), iniInt(file, "mto02")), QTime(12, 5));
        QCOMPARE(iniInt(file, "TestSignal_refsignallevel"), 0);
        QCOMPARE(iniInt(file, "TestSignal_button1"), 0);
        QCOMPARE(iniInt(file, "enable02"), 0);
    }
}

// A test time that cannot be read counts as 00:00, not as an error. The window is then 23:57 to
// 00:03, and it is written to the listed files although the source file does not exist.
void TestMonitoringControl::missingTestTimeGivesMidnightWindow()
{
    const periods::Timetable table(m_all, m_dir->filePath(QStringLiteral("missing.ini")));
    table.writeTestWindow(3);
    QCOMPARE(QTime(iniInt(m_bird.first(), "hfrom02"), iniInt(m_bird.first(), "mfrom02")), QTime(23, 57));
    QCOMPARE(QTime(iniInt(m_bird.first(), "hto02"), iniInt(m_bird.first(), "mto02")), QTime(0, 3));
}

// ---- channel names, id, base directory ----

void TestMonitoringControl::channelNames_data()
{
    // The refused rows fall into two groups: text that would change a path, such as separators, a
    // drive colon or a name of dots alone, and text that would change the ini file, such as line
    // breaks or enclosing quotes. A dot or blank inside a name does neither and is accepted.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "North" << true;
    QTest::newRow("default") << "ch1" << true;
    QTest::newRow("blank inside") << "Teich Nord" << true;
    QTest::newRow("punctuation") << "Mic-2_(left) #3 & co." << true;
    QTest::newRow("umlauts") << QStringLiteral("Überweg süd") << true;
    QTest::newRow("dot inside") << "a.b" << true;
    QTest::newRow("equals sign") << "x=1" << true;
    // An empty name is allowed: channelNameKeys() shows how it is stored.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("parent folder") << ".." << false;
    QTest::newRow("this folder") << "." << false;
    QTest::newRow("dots only") << "..." << false;
    QTest::newRow("climbing") << "../x" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("drive") << "C:" << false;
    QTest::newRow("line break") << "a\nb" << false;
    // Written unchecked, the line break would end the value and the rest would open a section of
    // its own in the configuration.
    QTest::newRow("section injection") << "x\r\n[Configuration]" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("leading blank") << " North" << false;
    QTest::newRow("trailing blank") << "North " << false;
    QTest::newRow("quoted") << "'North'" << false;
    QTest::newRow("bar") << "a|b" << false;
    QTest::newRow("wildcard") << "a*b" << false;
    QTest::newRow("semicolon, the portal's separator") << "a;b" << false;
    // This character takes two UTF-16 units in a QString. A check that looks at single units must
    // not refuse the halves.
    QTest::newRow("outside the basic plane") << QStringLiteral("Wald \U0001F987") << true;
}

// The check returns the reason as text, and an empty text means accepted. A refusal must begin
// with the fixed words, so a message from some other rule would not pass unnoticed.
void TestMonitoringControl::channelNames()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    const QString problem = stationnames::channelNameProblem(name);
    QCOMPARE(problem.isEmpty(), accepted);
    if (!accepted)
        QVERIFY(problem.startsWith(QStringLiteral("A channel name must not")));
}

// The id is looser than a channel name in two places: a trailing blank is accepted, because it
// occurs while the user is still typing the next word, and enclosing quotes are accepted. The bar
// is refused because it marks the end of the stored prefix.
void TestMonitoringControl::detectorIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "Station7" << true;
    QTest::newRow("underscore end") << "Station7_" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank inside") << "Vigil 12" << true;
    QTest::newRow("dots") << "v1.2" << true;
    QTest::newRow("umlauts") << QStringLiteral("Wald-Süd") << true;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("bar ends the prefix") << "a|b" << false;
    QTest::newRow("line break") << "x\r\n[FileNameMode]" << false;
    QTest::newRow("trailing blank while typing") << "Station " << true;
    QTest::newRow("leading blank") << " Station7" << false;
    // The stored prefix continues with an underscore and a bar after the id, so the closing quote
    // is not the last character of the value.
    QTest::newRow("quotes kept by the end mark") << "'Station7'" << true;
}

void TestMonitoringControl::detectorIds()
{
    QFETCH(QString, id);
    QFETCH(bool, accepted);
    QCOMPARE(stationnames::detectorIdProblem(id).isEmpty(), accepted);
    // The id field's validator refuses the same characters; a blank in front is left to the check.
    const QRegularExpression validator(
        QRegularExpression::anchoredPattern(stationnames::idValidatorPattern()));
    // The empty id is a row of its own, and front() must not be called on an empty string, hence
    // the order of the two conditions.
    const bool blankInFront = !id.isEmpty() && id.front().isSpace();
    // The validator and the check agree except on a leading blank: for " Station7" the validator
    // matches although the check reports a problem.
    QCOMPARE(validator.match(id).hasMatch(), accepted || blankInFront);
}

// An accepted path starts with a capital drive letter, a colon and a separator, and either kind of
// slash will do. Dot folders are refused wherever they stand, while a dot within a folder name, as
// in v1.2, is fine.
void TestMonitoringControl::baseDirectories_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("default") << "C:/Vigil/" << true;
    QTest::newRow("other drive") << "D:/Data/" << true;
    QTest::newRow("drive root") << "E:/" << true;
    QTest::newRow("backslashes") << "C:\\Vigil\\" << true;
    QTest::newRow("blank and dot inside") << "C:/Bat Data/v1.2/" << true;
    // The configuration check would refuse these and replace the files at the next start.
    QTest::newRow("local folder") << "/home/station/data/" << false;
    QTest::newRow("lower-case drive") << "c:/Vigil/" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("relative") << "Vigil/" << false;
    QTest::newRow("climbing") << "C:/Vigil/../Windows/" << false;
    QTest::newRow("this folder") << "C:/a/./b/" << false;
    QTest::newRow("second colon") << "C:/Vi:gil/" << false;
    QTest::newRow("line break") << "C:/a\nb/" << false;
    QTest::newRow("network share") << "//server/share/" << false;
    QTest::newRow("wildcard") << "C:/a*b/" << false;
}

void TestMonitoringControl::baseDirectories()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QCOMPARE(stationnames::baseDirectoryProblem(path).isEmpty(), accepted);
    // A lower-case drive letter is stored in capitals, which the rule then accepts.
    if (path.startsWith(QLatin1Char('c')))
        QVERIFY(stationnames::baseDirectoryProblem(stationnames::normalisedBaseDirectory(path)).isEmpty());
}

// The prefix is the id, one underscore and a bar. An underscore already at the end of the id is
// not doubled, and reading strips it, so Station7_ comes back as Station7. The empty id still
// yields a prefix of two characters.
void TestMonitoringControl::prefixRoundTrip_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("plain") << "Station7"
                           << "Station7_|"
                           << "Station7";
    QTest::newRow("underscore end") << "Station7_"
                                    << "Station7_|"
                                    << "Station7";
    QTest::newRow("empty") << ""
                           << "_|"
                           << "";
}

// The prefix is compared in the file first and then turned back into an id. Since the two are
// equal by then, decoding the expected text is the same as decoding the stored one.
void TestMonitoringControl::prefixRoundTrip()
{
    QFETCH(QString, id);
    QFETCH(QString, prefix);
    QFETCH(QString, readBack);
    stationnames::writePrefix(m_all, id);
    for (const QString &file : qAsConst(m_all))
        QCOMPARE(readIniString(file, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
                 prefix);
    QCOMPARE(recordersettings::stationIdFromPrefix(prefix), readBack);
}

// Channels count from 1 and keys from 0. In a normal file channel n uses name(n-1). In a bird file
// each channel takes two keys: name(2n-2) for the plain name and name(2n-1) for the name with
// _bird. Channel 4 is therefore name3 in the normal files and name6 with name7 in the bird files.
void TestMonitoringControl::channelNameKeys()
{
    stationnames::writeChannelName(m_normal, m_bird, 2, QStringLiteral("North"));
    stationnames::writeChannelName(m_normal, m_bird, 4, QStringLiteral("Pond"));
    // An empty name is written too, not skipped: name0 exists with an empty value, and its bird
    // partner consists of the suffix alone.
    stationnames::writeChannelName(m_normal, m_bird, 1, QString());
    auto name = [](const QString &file, int k) {
        // The fallback separates a key that is absent from one that is present but empty, which
        // the checks below treat as different results.
        return readIniString(file, cfg, QStringLiteral("name%1").arg(k), QStringLiteral("<none>"));
    };
    for (const QString &file : qAsConst(m_normal)) {
        QCOMPARE(name(file, 0), QString());
        QCOMPARE(name(file, 1), QStringLiteral("North"));
        QCOMPARE(name(file, 3), QStringLiteral("Pond"));
        // Key 6 belongs to channel 4 in the bird layout. Finding it in a normal file would mean
        // that the two layouts had been mixed up.
        QCOMPARE(name(file, 6), QStringLiteral("<none>"));
    }
    for (const QString &file : qAsConst(m_bird)) {
        QCOMPARE(name(file, 0), QString());
        QCOMPARE(name(file, 1), QStringLiteral("_bird"));
        QCOMPARE(name(file, 2), QStringLiteral("North"));
        QCOMPARE(name(file, 3), QStringLiteral("North_bird"));
        QCOMPARE(name(file, 6), QStringLiteral("Pond"));
        QCOMPARE(name(file, 7), QStringLiteral("Pond_bird"));
    }
}

// The file holds the directory with backslashes while the program works with forward slashes. Both
// forms are checked, since a change on one side alone would break either the stored format or the
// reading of it.
void TestMonitoringControl::baseDirectoryWrittenWithBackslashes()
{
    // The slash is added when it is missing and not doubled when it is there, as the drive root
    // shows.
    QCOMPARE(stationnames::withTrailingSlash(QStringLiteral("D:/Data")), QStringLiteral("D:/Data/"));
    QCOMPARE(stationnames::withTrailingSlash(QStringLiteral("E:/")), QStringLiteral("E:/"));
    stationnames::writeBaseDirectory(m_all, QStringLiteral("D:/Data/"));
    for (const QString &file : qAsConst(m_all)) {
        // Opened as a plain file because readIniString gives the value with forward slashes and
        // would hide how it is stored.
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().contains("basedirectory=D:\\Data\\"));
        QCOMPARE(readIniString(file, cfg, QStringLiteral("basedirectory"), QString()),
                 QStringLiteral("D:/Data/"));
    }
}

// Below the root a folder named by a single letter stands for a drive. A path outside the root, or
// below it in a folder with a longer name such as Data, has no drive form and comes back
// unchanged.
void TestMonitoringControl::drivePathOfLocalFolder()
{
    const QString root = m_dir->path();
    QCOMPARE(drives::drivePath(root + QStringLiteral("/D/Data"), root), QStringLiteral("D:/Data"));
    QCOMPARE(drives::drivePath(root + QStringLiteral("/C/Vigil/"), root), QStringLiteral("C:/Vigil/"));
    // A bare drive folder gains a slash, since E: alone would not name the root of the drive.
    QCOMPARE(drives::drivePath(root + QStringLiteral("/E"), root), QStringLiteral("E:/"));
    QCOMPARE(drives::drivePath(QStringLiteral("/elsewhere/data"), root), QStringLiteral("/elsewhere/data"));
    QCOMPARE(drives::drivePath(root + QStringLiteral("/Data"), root), root + QStringLiteral("/Data"));
    // The two mappings undo each other.
    QCOMPARE(drives::drivePath(drives::localPath(QStringLiteral("D:/Data/x"), root), root),
             QStringLiteral("D:/Data/x"));
}

// ---- recording-time label ----

void TestMonitoringControl::recordingTimeLabel_data()
{
    // start0 and stop0 count in absolute mode, the two delays in relative mode; each row fills
    // both groups, so a mix-up of the modes shows in the texts. The sun times are fixed in
    // recordingTimeLabel(): sunset 21:25 and sunrise 05:08.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("p1");
    QTest::addColumn<bool>("p2");
    QTest::addColumn<QTime>("start0");
    QTest::addColumn<QTime>("stop0");
    QTest::addColumn<int>("startDelay");
    QTest::addColumn<int>("stopDelay");
    QTest::addColumn<int>("usgState");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2");
    QTest::addColumn<QString>("style1");
    QTest::addColumn<QString>("tip1");
    QTest::addColumn<QString>("style2");
    QTest::addColumn<QString>("tip2");
    QTest::addColumn<int>("state");

    const QString rel = QStringLiteral("Relative to Sunrise and Sunset");
    const QString abs = QStringLiteral("Absolute");
    const QString g = recordingtime::greenStyle;
    const QString o = recordingtime::orangeStyle;
    const QString grey = recordingtime::greyStyle;
    // Stands for a style or tooltip that the computation leaves alone. That differs from an empty
    // text, which is set and so clears what a label showed before.
    const QString unset = QStringLiteral("<unset>");
    const QString sunsetWarning = QStringLiteral("<b>WARNING:</b> Offset to sunset is more than 6h.");
    const QString sunriseWarning = QStringLiteral("<b>WARNING:</b> Offset to sunrise is more than 6h.");
    const QString sameWarning = QStringLiteral("<b>WARNING:</b> Start and end time are the same.");
    const QTime t0(21, 30), t1(5, 0);

    QTest::newRow("at sunset and sunrise")
        << rel << false << false << t0 << t1 << 0 << 0 << 1 << "21:25 - 05:08 (today)"
        << "Start at sunset"
        << "Stop at sunrise" << g << "" << g << "" << 0;
    // Sunset 21:25 plus 180 minutes is 00:25. The time wraps around the clock, and the summary
    // keeps the same wording for it.
    QTest::newRow("start wraps past midnight")
        << rel << false << false << t0 << t1 << 180 << 0 << 1 << "00:25 - 05:08 (today)"
        << "Start 180 min after"
        << "Stop at sunrise" << g << "" << g << "" << 0;
    QTest::newRow("start before sunset")
        << rel << false << false << t0 << t1 << -30 << -1 << 100 << "20:55 - 05:07 (today)"
        << "Start 30 min before"
        << "Stop 1 min before" << g << "" << g << "" << 0;
    // Six hours exactly is still within the limit; the next row, one minute more, is the first to
    // warn.
    QTest::newRow("six hours is no warning")
        << rel << false << false << t0 << t1 << 360 << 0 << 1 << "03:25 - 05:08 (today)"
        << "Start 360 min after"
        << "Stop at sunrise" << g << "" << g << "" << 0;
    QTest::newRow("361 warns") << rel << false << false << t0 << t1 << 361 << 0 << 1
                               << "03:26 - 05:08 (today)"
                               << "Start 361 min after"
                               << "Stop at sunrise" << o << sunsetWarning << g << "" << 1;
    // Sunrise 05:08 plus 400 minutes is 11:48. The orange style and the warning go to the second
    // line alone, yet the panel state becomes 1 as if the first line had warned.
    QTest::newRow("stop offset warns on its own line")
        << rel << false << false << t0 << t1 << 10 << 400 << 201 << "21:35 - 11:48 (today)"
        << "Start 10 min after"
        << "Stop 400 min after" << g << "" << o << sunriseWarning << 1;
    // Twelve hours before is far more than six, but the limit applies to the signed offset, so a
    // large negative value gives no warning.
    QTest::newRow("-720 never warns")
        << rel << false << false << t0 << t1 << -720 << -720 << 1 << "09:25 - 17:08 (today)"
        << "Start 720 min before"
        << "Stop 720 min before" << g << "" << g << "" << 0;
    // The times are still worked out and shown when no device is usable; the grey style and panel
    // state 3 tell that nothing will be recorded.
    QTest::newRow("no usable device greys")
        << rel << false << false << t0 << t1 << 0 << 0 << 0 << "21:25 - 05:08 (today)"
        << "Start at sunset"
        << "Stop at sunrise" << grey << "" << grey << "" << 3;
    // Any mode text other than the absolute one is handled as relative, and the two period
    // switches, here both on, have no influence.
    QTest::newRow("unknown mode text is relative")
        << "Other" << true << true << t0 << t1 << 0 << 0 << 1 << "21:25 - 05:08 (today)"
        << "Start at sunset"
        << "Stop at sunrise" << g << "" << g << "" << 0;
    // With both periods off the first line explains the state in its tooltip. The second line has
    // its text and tooltip emptied, but its style is left as it was.
    QTest::newRow("ungated") << abs << false << false << t0 << t1 << 0 << 0 << 1 << "Ungated"
                             << "Ungated"
                             << "" << g << "Recording is running without temporal limits." << unset << ""
                             << 0;
    QTest::newRow("period 1 only") << abs << true << false << t0 << t1 << 0 << 0 << 1 << "21:30 - 05:00"
                                   << "21:30 - 05:00"
                                   << "" << g << "" << unset << unset << 0;
    // A single active period moves up to the first line, so the second line stays empty whichever
    // of the two is on.
    QTest::newRow("period 2 only") << abs << false << true << t0 << t1 << 0 << 0 << 1 << "12:00 - 13:45"
                                   << "12:00 - 13:45"
                                   << "" << g << "" << unset << unset << 0;
    QTest::newRow("both periods") << abs << true << true << t0 << t1 << 0 << 0 << 4
                                  << "21:30 - 05:00 and 12:00 - 13:45"
                                  << "21:30 - 05:00"
                                  << "12:00 - 13:45" << g << "" << g << "" << 0;
    // The start equals the stop in the first period. The first line turns orange and warns, the
    // second stays green, and the panel takes the worse of the two states.
    QTest::newRow("equal start and stop")
        << abs << true << true << t0 << t0 << 0 << 0 << 1 << "21:30 - 21:30 and 12:00 - 13:45"
        << "21:30 - 21:30"
        << "12:00 - 13:45" << o << sameWarning << g << "" << 1;
    // Grey takes precedence over orange in style and panel state, but the warning about equal
    // times stays in the tooltip. The unused second line is greyed too.
    QTest::newRow("failed scan greys absolute")
        << abs << true << false << t0 << t0 << 0 << 0 << -1 << "21:30 - 21:30"
        << "21:30 - 21:30"
        << "" << grey << sameWarning << grey << unset << 3;
}

void TestMonitoringControl::recordingTimeLabel()
{
    QFETCH(QString, mode);
    QFETCH(bool, p1);
    QFETCH(bool, p2);
    QFETCH(QTime, start0);
    QFETCH(QTime, stop0);
    QFETCH(int, startDelay);
    QFETCH(int, stopDelay);
    QFETCH(int, usgState);
    QFETCH(QString, summary);
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    QFETCH(QString, style1);
    QFETCH(QString, tip1);
    QFETCH(QString, style2);
    QFETCH(QString, tip2);
    QFETCH(int, state);

    recordingtime::Input in;
    in.modeText = mode;
    in.period1On = p1;
    in.period2On = p2;
    in.start0 = start0;
    in.stop0 = stop0;
    in.start1 = QTime(12, 0);
    in.stop1 = QTime(13, 45);
    in.startDelay = startDelay;
    in.stopDelay = stopDelay;
    // The seconds are there to show that they are cut off and not rounded: 05:08:59 has to appear
    // as 05:08.
    in.sunrise = QTime(5, 8, 59);
    in.sunset = QTime(21, 25, 42);
    in.usgState = usgState;
    const recordingtime::View v = recordingtime::compute(in);

    const QString unset = QStringLiteral("<unset>");
    QCOMPARE(v.summary, summary);
    QCOMPARE(v.line1.text, line1);
    QCOMPARE(v.line2.text, line2);
    // The set flag decides, not the content: a style sheet that is not flagged is reported as the
    // unset mark even if it is empty as well.
    QCOMPARE(v.line1.styleSet ? v.line1.styleSheet : unset, style1);
    QCOMPARE(v.line1.toolTipSet ? v.line1.toolTip : unset, tip1);
    QCOMPARE(v.line2.styleSet ? v.line2.styleSheet : unset, style2);
    QCOMPARE(v.line2.toolTipSet ? v.line2.toolTip : unset, tip2);
    QCOMPARE(v.panelState, state);
    // The icon is bound to the panel state, so checking the link here spares each row an icon
    // column; sunTimeMissing() pins the file names.
    QCOMPARE(v.editIcon, recordingtime::editIconFor(state));
    QCOMPARE(v.sunIconsVisible, !v.absolute);
    if (!v.absolute) {
        QCOMPARE(v.sunriseText, QStringLiteral("05:08"));
        QCOMPARE(v.sunsetText, QStringLiteral("21:25"));
    }
}

// A sun time that was not supplied is a null QTime. It is shown as dashes in both the summary and
// its own field, while the other time is still computed.
void TestMonitoringControl::sunTimeMissing()
{
    recordingtime::Input in;
    in.modeText = QStringLiteral("Relative to Sunrise and Sunset");
    in.sunset = QTime(15, 20);
    in.usgState = 1;
    const recordingtime::View v = recordingtime::compute(in);
    QCOMPARE(v.summary, QStringLiteral("15:20 - --:-- (today)"));
    QCOMPARE(v.sunriseText, QStringLiteral("--:--"));
    QCOMPARE(recordingtime::editIconFor(0), QStringLiteral(":/images/PeriodsEdit_green.png"));
    QCOMPARE(recordingtime::editIconFor(1), QStringLiteral(":/images/PeriodsEdit_orange.png"));
    // Red belongs to state 2, which none of the rows in recordingTimeLabel_data() produces, so
    // this is where its icon is covered.
    QCOMPARE(recordingtime::editIconFor(2), QStringLiteral(":/images/PeriodsEdit_red.png"));
    QCOMPARE(recordingtime::editIconFor(3), QStringLiteral(":/images/PeriodsEdit_gray.png"));
}

// The same zone on two dates: daylight saving has to follow from the time passed in, not from the
// machine's current date or own time zone.
void TestMonitoringControl::timeInfo_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("daylightSaving");
    const QTimeZone berlin("Europe/Berlin");
    QTest::newRow("summer") << QDateTime(QDate(2026, 6, 21), QTime(12, 0), berlin) << true;
    QTest::newRow("winter") << QDateTime(QDate(2026, 12, 21), QTime(12, 0), berlin) << false;
}

void TestMonitoringControl::timeInfo()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, daylightSaving);
    const QTimeZone berlin("Europe/Berlin");
    const QByteArray text =
        timeInfoMessage(QStringLiteral("21:25"), QStringLiteral("05:08"), 11.08, 49.45, now, berlin);
    QVERIFY(text.contains('\n')); // indented
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    QCOMPARE(o.value(QStringLiteral("set")).toString(), QStringLiteral("21:25"));
    QCOMPARE(o.value(QStringLiteral("rise")).toString(), QStringLiteral("05:08"));
    QCOMPARE(o.value(QStringLiteral("long")).toDouble(), 11.08);
    QCOMPARE(o.value(QStringLiteral("lat")).toDouble(), 49.45);
    QCOMPARE(o.value(QStringLiteral("daylightsaving")).toBool(), daylightSaving);
    // The zone name depends on the system's locale data, so the expected text is asked from Qt and
    // not written out.
    QCOMPARE(o.value(QStringLiteral("timezone")).toString(), berlin.displayName(now));
    // Exactly these six keys: an added or renamed key fails here even if the values above are
    // right.
    QCOMPARE(o.size(), 6);
}

// The list must begin with the normal files and end with the bird files, because the order of the
// whole list is part of what callers get.
void TestMonitoringControl::configPathList()
{
    const RecorderConfigPaths p = recorderConfigPaths(QStringLiteral("/data"));
    QCOMPARE(p.all.size(), 10);
    QCOMPARE(p.normal.first(), QStringLiteral("/data/recorderconfig0.ini"));
    QCOMPARE(p.bird.last(), QStringLiteral("/data/recorderconfigbird4.ini"));
    QCOMPARE(p.all.mid(5), p.bird);
    // Every device set's file is one of the ten.
    for (int state : {0, 1, 2, 3, 4, 100, 201, 202, 203, 204, 210})
        QVERIFY(p.all.contains(QStringLiteral("/data") + usgset::configFileName(state)));
}

// ---- edition ----

void TestMonitoringControl::editionTexts_data()
{
    // R takes its generation into the text, and an empty generation counts as 3R. Q knows just the
    // third generation by name: 3R and an unknown text give 3Q, while R and 2R give the wording
    // without a name. For R+ both texts are empty, as the features are present.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("generation");
    QTest::addColumn<QString>("wifiIp");
    // The same message with a line break at a fixed place, so it cannot be derived by the caller
    // from the other text alone.
    QTest::addColumn<QString>("sensor");
    QTest::newRow("R, R") << "R"
                          << "R"
                          << "Not available for Vigil R"
                          << "Not available\nfor Vigil R";
    QTest::newRow("R, 2R") << "R"
                           << "2R"
                           << "Not available for Vigil 2R"
                           << "Not available\nfor Vigil 2R";
    QTest::newRow("R, 3R") << "R"
                           << "3R"
                           << "Not available for Vigil 3R"
                           << "Not available\nfor Vigil 3R";
    QTest::newRow("R, empty") << "R"
                              << ""
                              << "Not available for Vigil 3R"
                              << "Not available\nfor Vigil 3R";
    QTest::newRow("Q, 3R") << "Q"
                           << "3R"
                           << "Not available for Vigil 3Q"
                           << "Not available\nfor Vigil 3Q";
    QTest::newRow("Q, 2R") << "Q"
                           << "2R"
                           << "Not available"
                           << "Not\navailable";
    QTest::newRow("Q, R") << "Q"
                          << "R"
                          << "Not available"
                          << "Not\navailable";
    QTest::newRow("Q, unknown") << "Q"
                                << "x"
                                << "Not available for Vigil 3Q"
                                << "Not available\nfor Vigil 3Q";
    QTest::newRow("R+") << "R+"
                        << "2R"
                        << ""
                        << "";
}

void TestMonitoringControl::editionTexts()
{
    QFETCH(QString, type);
    QFETCH(QString, generation);
    QFETCH(QString, wifiIp);
    QFETCH(QString, sensor);
    const edition::Kind kind = edition::kindOf(type);
    QCOMPARE(edition::wifiIpText(kind, generation), wifiIp);
    QCOMPARE(edition::sensorText(kind, generation), sensor);
}

void TestMonitoringControl::generationList()
{
    QCOMPARE(edition::generationForIndex(0), QStringLiteral("R"));
    QCOMPARE(edition::generationForIndex(1), QStringLiteral("2R"));
    QCOMPARE(edition::generationForIndex(2), QStringLiteral("3R"));
    // Index -1 is what a Qt combo box reports when nothing is selected; it falls back to the
    // newest entry of the list.
    QCOMPARE(edition::generationForIndex(-1), QStringLiteral("3R"));
    QCOMPARE(edition::indexForGeneration(QStringLiteral("R")), 0);
    QCOMPARE(edition::indexForGeneration(QStringLiteral("2R")), 1);
    QCOMPARE(edition::indexForGeneration(QStringLiteral("3R")), 2);
    // 3Q is not an entry of its own. It shares the third place with 3R, so going from index to
    // text and back does not keep the Q.
    QCOMPARE(edition::indexForGeneration(QStringLiteral("3Q")), 2);
    // The placeholder text init counts as R+, the kind with the full set of features.
    QVERIFY(edition::kindOf(QStringLiteral("init")) == edition::Kind::RPlus);
    QVERIFY(edition::kindOf(QStringLiteral("R+")) == edition::Kind::RPlus);
}

// The three kinds form steps: Q has none of the three features, R can start the modem, and R+ also
// reads the sensors. The icons follow the sensors, so R and Q share the "no" variants.
void TestMonitoringControl::editionFeatures()
{
    const edition::Features r = edition::featuresOf(edition::Kind::R);
    const edition::Features q = edition::featuresOf(edition::Kind::Q);
    const edition::Features plus = edition::featuresOf(edition::Kind::RPlus);
    QVERIFY(r.startModem && !r.requestAdcReading && !r.sensorWidgetsEnabled);
    QVERIFY(!q.startModem && !q.requestAdcReading && !q.sensorWidgetsEnabled);
    QVERIFY(plus.startModem && plus.requestAdcReading && plus.sensorWidgetsEnabled);
    QCOMPARE(r.temperatureIcon, QStringLiteral(":/images/TempnoEdit_gray.png"));
    QCOMPARE(q.precipitationIcon, QStringLiteral(":/images/RainnoEdit_gray.png"));
    QCOMPARE(plus.temperatureIcon, QStringLiteral(":/images/TempEdit_gray.png"));
    QCOMPARE(plus.precipitationIcon, QStringLiteral(":/images/RainEdit_gray.png"));
}

// ---- device set and USB changes ----

void TestMonitoringControl::configFiles_data()
{
    // A state from 1 to 4 uses the file with the number one lower, and 100 uses number 4. The bird
    // states are 201 to 204 and 210, with the same numbering in the bird files. Zero and the
    // negative states fall back to the first normal file but are not usable. Five devices have no
    // file at all.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("usable");
    QTest::newRow("none") << 0 << "/recorderconfig0.ini" << false;
    QTest::newRow("mixed or failed") << -1 << "/recorderconfig0.ini" << false;
    QTest::newRow("unusable") << -2 << "/recorderconfig0.ini" << false;
    QTest::newRow("1") << 1 << "/recorderconfig0.ini" << true;
    QTest::newRow("2") << 2 << "/recorderconfig1.ini" << true;
    QTest::newRow("3") << 3 << "/recorderconfig2.ini" << true;
    QTest::newRow("4") << 4 << "/recorderconfig3.ini" << true;
    QTest::newRow("416H") << 100 << "/recorderconfig4.ini" << true;
    QTest::newRow("201") << 201 << "/recorderconfigbird0.ini" << true;
    QTest::newRow("202") << 202 << "/recorderconfigbird1.ini" << true;
    QTest::newRow("203") << 203 << "/recorderconfigbird2.ini" << true;
    QTest::newRow("204") << 204 << "/recorderconfigbird3.ini" << true;
    QTest::newRow("210") << 210 << "/recorderconfigbird4.ini" << true;
    QTest::newRow("five devices") << 5 << "" << false;
}

void TestMonitoringControl::configFiles()
{
    QFETCH(int, state);
    QFETCH(QString, file);
    QFETCH(bool, usable);
    QCOMPARE(usgset::configFileName(state), file);
    QCOMPARE(usgset::isUsable(state), usable);
    // The bird form and back.
    QCOMPARE(usgset::plainState(usgset::withBird(usgset::plainState(state), true)),
             usgset::plainState(state));
}

void TestMonitoringControl::deviceChange_data()
{
    // stored is the state from the last evaluation and may be a bird state; scan is the plain
    // state found now. A power cycle needs running monitoring, the end of the start-up phase and a
    // real change of the plain state.
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("scan");
    QTest::addColumn<bool>("scanOk");
    QTest::addColumn<bool>("monitoring");
    QTest::addColumn<bool>("startup");
    QTest::addColumn<bool>("bird");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("powerCycle");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<int>("newState");
    QTest::addColumn<QString>("file");

    QTest::newRow("one device") << 0 << 1 << true << false << false << false << "R+" << false << false << 1
                                << "/recorderconfig0.ini";
    QTest::newRow("one device, bird") << 1 << 1 << true << false << false << true << "R+" << false << false
                                      << 201 << "/recorderconfigbird0.ini";
    QTest::newRow("416H, bird") << 0 << 100 << true << false << false << true << "R" << false << false << 210
                                << "/recorderconfigbird4.ini";
    // 2 to 202 is the same device set in its bird form. The comparison ignores the form, so the
    // state and file change without a power cycle.
    QTest::newRow("bird toggled while monitoring") << 2 << 2 << true << true << false << true << "R+" << false
                                                   << false << 202 << "/recorderconfigbird1.ini";
    QTest::newRow("bird off while monitoring") << 202 << 2 << true << true << false << false << "R+" << false
                                               << false << 2 << "/recorderconfig1.ini";
    QTest::newRow("only device unplugged")
        << 1 << 0 << true << true << false << false << "R+" << true << true << 0 << "/recorderconfig0.ini";
    // With no devices there is no bird form: the new state is 0 and not 200, although bird
    // monitoring is still on.
    QTest::newRow("unplugged from bird set")
        << 201 << 0 << true << true << false << true << "R+" << true << true << 0 << "/recorderconfig0.ini";
    QTest::newRow("start-up phase") << 1 << 0 << true << true << true << false << "R+" << false << false << 0
                                    << "/recorderconfig0.ini";
    // R+ may run without microphones and then has no recorder to kill, so the outcome asks for the
    // cycle alone. The same change on an R station, in the next row, asks for the kill too.
    QTest::newRow("R+ without microphones")
        << 0 << 1 << true << true << false << false << "R+" << true << false << 1 << "/recorderconfig0.ini";
    QTest::newRow("R without microphones")
        << 0 << 1 << true << true << false << false << "R" << true << true << 1 << "/recorderconfig0.ini";
    QTest::newRow("other USB device")
        << 2 << 2 << true << true << false << false << "R" << false << false << 2 << "/recorderconfig1.ini";
    // The scan worked and found a mixture, which is a real change to -1. The next row has the same
    // -1 from a scan that failed, and there the stored state is kept: scanOk is what separates the
    // two.
    QTest::newRow("both kinds plugged")
        << 1 << -1 << true << true << false << false << "R+" << true << true << -1 << "/recorderconfig0.ini";
    // An empty file name means that the configuration in use stays. A read error must not
    // interrupt a recording that is running.
    QTest::newRow("failed scan while monitoring")
        << 201 << -1 << false << true << false << true << "R+" << false << false << 201 << "";
    // With monitoring stopped there is nothing to protect, so the failure is taken over as the new
    // state.
    QTest::newRow("failed scan while stopped") << 1 << -1 << false << false << false << false << "R+" << false
                                               << false << -1 << "/recorderconfig0.ini";
    QTest::newRow("five devices keep the file")
        << 4 << 5 << true << false << false << false << "R+" << false << false << 5 << "";
}

// Evaluates one change without any side effect: the outcome merely says what should happen, and
// runPowerCycle() carries it out. restartsOnChange keeps its default here and is covered by
// ownPowerCycleIsNoDeviceChange().
void TestMonitoringControl::deviceChange()
{
    QFETCH(int, stored);
    QFETCH(int, scan);
    QFETCH(bool, scanOk);
    QFETCH(bool, monitoring);
    QFETCH(bool, startup);
    QFETCH(bool, bird);
    QFETCH(QString, type);
    QFETCH(bool, powerCycle);
    QFETCH(bool, kill);
    QFETCH(int, newState);
    QFETCH(QString, file);

    usgset::ChangeInput in;
    in.storedState = stored;
    in.scan.state = scan;
    in.scan.ok = scanOk;
    in.monitoringIsRunning = monitoring;
    in.startupPhase = startup;
    in.birdMonitoring = bird;
    in.vigilType = type;
    const usgset::ChangeOutcome out = usgset::evaluateChange(in);
    QCOMPARE(out.powerCycle, powerCycle);
    QCOMPARE(out.killRecorder, kill);
    QCOMPARE(out.newState, newState);
    QCOMPARE(out.configFileName, file);
}

// The UltraSoundGates that the station's own power cycle takes away and brings back are no new
// change: the cycle under way restarts monitoring, once.
void TestMonitoringControl::ownPowerCycleIsNoDeviceChange()
{
    usgset::ChangeInput in;
    in.storedState = 1;
    in.scan.state = 0;
    in.scan.ok = true;
    in.monitoringIsRunning = true;
    in.vigilType = QStringLiteral("R+");
    // The same input with the default setting does ask for a cycle. This proves that the flag
    // below, and nothing else in the input, is what suppresses it.
    QVERIFY(usgset::evaluateChange(in).powerCycle);
    in.restartsOnChange = false;
    const usgset::ChangeOutcome out = usgset::evaluateChange(in);
    QVERIFY(!out.powerCycle);
    QVERIFY(!out.killRecorder);
    // The state still follows the scan while the restart is suppressed, so the devices' return is
    // later compared with 0 and not with an outdated 1.
    QCOMPARE(out.newState, 0);
}

void TestMonitoringControl::powerCycleTimes()
{
    QStringList calls;
    QList<int> delays;
    usgset::PowerCycleActions actions;
    actions.killRecorder = [&] { calls << "kill"; };
    actions.recorderFinished = [&] { calls << "finished"; };
    actions.usbPowerOff = [&] { calls << "off"; };
    actions.usbPowerOn = [&] { calls << "on"; };
    actions.restartMonitoringError = [&] { calls << "restart"; };
    const usgset::SingleShot singleShot = [&](int ms, std::function<void()> action) {
        delays << ms;
        action();
    };

    usgset::ChangeOutcome out;
    // A default outcome asks for nothing, so no action may run and no timer may be started.
    usgset::runPowerCycle(out, actions, singleShot);
    QVERIFY(calls.isEmpty());

    out.powerCycle = true;
    out.killRecorder = true;
    usgset::runPowerCycle(out, actions, singleShot);
    // The kill is carried out directly and has no delay of its own, which is why four calls face
    // three delays.
    QCOMPARE(calls, QStringList({"kill", "off", "on", "restart"}));
    // USB power goes off after 1 s and comes back at 7 s, so the devices are without power for 6
    // s. Monitoring restarts at 22 s, 15 s after the power returned.
    QCOMPARE(delays, QList<int>({1000, 7000, 22000}));

    calls.clear();
    // With no recorder to kill, no process end would report the stop, so the finished action is
    // called in its place. The rest of the cycle is the same.
    out.killRecorder = false;
    usgset::runPowerCycle(out, actions, singleShot);
    QCOMPARE(calls, QStringList({"finished", "off", "on", "restart"}));
}

// A kernel uevent is a head of the form action@path, followed by KEY=value fields that each end in
// a zero byte. The rows vary the head, the subsystem and the device type one against the other.
void TestMonitoringControl::ueventFilter_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("change");
    auto msg = [](const char *head, const char *subsystem, const char *devtype) {
        QByteArray m(head);
        // Appended as a single character, because a zero byte inside a string literal would end
        // the text there.
        m += '\0';
        // Not a real action. The rows that expect true can pass only if the action is taken from
        // the head of the message.
        m += QByteArray("ACTION=x");
        m += '\0';
        m += QByteArray("SUBSYSTEM=") + subsystem;
        m += '\0';
        if (devtype) {
            m += QByteArray("DEVTYPE=") + devtype;
            m += '\0';
        }
        return m;
    };
    QTest::newRow("device added") << msg("add@/devices/pci0000:00/usb1/1-2", "usb", "usb_device") << true;
    QTest::newRow("device removed") << msg("remove@/devices/pci0000:00/usb1/1-2", "usb", "usb_device")
                                    << true;
    // Plugging in one device raises further events for its interfaces. Ignoring them keeps one
    // plug-in from counting as several changes.
    QTest::newRow("interface added") << msg("add@/devices/pci0000:00/usb1/1-2/1-2:1.0", "usb",
                                            "usb_interface")
                                     << false;
    // Serial ports count as well, and their message has no DEVTYPE field, so the filter must not
    // insist on one.
    QTest::newRow("serial port added") << msg("add@/devices/.../ttyUSB0/tty/ttyUSB0", "tty", nullptr) << true;
    QTest::newRow("device changed") << msg("change@/devices/pci0000:00/usb1/1-2", "usb", "usb_device")
                                    << false;
    QTest::newRow("block device") << msg("add@/devices/virtual/block/loop0", "block", "disk") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestMonitoringControl::ueventFilter()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, change);
    QCOMPARE(usb::UeventMonitor::isDeviceChange(message), change);
}

// The simulated station raises a change when an UltraSoundGate is plugged in or out; a
// running monitoring then goes through exactly one power cycle per real change of the set.
void TestMonitoringControl::simulatedPlugInOutWhileMonitoring()
{
    const QString root = m_dir->path();
    // Written before the monitor is created, so one device is the starting point and is not itself
    // reported as a change.
    StationState(root).setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    usb::SimulatedChangeMonitor monitor(root);
    const auto source = usb::createSimulatedSource(root);

    int usgState = 1;
    bool bird = false;
    QList<int> delays;
    int kills = 0;
    int finishes = 0;
    // The last three actions are empty functions and must not be called; the timer below only
    // notes the delay and drops the action.
    const usgset::PowerCycleActions actions{[&] { ++kills; }, [&] { ++finishes; }, {}, {}, {}};
    // Since no action runs, a delay that was started from within another action would be missing
    // here. Finding all three shows that they are scheduled together and count from the same
    // moment.
    const usgset::SingleShot singleShot = [&](int ms, std::function<void()>) { delays << ms; };
    // Plays the part of the station's handler: scan, evaluate, run the cycle, then keep the new
    // state. Keeping it is essential, because the next change is judged against it and would
    // otherwise be taken for the same change again.
    auto onChanged = [&] {
        usgset::ChangeInput in;
        in.storedState = usgState;
        in.scan = scanUltraSoundGates(*source);
        in.monitoringIsRunning = true;
        in.birdMonitoring = bird;
        in.vigilType = QStringLiteral("R+");
        const usgset::ChangeOutcome out = usgset::evaluateChange(in);
        usgset::runPowerCycle(out, actions, singleShot);
        usgState = out.newState;
    };
    // Counts the signals independently of what the handler makes of them, so a missing signal can
    // be told from one that rightly had no effect.
    QSignalSpy changes(&monitor, &usb::ChangeMonitor::devicesChanged);
    connect(&monitor, &usb::ChangeMonitor::devicesChanged, this, onChanged);

    // Unplugged: one power cycle, restart after 22 s.
    StationState(root).setValue(QStringLiteral("usg/devices"), QStringLiteral("none"));
    QTRY_COMPARE(changes.count(), 1);
    QCOMPARE(kills, 1);
    QCOMPARE(delays, QList<int>({1000, 7000, 22000}));
    QCOMPARE(usgState, 0);

    // Other keys of the station file change nothing.
    StationState(root).setValue(QStringLiteral("iowarrior/connected"), false);
    // That nothing happens cannot be waited for with a condition, so the event loop runs for a
    // fixed time in which an unwanted signal could arrive.
    QTest::qWait(200);
    QCOMPARE(changes.count(), 1);

    // Plugged in again: the second real change, the second power cycle. An R+ station that
    // ran without microphones has no recorder process to kill; monitoring is finished instead.
    StationState(root).setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    QTRY_COMPARE(changes.count(), 2);
    // Three delays for each cycle, collected since the start of the test: six means two cycles.
    QCOMPARE(delays.size(), 6);
    QCOMPARE(kills, 1);
    QCOMPARE(finishes, 1);
    QCOMPARE(usgState, 1);

    // Bird monitoring toggled: the handler runs without a device change and cycles nothing.
    bird = true;
    // Called directly because no device changed and the monitor has nothing to report. The state
    // goes from 1 to 201 and below back to 1, with the count of delays still at six.
    onChanged();
    QCOMPARE(usgState, 201);
    bird = false;
    onChanged();
    QCOMPARE(usgState, 1);
    QCOMPARE(delays.size(), 6);

    // A scan that fails leaves the recorder and the set alone.
    StationState(root).setValue(QStringLiteral("usg/devices"), QStringLiteral("error"));
    // The monitor does report this change, so the handler has run. The unchanged counts and state
    // come from the evaluation of the failed scan and not from a signal that stayed away.
    QTRY_COMPARE(changes.count(), 3);
    QCOMPARE(delays.size(), 6);
    QCOMPARE(kills, 1);
    QCOMPARE(finishes, 1);
    QCOMPARE(usgState, 1);
}

// Runs with a QCoreApplication: the change monitor needs an event loop, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(TestMonitoringControl)
#include "test_monitoring_control.moc"
