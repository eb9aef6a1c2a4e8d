// The program log writer: off as built, header and day-first stamps when on.
#include "bookkeeping/logthread.h"

#include <QTemporaryDir>
#include <QtTest>

class TestLogThread : public QObject
{
    Q_OBJECT

private slots:
    void droppedAsBuilt();
    void writesWhenEnabled();
};

void TestLogThread::droppedAsBuilt()
{
    QTemporaryDir dir;
    LogThread log(dir.filePath(QStringLiteral("logs/log.txt")));
    for (int i = 0; i < 10; ++i)
        log.writeLog(QStringLiteral("Set View"));
    QVERIFY(!QFile::exists(log.fileName()));

    LogThread standard;
    QVERIFY(standard.fileName().endsWith(QStringLiteral("/log.txt")));
}

void TestLogThread::writesWhenEnabled()
{
    QTemporaryDir dir;
    LogThread log(dir.filePath(QStringLiteral("new/folder/log.txt")));
    log.setLogEnabled(true);
    log.writeLog(QStringLiteral("Backup"));
    log.writeLog(QStringLiteral("Condition Mean"));
    QFile f(log.fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(0), QString(64, QLatin1Char('%')));
    QCOMPARE(lines.at(1), QStringLiteral("Vespera log"));
    QCOMPARE(lines.at(2), QString(64, QLatin1Char('%')));
    QCOMPARE(lines.at(3), QStringLiteral("datetime\taction"));
    const QStringList entry = lines.at(4).split(QLatin1Char('\t'));
    QCOMPARE(entry.size(), 2);
    QVERIFY(QDateTime::fromString(entry.at(0), QStringLiteral("dd.MM.yyyy hh:mm:ss")).isValid());
    QCOMPARE(entry.at(1), QStringLiteral("Backup"));
    QVERIFY(lines.at(5).endsWith(QStringLiteral("\tCondition Mean")));
}

QTEST_GUILESS_MAIN(TestLogThread)
#include "test_logthread.moc"
