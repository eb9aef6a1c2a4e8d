// The program log writer: off as built, header and day-first stamps when on.
#include "bookkeeping/logthread.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestLogThread : public QObject
{
    Q_OBJECT

private slots:
    void droppedAsBuilt();
    void writesWhenEnabled();
    void fullDiskKeepsWholeLines();
};

void TestLogThread::droppedAsBuilt()
{
    // Logging is never switched on here, so ten writes must leave no file behind.
    QTemporaryDir dir;
    LogThread log(dir.filePath(QStringLiteral("logs/log.txt")));
    for (int i = 0; i < 10; ++i)
        log.writeLog(QStringLiteral("Set View"));
    QVERIFY(!QFile::exists(log.fileName()));

    // Only the default name is looked at; nothing is written to that place.
    LogThread standard;
    QVERIFY(standard.fileName().endsWith(QStringLiteral("/log.txt")));
}

void TestLogThread::writesWhenEnabled()
{
    QTemporaryDir dir;
    // Neither folder exists yet, so the first write has to make them.
    LogThread log(dir.filePath(QStringLiteral("new/folder/log.txt")));
    log.setLogEnabled(true);
    log.writeLog(QStringLiteral("Backup"));
    log.writeLog(QStringLiteral("Condition Mean"));
    QFile f(log.fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // Four header lines, two entries and the empty piece after the final newline make 7.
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

void TestLogThread::fullDiskKeepsWholeLines()
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    MountedFolder mounted = MountedFolder::tmpfs(disk, 64);
    if (!mounted.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    LogThread log(disk + QStringLiteral("/log.txt"));
    log.setLogEnabled(true);
    // The first write creates the file with its header, so the size read next covers the header
    // and this entry.
    log.writeLog(QStringLiteral("Start"));
    // The log's last page has room for a few bytes only, and the disk no page more.
    const QByteArray header = [&] {
        QFile f(log.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // An entry adds 21 bytes to its text: 19 for the stamp, a tab and a newline. The file thus
    // grows to 4096 - 40 + 21 = 4077 bytes, which leaves 19 in the page, too few for any further
    // entry.
    log.writeLog(QString(4096 - 40 - header.size(), QLatin1Char('x')));
    QFile f(log.fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    QCOMPARE(before.size(), 4096 - 40 + 21);
    QVERIFY(fillDisk(disk));

    // The warning has to come at least once, or the test fails for a message that never arrived.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Program log could not be written")));
    for (int i = 0; i < 3; ++i)
        log.writeLog(QStringLiteral("Condition Mean of a night with a long line"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Equal bytes show that no part of the three refused lines stayed in the file, not even the
    // few that would have fitted.
    QCOMPARE(f.readAll(), before);
    f.close();

    // With room again the next line stands whole on a line of its own.
    QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Program log written again")));
    log.writeLog(QStringLiteral("Backup"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    QVERIFY(after.startsWith(before));
    QVERIFY(after.mid(before.size()).endsWith("\tBackup\n"));
    // A single newline in the added part means one entry: no blank line before it, and the refused
    // lines are not written late.
    QCOMPARE(after.mid(before.size()).count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestLogThread)
#include "test_logthread.moc"
