// tools/run-station, the start of `make run`: which hotspot default password and which logging
// rules Vespera gets.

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
    void loggingRules_data();
    void loggingRules();
};

namespace {

// What run-station's output says with the given environment, given to a stand-in for the program
// that tells what it was started with.
QString runStation(QProcessEnvironment env)
{
    QTemporaryDir bin;
    if (!bin.isValid())
        return QStringLiteral("no folder");
    QFile program(bin.filePath("Vespera"));
    if (!program.open(QIODevice::WriteOnly))
        return QStringLiteral("no stand-in");
    program.write("#!/bin/sh\necho \"password=${VESPERA_DEFAULT_PASSWORD:-}\"\n"
                  "echo \"rules=${QT_LOGGING_RULES-unset}\"\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // the script's direct start
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"),
                 {bin.path(), bin.filePath("station")});
    if (!script.waitForFinished(30000) || script.exitCode() != 0)
        return QStringLiteral("run-station failed: ") + QString::fromUtf8(script.readAllStandardError());
    return QString::fromUtf8(script.readAllStandardOutput());
}

} // namespace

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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VESPERA_DEFAULT_PASSWORD");
    env.remove("VESPERA_SIMULATION");
    if (!given.isEmpty())
        env.insert("VESPERA_DEFAULT_PASSWORD", given);
    if (!simulation.isEmpty())
        env.insert("VESPERA_SIMULATION", simulation);
    const QString out = runStation(env);
    QVERIFY2(out.contains("password=" + expected + "\n"), qPrintable(out));
}

// Warnings and above unless the user has chosen rules, even rules that show nothing more.
void TestRunStation::loggingRules_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none chosen") << false << QString() << "*.debug=false;*.info=false";
    QTest::newRow("debug lines asked for") << true << "vespera.*.debug=true"
                                           << "vespera.*.debug=true";
    QTest::newRow("set empty") << true << QString() << QString();
}

void TestRunStation::loggingRules()
{
    QFETCH(bool, set);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_LOGGING_RULES");
    if (set)
        env.insert("QT_LOGGING_RULES", given);
    const QString out = runStation(env);
    QVERIFY2(out.contains("\nrules=" + expected + "\n"), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestRunStation)
#include "test_runstation.moc"
