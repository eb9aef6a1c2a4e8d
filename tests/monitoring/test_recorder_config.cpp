/*
 * Exercises the recorder configuration files on disk: checking, repairing, snapshotting, backing
 * up and resetting them, and copying settings between them. For each test init() builds a new
 * temporary folder with default files and a RecorderConfigFiles object on top, so no state passes
 * from one test to the next. Most tests first call repairRecorderConfigs(), since the main files
 * do not exist until it has copied the defaults. They then damage or edit files through the ini
 * helpers, run one operation and read the keys back. Main, snapshot, backup and default files
 * belong together through a shared index.
 */
#include "monitoring/recorderconfig.h"
#include "monitoring/recordersettings.h"
#include "platform/files/checkedsave.h"
#include "platform/ini/inifiles.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

const QString cfg = QStringLiteral("Configuration");

// QVERIFY returns only from this helper: if the file cannot be opened the test is marked as
// failed, but the caller carries on.
void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toLatin1());
}

// A configuration with one base-directory line and lineCount lines in all.
QString configText(const QString &baseDirectoryLine, int lineCount)
{
    // The section and base-directory lines are part of the count. For 899 the loop adds filler2 to
    // filler898, which is 897 lines, and the closing newline ends the last line without adding
    // one.
    QStringList lines{QStringLiteral("[Configuration]"), baseDirectoryLine};
    while (lines.size() < lineCount)
        lines << QStringLiteral("filler%1=1").arg(lines.size());
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

class TestRecorderConfig : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before each test function and again before each data row, so rows do
    // not see one another's files.
    void init();
    void validity_data();
    void validity();
    void missingFileIsInvalidWithoutLogLine();
    void shippedDefaultsAreValid();
    void repairRestoresSnapshotAfterCrash();
    void repairPrefersBackupOverBrokenMain();
    void repairRewritesCalibrationWhenDefaultReplacesInvalidFile();
    void snapshotsAndRestore();
    void nightlyBackupKeepsOldBackupOfInvalidSnapshot();
    void derivedLevels_data();
    void derivedLevels();
    void stationId_data();
    void stationId();
    void relativeDelay_data();
    void relativeDelay();
    void testWindow_data();
    void testWindow();
    void settingsWriteBack();
    void keptSettingsSurviveReset();
    void refusedResetLeavesEveryFile_data();
    void refusedResetLeavesEveryFile();
    void unchangedFilesAreNotRewritten();
    void copiesLeftByAKillAreRemoved_data();
    void copiesLeftByAKillAreRemoved();

private:
    // Owns the folder on disk: when init() assigns a new one, the folder of the previous test is
    // deleted with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Works on paths inside the folder above and must be rebuilt whenever that folder is replaced.
    std::unique_ptr<RecorderConfigFiles> m_files;
    QString m_appData;
    QString m_program;
};

void TestRecorderConfig::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_appData = m_dir->filePath(QStringLiteral("appdata/Noctivox/Vespera"));
    m_program = m_dir->filePath(QStringLiteral("bin"));
    // The defaults have to be in place before a test repairs or resets, because both operations
    // copy from this folder.
    QVERIFY(writeDefaultRecorderConfigs(m_program));
    m_files = std::make_unique<RecorderConfigFiles>(m_appData, m_program);
}

void TestRecorderConfig::validity_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("valid");
    // The shortest valid file has 899 lines; "898 lines" below has the same good base directory
    // and fails by one line.
    QTest::newRow("drive and backslash path") << "basedirectory=C:\\Vigil\\" << 899 << true;
    QTest::newRow("drive and colon alone") << "basedirectory=E:" << 899 << true;
    // An opening quote before the drive letter is accepted.
    QTest::newRow("quoted drive") << "basedirectory=\"D:\\Data\\\"" << 899 << true;
    QTest::newRow("898 lines") << "basedirectory=C:\\Vigil\\" << 898 << false;
    // From here on the files have 950 lines, well above the minimum, so it is the base-directory
    // line that makes them invalid.
    QTest::newRow("lower-case drive") << "basedirectory=c:\\Vigil\\" << 950 << false;
    QTest::newRow("network path") << "basedirectory=\\\\server\\share\\" << 950 << false;
    QTest::newRow("empty value") << "basedirectory=" << 950 << false;
    QTest::newRow("blank before key") << " basedirectory=C:\\Vigil\\" << 950 << false;
    QTest::newRow("key in other case") << "BaseDirectory=C:\\Vigil\\" << 950 << false;
}

void TestRecorderConfig::validity()
{
    QFETCH(QString, line);
    QFETCH(int, lines);
    QFETCH(bool, valid);
    const QString path = m_dir->filePath(QStringLiteral("x.ini"));
    writeText(path, configText(line, lines));
    QStringList log;
    // The callback holds a reference to the local list. That list dies with this function, and
    // init() replaces the object before the next test can call it.
    m_files->writeLog = [&log](const QString &l) { log << l; };
    QCOMPARE(m_files->checkRecorderConfigFile(path), valid);
    // Exactly one line is logged per check, whether the file is valid or not.
    QCOMPARE(log, QStringList{QStringLiteral("Check Reorder Configuration File - ") + path});
}

void TestRecorderConfig::missingFileIsInvalidWithoutLogLine()
{
    const QString missing = m_dir->filePath(QStringLiteral("none.ini"));
    QCOMPARE(m_files->checkRecorderConfigFile(missing), false);
    // A file without a base-directory line says so in the debug output.
    const QString noBase = m_dir->filePath(QStringLiteral("nobase.ini"));
    writeText(noBase, configText(QStringLiteral("other=1"), 950));
    // The expected message must be announced before the call. It also counts as a check, since the
    // test fails if the message does not appear.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("baseDirError ") + noBase));
    QCOMPARE(m_files->checkRecorderConfigFile(noBase), false);
}

void TestRecorderConfig::shippedDefaultsAreValid()
{
    for (int i = 0; i < RecorderConfigFiles::count; ++i) {
        // These are the default files from the build folder, not the ones init() wrote for the
        // test. The folder is a string macro, which is why it can be joined with literals at
        // compile time.
        const QString built = QStringLiteral(VESPERA_TEST_BIN_DIR) + QStringLiteral("/default") +
                              RecorderConfigFiles::baseName(i) + QStringLiteral(".ini");
        // The path is given as the message, so a failure names the broken file in the loop.
        QVERIFY2(m_files->checkRecorderConfigFile(built), qPrintable(built));
        QCOMPARE(readIniString(built, cfg, QStringLiteral("basedirectory"), QString()),
                 QStringLiteral("C:/Vigil/"));
        QCOMPARE(readIniString(built, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
                 QStringLiteral("Vigil_|"));
    }
    const QString bird = QStringLiteral(VESPERA_TEST_BIN_DIR "/defaultrecorderconfigbird2.ini");
    // Bird files hold two entries per channel: channel n has its plain name under key 2n-2 and its
    // bird name under 2n-1, so channel 2's bird name is name3.
    QCOMPARE(readIniString(bird, cfg, QStringLiteral("name3"), QString()), QStringLiteral("ch2_bird"));
    QCOMPARE(readIniInt(bird, QStringLiteral("enabledecimation"), QStringLiteral("channels"), 0), 1);
}

void TestRecorderConfig::repairRestoresSnapshotAfterCrash()
{
    // True means that at least one default had to be copied in, which is certain in an empty
    // folder.
    QVERIFY(m_files->repairRecorderConfigs()); // a fresh folder gets the defaults
    for (int i = 0; i < RecorderConfigFiles::count; ++i)
        QVERIFY(m_files->checkRecorderConfigFile(m_files->mainPath(i)));

    // Monitoring started with channel name "bats", then a writer changed the file and the
    // program died before the recorder ended.
    writeIniString({m_files->mainPath(1)}, cfg, QStringLiteral("name0"), QStringLiteral("bats"));
    // The snapshot must fall between the two writes: it then holds "bats" while the main file goes
    // on to "changed", and the repair can be told from doing nothing.
    m_files->makeRecorderConfigSnapshot(m_files->mainPath(1));
    writeIniString({m_files->mainPath(1)}, cfg, QStringLiteral("name0"), QStringLiteral("changed"));
    // An invalid snapshot of another file is ignored and removed.
    writeText(m_files->tempPath(3), QStringLiteral("[Configuration]\n"));

    // False here, because the snapshot repaired file 1 and the main file 3 was still valid, so no
    // default was needed.
    QVERIFY(!m_files->repairRecorderConfigs());
    QCOMPARE(readIniString(m_files->mainPath(1), cfg, QStringLiteral("name0"), QString()),
             QStringLiteral("bats"));
    QVERIFY(m_files->checkRecorderConfigFile(m_files->mainPath(3)));
    // Used and rejected snapshots both have to go, or the next start would take an old state for
    // the traces of a crash.
    for (int i = 0; i < RecorderConfigFiles::count; ++i)
        QVERIFY(!QFile::exists(m_files->tempPath(i)));
}

void TestRecorderConfig::repairPrefersBackupOverBrokenMain()
{
    m_files->repairRecorderConfigs();
    writeIniString({m_files->mainPath(0)}, cfg, QStringLiteral("name0"), QStringLiteral("good"));
    // Taking a snapshot also creates the missing backups. The snapshots are then removed, so that
    // the repair below can find "good" only in the backup.
    m_files->makeRecorderConfigSnapshot(m_files->mainPath(0));
    m_files->removeRecorderConfigSnapshots();
    QVERIFY(QFile::exists(m_files->backupPath(0)));
    // The base directory is valid and only the 400 lines are too few, so a file cut short is
    // recognised as broken.
    writeText(m_files->mainPath(0), configText(QStringLiteral("basedirectory=C:\\Vigil\\"), 400));
    // Broken main and broken backup: the default.
    writeText(m_files->mainPath(2), QStringLiteral("garbage"));
    writeText(m_files->backupPath(2), QStringLiteral("garbage"));

    m_files->repairRecorderConfigs();
    QCOMPARE(readIniString(m_files->mainPath(0), cfg, QStringLiteral("name0"), QString()),
             QStringLiteral("good"));
    // An equal size is taken as the sign that the default was copied over the short garbage.
    QCOMPARE(QFile(m_files->mainPath(2)).size(), QFile(m_files->defaultPath(2)).size());
}

void TestRecorderConfig::repairRewritesCalibrationWhenDefaultReplacesInvalidFile()
{
    m_files->repairRecorderConfigs();
    writeText(m_files->mainPath(4), QStringLiteral("garbage"));
    const bool defaultsCopied = m_files->repairRecorderConfigs();
    // The result is passed on below: a file fresh from its default has lost the calibration, and
    // writeStartupRecorderKeys() writes it again only when told so.
    QVERIFY(defaultsCopied);

    std::array<ChannelLevels, 4> levels;
    // Channel 1 alone is calibrated; the other three keep their default values, which count as
    // uncalibrated. The full scale expected below is 94 - (-20) = 114.
    levels[0] = ChannelLevels{-20.0, 94.0, 40.0};
    writeStartupRecorderKeys(*m_files, defaultsCopied, levels, true);
    const QString file = m_files->mainPath(4);
    QCOMPARE(readIniDouble(file, QStringLiteral("TrgCal"), QStringLiteral("ref"), 0), 94.0);
    QCOMPARE(readIniDouble(file, QStringLiteral("TrgCal"), QStringLiteral("level"), 0), 40.0);
    QCOMPARE(readIniDouble(file, cfg, QStringLiteral("fullscalespl0"), 0), 114.0);
    // Channel 2 is not calibrated: the default's values stay.
    QCOMPARE(readIniDouble(file, cfg, QStringLiteral("fullscalespl1"), 0), 112.0);
    // In this bird file key 1 belongs to channel 1 as its bird entry, so it gets 114 although key
    // 1 of file 4 kept 112.
    QCOMPARE(readIniDouble(m_files->mainPath(7), cfg, QStringLiteral("fullscalespl1"), 0), 114.0);
    QCOMPARE(
        readIniInt(m_files->mainPath(7), QStringLiteral("enablefilesizech"), QStringLiteral("channels"), 0),
        1);

    // Nothing copied: only the start-up keys.
    writeIniDouble({file}, QStringLiteral("TrgCal"), QStringLiteral("ref"), 1.0);
    // The 1.0 just written serves as a marker: with false the calibration must not be written, so
    // it survives.
    writeStartupRecorderKeys(*m_files, false, levels, true);
    QCOMPARE(readIniDouble(file, QStringLiteral("TrgCal"), QStringLiteral("ref"), 0), 1.0);

    // Channel 1 not calibrated: "TrgCal" keeps what it holds rather than the markers.
    writeStartupRecorderKeys(*m_files, true, std::array<ChannelLevels, 4>{}, true);
    QCOMPARE(readIniDouble(file, QStringLiteral("TrgCal"), QStringLiteral("ref"), 0), 1.0);
    QCOMPARE(readIniDouble(file, QStringLiteral("TrgCal"), QStringLiteral("level"), 0), 40.0);
}

void TestRecorderConfig::snapshotsAndRestore()
{
    m_files->repairRecorderConfigs();
    const QString active = m_files->mainPath(6);
    // The marker shows whether backup 0 is overwritten when the snapshot call fills in the missing
    // backups.
    writeIniString({m_files->backupPath(0)}, cfg, QStringLiteral("marker"), QStringLiteral("old"));
    m_files->makeRecorderConfigSnapshot(active);
    QVERIFY(QFile::exists(m_files->tempPath(6)));
    // Existing backups are never overwritten.
    QCOMPARE(readIniString(m_files->backupPath(0), cfg, QStringLiteral("marker"), QString()),
             QStringLiteral("old"));
    for (int i = 1; i < RecorderConfigFiles::count; ++i)
        QVERIFY(QFile::exists(m_files->backupPath(i)));

    writeIniString({active}, cfg, QStringLiteral("name0"), QStringLiteral("during"));
    m_files->restoreRecorderConfigsFromSnapshots();
    // "ch1" is the name from the default, as it stood when the snapshot was taken; the edit made
    // afterwards is gone.
    QCOMPARE(readIniString(active, cfg, QStringLiteral("name0"), QString()), QStringLiteral("ch1"));
    m_files->removeRecorderConfigSnapshots();
    QVERIFY(!QFile::exists(m_files->tempPath(6)));

    m_files->makeRecorderConfigSnapshot(active);
    // This removes the snapshot of the given main file, whose path selects the index; the call
    // further up removes them all.
    m_files->removeActiveRecorderConfigSnapshot(active);
    QVERIFY(!QFile::exists(m_files->tempPath(6)));
}

void TestRecorderConfig::nightlyBackupKeepsOldBackupOfInvalidSnapshot()
{
    m_files->repairRecorderConfigs();
    m_files->makeRecorderConfigSnapshot(m_files->mainPath(0));
    // The name is written into the snapshot and not into the main file, so "night" can reach the
    // backup only from the snapshot.
    writeIniString({m_files->tempPath(0)}, cfg, QStringLiteral("name0"), QStringLiteral("night"));
    replaceFile(m_files->mainPath(1), m_files->tempPath(1));
    writeText(m_files->tempPath(1), QStringLiteral("short"));
    m_files->backupFromSnapshots();
    QCOMPARE(readIniString(m_files->backupPath(0), cfg, QStringLiteral("name0"), QString()),
             QStringLiteral("night"));
    // The one-line snapshot would have made backup 1 invalid. That it still passes the check shows
    // the bad snapshot was not copied.
    QVERIFY(m_files->checkRecorderConfigFile(m_files->backupPath(1)));
}

void TestRecorderConfig::derivedLevels_data()
{
    QTest::addColumn<bool>("current");
    // The expected value is 100 * 10^((3 - X) / 20), so X = 74 gives the exponent -71/20 and about
    // 0.0282.
    QTest::addColumn<double>("fpegel");
    // D = 94 - (-20) = 114, X = 114 - 40 = 74; older recorders get X = 54.
    QTest::newRow("current recorder") << true << 100.0 * std::pow(10.0, -71.0 / 20.0);
    // X is 20 lower here, which makes the result ten times as large, about 0.282.
    QTest::newRow("older recorder") << false << 100.0 * std::pow(10.0, -51.0 / 20.0);
}

void TestRecorderConfig::derivedLevels()
{
    QFETCH(bool, current);
    QFETCH(double, fpegel);
    // The leading :: is needed because inside the class the name derivedLevels means this test
    // slot, which hides the free function.
    const DerivedLevels d = ::derivedLevels(ChannelLevels{-20.0, 94.0, 40.0}, current);
    QCOMPARE(d.fullscalespl, 114.0);
    // The value comes from a power function, so it is compared with a tolerance and not bit by
    // bit.
    QVERIFY(qAbs(d.fpegel - fpegel) < 1e-9);
    // Either marker, -100 for the test signal or -1 for the reference, makes a channel
    // uncalibrated. NaN equals neither and passes.
    QVERIFY(!isCalibrated(ChannelLevels{-100.0, 94.0, 40.0}));
    QVERIFY(!isCalibrated(ChannelLevels{-20.0, -1.0, 40.0}));
    QVERIFY(isCalibrated(ChannelLevels{qQNaN(), 94.0, 40.0}));
}

void TestRecorderConfig::stationId_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("id");
    // A closing "_|" is dropped as a whole. An id that itself ends in an underscore therefore
    // loses it, as the next row shows.
    QTest::newRow("underscore and bar") << "Vigil_|"
                                        << "Vigil";
    QTest::newRow("id ending in underscore") << "Site_|"
                                             << "Site";
    // Only the bar at the end goes; the underscore inside the id stays.
    QTest::newRow("bar alone") << "Site_7|"
                               << "Site_7";
    QTest::newRow("no end mark") << "Vigil"
                                 << "Vigil";
}

void TestRecorderConfig::stationId()
{
    QFETCH(QString, prefix);
    QFETCH(QString, id);
    QCOMPARE(recordersettings::stationIdFromPrefix(prefix), id);
}

void TestRecorderConfig::relativeDelay_data()
{
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("minutes");
    // Both numbers are offsets from 10000, the first in hours and the second in minutes: (10000 -
    // 10000) * 60 + (10030 - 10000) = 30.
    QTest::newRow("plus 30") << 10000 << 10030 << 30;
    QTest::newRow("minus 60") << 9999 << 10000 << -60;
    // -10000 marks an unused period and gives 0; it must not go through the formula.
    QTest::newRow("unused") << -10000 << -10000 << 0;
    // Hours and minutes add up: (9999 - 10000) * 60 + (9970 - 10000) = -60 - 30 = -90.
    QTest::newRow("minus 90") << 9999 << 9970 << -90;
}

void TestRecorderConfig::relativeDelay()
{
    QFETCH(int, h);
    QFETCH(int, m);
    QFETCH(int, minutes);
    QCOMPARE(recordersettings::decodeRelativeDelay(h, m), minutes);
}

void TestRecorderConfig::testWindow_data()
{
    QTest::addColumn<QTime>("test");
    QTest::addColumn<QTime>("from");
    QTest::addColumn<QTime>("to");
    // The window reaches 3 minutes to each side and wraps at midnight: 00:01 starts at 23:58 of
    // the day before.
    QTest::newRow("00:01") << QTime(0, 1) << QTime(23, 58) << QTime(0, 4);
    QTest::newRow("12:58") << QTime(12, 58) << QTime(12, 55) << QTime(13, 1);
    QTest::newRow("23:59") << QTime(23, 59) << QTime(23, 56) << QTime(0, 2);
    // At a full hour the start has to borrow from the hour, giving 11:57, while the end stays
    // within it.
    QTest::newRow("12:00") << QTime(12, 0) << QTime(11, 57) << QTime(12, 3);
    QTest::newRow("12:30") << QTime(12, 30) << QTime(12, 27) << QTime(12, 33);
}

void TestRecorderConfig::testWindow()
{
    QFETCH(QTime, test);
    QFETCH(QTime, from);
    QFETCH(QTime, to);
    const recordersettings::Period p = recordersettings::testSignalWindow(test.hour(), test.minute(), 3);
    QCOMPARE(QTime(p.hfrom, p.mfrom), from);
    QCOMPARE(QTime(p.hto, p.mto), to);
}

void TestRecorderConfig::settingsWriteBack()
{
    m_files->repairRecorderConfigs();
    const QString running = m_files->mainPath(6); // bird file of two channels
    writeIniString({running}, cfg, QStringLiteral("name2"), QStringLiteral("east"));
    // A trap: in a bird file name1 is channel 1's bird entry, so channel 2's name has to be read
    // from name2 and "wrong" must not turn up.
    writeIniString({running}, cfg, QStringLiteral("name1"), QStringLiteral("wrong"));
    writeIniString({running}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                   QStringLiteral("Hill|"));
    // The value 2 makes the configuration relative, so the pair 9999 and 10000 below is a delay of
    // -60 minutes and not a clock time.
    writeIniInt({running}, cfg, QStringLiteral("start0"), 2);
    writeIniInt({running}, cfg, QStringLiteral("hfrom00"), 9999);
    writeIniInt({running}, cfg, QStringLiteral("mfrom00"), 10000);
    // A zero here means that the microphone test is off, which the loop below expects to find in
    // all files.
    writeIniInt({running}, cfg, QStringLiteral("TestSignal_refsignallevel"), 0);

    const recordersettings::FileSettings s = recordersettings::readFileSettings(running);
    QCOMPARE(s.channelNames[1], QStringLiteral("east"));
    QVERIFY(s.relative());
    QCOMPARE(recordersettings::decodeRelativeDelay(s.periods[0].hfrom, s.periods[0].mfrom), -60);
    QCOMPARE(recordersettings::stationIdFromPrefix(s.prefix), QStringLiteral("Hill"));

    // One file's settings go out to all the others. The 3 is the half width of the test window in
    // minutes.
    recordersettings::writeFileSettings(*m_files, s, 3);
    for (const QString &file : m_files->allFiles()) {
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("start0"), 0), 2);
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("end0"), 0), 1);
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("hfrom01"), 0), -10000);
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("mto06"), 0), -10000);
        // Microphone test off: the test window, button and autorun are off everywhere.
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("enable02"), 1), 0);
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("TestSignal_button1"), 1), 0);
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("TestSignal_autorun"), 1), 0);
        QCOMPARE(readIniString(file, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
                 QStringLiteral("Hill|"));
    }
    // The same name lands under different keys: name1 in this plain file, but name3 with "_bird"
    // added in the bird file below.
    QCOMPARE(readIniString(m_files->mainPath(1), cfg, QStringLiteral("name1"), QString()),
             QStringLiteral("east"));
    QCOMPARE(readIniString(m_files->mainPath(9), cfg, QStringLiteral("name3"), QString()),
             QStringLiteral("east_bird"));
    // Period 00 of a relative configuration is left to the delay fields.
    QCOMPARE(readIniInt(m_files->mainPath(0), cfg, QStringLiteral("hfrom00"), 0), 0);

    // Absolute mode with the test at 00:01 writes the wrapped window.
    recordersettings::FileSettings a = s;
    // Zero switches to absolute times, so the periods are now clock times and period 00 is written
    // as well.
    a.start0 = 0;
    a.refSignalLevel = 1;
    a.testHour = 0;
    a.testMinute = 1;
    a.periods[0] = recordersettings::Period{21, 30, 5, 15, 7};
    recordersettings::writeFileSettings(*m_files, a, 3);
    const QString f = m_files->mainPath(3);
    // The test at 00:01 gives 23:58 to 00:04, so the end hour is smaller than the start hour.
    QCOMPARE(readIniInt(f, cfg, QStringLiteral("hfrom02"), 0), 23);
    QCOMPARE(readIniInt(f, cfg, QStringLiteral("mfrom02"), 0), 58);
    QCOMPARE(readIniInt(f, cfg, QStringLiteral("mto02"), 0), 4);
    QCOMPARE(readIniInt(f, cfg, QStringLiteral("enable00"), 0), 1);
    QCOMPARE(readIniInt(f, cfg, QStringLiteral("hfrom03"), 0), -1);
    // The window is enabled now that the reference signal level is 1; with 0 it was off above.
    QCOMPARE(readIniInt(f, cfg, QStringLiteral("enable02"), 0), 1);
}

void TestRecorderConfig::keptSettingsSurviveReset()
{
    m_files->repairRecorderConfigs();
    const QString first = m_files->mainPath(0);
    writeIniInt({first}, cfg, QStringLiteral("hfrom01"), 22);
    writeIniDouble({first}, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 47.5);
    writeIniString({first}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                   QStringLiteral("Moor_|"));
    // The settings must be read before the reset, which overwrites the file they come from.
    const recordersettings::KeptSettings kept = recordersettings::readKeptSettings(first);
    m_files->resetRecorderConfigsToDefaults();
    // Shows that the reset really dropped the 22, so the values found below were brought back by
    // writeKeptSettings().
    QCOMPARE(readIniInt(first, cfg, QStringLiteral("hfrom01"), 0), 0);
    recordersettings::writeKeptSettings(
        *m_files, kept, QStringLiteral("D:/Bats/"),
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    for (const QString &file : m_files->allFiles()) {
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("hfrom01"), 0), 22);
        QCOMPARE(readIniDouble(file, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 0), 47.5);
        QCOMPARE(readIniString(file, cfg, QStringLiteral("basedirectory"), QString()),
                 QStringLiteral("D:/Bats/"));
        QVERIFY(m_files->checkRecorderConfigFile(file));
    }
    // The fourth name belongs to channel 4, whose bird entry is key 2 * 4 - 1 = 7.
    QCOMPARE(readIniString(m_files->mainPath(8), cfg, QStringLiteral("name7"), QString()),
             QStringLiteral("d_bird"));
}

void TestRecorderConfig::refusedResetLeavesEveryFile_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("default missing") << "default missing";
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("immutable file") << "immutable file";
    QTest::newRow("full disk") << "full disk";
}

// The ten files are replaced together or not at all: a default that cannot take the place of
// its file, wherever in the table, leaves every file as it was and no staged copy behind.
void TestRecorderConfig::refusedResetLeavesEveryFile()
{
    QFETCH(QString, cause);
    m_files->repairRecorderConfigs();
    // The comparison at the end notices a replaced file only if its content differs from the
    // default, so all files are changed first.
    writeIniInt(m_files->allFiles(), cfg, QStringLiteral("samplerate"), 1);
    QDir folder(m_appData);
    // Maps each file name to its bytes. Hidden files are included because staged copies have names
    // that begin with a dot.
    const auto contents = [&folder] {
        QMap<QString, QByteArray> all;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) {
            QFile f(folder.filePath(name));
            all.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable"));
        }
        return all;
    };
    const QMap<QString, QByteArray> before = contents();
    QCOMPARE(before.size(), RecorderConfigFiles::count);

    const QString immutable = m_files->mainPath(7);
    // Set up before the flag, so that it runs on each way out, including a failed check or a skip.
    // The temporary folder could not delete a file that is still immutable.
    const auto mutableAgain = qScopeGuard([&] {
        if (cause == QLatin1String("immutable file"))
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), immutable});
    });
    // Room for the files as they are and a few pages more, not for ten new ones beside them.
    qint64 pages = 8;
    // Rounds each file up to whole pages of 4096 bytes: 5000 bytes take (5000 + 4095) / 4096 = 2
    // pages.
    for (const QByteArray &bytes : before)
        pages += (bytes.size() + 4095) / 4096;
    const auto mount = [&] {
        if (cause == QLatin1String("read-only folder"))
            return MountedFolder::readOnly(m_appData);
        // A page is 4 KiB, hence the factor 4 for the size.
        if (cause == QLatin1String("full disk"))
            return MountedFolder::tmpfs(m_appData, int(pages * 4));
        return MountedFolder::none();
    };
    // The object lives until the function ends, so the reset and the final comparison both see the
    // mounted folder.
    MountedFolder mounted = mount();
    if (cause == QLatin1String("default missing")) {
        // The missing default is not the first in the table: a reset that replaced files one by
        // one would already have changed files 0 to 5. Index 7 for the immutable file does the
        // same.
        QVERIFY(QFile::remove(m_files->defaultPath(6)));
    } else if (cause == QLatin1String("immutable file")) {
        // Any result but 0 skips the row, including the negative codes returned when chattr cannot
        // be started.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), immutable}) != 0)
            QSKIP("this file system takes no immutable flag");
    } else if (!mounted.active()) {
        QSKIP("this machine cannot mount a read-only folder or a small file system here");
    } else if (cause == QLatin1String("full disk")) {
        // The new file system starts empty and hides the files below it, so they are written again
        // from the saved contents.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QFile f(folder.filePath(it.key()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(it.value()), qint64(it.value().size()));
        }
    }

    const QString error = m_files->resetRecorderConfigsToDefaults();
    QVERIFY2(!error.isEmpty(), qPrintable(cause));
    // Names and bytes must both match, so a staged copy left behind fails as surely as a changed
    // file.
    QCOMPARE(contents(), before);
}

void TestRecorderConfig::unchangedFilesAreNotRewritten()
{
    m_files->repairRecorderConfigs();
    // Replacing a file by renaming a new one over it gives the path another inode, so an equal
    // inode shows that the file was not replaced. Zero stands for a failed call.
    const auto inode = [](const QString &path) {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const recordersettings::FileSettings s = recordersettings::readFileSettings(m_files->mainPath(0));
    // The first write brings all files to the same values; only after it can a repeated write have
    // nothing to do.
    recordersettings::writeFileSettings(*m_files, s, 3);
    const ino_t first = inode(m_files->mainPath(5));
    QVERIFY(first != 0);
    // The same values again: every file already holds them.
    recordersettings::writeFileSettings(*m_files, s, 3);
    QCOMPARE(inode(m_files->mainPath(5)), first);
    recordersettings::FileSettings changed = s;
    changed.latitude = 48.25;
    recordersettings::writeFileSettings(*m_files, changed, 3);
    // A single changed value has to reach the file, so leaving files alone must depend on their
    // content and not on an earlier call.
    QVERIFY(inode(m_files->mainPath(5)) != first);
    QCOMPARE(readIniDouble(m_files->mainPath(5), QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 0),
             48.25);
}

void TestRecorderConfig::copiesLeftByAKillAreRemoved_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("at start") << true;
    QTest::newRow("at the next default reload") << false;
}

// A program killed while it replaced the files leaves its staged copies beside them; the next
// start or default reload takes them away, and the copies of a save still under way stay.
void TestRecorderConfig::copiesLeftByAKillAreRemoved()
{
    QFETCH(bool, atStart);
    m_files->repairRecorderConfigs();
    QDir folder(m_appData);
    // A staged copy carries a dot, the name of its target, ".save-" and a random end. One name is
    // from a plain file and one from a bird file.
    const QStringList leftovers{QStringLiteral(".recorderconfig0.ini.save-AbC123"),
                                QStringLiteral(".recorderconfigbird4.ini.save-x9Y8z7")};
    for (const QString &name : leftovers)
        writeText(folder.filePath(name), QStringLiteral("[Configuration]\n"));
    CheckedSave running(m_files->backupPath(1));
    QVERIFY(running.open());
    QVERIFY(running.write("[Configuration]\n"));
    // After prepare() the copy is complete on disk but has not yet replaced its target, which is
    // the state of a save under way.
    QVERIFY(running.prepare());
    const auto staged = [&folder] {
        return folder.entryList({QStringLiteral(".*.save-*")}, QDir::Files | QDir::Hidden);
    };
    // Two leftovers and the one running save make three.
    QCOMPARE(staged().size(), leftovers.size() + 1);

    if (atStart)
        m_files->repairRecorderConfigs();
    else
        QCOMPARE(m_files->resetRecorderConfigsToDefaults(), QString());
    QCOMPARE(staged().size(), 1);
    QVERIFY(!leftovers.contains(staged().constFirst()));
    // The commit needs its staged copy, so it succeeds only if the clean-up has spared the file;
    // afterwards no copy remains.
    QVERIFY(running.commit());
    QVERIFY(staged().isEmpty());
    for (const QString &file : m_files->allFiles())
        QVERIFY(m_files->checkRecorderConfigFile(file));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestRecorderConfig)
#include "test_recorder_config.moc"
