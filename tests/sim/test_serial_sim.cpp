// The simulated station's serial devices: vespera_serial_sim as Vespera starts it, its
// pseudo-terminals in station.ini and the port list, its frames and telegrams, the console
// echo, unplugging and plugging through station.ini, and its end with its owner.
#include "devices/chargervalues.h"
#include "devices/vedirectframehandler.h"
#include "devices/weathertelegrams.h"
#include "platform/serial/serialports.h"
#include "platform/station/serialsimulation.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QSettings>
#include <QtTest>

#include <cmath>

namespace {

// The list is fetched on each call, so a port plugged in again is found at its present path.
QString locationOf(const QString &name)
{
    return serialports::systemLocationOf(name, serialports::simulated());
}

// Hands every chunk read from the port to the callback until it says done or the time is up.
bool readChunks(QSerialPort &port, const std::function<bool(const QByteArray &)> &chunk, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // Waiting in slices of 100 ms lets the time limit be checked between them. A chunk may end
    // anywhere in a frame, so callbacks have to keep what they need from earlier ones.
    while (timer.elapsed() < ms) {
        if (port.waitForReadyRead(100) && chunk(port.readAll()))
            return true;
    }
    return false;
}

// The process runs (a zombie counts as ended).
bool processRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself contain ')' or spaces, so the last ')'
    // is the one to count from. In "12 (a) b) S 1" the state letter S follows two characters after
    // it.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

// All tests share one simulation process, started in initTestCase() and found through the pid in
// the station file. Qt Test runs the slots in the order declared, so endsWithItsOwner(), which
// ends that process, has to stay last.
class TestSerialSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsOnceAndNamesItsPorts();
    void ownerTheStationFileRefusesIsAFailure();
    void portListOfTheStation_data();
    void portListOfTheStation();
    void chargerSendsValidFrames();
    void weatherSensorSpeaksInTheChosenMode();
    void unplugAndPlugCharger();
    void endsWithItsOwner();

private:
    qint64 simPid() { return StationState().value(QStringLiteral("serialsim/pid")).toLongLong(); }
};

void TestSerialSim::initTestCase()
{
    // Set before the start, since a process already running does not see later changes to this
    // environment.
    qputenv("VESPERA_SERIAL_SIM_WEATHER_MS", "200");
    QDir().mkpath(StationRoot::path());
    QSettings(QStringLiteral("Noctivox"), QStringLiteral("Vespera"))
        .setValue(QStringLiteral("conditionLog/mode"), 2);
    QVERIFY(SerialSimulation::ensureRunning(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestSerialSim::cleanupTestCase()
{
    const qint64 pid = simPid();
    // Normally the last test has already ended the process; this catches a run in which that
    // failed or was left out.
    if (processRunning(pid))
        QProcess::execute(QStringLiteral("kill"), {QString::number(pid)});
}

void TestSerialSim::startsOnceAndNamesItsPorts()
{
    const qint64 pid = simPid();
    QVERIFY(pid > 0);
    // A second call must find the running simulation and leave it alone, which the unchanged pid
    // shows.
    QVERIFY(SerialSimulation::ensureRunning(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    QCOMPARE(simPid(), pid);
    const QList<SerialPortEntry> ports = serialports::simulated();
    QCOMPARE(serialports::names(ports), (QStringList{QStringLiteral("COM3"), QStringLiteral("COM4")}));
    for (const SerialPortEntry &port : ports)
        QVERIFY2(QFile::exists(port.systemLocation), qPrintable(port.systemLocation));
    QCOMPARE(ports.first().description, QStringLiteral("USB Serial Converter"));
}

// The station file held empty by an edit that does not land: the simulation would end for an
// owner it cannot learn, so the start is not taken as done.
void TestSerialSim::ownerTheStationFileRefusesIsAFailure()
{
    // The file stays open through the whole test, and its content is kept in memory to be put back
    // afterwards.
    QFile file(StationState().filePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray content = file.readAll();
    QVERIFY(file.resize(0));
    // Has to be announced before the call that logs it. The pattern stops at the '=', so the
    // owner's id does not matter.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write serialsim/owner=")));
    QVERIFY(!SerialSimulation::ensureRunning(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    // Reading left the position at the old end. Writing from there into the emptied file would put
    // a gap of zero bytes before the content.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(content), content.size());
    // The QFile is still open, so the text could sit in its buffer and the next call would find
    // the file empty.
    QVERIFY(file.flush());
    QVERIFY(SerialSimulation::ensureRunning(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

// The simulated station lists its own devices' ports, not the machine's (a built-in ttyS0),
// unless asked to; a real station lists the machine's.
void TestSerialSim::portListOfTheStation_data()
{
    // A null value means the variable is unset, which is a different case from one set to "0".
    // Where both kinds of ports are expected, the machine's come first.
    QTest::addColumn<QByteArray>("simulation");
    QTest::addColumn<QByteArray>("systemPorts");
    QTest::addColumn<QStringList>("expected");
    const QStringList own{QStringLiteral("COM3"), QStringLiteral("COM4")};
    QTest::newRow("simulated station") << QByteArray() << QByteArray() << own;
    QTest::newRow("simulated, machine's asked for")
        << QByteArray() << QByteArray("1") << QStringList{"ttyS0"} + own;
    QTest::newRow("simulated, machine's left out") << QByteArray() << QByteArray("0") << own;
    QTest::newRow("real station") << QByteArray("0") << QByteArray() << QStringList{"ttyS0"};
    QTest::newRow("real station, machine's left out") << QByteArray("0") << QByteArray("0") << QStringList();
}

void TestSerialSim::portListOfTheStation()
{
    QFETCH(QByteArray, simulation);
    QFETCH(QByteArray, systemPorts);
    QFETCH(QStringList, expected);
    QList<std::pair<const char *, QByteArray>> before;
    for (const auto &[name, value] : {std::make_pair("VESPERA_SIMULATION", simulation),
                                      std::make_pair("VESPERA_SYSTEM_SERIAL_PORTS", systemPorts)}) {
        // Null records that the variable was not set, so that the guard below removes it again and
        // does not set it to an empty text.
        before.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // A failing QCOMPARE returns from the function at once. The guard restores the variables on
    // that way out too, so the following tests do not inherit them.
    const auto restore = qScopeGuard([&before] {
        for (const auto &[name, value] : before) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });
    // A fixed list in place of the real ports makes the expected names the same on whatever
    // machine the test runs.
    const SerialPortLister machine = [] {
        SerialPortEntry builtIn;
        builtIn.portName = QStringLiteral("ttyS0");
        builtIn.systemLocation = QStringLiteral("/dev/ttyS0");
        return QList<SerialPortEntry>{builtIn};
    };
    QCOMPARE(serialports::names(serialports::availableFrom(machine)), expected);
}

void TestSerialSim::chargerSendsValidFrames()
{
    QSerialPort port;
    port.setPortName(locationOf(QStringLiteral("COM4")));
    QVERIFY(port.open(QIODevice::ReadOnly));
    VeDirectFrameHandler handler;
    int accepted = 0;
    // The flag counts as 0 or 1, so rejected frames, such as one joined in the middle, add nothing
    // and the reading goes on until two are accepted.
    QObject::connect(&handler, &VeDirectFrameHandler::frameEnded,
                     [&] { accepted += handler.lastFrameAccepted(); });
    QVERIFY(readChunks(port, [&](const QByteArray &bytes) {
        handler.rxData(bytes);
        return accepted >= 2;
    }));
    const ChargerValues v = vedirect::valuesFrom(handler);
    QVERIFY(v.V > 12 && v.V < 14.5);
    QVERIFY(!v.CS.isEmpty());
    QCOMPARE(v.LOAD, QStringLiteral("ON"));
}

void TestSerialSim::weatherSensorSpeaksInTheChosenMode()
{
    QSerialPort port;
    port.setPortName(locationOf(QStringLiteral("COM3")));
    QVERIFY(port.open(QIODevice::ReadWrite));
    weather::TelegramBuffer buffer;
    QVector<weather::Record> records;
    QVERIFY(readChunks(port, [&](const QByteArray &bytes) {
        // One chunk may complete no record or several, so all are collected and the wait ends with
        // the first.
        records += buffer.feed(bytes);
        return !records.isEmpty();
    }));
    QCOMPARE(records.first().telegramType, QStringLiteral("9"));
    QVERIFY(!std::isnan(records.first().temperature));

    port.write("00KY00001\r");
    QByteArray answer;
    // The command ends in a carriage return alone, its echo in carriage return and line feed.
    // Telegrams may arrive around it, so the echo is searched for in all that was collected.
    QVERIFY(readChunks(port,
                       [&](const QByteArray &bytes) { return (answer += bytes).contains("00KY00001\r\n"); }));
}

void TestSerialSim::unplugAndPlugCharger()
{
    // Noted while the port is still listed; after the unplugging its name no longer leads to the
    // path.
    const QString before = locationOf(QStringLiteral("COM4"));
    StationState().setValue(QStringLiteral("charger/connected"), false);
    QTRY_VERIFY_WITH_TIMEOUT(!serialports::names(serialports::simulated()).contains(QStringLiteral("COM4")),
                             30000);
    // Leaving the list is not enough: the terminal itself has to disappear as well.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(before), 30000);
    StationState().setValue(QStringLiteral("charger/connected"), true);
    QTRY_VERIFY_WITH_TIMEOUT(serialports::names(serialports::simulated()).contains(QStringLiteral("COM4")),
                             30000);
    // The port is named a moment before its terminal takes openers on a loaded machine.
    QSerialPort port;
    // Each try looks the path up anew, and the comma makes the result of open() the value tested.
    // The macro evaluates the expression again after a success, and isOpen() then keeps it from
    // opening the port twice.
    QTRY_VERIFY_WITH_TIMEOUT(port.isOpen() || (port.setPortName(locationOf(QStringLiteral("COM4"))),
                                               port.open(QIODevice::ReadOnly)),
                             30000);
    QByteArray bytes;
    // The word may be split between two chunks, so the search runs over everything received since
    // the opening.
    QVERIFY(readChunks(port, [&](const QByteArray &chunk) { return (bytes += chunk).contains("Checksum"); }));
}

void TestSerialSim::endsWithItsOwner()
{
    // Kept in a variable, so that the last check does not depend on what the station file says
    // once the process has ended.
    const qint64 pid = simPid();
    QVERIFY(processRunning(pid));
    // An owner that is gone: a shell that has printed its id and ended.
    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    // The wait also collects the ended shell, so its id does not linger as a zombie.
    QVERIFY(shell.waitForFinished());
    const qint64 gone = shell.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(gone > 0);
    // The simulation is not signalled: it has to notice by itself that its owner is gone, hence
    // the long wait below.
    StationState().setValue(QStringLiteral("serialsim/owner"), gone);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(pid), 30000);
}

QTEST_GUILESS_MAIN(TestSerialSim)
#include "test_serial_sim.moc"
