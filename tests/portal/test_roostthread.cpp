// The portal worker against a real MariaDB server: the station's row, the per-station tables and
// their channel rules, each synchronisation rule read back with SQL, failures that must fail the
// run and leave the cache alone, a server killed in the middle of a rewrite, and the command poll.
#include "portaltesttools.h"

#include "app/settings/settingsstore.h"
#include "portal/roostthread.h"
#include "tests/platform/descriptors.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QString key = QStringLiteral("00:1A:2B:3C:4D:5E");
const QString prefix = QStringLiteral("001A2B3C4D5E");

QString t(const QString &suffix)
{
    return QLatin1Char('`') + prefix + suffix + QLatin1Char('`');
}

// A condition line "time, temperature, precipitation" as the recorder's reference line of one
// channel: time, channel name, the temperature as its level.
QString asReference(const QString &conditionLine)
{
    const QStringList fields = conditionLine.split(QLatin1Char('\t'));
    return fields.at(0) + QStringLiteral("\tx\t") + fields.value(1);
}

} // namespace

class TestRoostThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRunInsertsRowAndTables();
    void channelCountChanges();
    void olderTablesAreRebuilt();
    void conditionRules();
    void acousticAndDayRules();
    void referenceRows();
    void failedFetchSkipsTheTable();
    void unreachableServer();
    void commandPollRunsOnce();
    void runsInItsOwnThread();
    void serverKilledDuringRewrite_data();
    void serverKilledDuringRewrite();
    void serverKilledBeforeClearing();
    void textsOutsideTheBasicPlane();
    void refusedValueNamesItsColumn();
    void commitReplyLost_data();
    void commitReplyLost();
    void laxServerCutsNothing_data();
    void laxServerCutsNothing();
    void connectionIsNotInherited();
    void unreadPasswordIsNotWritten();
    void tornLineIsSkippedOnce_data();
    void tornLineIsSkippedOnce();
    void refusedLineStaysOutAfterAStart_data();
    void refusedLineStaysOutAfterAStart();
    void cutLinesAreRefused_data();
    void cutLinesAreRefused();
    void refusalNotKeptOnAFullDisk_data();
    void refusalNotKeptOnAFullDisk();
    void unreadableRefusalsHoldTheirTables();
    void lostRefusalsAreNoMissingRows_data();
    void lostRefusalsAreNoMissingRows();
    void lineInWritingWaitsForItsEnd_data();
    void lineInWritingWaitsForItsEnd();
    void checkOfTheTableRefusesItsRowOnly_data();
    void checkOfTheTableRefusesItsRowOnly();

private:
    RoostStatusRecord record(int channels);
    // One status run; true when it reported success. The error text goes to lastError.
    bool runStatus(roostthread &worker, const RoostStatusRecord &r);
    void writeCondition(const QStringList &lines);
    // reference.txt with a header and these lines as they stand.
    void writeReference(const QStringList &lines);
    void writeWav(int channel, const QString &name, qint64 bytes, const QDateTime &modified);
    // Adds bytes to the end of a file of the station, as a writer does.
    void append(const QString &fileName, const QByteArray &bytes);
    std::unique_ptr<roostthread> makeWorker();

    int port = 0;
    int dbCount = 0;
    std::unique_ptr<PortalDatabase> db;
    std::unique_ptr<QTemporaryDir> dir;
    QString base;
    PortalSyncCache cache;
    QStringList statements;
    QString lastError;
    std::unique_ptr<QTemporaryDir> serverDir;
    std::unique_ptr<PrivateMariaDb> server;
    // A server with an empty sql_mode, which stores what does not fit cut, with a warning only.
    std::unique_ptr<QTemporaryDir> laxServerDir;
    std::unique_ptr<PrivateMariaDb> laxServer;
};

void TestRoostThread::initTestCase()
{
    port = fixtureMysqlPort();
    QVERIFY2(port > 0, "the mariadb fixture is not running");
}

void TestRoostThread::init()
{
    SettingsStore().settings().clear();
    db = std::make_unique<PortalDatabase>(port, QStringLiteral("portal_t%1").arg(++dbCount));
    QVERIFY(db->ok());
    db->configureFallbackAccount();
    dir = std::make_unique<QTemporaryDir>();
    base = dir->path() + QStringLiteral("/Vigil/");
    for (int k = 1; k <= 4; ++k)
        QVERIFY(QDir().mkpath(base + QStringLiteral("ch%1").arg(k)));
    cache = PortalSyncCache();
    statements.clear();
    lastError.clear();
}

void TestRoostThread::cleanup()
{
    db.reset();
}

std::unique_ptr<roostthread> TestRoostThread::makeWorker()
{
    auto w = std::make_unique<roostthread>();
    w->setMacAddressSource([] { return key; });
    w->setStatementObserver([this](const QString &s) { statements << s; });
    return w;
}

RoostStatusRecord TestRoostThread::record(int channels)
{
    RoostStatusRecord r;
    r.database = 2;
    r.IP = QStringLiteral("192.168.137.1");
    r.WIFI = QStringLiteral("0");
    r.monitoring = QStringLiteral("1");
    r.periode1 = QStringLiteral("20:00 - 06:00");
    r.lastref_time = QStringLiteral("1000-01-01 00:00:00");
    r.lastref_value = QStringLiteral("NAN");
    r.lastfile_time = QStringLiteral("1000-01-01 00:00:00");
    r.condition_log = QStringLiteral("3");
    r.intervall_log = QStringLiteral("600");
    r.current_temp = QStringLiteral("12.5");
    r.current_rain = QStringLiteral("0");
    r.signal_strength = QStringLiteral("-1");
    r.signal_type = QStringLiteral("MTO");
    r.condition_log_filename = base + QStringLiteral("conditionlog.txt");
    r.refValue = -20;
    r.refValue2 = -21;
    r.refValue3 = -22;
    r.refValue4 = -23;
    r.referenceFolder = base + QStringLiteral("reference.txt");
    r.basedirectory = base + QStringLiteral("ch1/");
    r.basedirectory2 = base + QStringLiteral("ch2/");
    r.basedirectory3 = base + QStringLiteral("ch3/");
    r.basedirectory4 = base + QStringLiteral("ch4/");
    r.pointTo(cache);
    r.channelNumber = channels;
    r.channelNames = QStringLiteral("ch1;ch2;ch3;ch4");
    r.roostPassword = QStringLiteral("12345678");
    r.roostPasswordKnown = true;
    r.roostType = 1;
    return r;
}

bool TestRoostThread::runStatus(roostthread &worker, const RoostStatusRecord &r)
{
    QSignalSpy ok(&worker, &roostthread::statusUpdateSuccessful);
    QSignalSpy failed(&worker, &roostthread::sendRoostErrorMessage);
    worker.process(r);
    // Exactly one outcome per run.
    if (ok.size() + failed.size() != 1)
        qWarning() << "outcomes" << ok.size() << failed.size();
    lastError = failed.isEmpty() ? QString() : failed.first().first().toString();
    return ok.size() == 1 && failed.isEmpty();
}

void TestRoostThread::writeCondition(const QStringList &lines)
{
    QFile f(base + QStringLiteral("conditionlog.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray rule(64, '%');
    f.write(rule + "\ncondition log\n" + rule + "\ndatetime\ttemperature[C]\tprecipitation[mm/min]\n");
    for (const QString &l : lines)
        f.write(l.toUtf8() + '\n');
}

void TestRoostThread::writeReference(const QStringList &lines)
{
    QFile f(base + QStringLiteral("reference.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("Time\tChannel\tLevel [dB]\n");
    for (const QString &l : lines)
        f.write(l.toUtf8() + '\n');
}

void TestRoostThread::writeWav(int channel, const QString &name, qint64 bytes, const QDateTime &modified)
{
    QFile f(base + QStringLiteral("ch%1/").arg(channel) + name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.resize(bytes));
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

void TestRoostThread::append(const QString &fileName, const QByteArray &bytes)
{
    QFile f(base + fileName);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

void TestRoostThread::firstRunInsertsRowAndTables()
{
    auto w = makeWorker();
    RoostStatusRecord r = record(4);
    r.last_24.clear();
    QVERIFY2(runStatus(*w, r), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT MAC, Vigil_name, user_id, user_id_client, commandIn, last_24, "
                                     "channelNumber, roostType, password, signal_type FROM user_MAC")),
             QStringList{key + QStringLiteral("||0|0||0|4|1|12345678|MTO")});
    QStringList expected{QStringLiteral("user_MAC")};
    for (const char *suffix : {"_acoustic", "_acoustic24", "_acoustic_2", "_acoustic_3", "_acoustic_4", "_condition",
                               "_ref", "_space"})
        expected << prefix + QLatin1String(suffix);
    expected.sort();
    QCOMPARE(db->tables(), expected);
    QCOMPARE(db->rows(QStringLiteral("SELECT cName, dName, cValue IS NOT NULL FROM %1 ORDER BY id").arg(t("_space"))),
             (QStringList{"Free space|Free space|1", "Used space|Used space|1"}));

    // The next run updates the row, keeps the four portal-owned columns and adds no space rows.
    QVERIFY(db->exec(QStringLiteral("UPDATE user_MAC SET Vigil_name = 'Bats', user_id = '7'")));
    r.channelNumber = -2;
    r.roostType = 2;
    QVERIFY2(runStatus(*w, r), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT Vigil_name, user_id, channelNumber, roostType FROM user_MAC")),
             QStringList{QStringLiteral("Bats|7|-1|2")});
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_space"))), QStringLiteral("2"));
}

void TestRoostThread::channelCountChanges()
{
    auto w = makeWorker();
    const auto acousticTables = [this] {
        QStringList names;
        for (const QString &n : db->tables()) {
            if (n.contains(QLatin1String("_acoustic_")))
                names << n.mid(n.indexOf(QLatin1String("_acoustic_")));
        }
        return names;
    };
    QVERIFY2(runStatus(*w, record(4)), qPrintable(lastError));
    QCOMPARE(acousticTables(), (QStringList{"_acoustic_2", "_acoustic_3", "_acoustic_4"}));
    QCOMPARE(cache.countAcoustic4, qint64(0));

    // A failed or passing scan never removes tables.
    for (int transient : {-1, -2, -1}) {
        QVERIFY2(runStatus(*w, record(transient)), qPrintable(lastError));
        QCOMPARE(acousticTables(), (QStringList{"_acoustic_2", "_acoustic_3", "_acoustic_4"}));
    }
    QVERIFY2(runStatus(*w, record(4)), qPrintable(lastError));

    // 4 to 2: seen once, the tables stay; seen again, channels 3 and 4 go and are fetched anew later.
    writeWav(3, QStringLiteral("a.wav"), 1000, QDateTime::currentDateTime().addDays(-1));
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QCOMPARE(acousticTables(), (QStringList{"_acoustic_2", "_acoustic_3", "_acoustic_4"}));
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QCOMPARE(acousticTables(), QStringList{"_acoustic_2"});
    QCOMPARE(cache.countAcoustic3, qint64(-1));
    QCOMPARE(cache.countAcoustic4, qint64(-1));
    QCOMPARE(cache.countAcoustic2, qint64(0));

    // Back to 3 channels: channel 3's table starts empty and is written in full.
    QVERIFY2(runStatus(*w, record(3)), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_acoustic_3"))), QStringLiteral("1"));
    QCOMPARE(cache.countAcoustic3, qint64(1));
}

void TestRoostThread::olderTablesAreRebuilt()
{
    QVERIFY(db->exec(QStringLiteral("CREATE TABLE %1 (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, `date` DATE, "
                                    "number INT, number2 INT, number3 INT)")
                         .arg(t("_acoustic24"))));
    QVERIFY(db->exec(QStringLiteral("INSERT INTO %1 (`date`, number, number2, number3) VALUES ('2026-01-01', 1, 2, 3)")
                         .arg(t("_acoustic24"))));
    // A current reference table without a row of id 1 is left alone.
    QVERIFY(db->exec(QStringLiteral("CREATE TABLE %1 (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, `datetime` DATETIME, "
                                    "refPlus TEXT, refMinus TEXT, refCurrent TEXT, refPlus2 TEXT, refMinus2 TEXT, "
                                    "refCurrent2 TEXT, refPlus3 TEXT, refMinus3 TEXT, refCurrent3 TEXT, refPlus4 TEXT, "
                                    "refMinus4 TEXT, refCurrent4 TEXT, note TEXT)")
                         .arg(t("_ref"))));
    auto w = makeWorker();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = '%1' "
                                      "AND table_name = '%2_acoustic24' AND column_name = 'number4'")
                           .arg(db->name(), prefix)),
             QStringLiteral("1"));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_acoustic24"))), QStringLiteral("0"));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = '%1' "
                                      "AND table_name = '%2_ref' AND column_name = 'note'")
                           .arg(db->name(), prefix)),
             QStringLiteral("1"));
}

void TestRoostThread::conditionRules()
{
    auto w = makeWorker();
    const QString table = t("_condition");
    const auto insertsAndDeletes = [this] {
        int inserts = 0;
        bool deleted = false;
        for (const QString &s : statements) {
            inserts += s == QLatin1String("insert _condition");
            deleted = deleted || s == QLatin1String("delete _condition");
        }
        return qMakePair(inserts, deleted);
    };
    QStringList lines{"2026-12-01 10:00:00\t10.5\t0.00", "2026-12-01 10:10:00\tnan\t0.10",
                      "2026-12-01 10:20:00\t11.0\t0.20"};
    writeCondition(lines);
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), temperature, precipitation FROM %1 ORDER BY id").arg(table)),
             (QStringList{"2026-12-01 10:00:00|10.5|0.00", "2026-12-01 10:10:00|nan|0.10",
                          "2026-12-01 10:20:00|11.0|0.20"}));
    QCOMPARE(cache.countCondition, qint64(3));
    QCOMPARE(cache.sumTemperature, 21.5);

    // Unchanged: nothing is written.
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(insertsAndDeletes(), qMakePair(0, false));

    // One new line: exactly one row appended.
    lines << QStringLiteral("2026-12-01 10:30:00\t11.5\t0.00");
    writeCondition(lines);
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(insertsAndDeletes(), qMakePair(1, false));
    QCOMPARE(db->value(QStringLiteral("SELECT GROUP_CONCAT(id ORDER BY id) FROM %1").arg(table)),
             QStringLiteral("1,2,3,4"));

    // A line changed in the middle: same count, other sums, so the table is written anew.
    lines[1] = QStringLiteral("2026-12-01 10:10:00\t9.0\t0.10");
    writeCondition(lines);
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(insertsAndDeletes(), qMakePair(4, true));
    QCOMPARE(db->rows(QStringLiteral("SELECT temperature FROM %1 ORDER BY id").arg(table)),
             (QStringList{"10.5", "9.0", "11.0", "11.5"}));

    // After a program start the cache is read from the table and agrees with the log.
    cache = PortalSyncCache();
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(insertsAndDeletes(), qMakePair(0, false));
    QCOMPARE(cache.countCondition, qint64(4));

    // A missing log empties the table.
    QVERIFY(QFile::remove(base + QStringLiteral("conditionlog.txt")));
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), QStringLiteral("0"));
    QCOMPARE(cache.countCondition, qint64(0));
}

void TestRoostThread::acousticAndDayRules()
{
    auto w = makeWorker();
    const QDateTime day1(QDate(2026, 12, 1), QTime(22, 0));
    const QDateTime day2(QDate(2026, 12, 2), QTime(1, 0));
    writeWav(1, QStringLiteral("a.wav"), 2345678, day1);
    writeWav(1, QStringLiteral("b.WAV"), 1000, day1.addSecs(60));
    writeWav(2, QStringLiteral("c.wav"), 5000, day1.addSecs(120));
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), length, class FROM %1 ORDER BY id").arg(t("_acoustic"))),
             (QStringList{"2026-12-01 22:00:00|2.346|NULL", "2026-12-01 22:01:00|0.001|NULL"}));
    QCOMPARE(db->rows(QStringLiteral("SELECT `date`, number, number2, number3, number4 FROM %1").arg(t("_acoustic24"))),
             QStringList{QStringLiteral("2026-12-01|2|1|0|0")});

    // A new day: the previous day's row is updated and one day inserted.
    writeWav(1, QStringLiteral("d.wav"), 3000, day2);
    statements.clear();
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QVERIFY(statements.contains(QStringLiteral("update _acoustic24")));
    QVERIFY(!statements.contains(QStringLiteral("delete _acoustic24")));
    QVERIFY(!statements.contains(QStringLiteral("delete _acoustic")));
    QCOMPARE(db->rows(QStringLiteral("SELECT `date`, number, number2 FROM %1 ORDER BY id").arg(t("_acoustic24"))),
             (QStringList{"2026-12-01|2|1", "2026-12-02|1|0"}));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_acoustic"))), QStringLiteral("3"));

    // Another recording of the last day: only that day's row changes.
    writeWav(2, QStringLiteral("e.wav"), 3000, day2.addSecs(60));
    statements.clear();
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QVERIFY(!statements.contains(QStringLiteral("insert _acoustic24")));
    QCOMPARE(db->rows(QStringLiteral("SELECT `date`, number, number2 FROM %1 ORDER BY id").arg(t("_acoustic24"))),
             (QStringList{"2026-12-01|2|1", "2026-12-02|1|1"}));

    // A deleted recording: channel 1's table and the days are written anew.
    QVERIFY(QFile::remove(base + QStringLiteral("ch1/a.wav")));
    statements.clear();
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QVERIFY(statements.contains(QStringLiteral("delete _acoustic")));
    QVERIFY(!statements.contains(QStringLiteral("delete _acoustic_2")));
    QCOMPARE(db->rows(QStringLiteral("SELECT length FROM %1 ORDER BY id").arg(t("_acoustic"))),
             (QStringList{"0.001", "0.003"}));
    QCOMPARE(db->rows(QStringLiteral("SELECT `date`, number, number2 FROM %1 ORDER BY id").arg(t("_acoustic24"))),
             (QStringList{"2026-12-01|1|1", "2026-12-02|1|1"}));
    QCOMPARE(cache.countAcoustic24, qint64(2));
    QCOMPARE(cache.sumAcoustic24, qint64(4));
    QCOMPARE(cache.sumAcousticLast24, qint64(2));
}

void TestRoostThread::referenceRows()
{
    QFile f(base + QStringLiteral("reference.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("datetime\tx\tch1\tx\tch2\n"
            "2026-12-01 12:00:00\tx\t-19,5\tx\t-21.0\n"
            "2026-12-02 12:00:00\tx\t-\tx\t-20.0\n");
    f.close();
    auto w = makeWorker();
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), refPlus, refMinus, refCurrent, refPlus2, refMinus2, refCurrent2, "
                                     "refPlus3 FROM %1 ORDER BY id")
                          .arg(t("_ref"))),
             (QStringList{"2026-12-01 12:00:00|-14|-26|-19,5|-15|-27|-21.0|NULL",
                          "2026-12-02 12:00:00|-14|-26|-|-15|-27|-20.0|NULL"}));
    // Local sum with "," read as ".": (-14 - 19.5) + (-15 - 21) + (-14 + 0) + (-15 - 20).
    QCOMPARE(cache.sumReference, -118.5);
    statements.clear();
    QVERIFY2(runStatus(*w, record(2)), qPrintable(lastError));
    QVERIFY(!statements.contains(QStringLiteral("delete _ref")));

    // A changed expected level rewrites every row with the new limits.
    RoostStatusRecord r = record(2);
    r.refValue = -10;
    QVERIFY2(runStatus(*w, r), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT refPlus, refMinus FROM %1 ORDER BY id").arg(t("_ref"))),
             (QStringList{"-4|-16", "-4|-16"}));
}

void TestRoostThread::failedFetchSkipsTheTable()
{
    // A condition table of another form: its sums cannot be read.
    QVERIFY(db->exec(QStringLiteral("CREATE TABLE %1 (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, `datetime` DATETIME, "
                                    "temp TEXT)")
                         .arg(t("_condition"))));
    QVERIFY(db->exec(QStringLiteral("INSERT INTO %1 (`datetime`, temp) VALUES ('2026-12-01 10:00:00', '1')")
                         .arg(t("_condition"))));
    writeCondition({QStringLiteral("2026-12-01 10:00:00\t10.5\t0.00")});
    writeWav(1, QStringLiteral("a.wav"), 1000, QDateTime(QDate(2026, 12, 1), QTime(22, 0)));
    auto w = makeWorker();
    QVERIFY(!runStatus(*w, record(1)));
    QVERIFY2(lastError.startsWith(QStringLiteral("Roost could not be updated - ")), qPrintable(lastError));
    QCOMPARE(cache.countCondition, qint64(-1));
    QVERIFY(!statements.contains(QStringLiteral("insert _condition")));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_condition"))), QStringLiteral("1"));
    // The other tables are still kept in step.
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_acoustic"))), QStringLiteral("1"));
}

void TestRoostThread::unreachableServer()
{
    SettingsStore store;
    store.setValue(settingkeys::roostPort, 1); // nothing listens there
    auto w = makeWorker();
    QVERIFY(!runStatus(*w, record(1)));
    QCOMPARE(lastError, QStringLiteral("Roost could not be updated - Failed to connect to database"));
    QCOMPARE(cache.countCondition, qint64(-1));

    QSignalSpy polled(w.get(), &roostthread::commandUpdateSuccessful);
    QSignalSpy failed(w.get(), &roostthread::sendRoostErrorMessage);
    w->processRemoteCommandIn(2);
    QCOMPARE(polled.size(), 0);
    QCOMPARE(failed.size(), 1);

    // Without a station key nothing is sent at all.
    w->setMacAddressSource([] { return QString(); });
    QVERIFY(!runStatus(*w, record(1)));
    QVERIFY(lastError.contains(QStringLiteral("station key")));
}

void TestRoostThread::commandPollRunsOnce()
{
    auto w = makeWorker();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QVERIFY(db->exec(QStringLiteral("UPDATE user_MAC SET commandIn = 'reboot'")));
    QSignalSpy commands(w.get(), &roostthread::finishedRemoteIn);
    QSignalSpy polled(w.get(), &roostthread::commandUpdateSuccessful);
    QSignalSpy failed(w.get(), &roostthread::sendRoostErrorMessage);
    w->processRemoteCommandIn(2);
    w->processRemoteCommandIn(2);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().first().toString(), QStringLiteral("reboot"));
    QCOMPARE(polled.size(), 2);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(db->value(QStringLiteral("SELECT commandIn FROM user_MAC")), QString());

    // A command the portal replaced between read and clearing is not run.
    QVERIFY(db->exec(QStringLiteral("UPDATE user_MAC SET commandIn = 'stop wifi'")));
    w->setStatementObserver([this](const QString &s) {
        if (s == QLatin1String("select commandIn"))
            db->exec(QStringLiteral("UPDATE user_MAC SET commandIn = 'start wifi'"));
    });
    w->processRemoteCommandIn(2);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(db->value(QStringLiteral("SELECT commandIn FROM user_MAC")), QStringLiteral("start wifi"));
}

void TestRoostThread::runsInItsOwnThread()
{
    // As the main window reaches the workers: queued calls into the portal thread.
    QThread thread;
    auto w = makeWorker();
    w->setStatementObserver({});
    w->moveToThread(&thread);
    thread.start();
    QSignalSpy ok(w.get(), &roostthread::statusUpdateSuccessful);
    QVERIFY(QMetaObject::invokeMethod(w.get(), "process", Qt::QueuedConnection,
                                      Q_ARG(RoostStatusRecord, record(1))));
    QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
    QCOMPARE(cache.countCondition, qint64(0));
    thread.quit();
    QVERIFY(thread.wait(10000));
}

void TestRoostThread::serverKilledDuringRewrite_data()
{
    QTest::addColumn<QString>("killAfter");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("newRows");
    QTest::newRow("after the emptying") << "delete _condition" << 1 << false;
    QTest::newRow("between two inserts") << "insert _condition" << 2 << false;
    QTest::newRow("after the commit") << "commit" << -1 << true;
}

void TestRoostThread::serverKilledDuringRewrite()
{
    QFETCH(QString, killAfter);
    QFETCH(int, occurrence);
    QFETCH(bool, newRows);

    // One server of the test's own for every row: it is killed, so it cannot be the shared one.
    if (!server) {
        serverDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<PrivateMariaDb>(serverDir->path());
    }
    QVERIFY(server->start());
    auto privateDb = std::make_unique<PortalDatabase>(server->port(), QStringLiteral("portal_kill"));
    QVERIFY(privateDb->ok());
    privateDb->configureFallbackAccount();

    const QStringList oldLines{"2026-12-01 10:00:00\t10.5\t0.00", "2026-12-01 10:10:00\t10.0\t0.10",
                               "2026-12-01 10:20:00\t11.0\t0.20"};
    writeCondition(oldLines);
    auto w = makeWorker();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    const PortalSyncCache before = cache;

    QStringList newLines = oldLines;
    newLines[0] = QStringLiteral("2026-12-01 10:00:00\t5.0\t0.00");
    writeCondition(newLines);
    int seen = 0;
    bool rewriting = false;
    w->setStatementObserver([&](const QString &s) {
        rewriting = rewriting || s == QLatin1String("delete _condition");
        if (!rewriting || s != killAfter)
            return;
        // The commit of the condition rewrite is the first one after its emptying.
        if (occurrence < 0 || ++seen == occurrence) {
            server->kill();
            rewriting = false;
        }
    });
    // A kill after the last statement of the run goes unnoticed; any earlier one fails the run.
    const bool reported = runStatus(*w, record(1));
    QVERIFY(newRows || (!reported && lastError.startsWith(QStringLiteral("Roost could not be updated - "))));
    // The cache follows what was committed, nothing else.
    QCOMPARE(cache.sumTemperature, newRows ? 26.0 : before.sumTemperature);

    QVERIFY(server->start());
    privateDb->reconnect();
    const QStringList temperatures =
        privateDb->rows(QStringLiteral("SELECT temperature FROM %1 ORDER BY id").arg(t("_condition")));
    QCOMPARE(temperatures, newRows ? (QStringList{"5.0", "10.0", "11.0"}) : (QStringList{"10.5", "10.0", "11.0"}));

    // The next run finds the table as it is and brings it in step.
    w->setStatementObserver({});
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(privateDb->rows(QStringLiteral("SELECT temperature FROM %1 ORDER BY id").arg(t("_condition"))),
             (QStringList{"5.0", "10.0", "11.0"}));
    privateDb.reset();
}

void TestRoostThread::serverKilledBeforeClearing()
{
    if (!server) {
        serverDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<PrivateMariaDb>(serverDir->path());
    }
    QVERIFY(server->start());
    auto privateDb = std::make_unique<PortalDatabase>(server->port(), QStringLiteral("portal_clear"));
    QVERIFY(privateDb->ok());
    privateDb->configureFallbackAccount();
    QVERIFY(privateDb->exec(QStringLiteral("INSERT INTO user_MAC (MAC, commandIn) VALUES ('%1', 'reboot')").arg(key)));

    // The cell could not be cleared: the command must not run, the failure is reported.
    auto w = makeWorker();
    w->setStatementObserver([this](const QString &s) {
        if (s == QLatin1String("select commandIn"))
            server->kill();
    });
    QSignalSpy commands(w.get(), &roostthread::finishedRemoteIn);
    QSignalSpy polled(w.get(), &roostthread::commandUpdateSuccessful);
    QSignalSpy failed(w.get(), &roostthread::sendRoostErrorMessage);
    w->processRemoteCommandIn(2);
    QCOMPARE(commands.size(), 0);
    QCOMPARE(polled.size(), 0);
    QCOMPARE(failed.size(), 1);

    // Back up, the next poll runs it once.
    QVERIFY(server->start());
    w->setStatementObserver({});
    w->processRemoteCommandIn(2);
    w->processRemoteCommandIn(2);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(polled.size(), 2);
    privateDb.reset();
}

void TestRoostThread::textsOutsideTheBasicPlane()
{
    // The portal's table holds any character; the server's default character set does not.
    QVERIFY(db->exec(QStringLiteral("ALTER TABLE user_MAC CONVERT TO CHARACTER SET utf8mb4")));
    auto w = makeWorker();
    RoostStatusRecord r = record(2);
    r.roostPassword = QStringLiteral("pw\U0001F987\u00E4");
    r.channelNames = QStringLiteral("Wald \U0001F332;Teich;ch3;ch4");
    QVERIFY2(runStatus(*w, r), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT password, channelNames FROM user_MAC")),
             QStringList{r.roostPassword + QLatin1Char('|') + r.channelNames});
    // The update of an existing row as well.
    r.roostPassword = QStringLiteral("\U0001F600");
    QVERIFY2(runStatus(*w, r), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT password FROM user_MAC")), r.roostPassword);
    // The station's own tables are made for every character too.
    QCOMPARE(db->rows(QStringLiteral("SELECT DISTINCT SUBSTRING_INDEX(TABLE_COLLATION, '_', 1) FROM "
                                     "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                                     "TABLE_NAME LIKE '%1%'")
                          .arg(prefix)),
             QStringList{QStringLiteral("utf8mb4")});
}

void TestRoostThread::refusedValueNamesItsColumn()
{
    // A portal whose password column still takes three-byte characters only.
    QVERIFY(db->exec(QStringLiteral("ALTER TABLE user_MAC MODIFY `password` TEXT CHARACTER SET utf8mb3")));
    auto w = makeWorker();
    RoostStatusRecord r = record(1);
    r.roostPassword = QStringLiteral("pw\U0001F987");
    QVERIFY(!runStatus(*w, r));
    QVERIFY2(lastError.startsWith(QStringLiteral("Roost could not be updated - ")), qPrintable(lastError));
    QVERIFY2(lastError.contains(QStringLiteral("password")), qPrintable(lastError));
}

void TestRoostThread::commitReplyLost_data()
{
    QTest::addColumn<bool>("conditionRows");
    QTest::addColumn<int>("holdCommitMs");
    QTest::newRow("condition rows appended") << true << 0;
    QTest::newRow("a new day of recordings") << false << 0;
    // The COMMIT lands after the next run has fetched the count.
    QTest::newRow("condition rows, late commit") << true << 3000;
    QTest::newRow("a new day, late commit") << false << 3000;
}

// The server commits, the reply never arrives: the next run must read what the server holds
// instead of appending the same rows again, also when the commit lands after that read.
void TestRoostThread::commitReplyLost()
{
    QFETCH(bool, conditionRows);
    QFETCH(int, holdCommitMs);
    LostCommitRelay relay(port, holdCommitMs);
    QVERIFY(relay.port() > 0);
    SettingsStore().setValue(settingkeys::roostPort, relay.port());

    QStringList lines{"2026-12-01 10:00:00\t10.5\t0.00", "2026-12-01 10:10:00\t10.0\t0.10",
                      "2026-12-01 10:20:00\t11.0\t0.20"};
    writeCondition(lines);
    const QDateTime day1(QDate(2026, 12, 1), QTime(22, 0));
    writeWav(1, QStringLiteral("a.wav"), 2000, day1);
    writeWav(1, QStringLiteral("b.wav"), 3000, day1.addSecs(60));
    auto w = makeWorker();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));

    if (conditionRows) {
        lines << QStringLiteral("2026-12-01 10:30:00\t9.5\t0.00") << QStringLiteral("2026-12-01 10:40:00\t9.0\t0.00");
        writeCondition(lines);
    } else {
        writeWav(1, QStringLiteral("c.wav"), 4000, day1.addDays(1));
    }
    relay.arm();
    QVERIFY(!runStatus(*w, record(1)));
    if (holdCommitMs > 0) {
        QCOMPARE(relay.dropped(), 0);
        QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.dropped(), 1, holdCommitMs + 10000);

    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_condition"))),
             QString::number(lines.size()));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_acoustic"))),
             conditionRows ? QStringLiteral("2") : QStringLiteral("3"));
    QCOMPARE(db->rows(QStringLiteral("SELECT `date`, number FROM %1 ORDER BY id").arg(t("_acoustic24"))),
             conditionRows ? QStringList{QStringLiteral("2026-12-01|2")}
                           : (QStringList{"2026-12-01|2", "2026-12-02|1"}));
    // In step again: the next run writes nothing.
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    for (const QString &statement : qAsConst(statements))
        QVERIFY2(!statement.startsWith(QStringLiteral("insert")) && !statement.startsWith(QStringLiteral("delete")),
                 qPrintable(statement));
}

void TestRoostThread::laxServerCutsNothing_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::newRow("too long for its column") << "IP" << "VARCHAR(8)" << "192.168.137.1";
    QTest::newRow("emoji in a three-byte column") << "password" << "TEXT CHARACTER SET utf8mb3"
                                                  << "pw\U0001F987";
}

// A value the portal's column cannot hold fails the run, as on a strict server, and is not
// stored cut or as "?".
void TestRoostThread::laxServerCutsNothing()
{
    QFETCH(QString, column);
    QFETCH(QString, type);
    QFETCH(QString, value);
    if (!laxServer) {
        laxServerDir = std::make_unique<QTemporaryDir>();
        laxServer = std::make_unique<PrivateMariaDb>(laxServerDir->path(), QStringList{QStringLiteral("--sql-mode=")});
        QVERIFY(laxServer->start());
    }
    PortalDatabase lax(laxServer->port(), QStringLiteral("portal_lax%1").arg(++dbCount));
    QVERIFY(lax.ok());
    lax.configureFallbackAccount();
    QCOMPARE(lax.value(QStringLiteral("SELECT @@GLOBAL.sql_mode")), QString());
    QVERIFY(lax.exec(QStringLiteral("ALTER TABLE user_MAC MODIFY `%1` %2").arg(column, type)));

    auto w = makeWorker();
    RoostStatusRecord r = record(1);
    r.IP = column == QLatin1String("IP") ? value : r.IP;
    r.roostPassword = column == QLatin1String("password") ? value : r.roostPassword;
    QVERIFY(!runStatus(*w, r));
    QVERIFY2(lastError.startsWith(QStringLiteral("Roost could not be updated - ")), qPrintable(lastError));
    QVERIFY2(lastError.contains(column), qPrintable(lastError));
    QCOMPARE(lax.value(QStringLiteral("SELECT COUNT(*) FROM user_MAC")), QStringLiteral("0"));
}

// The portal's connection is close-on-exec: the recorder, started while it is open, would hold it.
void TestRoostThread::connectionIsNotInherited()
{
    const QSet<QString> before = testdescriptors::inheritableSockets();
    auto w = makeWorker();
    QSet<QString> leaked, seen;
    w->setStatementObserver([&](const QString &s) {
        statements << s;
        leaked += testdescriptors::inheritableSockets(&seen) - before;
    });
    QVERIFY2(runStatus(*w, record(4)), qPrintable(lastError));
    QVERIFY(!seen.isEmpty());
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringList(leaked.values()).join(QLatin1Char(' '))));
}

// A portal password that could not be read from the credential store reaches the row neither
// as empty nor as anything else: the row keeps what it has, a new row gets no password.
void TestRoostThread::unreadPasswordIsNotWritten()
{
    auto w = makeWorker();
    RoostStatusRecord unread = record(1);
    unread.roostPassword.clear();
    unread.roostPasswordKnown = false;
    QVERIFY2(runStatus(*w, unread), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT MAC, password IS NULL FROM user_MAC")), QStringList{key + QStringLiteral("|1")});
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT password FROM user_MAC")), QStringLiteral("12345678"));
    unread.lastfile_time = QStringLiteral("2026-12-01 10:00:00");
    QVERIFY2(runStatus(*w, unread), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT password, lastfile_time FROM user_MAC")),
             QStringList{QStringLiteral("12345678|2026-12-01 10:00:00")});
}

void TestRoostThread::tornLineIsSkippedOnce_data()
{
    QTest::addColumn<bool>("reference");
    QTest::newRow("condition log") << false;
    QTest::newRow("reference file") << true;
}

// A line torn by a power cut is no whole data line: that line alone stays out, the lines after it
// reach the table, the run succeeds, and the line is told once.
void TestRoostThread::tornLineIsSkippedOnce()
{
    QFETCH(bool, reference);
    const QString torn = QStringLiteral("2026-01-02026-01-03 23:20:00\t-0.97\t1.69");
    QStringList lines{"2026-01-03 23:00:00\t-0.5\t0.00", "2026-01-03 23:10:00\t-0.8\t0.10", torn,
                      "2026-01-03 23:30:00\t-1.0\t0.20"};
    const QString suffix = reference ? QStringLiteral("_ref") : QStringLiteral("_condition");
    const QString column = reference ? QStringLiteral("refCurrent") : QStringLiteral("temperature");
    const auto write = [&] {
        if (!reference)
            return writeCondition(lines);
        QStringList referenceLines;
        for (const QString &l : qAsConst(lines))
            referenceLines << asReference(l);
        writeReference(referenceLines);
    };
    write();
    auto w = makeWorker();
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    const auto stored = [&] {
        return db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), %1 FROM %2 ORDER BY id").arg(column, t(suffix)));
    };
    QCOMPARE(stored(), (QStringList{"2026-01-03 23:00:00|-0.5", "2026-01-03 23:10:00|-0.8", "2026-01-03 23:30:00|-1.0"}));
    QCOMPARE(told.size(), 1);
    const QString message = told.first().first().toString();
    QVERIFY2(message.contains(reference ? QStringLiteral("\"2026-01-02026-01-03 23:20:00 x -0.97\"")
                                        : QStringLiteral("\"2026-01-02026-01-03 23:20:00 -0.97 1.69\"")),
             qPrintable(message));
    QVERIFY2(message.contains(reference ? QStringLiteral("reference.txt") : QStringLiteral("conditionlog.txt")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("(not a whole data line)")), qPrintable(message));

    // The next line is appended alone; the torn one is neither sent nor told again.
    lines << QStringLiteral("2026-01-03 23:40:00\t-1.2\t0.00");
    write();
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 1);
    QVERIFY(!statements.contains(QStringLiteral("delete ") + suffix));
    QCOMPARE(stored().size(), 4);
    QCOMPARE(stored().last(), QStringLiteral("2026-01-03 23:40:00|-1.2"));
    QCOMPARE(told.size(), 1);

    // Counted again from the table (the cache of a new start): in step, nothing written.
    cache = PortalSyncCache();
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 0);
    QCOMPARE(told.size(), 1);
}

void TestRoostThread::refusedLineStaysOutAfterAStart_data()
{
    QTest::addColumn<bool>("reference");
    QTest::newRow("condition log") << false;
    QTest::newRow("reference file") << true;
}

// A line the server refuses (a day the calendar does not have) stays out after a program start.
// The file then holds one line more than the table, and its last line has the refused line's
// values: counts and sums alone take that last line for the missing row.
void TestRoostThread::refusedLineStaysOutAfterAStart()
{
    QFETCH(bool, reference);
    QStringList lines{"2026-02-28 23:00:00\t-0.5\t0.00", "2026-02-28 23:10:00\t-0.8\t0.10",
                      "2026-02-30 23:20:00\t-0.97\t1.69", "2026-03-01 00:00:00\t-0.97\t1.69"};
    const QString suffix = reference ? QStringLiteral("_ref") : QStringLiteral("_condition");
    const auto write = [&] {
        if (!reference)
            return writeCondition(lines);
        QStringList referenceLines;
        for (const QString &l : qAsConst(lines))
            referenceLines << asReference(l);
        writeReference(referenceLines);
    };
    const auto stored = [&] {
        return db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR) FROM %1 ORDER BY id").arg(t(suffix)));
    };
    const QStringList good{"2026-02-28 23:00:00", "2026-02-28 23:10:00", "2026-03-01 00:00:00"};
    write();
    {
        auto w = makeWorker();
        QSignalSpy told(w.get(), &roostthread::rowRefused);
        QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
        QCOMPARE(stored(), good);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().first().toString().contains(QStringLiteral("Incorrect datetime value")),
                 qPrintable(told.first().first().toString()));
    }

    // A new start: a new worker, a cache to be read from the table.
    cache = PortalSyncCache();
    auto w = makeWorker();
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(stored(), good);
    QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 0);
    QVERIFY(!statements.contains(QStringLiteral("delete ") + suffix));
    QCOMPARE(told.size(), 0);

    // And a new line is appended alone.
    lines << QStringLiteral("2026-03-01 00:10:00\t-1.0\t0.00");
    write();
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 1);
    QCOMPARE(stored(), good + QStringList{"2026-03-01 00:10:00"});
    QCOMPARE(told.size(), 0);
}

void TestRoostThread::cutLinesAreRefused_data()
{
    QTest::addColumn<bool>("reference");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    const QString cut = QStringLiteral("not a whole data line");
    QTest::newRow("time cut") << false << "2026-01-03 23:2" << cut;
    QTest::newRow("date cut by a power loss") << false << "2026-04-0" << cut;
    QTest::newRow("precipitation missing") << false << "2026-01-03 23:20:00\t-0.9" << cut;
    QTest::newRow("temperature cut at its sign") << false << "2026-01-03 23:20:00\t-\t0.00" << cut;
    QTest::newRow("day zero") << false << "2026-04-00 10:00:00\t1.0\t0.00"
                              << "Incorrect datetime value";
    QTest::newRow("reference: level missing") << true << "2026-01-03 23:20:00.250\tch1" << cut;
    QTest::newRow("reference: date cut") << true << "2026-04-0" << cut;
    QTest::newRow("reference: day zero") << true << "2026-04-00 10:00:00\tch1\t-50.0"
                                         << "Incorrect datetime value";
}

// A line that is not a whole data line of its file never becomes a row, however the server
// would read it; a zero in a date is refused by the server. Told once, like a torn line.
void TestRoostThread::cutLinesAreRefused()
{
    QFETCH(bool, reference);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    const QString suffix = reference ? QStringLiteral("_ref") : QStringLiteral("_condition");
    if (reference)
        writeReference({"2026-01-03 23:00:00.125\tch1\t-50.5", line, "2026-01-03 23:30:00.500\tch1\t-51.5"});
    else
        writeCondition({"2026-01-03 23:00:00\t-0.5\t0.00", line, "2026-01-03 23:30:00\t-1.0\t0.20"});
    auto w = makeWorker();
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), %1 FROM %2 ORDER BY id")
                          .arg(reference ? QStringLiteral("refCurrent") : QStringLiteral("temperature"),
                               t(suffix))),
             reference ? (QStringList{"2026-01-03 23:00:00|-50.5", "2026-01-03 23:30:00|-51.5"})
                       : (QStringList{"2026-01-03 23:00:00|-0.5", "2026-01-03 23:30:00|-1.0"}));
    QCOMPARE(told.size(), 1);
    const QString message = told.first().first().toString();
    QVERIFY2(message.startsWith(
                 QStringLiteral("Roost refused a line of %1, skipped: ")
                     .arg(reference ? QStringLiteral("reference.txt") : QStringLiteral("conditionlog.txt"))),
             qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    if (!reference)
        QVERIFY2(message.contains(QLatin1Char('"') +
                                  QString(line).replace(QLatin1Char('\t'), QLatin1Char(' ')) +
                                  QLatin1Char('"')),
                 qPrintable(message));

    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 0);
    QCOMPARE(told.size(), 1);
}

void TestRoostThread::refusalNotKeptOnAFullDisk_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("refused by the server") << "2026-02-30 23:20:00\t-0.97\t1.69";
    QTest::newRow("not whole") << "2026-04-0";
}

// A refusal that cannot be kept beside the logs (a full disk) fails the run, and the rows of its
// batch are not committed: else a start would find the table short of a line the file has. With
// room again the line is kept, told once, and the others arrive.
void TestRoostThread::refusalNotKeptOnAFullDisk()
{
    QFETCH(QString, line);
    MountedFolder disk = MountedFolder::tmpfs(base, 256);
    if (!disk.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    writeCondition({"2026-02-28 23:00:00\t-0.5\t0.00", line, "2026-03-01 00:00:00\t-0.97\t1.69"});
    QVERIFY(fillDisk(base));
    auto w = makeWorker();
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    QVERIFY(!runStatus(*w, record(1)));
    QVERIFY2(lastError.contains(QStringLiteral("roostrefused.json cannot be written")),
             qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_condition"))), QStringLiteral("0"));
    QCOMPARE(told.size(), 0);

    QVERIFY(QFile::remove(base + QStringLiteral("filler")));
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(
        db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR) FROM %1 ORDER BY id").arg(t("_condition"))),
        (QStringList{"2026-02-28 23:00:00", "2026-03-01 00:00:00"}));
    QCOMPARE(told.size(), 1);
    cache = PortalSyncCache();
    statements.clear();
    QVERIFY2(runStatus(*makeWorker(), record(1)), qPrintable(lastError));
    QCOMPARE(statements.count(QStringLiteral("insert _condition")), 0);
    QCOMPARE(told.size(), 1);
}

// Without the refused lines nothing can be said about the tables that have them: a file that is
// not theirs fails the run and leaves those tables alone, the others go on.
void TestRoostThread::unreadableRefusalsHoldTheirTables()
{
    writeCondition({"2026-02-28 23:00:00\t-0.5\t0.00"});
    writeWav(1, QStringLiteral("a.wav"), 2000, QDateTime(QDate(2026, 2, 28), QTime(22, 0)));
    QFile f(base + QStringLiteral("roostrefused.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[\"2026-0");
    f.close();
    auto w = makeWorker();
    QVERIFY(!runStatus(*w, record(1)));
    QVERIFY2(lastError.contains(QStringLiteral("roostrefused.json cannot be read")), qPrintable(lastError));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_condition"))), QStringLiteral("0"));
    QCOMPARE(db->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t("_acoustic"))), QStringLiteral("1"));
}

void TestRoostThread::lostRefusalsAreNoMissingRows_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("removed") << "removed";
    QTest::newRow("not a list of refused lines") << "garbage";
    QTest::newRow("a folder in its place") << "folder";
}

// The record of refused lines lost while the tables have rows: both logs then hold more whole
// lines than the tables, and their last line has the values of a refused one, so counts and sums
// would append that line again. A record that cannot be read is told at once (once) and holds
// its tables; without one, a table is written anew from the file's whole lines in one
// transaction, once, each line at most once.
void TestRoostThread::lostRefusalsAreNoMissingRows()
{
    QFETCH(QString, damage);
    const QStringList lines{"2026-02-28 23:00:00	-0.5	0.00", "2026-04-0", "2026-02-28 23:10:00	-0.8	0.10",
                            "2026-02-30 23:20:00	-0.97	1.69", "2026-03-01 00:00:00	-0.97	1.69"};
    writeCondition(lines);
    QStringList referenceLines;
    for (const QString &l : lines)
        referenceLines << asReference(l);
    writeReference(referenceLines);
    const QString refusals = base + QStringLiteral("roostrefused.json");
    const QStringList suffixes{QStringLiteral("_condition"), QStringLiteral("_ref")};
    const auto stored = [&](const QString &suffix) {
        return db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR) FROM %1 ORDER BY id").arg(t(suffix)));
    };
    const QStringList good{"2026-02-28 23:00:00", "2026-02-28 23:10:00", "2026-03-01 00:00:00"};
    {
        auto w = makeWorker();
        QSignalSpy told(w.get(), &roostthread::rowRefused);
        QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
        for (const QString &suffix : suffixes)
            QCOMPARE(stored(suffix), good);
        QCOMPARE(told.size(), 4);
    }

    QVERIFY(QFile::remove(refusals));
    if (damage == QLatin1String("garbage")) {
        QFile f(refusals);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("[\"2026-0") > 0);
    } else if (damage == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(refusals));
    }
    // A new start.
    cache = PortalSyncCache();
    auto w = makeWorker();
    bool failWriting = true;
    w->setStatementObserver([&](const QString &s) {
        statements << s;
        // The record cannot be written while the table is being written anew.
        if (s == QLatin1String("delete _condition") && failWriting) {
            failWriting = false;
            QVERIFY(QDir().mkpath(refusals));
        }
    });
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    if (damage != QLatin1String("removed")) {
        for (int run = 0; run < 2; ++run) {
            QVERIFY(!runStatus(*w, record(1)));
            QVERIFY2(lastError.contains(QStringLiteral("roostrefused.json cannot be read")), qPrintable(lastError));
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().first().toString(), lastError);
            for (const QString &suffix : suffixes)
                QCOMPARE(stored(suffix), good);
        }
        // The step the message asks for.
        QVERIFY(QFile::remove(refusals) || QDir(refusals).removeRecursively());
        told.clear();
    }

    // A rewrite that fails leaves each table as it was.
    const bool ran = runStatus(*w, record(1));
    for (const QString &suffix : suffixes)
        QCOMPARE(stored(suffix), good);
    QVERIFY(!ran);
    QVERIFY2(lastError.contains(QStringLiteral("roostrefused.json cannot be written")), qPrintable(lastError));
    QCOMPARE(told.size(), 0);
    QVERIFY(QDir(refusals).removeRecursively());

    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    for (const QString &suffix : suffixes) {
        QCOMPARE(stored(suffix), good);
        QCOMPARE(statements.count(QStringLiteral("delete ") + suffix), 1);
    }
    QCOMPARE(told.size(), 2);
    for (const QList<QVariant> &message : qAsConst(told))
        QVERIFY2(message.first().toString().endsWith(QStringLiteral("2 lines refused again")),
                 qPrintable(message.first().toString()));

    // In step from now on, also after a start; nothing told again.
    for (bool restart : {false, true}) {
        if (restart)
            cache = PortalSyncCache();
        statements.clear();
        QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
        for (const QString &suffix : suffixes) {
            QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 0);
            QCOMPARE(statements.count(QStringLiteral("delete ") + suffix), 0);
        }
    }
    QCOMPARE(told.size(), 2);
}

void TestRoostThread::lineInWritingWaitsForItsEnd_data()
{
    QTest::addColumn<bool>("reference");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("whole");
    QTest::newRow("condition: cut in its time") << false << "2026-01-03 23:2" << "0:00\t-0.97\t1.69"
                                               << "2026-01-03 23:20:00|-0.97|1.69";
    QTest::newRow("condition: cut in its last value") << false << "2026-01-03 23:20:00\t-0.97\t1.6" << "9"
                                                     << "2026-01-03 23:20:00|-0.97|1.69";
    QTest::newRow("reference: cut before its level") << true << "2026-01-03 23:20:00.250\tch1" << "\t-50.5"
                                                    << "2026-01-03 23:20:00|-50.5";
    QTest::newRow("reference: cut in its level") << true << "2026-01-03 23:20:00.250\tch1\t-50" << ".5"
                                                << "2026-01-03 23:20:00|-50.5";
}

// The last line of a log caught while it is written, before its line end: it waits for a later
// run, and is stored once and whole, never refused.
void TestRoostThread::lineInWritingWaitsForItsEnd()
{
    QFETCH(bool, reference);
    QFETCH(QString, head);
    QFETCH(QString, rest);
    QFETCH(QString, whole);
    const QString suffix = reference ? QStringLiteral("_ref") : QStringLiteral("_condition");
    const QString fileName = reference ? QStringLiteral("reference.txt") : QStringLiteral("conditionlog.txt");
    if (reference)
        writeReference({"2026-01-03 23:00:00.125\tch1\t-50.0"});
    else
        writeCondition({"2026-01-03 23:00:00\t-0.5\t0.00"});
    const QString first = reference ? QStringLiteral("2026-01-03 23:00:00|-50.0")
                                    : QStringLiteral("2026-01-03 23:00:00|-0.5|0.00");
    const auto stored = [&] {
        return db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), %1 FROM %2 ORDER BY id")
                            .arg(reference ? QStringLiteral("refCurrent")
                                           : QStringLiteral("temperature, precipitation"),
                                 t(suffix)));
    };
    append(fileName, head.toUtf8());
    auto w = makeWorker();
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(stored(), QStringList{first});

    append(fileName, rest.toUtf8() + '\n');
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(stored(), (QStringList{first, whole}));
    cache = PortalSyncCache();
    statements.clear();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 0);
    QCOMPARE(told.size(), 0);
}

void TestRoostThread::checkOfTheTableRefusesItsRowOnly_data()
{
    QTest::addColumn<bool>("reference");
    QTest::newRow("condition table") << false;
    QTest::newRow("reference table") << true;
}

// A check of the portal's own on a table refuses one row: that line is refused like a value its
// column cannot hold. The other rows arrive, the run succeeds, the line is told once and stays
// out, also after a start.
void TestRoostThread::checkOfTheTableRefusesItsRowOnly()
{
    QFETCH(bool, reference);
    const QString suffix = reference ? QStringLiteral("_ref") : QStringLiteral("_condition");
    const QString column = reference ? QStringLiteral("refCurrent") : QStringLiteral("temperature");
    auto w = makeWorker();
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    QVERIFY(db->exec(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT `no_probe` CHECK (`%2` <> '-99.9')")
                         .arg(t(suffix), column)));
    if (reference)
        writeReference({"2026-01-03 23:00:00.125\tch1\t-50.5", "2026-01-03 23:10:00.125\tch1\t-99.9",
                        "2026-01-03 23:20:00.125\tch1\t-51.5"});
    else
        writeCondition({"2026-01-03 23:00:00\t-0.5\t0.00", "2026-01-03 23:10:00\t-99.9\t0.00",
                        "2026-01-03 23:20:00\t-1.0\t0.20"});
    QSignalSpy told(w.get(), &roostthread::rowRefused);
    QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
    const auto stored = [&] {
        return db->rows(QStringLiteral("SELECT CAST(`datetime` AS CHAR), `%1` FROM %2 ORDER BY id").arg(column, t(suffix)));
    };
    const QStringList good = reference ? QStringList{"2026-01-03 23:00:00|-50.5", "2026-01-03 23:20:00|-51.5"}
                                       : QStringList{"2026-01-03 23:00:00|-0.5", "2026-01-03 23:20:00|-1.0"};
    QCOMPARE(stored(), good);
    QCOMPARE(told.size(), 1);
    const QString message = told.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("Roost refused a line of %1, skipped: ")
                                    .arg(reference ? QStringLiteral("reference.txt") : QStringLiteral("conditionlog.txt"))),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("no_probe")), qPrintable(message));

    // The next run, and one after a start (the cache read from the table anew).
    for (bool restart : {false, true}) {
        if (restart)
            cache = PortalSyncCache();
        statements.clear();
        QVERIFY2(runStatus(*w, record(1)), qPrintable(lastError));
        QCOMPARE(statements.count(QStringLiteral("insert ") + suffix), 0);
        QCOMPARE(stored(), good);
    }
    QCOMPARE(told.size(), 1);
}

QTEST_GUILESS_MAIN(TestRoostThread)
#include "test_roostthread.moc"
