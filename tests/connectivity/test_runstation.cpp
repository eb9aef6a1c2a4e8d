// tools/run-station, the start of `make run`: which hotspot default password Vespera gets.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestRunStation : public QObject
{
    Q_OBJECT

private slots:
    void defaultPassword_data();
    void defaultPassword();
};

void TestRunStation::defaultPassword_data()
{
    QTest::addColumn<QString>("simulation");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");

    QTest::newRow("new simulated station") << QString() << QString() << "24681357";
    QTest::newRow("installation's own kept") << QString() << "20261214" << "20261214";
    QTest::newRow("no simulation") << "0" << QString() << QString();
}

void TestRunStation::defaultPassword()
{
    QFETCH(QString, simulation);
    QFETCH(QString, given);
    QFETCH(QString, expected);

    // A stand-in for the program that tells what it was started with.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile program(bin.filePath("Vespera"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\necho \"password=${VESPERA_DEFAULT_PASSWORD:-}\"\n");
    program.close();
    QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // the script's direct start
    env.remove("VESPERA_DEFAULT_PASSWORD");
    env.remove("VESPERA_SIMULATION");
    if (!given.isEmpty())
        env.insert("VESPERA_DEFAULT_PASSWORD", given);
    if (!simulation.isEmpty())
        env.insert("VESPERA_SIMULATION", simulation);
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"), {bin.path(), bin.filePath("station")});
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitCode(), 0);
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    QVERIFY2(out.contains("password=" + expected + "\n"), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestRunStation)
#include "test_runstation.moc"
