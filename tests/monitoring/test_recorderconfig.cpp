/*
 * Checks how the recorder's configuration files are validated, selected, repaired, snapshotted,
 * backed up and rewritten, using real files in temporary folders. One folder stands for the
 * station's data and one for the supplied defaults, and both are new for each test run. A
 * RecorderConfigSet built over these two paths does the work, and the tests compare the bytes or
 * single keys it leaves on disk. Because the state lies in the files, a test may build the set
 * more than once and still work on the same configuration. Most tests call repairRecorderConfigs
 * first, since the data folder starts out empty.
 */
#include "monitoring/recorderconfigset.h"
#include "monitoring/recorderdefaults.h"
#include "monitoring/recorderreload.h"
#include "platform/ini/inifiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Debug messages since the last init(). The validity tests look in here for the baseDirError
// message, which does not go through the set's own log callback.
QStringList g_debugLines;
// The handler that was active before the tests; collectDebug passes messages on to it, and
// cleanupTestCase puts it back.
QtMessageHandler g_previousHandler = nullptr;

// Keeps a copy of debug messages only, but forwards every type, so warnings and failures still
// reach the test output.
void collectDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        g_debugLines << message;
    g_previousHandler(type, context, message);
}

// A file that cannot be opened yields "<missing>", so a comparison can tell an absent file from an
// empty one.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the whole file, since WriteOnly truncates. Without the Text flag the CRLF line ends are
// written as given. The file is closed on return, so the code under test sees all the bytes. A
// failed check here leaves only this function; the calling test runs on, marked as failed.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A configuration of the given number of lines whose second line is baseDirLine.
QByteArray configWith(const QByteArray &baseDirLine, int lines)
{
    // The section header and baseDirLine are the first two lines, so the loop adds lines - 2 keys:
    // for 899 it writes k2 to k898, which is 897 lines, and 2 + 897 = 899.
    QByteArray out = "[Configuration]\r\n" + baseDirLine + "\r\n";
    for (int i = 2; i < lines; ++i)
        out += "k" + QByteArray::number(i) + "=0\r\n";
    return out;
}

} // namespace

// QtTest runs the private slots in the order of their declaration. A slot ending in _data supplies
// the rows for the slot of the same name, and init() runs again before each row.
class TestRecorderConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void validity_data();
    void validity();
    void missingFileIsInvalidSilently();
    void selection_data();
    void selection();
    void pathsAndLists();

    void freshStationGetsTheDefaults();
    void startupAfterCrashReturnsToTheSnapshot();
    void damagedMainFileIsRepaired();
    void startupChannelKeys();
    void snapshotsAtStartAndEnd();
    void nightlyBackup_data();
    void nightlyBackup();

    void calibrationFormula();
    void calibrationKeysReachTheRightFiles();
    void reloadKeepsTheUserSettings();
    void resetIsNotUndoneByTheRecordersEnd();
    void stationIdAndPrefix_data();
    void stationIdAndPrefix();

private:
    // Builds a new set on each call; it shares the folders and the log with earlier ones. The
    // lambda appends to m_log from a const method, which is why m_log is mutable.
    RecorderConfigSet set() const
    {
        return RecorderConfigSet(m_data->path(), m_defaults->path(), [this](const QString &t) { m_log << t; });
    }

    // Holds the main, _temp and _backup files. Replacing the pointer in init() deletes the
    // previous test's folder with its content.
    std::unique_ptr<QTemporaryDir> m_data;
    // Holds only the defaults, which the tests read as the expected content after a repair or
    // reset.
    std::unique_ptr<QTemporaryDir> m_defaults;
    mutable QStringList m_log;
};

void TestRecorderConfig::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(collectDebug);
}

void TestRecorderConfig::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

// Leaves the data folder empty, as on a station that was never set up, and fills only the defaults
// folder. The logs are cleared so that a test sees its own messages alone.
void TestRecorderConfig::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<QTemporaryDir>();
    QVERIFY(writeDefaultRecorderConfigs(m_defaults->path()));
    m_log.clear();
    g_debugLines.clear();
}

// Two things decide validity: the number of lines, and the form of the second line. That line
// needs the key in lower case at the very start, and a value beginning with an upper-case drive
// letter, with or without quotes.
void TestRecorderConfig::validity_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("baseDirError");
    QTest::newRow("drive and back-slash path") << QByteArray("basedirectory=C:\\Vigil\\") << 899 << true << false;
    QTest::newRow("drive alone") << QByteArray("basedirectory=D:") << 899 << true << false;
    QTest::newRow("quoted") << QByteArray("basedirectory=\"C:\\Vigil\\\"") << 899 << true << false;
    QTest::newRow("forward slashes") << QByteArray("basedirectory=C:/Vigil/") << 899 << true << false;
    // One line fewer than the accepted rows, with the same base directory line. The file is
    // refused for its length, so no baseDirError is expected.
    QTest::newRow("898 lines") << QByteArray("basedirectory=C:\\Vigil\\") << 898 << false << false;
    QTest::newRow("lower-case drive") << QByteArray("basedirectory=c:\\Vigil\\") << 899 << false << true;
    QTest::newRow("network path") << QByteArray("basedirectory=\\\\server\\share\\") << 899 << false << true;
    QTest::newRow("empty value") << QByteArray("basedirectory=") << 899 << false << true;
    QTest::newRow("blank before the key") << QByteArray(" basedirectory=C:\\x\\") << 899 << false << true;
    QTest::newRow("key in another case") << QByteArray("BaseDirectory=C:\\x\\") << 899 << false << true;
}

void TestRecorderConfig::validity()
{
    QFETCH(QByteArray, line);
    QFETCH(int, lines);
    QFETCH(bool, valid);
    QFETCH(bool, baseDirError);
    const QString path = m_data->filePath(QStringLiteral("recorderconfig0.ini"));
    write(path, configWith(line, lines));
    QCOMPARE(set().checkRecorderConfigFile(path), valid);
    // The check logs exactly one message with the path; any further entry would fail this
    // comparison.
    QCOMPARE(m_log, QStringList{QStringLiteral("Check Reorder Configuration File - ") + path});
    QCOMPARE(g_debugLines.contains(QStringLiteral("baseDirError ") + path), baseDirError);
}

// A file that cannot be read is invalid too, but must not be reported as a base directory error.
void TestRecorderConfig::missingFileIsInvalidSilently()
{
    QVERIFY(!set().checkRecorderConfigFile(m_data->filePath(QStringLiteral("absent.ini"))));
    QVERIFY(!set().checkRecorderConfigFile(m_data->path())); // a folder cannot be read as text
    QVERIFY(g_debugLines.filter(QStringLiteral("baseDirError")).isEmpty());
    // The defaults must pass the same check, because a repair puts them in place of a damaged main
    // file.
    for (int i = 0; i < RecorderConfigSet::Count; ++i)
        QVERIFY(set().checkRecorderConfigFile(set().defaultPath(i)));
}

// States 1, 2 and 4 select index 0, 1 and 3, and 100 selects index 4. With bird set the index
// rises by 5 and the state changes too: 4 becomes index 8, recorderconfigbird3, with state 204.
// Zero and the negative states fall back to recorderconfig0 and keep their value, whatever bird
// says.
void TestRecorderConfig::selection_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<bool>("bird");
    QTest::addColumn<QString>("file"); // empty: nothing selected
    QTest::addColumn<int>("newState");
    QTest::newRow("none") << 0 << false << "recorderconfig0" << 0;
    QTest::newRow("failed scan, bird") << -1 << true << "recorderconfig0" << -1;
    QTest::newRow("unusable") << -2 << false << "recorderconfig0" << -2;
    QTest::newRow("one") << 1 << false << "recorderconfig0" << 1;
    QTest::newRow("one, bird") << 1 << true << "recorderconfigbird0" << 201;
    QTest::newRow("four, bird") << 4 << true << "recorderconfigbird3" << 204;
    QTest::newRow("two") << 2 << false << "recorderconfig1" << 2;
    QTest::newRow("four-channel") << 100 << false << "recorderconfig4" << 100;
    // The bird state for 100 is 210, not 300, so it cannot be had by adding 200 as for the smaller
    // states.
    QTest::newRow("four-channel, bird") << 100 << true << "recorderconfigbird4" << 210;
    QTest::newRow("five") << 5 << false << "" << 0;
    // A state that was already turned into its bird form is not accepted again; callers must pass
    // the plain state.
    QTest::newRow("already bird") << 201 << true << "" << 0;
}

void TestRecorderConfig::selection()
{
    QFETCH(int, usgState);
    QFETCH(bool, bird);
    QFETCH(QString, file);
    QFETCH(int, newState);
    const auto selected = RecorderConfigSet::selectConfig(usgState, bird);
    // An empty file name in the row means that no selection may be returned; newState is then not
    // compared.
    QCOMPARE(bool(selected), !file.isEmpty());
    if (selected) {
        QCOMPARE(RecorderConfigSet::fileBaseName(selected->index), file);
        QCOMPARE(selected->usgState, newState);
    }
}

// Indexes 0 to 4 are the normal configurations and 5 to 9 the bird ones, so index 6 is
// recorderconfigbird1. Other tests rely on this split when they test i < 5.
void TestRecorderConfig::pathsAndLists()
{
    const RecorderConfigSet s = set();
    QCOMPARE(s.mainPath(6), m_data->path() + QStringLiteral("/recorderconfigbird1.ini"));
    QCOMPARE(s.tempPath(6), m_data->path() + QStringLiteral("/recorderconfigbird1_temp.ini"));
    QCOMPARE(s.backupPath(0), m_data->path() + QStringLiteral("/recorderconfig0_backup.ini"));
    QCOMPARE(s.defaultPath(9), m_defaults->path() + QStringLiteral("/defaultrecorderconfigbird4.ini"));
    QCOMPARE(s.recorderConfigFiles().size(), 10);
    QCOMPARE(s.recorderConfigFilesNormal().last(), s.mainPath(4));
    QCOMPARE(s.recorderConfigFilesBird().first(), s.mainPath(5));
}

void TestRecorderConfig::freshStationGetsTheDefaults()
{
    // True, because main files had to be created from the defaults.
    QVERIFY(set().repairRecorderConfigs());
    for (int i = 0; i < RecorderConfigSet::Count; ++i)
        QCOMPARE(read(set().mainPath(i)), read(set().defaultPath(i)));
    // Prepared once, the next start-up finds nothing to repair.
    QVERIFY(!set().repairRecorderConfigs());
}

// A _temp file still present at start-up means that the last run did not reach its end, where
// snapshots are removed. The repair then takes the snapshot back over the main file, so the later
// New_| gives way to Old_|.
void TestRecorderConfig::startupAfterCrashReturnsToTheSnapshot()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    writeIniString({s.mainPath(1)}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QStringLiteral("Old_|"));
    s.makeRecorderConfigSnapshot(s.mainPath(1));
    const QByteArray snapshot = read(s.mainPath(1));
    writeIniString({s.mainPath(1)}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QStringLiteral("New_|"));
    write(s.tempPath(7), "[Configuration]\r\nbroken\r\n"); // an invalid copy is not used

    // Going back to a snapshot does not count as a repair, hence false although configuration 1
    // was rewritten.
    QVERIFY(!s.repairRecorderConfigs());
    QCOMPARE(read(s.mainPath(1)), snapshot);
    QCOMPARE(read(s.mainPath(7)), read(s.defaultPath(7)));
    // Snapshots go whether they were used or not; one left over would undo later changes at the
    // next start-up.
    for (int i = 0; i < RecorderConfigSet::Count; ++i)
        QVERIFY(!QFile::exists(s.tempPath(i)));
}

void TestRecorderConfig::damagedMainFileIsRepaired()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    // Configuration 2: damaged, with a good backup. Configuration 3: damaged backup too.
    writeIniString({s.mainPath(2)}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QStringLiteral("Kept_|"));
    // QFile::copy does not overwrite, so this also shows that the first repair made no backup.
    QVERIFY(QFile::copy(s.mainPath(2), s.backupPath(2)));
    // Ten lines are too few to be valid, so the backup with Kept_| must come back.
    write(s.mainPath(2), configWith("basedirectory=C:\\Vigil\\", 10));
    write(s.mainPath(3), "");
    // Long enough with 950 lines, but the lower-case drive makes it invalid, which leaves only the
    // default for configuration 3.
    write(s.backupPath(3), configWith("basedirectory=c:\\Vigil\\", 950));
    // Configuration 4 is sound and carries a change of its own, which the repair of its neighbours
    // must not touch.
    writeIniInt({s.mainPath(4)}, QStringLiteral("Configuration"), QStringLiteral("enable01"), 1);

    // The default carries no calibration of this station, so the keys must follow.
    QVERIFY(s.repairRecorderConfigs());
    QCOMPARE(readIniString(s.mainPath(2), QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
             QStringLiteral("Kept_|"));
    QCOMPARE(read(s.mainPath(3)), read(s.defaultPath(3)));
    QCOMPARE(readIniInt(s.mainPath(4), QStringLiteral("Configuration"), QStringLiteral("enable01"), 0), 1);
}

void TestRecorderConfig::startupChannelKeys()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    // Sets the key to 0 first, so that the 1 expected below has to come from
    // writeStartupChannelKeys. The file is read in full before write() truncates it.
    for (int i = 0; i < RecorderConfigSet::Count; ++i)
        write(s.mainPath(i), read(s.mainPath(i)).replace("[enablesoundcards]\r\nchannels=1", "[enablesoundcards]\r\nchannels=0"));
    s.writeStartupChannelKeys();
    for (int i = 0; i < RecorderConfigSet::Count; ++i) {
        QCOMPARE(readIniInt(s.mainPath(i), QStringLiteral("enablesoundcards"), QStringLiteral("channels"), 0), 1);
        // Decimation is switched on for the bird configurations only.
        QCOMPARE(readIniInt(s.mainPath(i), QStringLiteral("enabledecimation"), QStringLiteral("channels"), 0),
                 i >= 5 ? 1 : 0);
        QVERIFY(s.checkRecorderConfigFile(s.mainPath(i)));
    }
}

void TestRecorderConfig::snapshotsAtStartAndEnd()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    // Not a valid configuration, yet it must stay: an existing backup is left alone whatever it
    // holds.
    write(s.backupPath(0), "old backup");
    // Takes a snapshot of the active configuration only, but also creates the backups that do not
    // exist yet, for all configurations.
    s.makeRecorderConfigSnapshot(s.mainPath(3));
    QCOMPARE(read(s.tempPath(3)), read(s.mainPath(3)));
    QCOMPARE(read(s.backupPath(0)), QByteArray("old backup")); // existing backups stay
    for (int i = 1; i < RecorderConfigSet::Count; ++i)
        QCOMPARE(read(s.backupPath(i)), read(s.mainPath(i)));

    // The recorder ended with an error: its configuration returns to the start's state.
    const QByteArray atStart = read(s.mainPath(3));
    // Changes all ten files, so the restore can be seen to act on configuration 3 alone, the only
    // one with a snapshot; configuration 2 keeps its 1.
    writeIniInt(s.recorderConfigFiles(), QStringLiteral("Configuration"), QStringLiteral("enable01"), 1);
    s.restoreRecorderConfigsFromSnapshots();
    QCOMPARE(read(s.mainPath(3)), atStart);
    QCOMPARE(readIniInt(s.mainPath(2), QStringLiteral("Configuration"), QStringLiteral("enable01"), 0), 1);
    s.removeRecorderConfigSnapshots();
    QVERIFY(!QFile::exists(s.tempPath(3)));

    s.makeRecorderConfigSnapshot(s.mainPath(5));
    // Takes the main path and removes the _temp file that belongs to it, not the main file.
    s.removeActiveRecorderConfigSnapshot(s.mainPath(5));
    QVERIFY(!QFile::exists(s.tempPath(5)));
}

// The backup belongs to the minute 02:05, and the seconds within it do not matter. Each refused
// row differs from the due case in one condition, so that condition alone must stop it. The locked
// flag keeps a second check in the same minute, such as 02:05:16, from running it again.
void TestRecorderConfig::nightlyBackup_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("stopping");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("runs");
    QTest::newRow("due") << QTime(2, 5, 40) << true << false << false << true;
    QTest::newRow("a minute early") << QTime(2, 4, 59) << true << false << false << false;
    QTest::newRow("14:05") << QTime(14, 5) << true << false << false << false;
    QTest::newRow("recorder not running") << QTime(2, 5) << false << false << false << false;
    QTest::newRow("stop in progress") << QTime(2, 5) << true << true << false << false;
    QTest::newRow("ran already") << QTime(2, 5, 16) << true << false << true << false;
}

void TestRecorderConfig::nightlyBackup()
{
    QFETCH(QTime, now);
    QFETCH(bool, running);
    QFETCH(bool, stopping);
    QFETCH(bool, locked);
    QFETCH(bool, runs);
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    // Also creates the missing backups, so the stale and kept contents must be written after it.
    s.makeRecorderConfigSnapshot(s.mainPath(1));
    write(s.backupPath(1), "stale");
    write(s.backupPath(2), "kept");
    // An invalid snapshot must not replace a backup, so configuration 2 keeps its own even in the
    // row that runs.
    write(s.tempPath(2), "[Configuration]\r\ninvalid\r\n");
    m_log.clear();

    QCOMPARE(s.recConfigFileBackup(now, running, stopping, locked), runs);
    // Logged in every row, also when the backup is refused, so the message does not prove that one
    // was made.
    QVERIFY(m_log.contains(QStringLiteral("RecConfigFile Backup")));
    QCOMPARE(read(s.backupPath(1)), runs ? read(s.tempPath(1)) : QByteArray("stale"));
    QCOMPARE(read(s.backupPath(2)), QByteArray("kept"));
}

void TestRecorderConfig::calibrationFormula()
{
    // Reference 94 dB SPL over a test signal at -6 dBFS: 100 dB SPL at full scale.
    const CalibrationKeys current = calibrationKeys(94, -6, 60, true);
    QCOMPARE(current.fullscalespl, 100.0);
    QVERIFY(qAbs(current.fpegel - 100.0 * std::pow(10.0, -37.0 / 20.0)) < 1e-9); // 1.41254 %
    // With the last argument false, fpegel is ten times as large, 14.1254 instead of 1.41254,
    // which is 20 dB more; fullscalespl stays the same.
    const CalibrationKeys older = calibrationKeys(94, -6, 60, false);
    QVERIFY(qAbs(older.fpegel - 14.1254) < 1e-4);
    QCOMPARE(older.fullscalespl, 100.0);

    // A reference of -1 or a test signal level of -100 marks a channel as uncalibrated, and either
    // one is enough.
    QVERIFY(isChannelCalibrated(94, -6));
    QVERIFY(!isChannelCalibrated(-1, -6));
    QVERIFY(!isChannelCalibrated(94, -100));
}

void TestRecorderConfig::calibrationKeysReachTheRightFiles()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    // Channel 1 uncalibrated, channel 2 calibrated.
    writeCalibrationToConfigs(s, {{-1, -6, 55}, {94, -6, 60}}, true);
    const QString c = QStringLiteral("Configuration");
    for (int i = 0; i < RecorderConfigSet::Count; ++i) {
        const QString f = s.mainPath(i);
        // TrgCal takes its values from the first channel in every file, even though that channel
        // is uncalibrated: 55 and -1, not the 60 and 94 of the second.
        QCOMPARE(readIniDouble(f, QStringLiteral("TrgCal"), QStringLiteral("level"), 0), 55.0);
        QCOMPARE(readIniDouble(f, QStringLiteral("TrgCal"), QStringLiteral("ref"), 0), -1.0);
        QCOMPARE(readIniDouble(f, c, QStringLiteral("fpegel0"), 0), 10.0); // the default stays
        // A normal file has one key per channel, a bird file two: counted from 0, channel n owns
        // keys 2n and 2n + 1. The second channel thus has key 1, or keys 2 and 3.
        const QStringList keys = i < 5 ? QStringList{QStringLiteral("1")} : QStringList{QStringLiteral("2"), QStringLiteral("3")};
        for (const QString &k : keys) {
            // Compared as text, which fixes the format at six decimals as well as the value.
            QCOMPARE(readIniString(f, c, QStringLiteral("fpegel") + k, QString()), QStringLiteral("1.412538"));
            QCOMPARE(readIniString(f, c, QStringLiteral("fullscalespl") + k, QString()), QStringLiteral("100.000000"));
        }
        // In a normal file key 2 would belong to a third channel, and none was given, so the
        // default stays.
        if (i < 5)
            QCOMPARE(readIniDouble(f, c, QStringLiteral("fpegel2"), 0), 10.0);
    }
}

void TestRecorderConfig::reloadKeepsTheUserSettings()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    const QString config0 = s.mainPath(0);
    const QString c = QStringLiteral("Configuration");
    // The settings are changed in configuration 0 only; after the reload all ten files must carry
    // them.
    writeIniInt({config0}, c, QStringLiteral("start0"), 2);
    writeIniInt({config0}, c, QStringLiteral("hfrom00"), 9999);
    writeIniInt({config0}, c, QStringLiteral("TestSignal_hour"), 13);
    writeIniDouble({config0}, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 48.25);
    writeIniString({config0}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QStringLiteral("Ried_|"));
    // A key missing from the file comes back with its stand-in value.
    write(config0, read(config0).replace("hfrom03=-1\r\n", ""));
    // The neighbour of the missing key, to show that the gap does not shift the values that follow
    // it.
    writeIniInt({config0}, c, QStringLiteral("hfrom04"), 5);

    // Must come before the reset, which overwrites the file the settings are read from.
    const KeptRecorderSettings kept = readKeptRecorderSettings(config0);
    QCOMPARE(kept.configuration.size(), 5 + 8 + 5 + 16 + 5);
    s.resetRecorderConfigsToDefaults();
    QCOMPARE(read(config0), read(s.defaultPath(0)));
    writeBackRecorderSettings(s, kept, QStringLiteral("D:/Daten/"),
                              {QStringLiteral("north"), QStringLiteral("east"), QStringLiteral("south"),
                               QStringLiteral("west")});

    for (int i = 0; i < RecorderConfigSet::Count; ++i) {
        const QString f = s.mainPath(i);
        // The base directory comes from the argument, not from the kept settings.
        QCOMPARE(readIniString(f, c, QStringLiteral("basedirectory"), QString()), QStringLiteral("D:/Daten/"));
        QCOMPARE(readIniInt(f, c, QStringLiteral("start0"), 0), 2);
        QCOMPARE(readIniInt(f, c, QStringLiteral("hfrom00"), 0), 9999);
        QCOMPARE(readIniInt(f, c, QStringLiteral("hfrom03"), 0), -1);
        QCOMPARE(readIniInt(f, c, QStringLiteral("hfrom04"), 0), 5);
        QCOMPARE(readIniInt(f, c, QStringLiteral("TestSignal_hour"), 0), 13);
        QCOMPARE(readIniDouble(f, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 0), 48.25);
        QCOMPARE(readIniString(f, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
                 QStringLiteral("Ried_|"));
        // Four names fill name0 to name3 in a normal file, and name4 must not appear. In a bird
        // file each name takes two keys, the second with _bird added: the fourth station name has
        // name6 and name7, so name7 is west_bird.
        if (i < 5) {
            QCOMPARE(readIniString(f, c, QStringLiteral("name3"), QString()), QStringLiteral("west"));
            QCOMPARE(readIniString(f, c, QStringLiteral("name4"), QStringLiteral("none")), QStringLiteral("none"));
        } else {
            QCOMPARE(readIniString(f, c, QStringLiteral("name2"), QString()), QStringLiteral("east"));
            QCOMPARE(readIniString(f, c, QStringLiteral("name7"), QString()), QStringLiteral("west_bird"));
        }
        // The rewritten keys must leave the file long enough and its base directory line in an
        // accepted form, or the next start-up would replace it.
        QVERIFY(s.checkRecorderConfigFile(f));
    }
}

void TestRecorderConfig::resetIsNotUndoneByTheRecordersEnd()
{
    const RecorderConfigSet s = set();
    s.repairRecorderConfigs();
    writeIniString(s.recorderConfigFiles(), QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                   QStringLiteral("Old_|"));
    s.makeRecorderConfigSnapshot(s.mainPath(2)); // monitoring runs with configuration 2
    // A remote reload kills the recorder and resets; the killed recorder's end comes later.
    s.resetRecorderConfigsToDefaults(true);
    // This would bring Old_| back into configuration 2 if its snapshot had come through the reset
    // unchanged.
    s.restoreRecorderConfigsFromSnapshots();
    s.removeRecorderConfigSnapshots();
    for (int i = 0; i < RecorderConfigSet::Count; ++i)
        QCOMPARE(read(s.mainPath(i)), read(s.defaultPath(i)));
}

// The end mark is _| and is removed as a whole; a bar alone is removed too. Without a bar nothing
// is cut, so Vigil keeps its last letter.
void TestRecorderConfig::stationIdAndPrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("id");
    QTest::newRow("end mark") << "Vigil_|" << "Vigil";
    QTest::newRow("no end mark keeps its last character") << "Vigil" << "Vigil";
    QTest::newRow("bar alone") << "Nord|" << "Nord";
    QTest::newRow("empty") << "" << "";
}

void TestRecorderConfig::stationIdAndPrefix()
{
    QFETCH(QString, prefix);
    QFETCH(QString, id);
    QCOMPARE(stationIdFromPrefix(prefix), id);
    QCOMPARE(prefixFromStationId(QStringLiteral("Vigil")), QStringLiteral("Vigil_|"));
    // An underscore already at the end is not doubled, so both forms of the id give the same
    // prefix.
    QCOMPARE(prefixFromStationId(QStringLiteral("Vigil_")), QStringLiteral("Vigil_|"));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRecorderConfig)
#include "test_recorderconfig.moc"
