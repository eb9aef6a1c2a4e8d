// The real program killed while a follow-up backup it promised still waits, and started again:
// the follow-up runs after the restart, at its due time, or at once where that passed while the
// program was down, tells what came of it in the remote log, and is kept no longer once it ran.
#include "tests/watchdog/stationprograms.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

// The longest the test waits, once the backup has copied, for the promise the run keeps.
constexpr int promiseWaitMs = 30000;
// Longer than that wait, even with the program's timers early: the follow-up cannot have run
// when the test reads the promise, however slowly the machine lets it read.
constexpr int followUpMs = 60000;
static_assert(followUpMs - followUpMs / 20 > 3 * promiseWaitMs / 2, "the promise could be read too late");

struct Kept
{
    QDateTime due;
    int number = 0;
};

} // namespace

class TestStationBackupRestart : public QObject
{
    Q_OBJECT

private slots:
    void followUpSurvivesAKill();

private:
    // The follow-up the settings keep (an invalid due time when none).
    Kept kept() const;
    QString remoteLog() const;
    // What a failed check shows: what the programs said of backups, settings and failures on their
    // error output, and the end of the remote log.
    QByteArray told();
    void kill(QProcess *program);

    StationPrograms *station = nullptr;
    QProcess *current = nullptr;
    QByteArray programSaid;
};

Kept TestStationBackupRestart::kept() const
{
    QSettings settings(station->settingsFile(), QSettings::IniFormat);
    return {QDateTime::fromString(settings.value(QStringLiteral("backup/followUpDue")).toString(),
                                  Qt::ISODateWithMs),
            settings.value(QStringLiteral("backup/followUpNumber")).toInt()};
}

QString TestStationBackupRestart::remoteLog() const
{
    QFile f(station->stationRoot() + QStringLiteral("/C/Vigil/remotelog.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray TestStationBackupRestart::told()
{
    // On one line, short: a failure's message is cut at about a thousand characters.
    QCoreApplication::processEvents();
    if (current)
        programSaid += current->readAllStandardError();
    QByteArrayList lines;
    const QByteArray root = station->stationRoot().toUtf8();
    for (QByteArray line : programSaid.split('\n')) {
        line.replace(root, "<station>");
        const QByteArray lower = line.toLower();
        if ((lower.contains("backup") && !lower.contains("rectimelog")) || lower.contains("settings store") ||
            lower.contains("copy of") || lower.contains("cannot read") || lower.contains("cannot write"))
            lines << line.trimmed();
    }
    const QByteArray said = lines.join(" | ").right(600);
    const QByteArray remote = remoteLog().right(300).toUtf8().replace('\n', " | ").replace('\t', ' ');
    return " - the programs said: " + said + " - remote log: " + remote;
}

void TestStationBackupRestart::kill(QProcess *program)
{
    QCOMPARE(::kill(pid_t(program->processId()), SIGKILL), 0);
    QVERIFY(program->waitForFinished(5000));
    programSaid += program->readAllStandardError();
    current = nullptr;
}

void TestStationBackupRestart::followUpSurvivesAKill()
{
    StationPrograms programs(60000, 60000);
    QVERIFY(programs.isValid());
    station = &programs;
    programs.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    programs.setEnvironment(QStringLiteral("VESPERA_BACKUP_FOLLOWUP_MS"), QString::number(followUpMs));
    const QString vigil = programs.stationRoot() + QStringLiteral("/C/Vigil/");
    const QString backup = programs.stationRoot() + QStringLiteral("/D/Vigil_Backup/");
    QVERIFY(QDir().mkpath(vigil + QStringLiteral("ch1")));
    QVERIFY(QDir().mkpath(programs.stationRoot() + QStringLiteral("/D")));
    {
        QFile done(vigil + QStringLiteral("ch1/a.wav"));
        QVERIFY(done.open(QIODevice::WriteOnly));
        QCOMPARE(done.write("recording"), qint64(9));
    }
    // The recorder still writes this one.
    QFile recording(vigil + QStringLiteral("ch1/rec.wav"));
    QVERIFY(recording.open(QIODevice::WriteOnly));
    QCOMPARE(recording.write(QByteArray(44, 'h')), qint64(44));
    QVERIFY(recording.flush());

    // The daily backup in a minute that the program's 16 s routine sees more than once.
    QVERIFY(StationPrograms::waitFor([] { return QTime::currentTime().second() < 5; }, 61000));
    const QTime at = QTime::currentTime();
    QVERIFY(programs.storeSettings({{QStringLiteral("backup/on"), 1},
                                    {QStringLiteral("backup/hour"), at.hour()},
                                    {QStringLiteral("backup/min"), at.minute()}}));
    QProcess *first = programs.startVespera();
    current = first;
    QVERIFY(first->waitForStarted(5000));
    QVERIFY2(
        StationPrograms::waitFor([&] { return QFile::exists(backup + QStringLiteral("ch1/a.wav")); }, 90000),
        told().constData());
    QVERIFY2(StationPrograms::waitFor([&] { return kept().due.isValid(); }, promiseWaitMs),
             ("the run promised no follow-up that a restart would find" + told()).constData());
    const Kept promised = kept();
    QVERIFY2(promised.number == 1, told().constData());
    kill(first);
    // The daily time is not met again by the restarted program.
    QVERIFY(programs.storeSettings({{QStringLiteral("backup/on"), 0}}));
    const QString before = remoteLog();

    // Started again at once: the follow-up waits for its due time. The recording is still being
    // written then, so it is left again, for the next follow-up.
    QProcess *second = programs.startVespera();
    current = second;
    QVERIFY(second->waitForStarted(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return kept().number == 2; }, followUpMs + 60000),
             told().constData());
    const Kept next = kept();
    // It ran at its due time, not at the start: the program's timers may fire up to 5 % early.
    QVERIFY2(next.due >= promised.due.addMSecs(followUpMs - followUpMs / 20),
             (promised.due.toString(Qt::ISODateWithMs).toUtf8() + ' ' +
              next.due.toString(Qt::ISODateWithMs).toUtf8() + told())
                 .constData());
    QVERIFY2(!QFile::exists(backup + QStringLiteral("ch1/rec.wav")), told().constData());
    const QString left = QStringLiteral(
        "\tBackup executed - 1 recording still being written, left for the follow-up backup in 1 min\n");
    QVERIFY2(StationPrograms::waitFor([&] { return remoteLog().mid(before.size()).contains(left); }, 10000),
             told().constData());
    kill(second);

    // The recorder finishes it while the program is down, past the follow-up's due time: the
    // next start runs the follow-up at once and copies it.
    const QByteArray samples(200000, 's');
    QCOMPARE(recording.write(samples), qint64(samples.size()));
    recording.close();
    QVERIFY(StationPrograms::waitFor([&] { return QDateTime::currentDateTimeUtc() > next.due.addSecs(1); },
                                     followUpMs + 10000));
    const QString mark = remoteLog();
    QProcess *third = programs.startVespera();
    current = third;
    QVERIFY(third->waitForStarted(5000));
    QFile source(vigil + QStringLiteral("ch1/rec.wav"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    const auto copied = [&] {
        QFile copy(backup + QStringLiteral("ch1/rec.wav"));
        return copy.open(QIODevice::ReadOnly) && copy.readAll() == whole;
    };
    QVERIFY2(StationPrograms::waitFor(copied, 60000), told().constData());
    QVERIFY2(StationPrograms::waitFor([&] { return !kept().due.isValid() && kept().number == 0; }, 10000),
             told().constData());
    QVERIFY2(StationPrograms::waitFor(
                 [&] { return remoteLog().mid(mark.size()).contains(QStringLiteral("\tBackup executed\n")); },
                 10000),
             told().constData());
    QVERIFY2(remoteLog().mid(before.size()).count(QStringLiteral("Backup executed")) == 2, told().constData());
    kill(third);
    station = nullptr;
}

QTEST_MAIN(TestStationBackupRestart)
#include "test_station_backup_restart.moc"
