// The real program killed while the retry of a daily status SMS that the modem timed out on still
// waits, and started again: the retry goes out after the restart at its due time, with the parts
// that did not go, and is kept no longer once they went.
#include "tests/watchdog/stationprograms.h"

#include "platform/station/stationstate.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

const QString receiver = QStringLiteral("+4917011");

struct Kept
{
    QDateTime due;
    QStringList unsent;
};

} // namespace

class TestStationStatusSmsRestart : public QObject
{
    Q_OBJECT

private slots:
    void retrySurvivesAKill();

private:
    // The retry the settings keep (an invalid due time when none).
    Kept kept() const;
    // The simulated modem's sent messages: time, receiver and decoded text.
    QList<QStringList> outbox() const;
    // What a failed check shows: what the program said of SMS, the modem and the settings.
    QByteArray told();
    void kill(QProcess *program);

    StationPrograms *station = nullptr;
    QProcess *current = nullptr;
    QByteArray programSaid;
};

Kept TestStationStatusSmsRestart::kept() const
{
    QSettings settings(station->settingsFile(), QSettings::IniFormat);
    return {QDateTime::fromString(settings.value(QStringLiteral("statusSms/retryDue")).toString(),
                                  Qt::ISODateWithMs),
            settings.value(QStringLiteral("statusSms/retryUnsent")).toStringList()};
}

QList<QStringList> TestStationStatusSmsRestart::outbox() const
{
    QList<QStringList> sent;
    QFile f(station->stationRoot() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return sent;
    // Whole lines only: the modem may be writing the last one.
    QByteArray lines = f.readAll();
    lines.truncate(lines.lastIndexOf('\n') + 1);
    for (const QString &line : QString::fromUtf8(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        sent << QStringList{c.value(0), c.value(1).mid(3),
                            QString(c.value(3)).replace(QStringLiteral("\\n"), QStringLiteral("\n"))};
    }
    return sent;
}

QByteArray TestStationStatusSmsRestart::told()
{
    QCoreApplication::processEvents();
    if (current)
        programSaid += current->readAllStandardError();
    QByteArrayList lines;
    for (const QByteArray &line : programSaid.split('\n')) {
        const QByteArray lower = line.toLower();
        if (lower.contains("sms") || lower.contains("modem") || lower.contains("settings store"))
            lines << line.trimmed();
    }
    return " - the program said: " + lines.join(" | ").right(800);
}

void TestStationStatusSmsRestart::kill(QProcess *program)
{
    QCOMPARE(::kill(pid_t(program->processId()), SIGKILL), 0);
    QVERIFY(program->waitForFinished(5000));
    programSaid += program->readAllStandardError();
    current = nullptr;
}

void TestStationStatusSmsRestart::retrySurvivesAKill()
{
    StationPrograms programs(60000, 60000);
    QVERIFY(programs.isValid());
    station = &programs;
    programs.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    // A hung modem is given up after a second.
    programs.setEnvironment(QStringLiteral("VESPERA_MBN_TIMEOUT_MS"), QStringLiteral("1000"));
    StationState state(programs.stationRoot());

    // The daily SMS in the next minute, which the program's 16 s routine sees more than once;
    // the modem is ready by then.
    QVERIFY(StationPrograms::waitFor([] { return QTime::currentTime().second() < 5; }, 61000));
    const QDateTime minute = QDateTime::currentDateTime().addSecs(60);
    QVERIFY(programs.storeSettings({{QStringLiteral("statusSms/on"), true},
                                    {QStringLiteral("statusSms/number"), receiver},
                                    {QStringLiteral("statusSms/hour"), minute.time().hour()},
                                    {QStringLiteral("statusSms/min"), minute.time().minute()},
                                    {QStringLiteral("sms/smsc"), QStringLiteral("+491710760000")}}));
    QProcess *first = programs.startVespera();
    current = first;
    QVERIFY(first->waitForStarted(5000));
    // The modem hangs over the daily SMS.
    QVERIFY(StationPrograms::waitFor([] { return QTime::currentTime().second() >= 58; }, 70000));
    QVERIFY(state.setValue(QStringLiteral("modem/hang"), true));
    QVERIFY2(StationPrograms::waitFor([&] { return kept().due.isValid(); }, 90000),
             ("no retry was kept that a restart would find" + told()).constData());
    const Kept promised = kept();
    // The parts that timed out, each to its receiver.
    QVERIFY2(!promised.unsent.isEmpty(), told().constData());
    for (const QString &part : promised.unsent)
        QVERIFY2(part.startsWith(receiver + QLatin1Char('\t')), qPrintable(part));
    kill(first);
    QVERIFY(outbox().isEmpty());

    // Started again with the modem answering, before the retry is due (moved near in the kept
    // promise); the daily minute is not met again.
    QVERIFY(state.setValue(QStringLiteral("modem/hang"), false));
    const QDateTime due = QDateTime::currentDateTimeUtc().addSecs(25);
    QVERIFY(
        programs.storeSettings({{QStringLiteral("statusSms/retryDue"), due.toString(Qt::ISODateWithMs)},
                                {QStringLiteral("statusSms/hour"), minute.addSecs(3 * 3600).time().hour()}}));
    QProcess *second = programs.startVespera();
    current = second;
    QVERIFY(second->waitForStarted(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return outbox().size() >= promised.unsent.size(); }, 120000),
             told().constData());
    const QDateTime sentAt = QDateTime::currentDateTimeUtc();
    // It went at its due time, not at the start (the outbox tells whole seconds).
    const QDateTime logged =
        QDateTime::fromString(outbox().first().value(0), QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUTC();
    QVERIFY2(logged >= due.addMSecs(-due.time().msec()).addSecs(-1) && logged <= sentAt,
             qPrintable(logged.toString(Qt::ISODate) + QLatin1Char(' ') + due.toString(Qt::ISODateWithMs)));
    QVERIFY2(StationPrograms::waitFor([&] { return !kept().due.isValid(); }, 10000), told().constData());
    QTest::qWait(1000);
    const QList<QStringList> sent = outbox();
    QCOMPARE(sent.size(), promised.unsent.size());
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent.at(i).value(1), receiver);
        QCOMPARE(sent.at(i).value(2), promised.unsent.at(i).mid(receiver.size() + 1));
    }
    QVERIFY(kept().unsent.isEmpty());
    kill(second);
    station = nullptr;
}

QTEST_MAIN(TestStationStatusSmsRestart)
#include "test_station_statussms_restart.moc"
