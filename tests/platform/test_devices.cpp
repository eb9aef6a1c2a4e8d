#include "platform/drives/drives.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "platform/usb/usbchangemonitor.h"
#include "platform/usb/usbdevices.h"
#include "tests/platform/stationlockholder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QNetworkInterface>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void put(const QString &file, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

network::Adapter adapter(const QString &human, const QString &name, bool running, const QString &mac,
                         const QStringList &addresses)
{
    network::Adapter a;
    a.humanReadableName = human;
    a.name = name;
    a.running = running;
    a.hardwareAddress = mac;
    for (const QString &address : addresses)
        a.addresses.append(QHostAddress(address));
    return a;
}

class ListSource : public usb::DeviceSource
{
public:
    ListSource(const QList<usb::Device> &devices, bool ok) : m_devices(devices), m_ok(ok) {}
    bool devices(QList<usb::Device> *devices) const override
    {
        *devices = m_devices;
        return m_ok;
    }

private:
    QList<usb::Device> m_devices;
    bool m_ok;
};

const QString usg116 = QStringLiteral("Avisoft-UltraSoundGate 116H");
const QString usg416 = QStringLiteral("Avisoft-UltraSoundGate 416H");
const QString rev0201 = QStringLiteral("USB\\VID_0547&PID_0612&REV_0201");
const QString rev0301 = QStringLiteral("USB\\VID_0547&PID_0612&REV_0301");
const QString revUnusable = QStringLiteral("USB\\VID_0547&PID_0612&REV_?>??");

} // namespace

Q_DECLARE_METATYPE(QList<usb::Device>)

// The file as a tester reads it: without the exchange of names a write has it aside for a moment.
QByteArray readStation(const QString &path)
{
    QFile file(path);
    QDeadlineTimer deadline(10000);
    while (!file.open(QIODevice::ReadOnly) && !deadline.hasExpired())
        QThread::usleep(50);
    return file.readAll();
}

// The program's writes of one key, one after the other in a thread of their own, until stopped.
class StationWriter
{
public:
    explicit StationWriter(const QString &root)
        : thread([this, root] {
              StationState state(root);
              for (int n = 0; !stopping; ++n) {
                  if (!state.setValue(QStringLiteral("outputs/modemPowerCycles"), n))
                      ++failures;
                  ++writes;
              }
          })
    {
    }
    ~StationWriter() { stop(); }
    // The writes that failed.
    int stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        return failures;
    }

    std::atomic<int> writes{0};

private:
    std::atomic<bool> stopping{false};
    std::atomic<int> failures{0};
    std::thread thread;
};

class TestDevices : public QObject
{
    Q_OBJECT

private slots:
    void drivePaths_data();
    void drivePaths();
    void driveSizes();

    void adapterKinds();
    void ethernetAndHotspotAddresses();
    void systemAdaptersAreListed();
    void eachSimulatedStationHasItsOwnAddress();

    void hardwareIds();
    void deviceSetValue_data();
    void deviceSetValue();
    void serialConverter();
    void simulatedDevices_data();
    void simulatedDevices();
    void simulatedStationState();
    void weatherReplugCountsOnceItsPortIsThere();
    void stationWritesKeepEditsMadeMeanwhile_data();
    void stationWritesKeepEditsMadeMeanwhile();
    void stationWritesWithoutRenameFlagsNeverReplaceAnEdit();
    void stationWritesWaitForAnEditToLand_data();
    void stationWritesWaitForAnEditToLand();
    void stationReadsWaitForAnEditToLand_data();
    void stationReadsWaitForAnEditToLand();
    void stationWritesRefuseALiveLockHolder_data();
    void stationWritesRefuseALiveLockHolder();
    void stationWritesPassAStoppedWaiter();
    void stationWritesThroughALink_data();
    void stationWritesThroughALink();
    void stationEditProgram_data();
    void stationEditProgram();
    void stationEditAsTheReadmeGivesIt();
    void stationEditsBesideProgramWritesLoseNothing_data();
    void stationEditsBesideProgramWritesLoseNothing();
    void stationStateOnANewRoot();
    void sysfsWalk();
};

void TestDevices::drivePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("local");
    QTest::newRow("C:/") << "C:/Vigil/rectimelog.txt"
                         << "/root/C/Vigil/rectimelog.txt";
    QTest::newRow("lower-case letter, back-slashes") << "d:\\Vigil_Backup\\x"
                                                     << "/root/D/Vigil_Backup/x";
    QTest::newRow("drive alone") << "D:"
                                 << "/root/D/";
    QTest::newRow("Linux path") << "/home/station/a\\b"
                                << "/home/station/a\\b";
    QTest::newRow("relative") << "C:Vigil"
                              << "C:Vigil";
    QTest::newRow("two letters") << "CC:/x"
                                 << "CC:/x";
}

void TestDevices::drivePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, local);
    QCOMPARE(drives::localPath(path, QStringLiteral("/root")), local);
}

void TestDevices::driveSizes()
{
    QCOMPARE(drives::toGiB(1610612736), 1.5);
    QCOMPARE(drives::toGiB(0), 0.0);

    const QString root = StationRoot::path();
    QVERIFY(QDir(root).mkpath(QStringLiteral("C")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/D")));
    QCOMPARE(freeDiskSpaceD(), 0.0);
    QCOMPARE(totalDiskSpaceD(), 0.0);

    const QStorageInfo storage(root + QStringLiteral("/C"));
    QCOMPARE(totalDiskSpaceC(), double(storage.bytesTotal()) / 1073741824.0);
    QVERIFY(qAbs(freeDiskSpaceC() - double(storage.bytesAvailable()) / 1073741824.0) < 0.01);
    QVERIFY(totalDiskSpaceC() > 0.0);

    // A D: that is not a folder is not a ready drive.
    put(root + QStringLiteral("/D"), "x");
    QCOMPARE(totalDiskSpaceD(), 0.0);
}

void TestDevices::adapterKinds()
{
    QTemporaryDir sys;
    put(sys.filePath(QStringLiteral("eth0/type")), "1\n");
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("eth0/device")));
    put(sys.filePath(QStringLiteral("veth1a2b/type")), "1\n");
    put(sys.filePath(QStringLiteral("wlan0/type")), "1\n");
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("wlan0/device")));
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("wlan0/wireless")));
    put(sys.filePath(QStringLiteral("lo/type")), "772\n");

    using network::AdapterKind;
    QCOMPARE(network::classifyAdapter(sys.path(), QStringLiteral("eth0")), AdapterKind::Wired);
    QCOMPARE(network::classifyAdapter(sys.path(), QStringLiteral("veth1a2b")), AdapterKind::Virtual);
    QCOMPARE(network::classifyAdapter(sys.path(), QStringLiteral("wlan0")), AdapterKind::Wireless);
    QCOMPARE(network::classifyAdapter(sys.path(), QStringLiteral("lo")), AdapterKind::Virtual);
    QCOMPARE(network::classifyAdapter(sys.path(), QStringLiteral("gone")), AdapterKind::Virtual);
}

void TestDevices::ethernetAndHotspotAddresses()
{
    const QList<network::Adapter> adapters{
        adapter(QStringLiteral("ethernet"), QStringLiteral("ethernet_1"), true,
                QStringLiteral("00:00:00:00:00:01"), {QStringLiteral("192.168.9.9")}),
        adapter(QStringLiteral("Ethernet"), QStringLiteral("ethernet_2"), false,
                QStringLiteral("AA:BB:CC:DD:EE:02"), {QStringLiteral("fe80::1")}),
        adapter(QStringLiteral("Ethernet 2"), QStringLiteral("ethernet_3"), true,
                QStringLiteral("AA:BB:CC:DD:EE:03"),
                {QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.3")}),
        adapter(QStringLiteral("Local Area Connection* 12"), QStringLiteral("ethernet_4"), true, QString(),
                {QStringLiteral("192.168.137.2")}),
        adapter(QStringLiteral("Local Area Connection* 13"), QStringLiteral("wireless_5"), false, QString(),
                {QStringLiteral("192.168.137.3")}),
        adapter(QStringLiteral("LAN-Verbindung* 14"), QStringLiteral("wireless_6"), true, QString(),
                {QStringLiteral("127.0.0.1"), QStringLiteral("192.168.137.1")}),
    };
    QCOMPARE(ethernetMacAddress(adapters), QStringLiteral("AA:BB:CC:DD:EE:02"));
    QCOMPARE(ethernetIpAddress(adapters), QStringLiteral("10.0.0.3"));
    QCOMPARE(hotspotIpAddress(adapters), QStringLiteral("192.168.137.1"));

    const QList<network::Adapter> none{adapters.at(0), adapters.at(3), adapters.at(4)};
    QCOMPARE(ethernetMacAddress(none), QString());
    QCOMPARE(ethernetIpAddress(none), QString());
    QCOMPARE(hotspotIpAddress(none), QString());

    const QList<network::Adapter> french{adapter(QStringLiteral("Connexion au réseau local* 2"),
                                                 QStringLiteral("wireless_1"), true, QString(),
                                                 {QStringLiteral("192.168.137.7")})};
    QCOMPARE(hotspotIpAddress(french), QStringLiteral("192.168.137.7"));
}

void TestDevices::systemAdaptersAreListed()
{
    const QList<network::Adapter> adapters = network::createAdapterSource()->adapters();
    QCOMPARE(adapters.size(), QNetworkInterface::allInterfaces().size());
    for (const network::Adapter &a : adapters) {
        if (a.name == QLatin1String("lo"))
            QVERIFY(!a.humanReadableName.contains(QLatin1String("Ethernet")));
    }
}

void TestDevices::eachSimulatedStationHasItsOwnAddress()
{
    if (ethernetMacAddress().isEmpty())
        QSKIP("this machine has no wired adapter for the station to stand in for");
    const QByteArray kept = qgetenv("VESPERA_STATION_ROOT");
    const QByteArray keptSimulation = qgetenv("VESPERA_SIMULATION");
    QTemporaryDir dir;
    const QStringList roots{dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))};
    QStringList addresses;
    for (const QString &root : roots) {
        qputenv("VESPERA_STATION_ROOT", QFile::encodeName(root));
        QVERIFY(StationRoot::prepare(dir.path()));
        const QString address = ethernetMacAddress();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F][26AE](:[0-9A-F]{2}){5}$")).match(address).hasMatch(),
                 qPrintable(address));
        // Kept by a second preparation, as at every start.
        QVERIFY(StationRoot::prepare(dir.path()));
        QCOMPARE(ethernetMacAddress(), address);
        addresses << address;
    }
    QVERIFY2(addresses.at(0) != addresses.at(1), qPrintable(addresses.join(QLatin1Char(' '))));

    // Edited by hand: taken in upper case; anything else is no address at all.
    const QList<QPair<QByteArray, QString>> edits{{"0e:12:34:56:78:9a", QStringLiteral("0E:12:34:56:78:9A")},
                                                  {"0E:12:34:56:78", QString()},
                                                  {"0E-12-34-56-78-9A", QString()}};
    for (const auto &edit : edits) {
        put(roots.at(1) + QStringLiteral("/station.ini"), "[network]\nhardwareAddress=" + edit.first + "\n");
        QCOMPARE(ethernetMacAddress(), edit.second);
    }
    // The real adapter without the simulation.
    qputenv("VESPERA_SIMULATION", "0");
    QVERIFY(!addresses.contains(ethernetMacAddress()));
    QVERIFY(!ethernetMacAddress().isEmpty());

    qputenv("VESPERA_SIMULATION", keptSimulation);
    if (kept.isEmpty())
        qunsetenv("VESPERA_STATION_ROOT");
    else
        qputenv("VESPERA_STATION_ROOT", kept);
}

void TestDevices::hardwareIds()
{
    QCOMPARE(usb::hardwareId(0x0547, 0x0612, 0x0201), rev0201);
    QCOMPARE(usb::hardwareId(0x0547, 0x0612, 0xFEFF), revUnusable);
    QCOMPARE(usb::hardwareId(0x04b4, 0xabcd, 0x1000), QStringLiteral("USB\\VID_04B4&PID_ABCD&REV_1000"));
}

void TestDevices::deviceSetValue_data()
{
    QTest::addColumn<QList<usb::Device>>("devices");
    QTest::addColumn<bool>("walkOk");
    QTest::addColumn<int>("state");

    const usb::Device usable1{usg116, rev0201}, usable2{usg116, rev0301}, unusable{usg116, revUnusable};
    const usb::Device other116{usg116, QStringLiteral("USB\\VID_0547&PID_0612&REV_0100")};
    const usb::Device four{usg416, QStringLiteral("USB\\VID_0547&PID_0416&REV_0100")};
    const usb::Device mouse{QStringLiteral("USB Input Device"),
                            QStringLiteral("USB\\VID_046D&PID_C077&REV_7200")};

    QTest::newRow("nothing") << QList<usb::Device>{mouse} << true << 0;
    QTest::newRow("two usable") << QList<usb::Device>{usable1, usable1} << true << 2;
    QTest::newRow("usable and unusable") << QList<usb::Device>{usable2, unusable} << true << 2;
    QTest::newRow("only unusable") << QList<usb::Device>{unusable} << true << -2;
    QTest::newRow("other id alone") << QList<usb::Device>{other116} << true << 0;
    QTest::newRow("other id beside four-channel") << QList<usb::Device>{other116, four} << true << 100;
    QTest::newRow("one four-channel") << QList<usb::Device>{four} << true << 100;
    QTest::newRow("two four-channel") << QList<usb::Device>{four, four} << true << 100;
    QTest::newRow("four-channel and usable") << QList<usb::Device>{four, usable1} << true << -1;
    QTest::newRow("four-channel and unusable") << QList<usb::Device>{unusable, four} << true << -1;
    QTest::newRow("five, no upper bound")
        << QList<usb::Device>{usable1, usable2, usable1, unusable, usable1} << true << 5;
    QTest::newRow("description case differs")
        << QList<usb::Device>{{QStringLiteral("Avisoft-Ultrasoundgate 116H"), rev0201}} << true << 0;
    QTest::newRow("failed walk") << QList<usb::Device>{usable1} << false << -1;
}

void TestDevices::deviceSetValue()
{
    QFETCH(QList<usb::Device>, devices);
    QFETCH(bool, walkOk);
    QFETCH(int, state);
    QCOMPARE(detectUltraSoundGates(ListSource(devices, walkOk)), state);
}

void TestDevices::serialConverter()
{
    const usb::Device converter{QStringLiteral("USB Serial Converter"),
                                QStringLiteral("USB\\VID_0403&PID_6001&REV_0600")};
    const usb::Device lowerCase{QStringLiteral("USB serial converter"), converter.hardwareId};
    QVERIFY(isUsbSerialConverterPresent(ListSource({lowerCase, converter}, true)));
    QVERIFY(!isUsbSerialConverterPresent(ListSource({lowerCase}, true)));
    QVERIFY(!isUsbSerialConverterPresent(ListSource({converter}, false)));
}

void TestDevices::simulatedDevices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("state");
    QTest::newRow("default") << "single" << true << 1;
    QTest::newRow("empty") << "" << true << 0;
    QTest::newRow("none") << "none" << true << 0;
    QTest::newRow("count") << "3*single" << true << 3;
    QTest::newRow("revisions") << "single:0301, single:FEFF" << true << 2;
    QTest::newRow("unusable alone") << "single:feff" << true << -2;
    QTest::newRow("four-channel") << "four" << true << 100;
    QTest::newRow("both kinds") << "four single" << true << -1;
    QTest::newRow("failing scan") << "single,error" << false << -1;
    QTest::newRow("unknown word") << "singel" << false << -1;
    QTest::newRow("revision of a four-channel device") << "four:0201" << false << -1;
}

void TestDevices::simulatedDevices()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, state);
    QList<usb::Device> devices;
    if (!ok && !text.contains(QLatin1String("error"))) // a chosen failure is no mistake
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("simulated USB device|revision")));
    const bool parsed = usb::parseSimulatedDevices(text, &devices);
    QCOMPARE(parsed, ok);
    QCOMPARE(usb::usgStateOf(devices, parsed), state);
}

void TestDevices::simulatedStationState()
{
    QTemporaryDir root;
    put(root.filePath(QStringLiteral("station.ini")), "[usg]\ndevices=single,single\n");
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 2);
    // Plugged out while running: the next scan sees it.
    put(root.filePath(QStringLiteral("station.ini")), "[usg]\ndevices=four\n");
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 100);
    put(root.filePath(QStringLiteral("station.ini")), "[iowarrior]\nconnected=true\n");
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 0);
    // The UltraSoundGates hang on the IO-Warrior's USB power: switched off, they are gone, and
    // the change monitor reports it like an unplug.
    put(root.filePath(QStringLiteral("station.ini")), "[usg]\ndevices=single\n[outputs]\nusbPower=on\n");
    usb::SimulatedChangeMonitor monitor(root.path());
    QSignalSpy changed(&monitor, &usb::ChangeMonitor::devicesChanged);
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 1);
    put(root.filePath(QStringLiteral("station.ini")), "[usg]\ndevices=single\n[outputs]\nusbPower=off\n");
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 0);
    monitor.check();
    QCOMPARE(changed.count(), 1);
    put(root.filePath(QStringLiteral("station.ini")), "[usg]\ndevices=single\n[outputs]\nusbPower=on\n");
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 1);
    monitor.check();
    QCOMPARE(changed.count(), 2);
}

void TestDevices::weatherReplugCountsOnceItsPortIsThere()
{
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[usg]\ndevices=single\n[weather]\nconnected=true\npty=/dev/pts/70\n");
    usb::SimulatedChangeMonitor monitor(root.path());
    QSignalSpy changed(&monitor, &usb::ChangeMonitor::devicesChanged);
    // Unplugged: the simulator closes the terminal and clears its name.
    put(station, "[usg]\ndevices=single\n[weather]\nconnected=false\npty=/dev/pts/70\n");
    monitor.check();
    QCOMPARE(changed.count(), 1);
    put(station, "[usg]\ndevices=single\n[weather]\nconnected=false\npty=\n");
    monitor.check();
    QCOMPARE(changed.count(), 1);
    // Plugged in again: no change until the new terminal (here with the old number) is named.
    put(station, "[usg]\ndevices=single\n[weather]\nconnected=true\npty=\n");
    monitor.check();
    QCOMPARE(changed.count(), 1);
    put(station, "[usg]\ndevices=single\n[weather]\nconnected=true\npty=/dev/pts/70\n");
    monitor.check();
    QCOMPARE(changed.count(), 2);
}

// A tester edits station.ini while the simulated devices keep writing their state: each write
// of the program keeps the tester's edit as it found it, be the edit a new file renamed over the
// old one or the old one rewritten in place (as `>` and some editors do, empty for a while), and
// where the file system's rename has no flags.
void TestDevices::stationWritesKeepEditsMadeMeanwhile_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("renameFlags");
    QTest::newRow("renamed in") << false << true;
    QTest::newRow("renamed in, rename without flags") << false << false;
    QTest::newRow("rewritten in place") << true << true;
    QTest::newRow("rewritten in place, rename without flags") << true << false;
}

void TestDevices::stationWritesKeepEditsMadeMeanwhile()
{
    QFETCH(bool, inPlace);
    QFETCH(bool, renameFlags);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[usg]\ndevices=single\n");
    StationState::setRenameFlagsAvailable(renameFlags);
    const auto restoreFlags = qScopeGuard([] { StationState::setRenameFlagsAvailable(true); });
    StationWriter writer(root.path());
    const std::atomic<int> &writes = writer.writes;
    const QString edited = root.filePath(QStringLiteral("edited.ini"));
    const int rounds = inPlace ? 100 : 200;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray devices = round % 2 ? "none" : "single";
        const QByteArray edit =
            "[tester]\nround=" + QByteArray::number(round) + "\n[usg]\ndevices=" + devices + "\n";
        if (inPlace) {
            // A slow editor: truncated, and written a moment later.
            const int fd = ::open(QFile::encodeName(station).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            QVERIFY(fd >= 0);
            QThread::msleep(20);
            const ssize_t n = ::write(fd, edit.constData(), size_t(edit.size()));
            ::close(fd);
            QCOMPARE(n, ssize_t(edit.size()));
        } else {
            put(edited, edit);
            QCOMPARE(::rename(QFile::encodeName(edited).constData(), QFile::encodeName(station).constData()),
                     0);
        }
        // Two writes begun after the edit: any write that read the file before it has ended.
        const int seen = writes;
        QDeadlineTimer deadline(30000);
        while (writes < seen + 2 && !deadline.hasExpired())
            QThread::usleep(200);
        QVERIFY(writes >= seen + 2);
        // The program's reader never finds the station gone, also while a write without the
        // exchange of names has the file aside.
        QVERIFY(StationState(root.path()).value(QStringLiteral("tester/round")).isValid());
        const QByteArray text = readStation(station);
        QVERIFY2(text.contains("\nround=" + QByteArray::number(round) + "\n") &&
                     text.contains("\ndevices=" + devices + "\n"),
                 qPrintable(
                     QStringLiteral("round %1 lost the edit:\n%2").arg(round).arg(QString::fromUtf8(text))));
        QVERIFY(text.contains("modemPowerCycles="));
    }
    QCOMPARE(writer.stop(), 0);
    // Read back through the same state: the tester's keys and the program's.
    StationState state(root.path());
    QCOMPARE(state.value(QStringLiteral("tester/round")).toInt(), rounds - 1);
    QCOMPARE(state.value(QStringLiteral("usg/devices")).toString(), QStringLiteral("none"));
    QVERIFY(state.value(QStringLiteral("outputs/modemPowerCycles")).isValid());
    // No scratch file of the writes is left behind.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".write-")),
             QStringList());
}

// Without the rename's flags a write cannot exchange the file for its own; still it never puts
// its file in over an edit renamed in after it read the file. The tester renames its edits in at
// random moments of the writes and reads each back at once: a write that replaced one shows an
// older round. In memory, where a write takes microseconds, the edits land at every step of one.
void TestDevices::stationWritesWithoutRenameFlagsNeverReplaceAnEdit()
{
    const QString memory = QStringLiteral("/dev/shm");
    QTemporaryDir root(QFileInfo(memory).isWritable() ? memory + QStringLiteral("/vespera-test-XXXXXX")
                                                      : QString());
    QVERIFY(root.isValid());
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[tester]\nround=0\n");
    StationState::setRenameFlagsAvailable(false);
    const auto restoreFlags = qScopeGuard([] { StationState::setRenameFlagsAvailable(true); });
    StationWriter writer(root.path());
    const std::atomic<int> &writes = writer.writes;
    const QString edited = root.filePath(QStringLiteral("edited.ini"));
    const QByteArray from = QFile::encodeName(edited);
    const QByteArray to = QFile::encodeName(station);
    int round = 0;
    while (writes < 2000) {
        ++round;
        QThread::usleep(QRandomGenerator::global()->bounded(400));
        const QByteArray mark = "\nround=" + QByteArray::number(round) + "\n";
        put(edited, "[tester]" + mark);
        QCOMPARE(::rename(from.constData(), to.constData()), 0);
        QVERIFY2(StationState(root.path()).value(QStringLiteral("tester/round")).isValid(),
                 "the program read a station without its file");
        const QByteArray text = readStation(station);
        QVERIFY2(
            text.contains(mark),
            qPrintable(
                QStringLiteral("round %1 was replaced by:\n%2").arg(round).arg(QString::fromUtf8(text))));
    }
    QCOMPARE(writer.stop(), 0);
}

// A file that had content, found emptied (an edit in place begun) or gone, is no base for a
// write: the write waits for the edit to land and makes its change on it, and where nothing
// lands in time it refuses, leaves the file as the tester left it, and tells the program log.
void TestDevices::stationWritesWaitForAnEditToLand_data()
{
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("writtenBefore");
    QTest::addColumn<int>("landsAfterMs");
    QTest::newRow("emptied, never written") << false << true << -1;
    QTest::newRow("emptied, written meanwhile") << false << true << 300;
    QTest::newRow("removed, never written again") << true << true << -1;
    QTest::newRow("removed, written again meanwhile") << true << true << 300;
    // Another process, or one started since, cannot know the content; an empty file is what an
    // edit in place looks like.
    QTest::newRow("empty before any write of ours") << false << false << -1;
}

void TestDevices::stationWritesWaitForAnEditToLand()
{
    QFETCH(bool, removed);
    QFETCH(bool, writtenBefore);
    QFETCH(int, landsAfterMs);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    const QByteArray native = QFile::encodeName(station);
    put(station, "[usg]\ndevices=single\n[network]\nhardwareAddress=02:00:00:00:00:01\n");
    StationState state(root.path());
    if (writtenBefore)
        QVERIFY(state.setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("on")));
    if (removed)
        QVERIFY(QFile::remove(station));
    else
        QCOMPARE(::truncate(native.constData(), 0), 0);
    struct stat left;
    const bool wasThere = ::stat(native.constData(), &left) == 0;

    QStringList reported;
    StationState::setFailureReport(this, [&reported](const QString &line) { reported << line; });
    const auto clearReport = qScopeGuard([this] { StationState::clearFailureReport(this); });

    std::atomic<bool> landed{false};
    std::thread tester([&] {
        if (landsAfterMs < 0)
            return;
        QThread::msleep(ulong(landsAfterMs));
        QFile file(station);
        const QByteArray edit = "[tester]\nedit=1\n[usg]\ndevices=none\n";
        landed = file.open(QIODevice::WriteOnly) && file.write(edit) == edit.size() && file.flush();
    });
    auto joinTester = qScopeGuard([&] { tester.join(); });
    if (landsAfterMs < 0)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Cannot write .*station\\.ini")));
    QElapsedTimer took;
    took.start();
    const bool written = state.setValue(QStringLiteral("outputs/modemPowerCycles"), 3);
    const qint64 ms = took.elapsed();
    tester.join();
    joinTester.dismiss();

    if (landsAfterMs >= 0) {
        QVERIFY(landed);
        QVERIFY(written);
        QFile file(station);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("\nedit=1\n") && text.contains("\ndevices=none\n") &&
                     text.contains("\nmodemPowerCycles=3\n"),
                 text.constData());
        QCOMPARE(reported, QStringList());
        return;
    }
    QVERIFY(!written);
    // The change that is not made is named.
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains(QStringLiteral("outputs/modemPowerCycles=3")) &&
                 reported.first().contains(station),
             qPrintable(reported.first()));
    QVERIFY2(ms >= StationState::EditLandingWaitMs, qPrintable(QString::number(ms)));
    struct stat now;
    QCOMPARE(::stat(native.constData(), &now) == 0, wasThere);
    if (wasThere) {
        QCOMPARE(now.st_ino, left.st_ino);
        QCOMPARE(qint64(now.st_size), qint64(0));
    }
}

// A reader that finds the file emptied by an edit in place, or gone, after it had content takes
// it for an edit on its way as a write does: it waits for the edit and reads it, and where
// nothing lands in time it goes on with what it read last, without waiting again for that edit.
// Else the station would look as if its devices were unplugged (and monitoring would stop).
void TestDevices::stationReadsWaitForAnEditToLand_data()
{
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("landsAfterMs");
    QTest::newRow("emptied, held") << false << -1;
    QTest::newRow("emptied, written meanwhile") << false << 300;
    QTest::newRow("removed, held") << true << -1;
    QTest::newRow("removed, written again meanwhile") << true << 300;
}

void TestDevices::stationReadsWaitForAnEditToLand()
{
    QFETCH(bool, removed);
    QFETCH(int, landsAfterMs);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[usg]\ndevices=single\n[iowarrior]\nconnected=true\n");
    // The program has written it (a gone file counts as an edit only then) and read it.
    QVERIFY(StationState(root.path()).setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("on")));
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 1);
    if (removed)
        QVERIFY(QFile::remove(station));
    else
        QCOMPARE(::truncate(QFile::encodeName(station).constData(), 0), 0);

    const QByteArray edit = "[usg]\ndevices=four\n";
    std::thread tester([&] {
        if (landsAfterMs < 0)
            return;
        QThread::msleep(ulong(landsAfterMs));
        QFile file(station);
        if (file.open(QIODevice::WriteOnly))
            file.write(edit);
    });
    auto joinTester = qScopeGuard([&] { tester.join(); });
    QElapsedTimer took;
    took.start();
    const int found = detectUltraSoundGates(*usb::createSimulatedSource(root.path()));
    const qint64 ms = took.elapsed();
    tester.join();
    joinTester.dismiss();
    if (landsAfterMs >= 0) {
        QCOMPARE(found, 100);
        return;
    }
    QCOMPARE(found, 1);
    QVERIFY2(ms >= StationState::EditLandingWaitMs, qPrintable(QString::number(ms)));
    // The same edit is not waited for again, by no reader or writer of this process.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write .*station\\.ini")));
    took.restart();
    QCOMPARE(StationState(root.path()).value(QStringLiteral("usg/devices")).toString(), QStringLiteral("single"));
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 1);
    QVERIFY(!StationState(root.path()).setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("off")));
    QVERIFY2(took.elapsed() < StationState::EditLandingWaitMs, qPrintable(QString::number(took.elapsed())));
    // Landed late: read at once.
    put(station, edit);
    QCOMPARE(detectUltraSoundGates(*usb::createSimulatedSource(root.path())), 100);
}

// The tester's edit of station.ini beside Vespera, a program beside it.
const QString editProgramPath = QStringLiteral(VESPERA_TEST_BIN_DIR "/vespera_station_ini");

// The keys of the file as "key=value", in order.
QStringList stationKeys(const QString &path)
{
    const QSettings file(path, QSettings::IniFormat);
    QStringList keys;
    for (const QString &key : file.allKeys())
        keys << key + QLatin1Char('=') + file.value(key).toString();
    return keys;
}

// How much longer than its bound a write may take on a slow, busy machine.
constexpr int writeSlackMs = 10000;

// A writer stopped while it holds the lock (as one under a debugger, or a stopped shell job) holds
// up no write for longer than a write waits: the program's write or removal, and the edit
// program's, are refused while it still holds the lock, name the lock and its holder, and leave
// the file as it was. Once the holder is gone, the next write takes its lock over.
void TestDevices::stationWritesRefuseALiveLockHolder_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("program's write") << "write";
    QTest::newRow("program's removal") << "removal";
    QTest::newRow("edit program") << "edit program";
}

void TestDevices::stationWritesRefuseALiveLockHolder()
{
    QFETCH(QString, writer);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    const QByteArray content = "[usg]\ndevices=single\n";
    put(station, content);
    StationLockHolder holder(root.path(), StationState::WriteWaitMs + writeSlackMs + 20000);
    QVERIFY(holder.held());

    const auto write = [&](QString *told) {
        if (writer == QLatin1String("edit program")) {
            QProcess edit;
            edit.start(editProgramPath, {root.path(), QStringLiteral("usg/devices=none")});
            if (!edit.waitForFinished(120000))
                return false;
            *told = QString::fromLocal8Bit(edit.readAllStandardError());
            return edit.exitStatus() == QProcess::NormalExit && edit.exitCode() == 0;
        }
        StationState::setFailureReport(this,
                                       [told](const QString &line) { *told += line + QLatin1Char('\n'); });
        const auto clearReport = qScopeGuard([this] { StationState::clearFailureReport(this); });
        StationState state(root.path());
        return writer == QLatin1String("write")
                   ? state.setValue(QStringLiteral("usg/devices"), QStringLiteral("none"))
                   : state.remove();
    };
    if (writer != QLatin1String("edit program"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot .*station\\.ini")));
    QString told;
    QElapsedTimer took;
    took.start();
    const bool written = write(&told);
    const qint64 ms = took.elapsed();
    QVERIFY2(!holder.endedByLimit(), "the write waited until its holder was ended");
    QVERIFY(!written);
    QVERIFY2(ms >= StationState::WriteWaitMs && ms < StationState::WriteWaitMs + writeSlackMs,
             qPrintable(QString::number(ms)));
    const QString what = writer == QLatin1String("removal") ? QStringLiteral("remove ")
                                                            : QStringLiteral("write usg/devices=none to ");
    const QString reason =
        QStringLiteral("Cannot %1%2: its lock %2.lock is held by process %3 (station_lock_holder) "
                       "longer than a write waits (%4 ms); it is left as it is\n")
            .arg(what, station)
            .arg(holder.pid())
            .arg(StationState::WriteWaitMs);
    QCOMPARE(told, writer == QLatin1String("edit program") ? QStringLiteral("vespera_station_ini: ") + reason
                                                           : reason);
    QCOMPARE(readStation(station), content);

    QVERIFY(holder.end());
    told.clear();
    QVERIFY2(write(&told), qPrintable(told));
    if (writer == QLatin1String("removal"))
        QVERIFY(!QFileInfo::exists(station));
    else
        QCOMPARE(stationKeys(station), QStringList{"usg/devices=none"});
    QVERIFY(!QFileInfo::exists(station + QStringLiteral(".lock")));
}

// Waiters take the lock in the order they came; one stopped while it waits (an edit program
// stopped by its shell) keeps no place, and the writes after it get the lock once its holder is
// gone.
void TestDevices::stationWritesPassAStoppedWaiter()
{
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[usg]\ndevices=single\n");
    StationLockHolder holder(root.path(), 120000);
    QVERIFY(holder.held());
    QProcess edit;
    edit.start(editProgramPath, {root.path(), QStringLiteral("tester/waited=1")});
    QVERIFY(edit.waitForStarted(30000));
    const auto places = [&root] {
        return QDir(root.path())
            .entryList({QStringLiteral(".station.ini.lock.wait-0*")}, QDir::Files | QDir::Hidden);
    };
    QDeadlineTimer placed(30000);
    while (places().isEmpty() && !placed.hasExpired())
        QThread::msleep(2);
    QVERIFY(::kill(pid_t(edit.processId()), SIGSTOP) == 0);
    const auto resume = qScopeGuard([&edit] {
        ::kill(pid_t(edit.processId()), SIGCONT);
        edit.waitForFinished(60000);
    });
    QCOMPARE(places().size(), 1);
    QVERIFY(holder.end());

    QElapsedTimer took;
    took.start();
    QVERIFY(StationState(root.path()).setValue(QStringLiteral("usg/devices"), QStringLiteral("none")));
    QVERIFY2(took.elapsed() < StationState::WriteWaitMs, qPrintable(QString::number(took.elapsed())));
    QVERIFY(stationKeys(station).contains(QStringLiteral("usg/devices=none")));
}

// A station.ini that is a symbolic link (to a file in another folder) is written where it links
// to, by the program and by the edit program: the link stays, and the file it names gets the
// change. A link that leads to no file is refused as such, and left as it is.
void TestDevices::stationWritesThroughALink_data()
{
    QTest::addColumn<bool>("byEditProgram");
    QTest::addColumn<bool>("dangling");
    for (const bool byEditProgram : {false, true}) {
        for (const bool dangling : {false, true})
            QTest::addRow("%s, %s", byEditProgram ? "edit program" : "program",
                          dangling ? "link to no file" : "link to a file")
                << byEditProgram << dangling;
    }
}

void TestDevices::stationWritesThroughALink()
{
    QFETCH(bool, byEditProgram);
    QFETCH(bool, dangling);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    const QString target = root.filePath(QStringLiteral("kept/devices.ini"));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("kept")));
    if (!dangling)
        put(target, "[usg]\ndevices=single\n[modem]\npresent=true\n");
    QCOMPARE(::symlink("kept/devices.ini", QFile::encodeName(station).constData()), 0);

    QString told;
    bool written;
    if (byEditProgram) {
        QProcess edit;
        edit.start(editProgramPath, {root.path(), QStringLiteral("usg/devices=none")});
        QVERIFY(edit.waitForFinished(60000));
        told = QString::fromLocal8Bit(edit.readAllStandardError());
        written = edit.exitStatus() == QProcess::NormalExit && edit.exitCode() == 0;
    } else {
        StationState::setFailureReport(this,
                                       [&told](const QString &line) { told += line + QLatin1Char('\n'); });
        const auto clearReport = qScopeGuard([this] { StationState::clearFailureReport(this); });
        if (dangling)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("Cannot write .*station\\.ini")));
        written = StationState(root.path()).setValue(QStringLiteral("usg/devices"), QStringLiteral("none"));
    }

    // The link is left as it was made.
    char linked[256] = {};
    QCOMPARE(::readlink(QFile::encodeName(station).constData(), linked, sizeof linked - 1), ssize_t(16));
    QCOMPARE(QByteArray(linked), QByteArray("kept/devices.ini"));
    if (dangling) {
        QVERIFY(!written);
        QVERIFY2(
            told.contains(QStringLiteral("Cannot write usg/devices=none to %1: it is a symbolic link to %2, "
                                         "which leads to no file")
                              .arg(station, target)),
            qPrintable(told));
        QCOMPARE(told.count(QLatin1Char('\n')), 1);
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QVERIFY2(written, qPrintable(told));
        QCOMPARE(told, QString());
        QCOMPARE(stationKeys(target), (QStringList{"modem/present=true", "usg/devices=none"}));
        QCOMPARE(StationState(root.path()).value(QStringLiteral("usg/devices")).toString(),
                 QStringLiteral("none"));
    }
    // Nothing of the write is left in either folder.
    for (const QString &folder : {root.path(), root.filePath(QStringLiteral("kept"))})
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".write-")),
                 QStringList());
}

// Starts the edit program on root with args as their very bytes, also bytes that are no UTF-8
// (QProcess would pass them re-encoded).
void startEditProgram(QProcess &edit, const QString &root, const QByteArrayList &args)
{
    QByteArray script = "exec \"$0\" \"$1\"";
    for (const QByteArray &arg : args) {
        QByteArray octal;
        for (const char c : arg)
            octal += '\\' + QByteArray::number(uchar(c), 8);
        script += " \"$(printf '" + octal + "')\"";
    }
    edit.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QString::fromLatin1(script), editProgramPath, root});
}

// All changes of one call land in one write, or none where the write is refused, which the
// program tells on stderr and by its exit status. A key is group/name of a few characters (a key
// without either part could not be removed again), a value is UTF-8.
void TestDevices::stationEditProgram_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hadContent");
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("keysAfter");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("folder"); // the station root given, in the temporary folder
    const QByteArray station = "[a]\nb=1\n[usg]\ndevices=single\n";
    const QStringList unchanged{"a/b=1", "usg/devices=single"};
    QTest::newRow("set and remove")
        << station << true
        << QByteArrayList{"usg/devices=none", "modem/present=false", "--remove", "a/b", "x/y=1=2", "x/empty="}
        << 0 << QStringList{"modem/present=false", "usg/devices=none", "x/empty=", "x/y=1=2"} << QString()
        << ".";
    QTest::newRow("a new station") << QByteArray() << false << QByteArrayList{"usg/devices=four"} << 0
                                   << QStringList{"usg/devices=four"} << QString() << ".";
    QTest::newRow("a UTF-8 value, a group removed")
        << station << true
        << QByteArrayList{"charger/name=S\xc3\xbc"
                          "d-2.a_b",
                          "--remove", "a"}
        << 0 << QStringList{QStringLiteral("charger/name=S\u00fcd-2.a_b"), "usg/devices=single"} << QString()
        << ".";
    // An edit in place on its way is waited for, and then left alone.
    QTest::newRow("emptied by an edit that does not land")
        << QByteArray("") << true << QByteArrayList{"usg/devices=none", "--remove", "a/b"} << 1
        << QStringList() << "vespera_station_ini: Cannot write usg/devices=none, a/b removed to "
        << ".";
    // A file without keys would stand for such an edit.
    QTest::newRow("every key removed")
        << station << true << QByteArrayList{"--remove", "a", "--remove", "usg"} << 1 << unchanged
        << "a removed, usg removed to "
        << ".";
    QTest::newRow("no change") << station << true << QByteArrayList() << 2 << unchanged << "no change"
                               << ".";
    QTest::newRow("no value") << station << true << QByteArrayList{"usg/devices"} << 2 << unchanged
                              << "key=value"
                              << ".";
    QTest::newRow("no key") << station << true << QByteArrayList{"=none"} << 2 << unchanged << "key=value"
                            << ".";
    QTest::newRow("removal without key") << station << true << QByteArrayList{"usg/devices=none", "--remove"}
                                         << 2 << unchanged << "--remove without a key"
                                         << ".";
    const struct
    {
        const char *name;
        QByteArrayList args;
        const char *told;
    } wrongKeys[] = {
        {"neither group nor name", {"/=5"}, "/: not a key (group/name)"},
        {"no group", {"/devices=none"}, "/devices: not a key"},
        {"no name", {"usg/=none"}, "usg/: not a key"},
        {"no group at all", {"devices=none"}, "devices: not a key"},
        {"a group in a group", {"usg/a/devices=none"}, "usg/a/devices: not a key"},
        {"a character not allowed", {"usg/dev ices=none"}, "usg/dev ices: not a key"},
        {"a line break ending the key", {"usg/devices\n=none"}, "usg/devices\n: not a key"},
        {"removal of neither group nor name", {"--remove", "/"}, "--remove /: not a key or group"},
        {"removal without name", {"--remove", "usg/"}, "--remove usg/: not a key or group"},
        {"a value not UTF-8",
         {"usg/devices=none", "charger/name=a\xff\xfe"
                              "b"},
         "argument 2 is not UTF-8"},
        {"a key not UTF-8", {"usg/dev\xe9=none"}, "argument 1 is not UTF-8"},
        {"a removal not UTF-8", {"--remove", "us\xc3g"}, "argument 2 is not UTF-8"},
    };
    for (const auto &w : wrongKeys)
        QTest::newRow(w.name) << station << true << w.args << 2 << unchanged << w.told << ".";
    QTest::newRow("station root no folder")
        << QByteArray() << false << QByteArrayList{"usg/devices=none"} << 2 << QStringList() << "no folder"
        << "missing";
}

void TestDevices::stationEditProgram()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, hadContent);
    QFETCH(QByteArrayList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, keysAfter);
    QFETCH(QString, told);
    QFETCH(QString, folder);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    if (!content.isNull())
        put(station, content);
    if (hadContent)
        put(root.filePath(QStringLiteral(".station.ini.had-content")), QByteArray());

    QProcess edit;
    startEditProgram(edit, root.filePath(folder), args);
    QVERIFY2(edit.waitForFinished(60000), qPrintable(edit.errorString()));
    const QString stderrText = QString::fromLocal8Bit(edit.readAllStandardError());
    QCOMPARE(edit.exitStatus(), QProcess::NormalExit);
    QVERIFY2(edit.exitCode() == exitCode, qPrintable(stderrText));
    QCOMPARE(stationKeys(station), keysAfter);
    if (exitCode != 0 && !content.isNull())
        QCOMPARE(readStation(station), content); // left as it was
    // Told once: a wrong call with the usage, which names the keys taken.
    if (told.isEmpty())
        QCOMPARE(stderrText, QString());
    else
        QVERIFY2(stderrText.contains(told) && stderrText.count(QLatin1Char('\n')) ==
                                                  (exitCode == 2 ? 2 : 1) + told.count(QLatin1Char('\n')),
                 qPrintable(stderrText));
    if (exitCode == 2)
        QVERIFY2(stderrText.contains(QStringLiteral("group/name=value")) &&
                     stderrText.contains(QStringLiteral("letters, digits")),
                 qPrintable(stderrText));
    QVERIFY(!QFileInfo::exists(station + QStringLiteral(".lock")));
    // A station root that is no folder is not made.
    QVERIFY(QFileInfo(root.filePath(folder)).isDir() == (folder == QLatin1String(".")));
}

// The README's command to change station.ini beside Vespera, with its program and station root
// taken from this build, does what it says there.
void TestDevices::stationEditAsTheReadmeGivesIt()
{
    QFile readme(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch block =
        QRegularExpression(QStringLiteral("```sh\n *(build/bin/vespera_station_ini [^`\n]*)\n *```"))
            .match(QString::fromUtf8(readme.readAll()));
    QVERIFY(block.hasMatch());
    QString command = block.captured(1);
    const QString defaultRoot = QStringLiteral("~/.local/share/vespera-station");
    QVERIFY2(command.contains(defaultRoot), qPrintable(command));
    QTemporaryDir root;
    command.replace(defaultRoot, root.path());
    command.replace(QStringLiteral("build/bin/"), QStringLiteral(VESPERA_TEST_BIN_DIR "/"));
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[usg]\ndevices=single\n[iowarrior]\nconnected=true\n");

    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QCOMPARE(stationKeys(station), (QStringList{"iowarrior/connected=true", "usg/devices=none"}));
}

// Testers' edits by the program beside Vespera, each a process of its own and several at once,
// while Vespera writes every few milliseconds: afterwards every key holds the last value its side
// wrote. Each holds the lock briefly, so none is refused, and each edit ends within seconds.
void TestDevices::stationEditsBesideProgramWritesLoseNothing_data()
{
    QTest::addColumn<int>("testers");
    QTest::addColumn<int>("edits");
    QTest::addColumn<int>("programPauseMs"); // the most between two writes of the program
    QTest::newRow("4 testers, writes every 2-40 ms") << 4 << 40 << 40;
    QTest::newRow("8 testers, writes every 2-5 ms") << 8 << 100 << 5;
}

void TestDevices::stationEditsBesideProgramWritesLoseNothing()
{
    QFETCH(int, testers);
    QFETCH(int, edits);
    QFETCH(int, programPauseMs);
    QTemporaryDir root;
    const QString station = root.filePath(QStringLiteral("station.ini"));
    put(station, "[usg]\ndevices=single\n");

    std::atomic<bool> testersDone{false};
    QHash<QString, int> written; // by the program's writes, read once they have ended
    int refused = 0;
    std::thread program([&] {
        StationState state(root.path());
        QRandomGenerator random(7);
        for (int n = 1; !testersDone || n <= 7; ++n) {
            const QString key = QStringLiteral("program/key%1").arg(n % 7);
            if (state.setValue(key, n))
                written[key] = n;
            else
                ++refused;
            QThread::msleep(2 + random.bounded(programPauseMs - 1));
        }
    });
    auto joinProgram = qScopeGuard([&] {
        testersDone = true;
        program.join();
    });

    // Each edit sets a count, one of three keys and a mark of its own, and removes the mark of
    // the edit before.
    QMutex failuresMutex;
    QStringList failures;
    std::atomic<qint64> longestMs{0};
    std::vector<std::thread> testerThreads;
    for (int t = 0; t < testers; ++t) {
        testerThreads.emplace_back([&, t] {
            const QString group = QStringLiteral("tester%1/").arg(t);
            for (int e = 1; e <= edits; ++e) {
                QProcess edit;
                QElapsedTimer took;
                took.start();
                edit.start(editProgramPath,
                           {root.path(), group + QStringLiteral("count=%1").arg(e),
                            group + QStringLiteral("key%1=%2").arg(e % 3).arg(e),
                            group + QStringLiteral("mark%1=x").arg(e), QStringLiteral("--remove"),
                            group + QStringLiteral("mark%1").arg(e - 1)});
                const bool ended = edit.waitForFinished(60000);
                for (qint64 ms = took.elapsed(), longest = longestMs; ms > longest;)
                    longestMs.compare_exchange_weak(longest, ms);
                if (!ended || edit.exitStatus() != QProcess::NormalExit || edit.exitCode() != 0) {
                    QMutexLocker locker(&failuresMutex);
                    failures << QStringLiteral("%1 edit %2: %3 %4")
                                    .arg(group)
                                    .arg(e)
                                    .arg(edit.errorString(),
                                         QString::fromLocal8Bit(edit.readAllStandardError()));
                }
            }
        });
    }
    for (std::thread &tester : testerThreads)
        tester.join();
    joinProgram.dismiss();
    testersDone = true;
    program.join();

    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QCOMPARE(refused, 0);
    QVERIFY2(longestMs < StationState::WriteWaitMs + writeSlackMs, qPrintable(QString::number(longestMs)));
    QVERIFY2(written.size() == 7, qPrintable(QString::number(written.size())));
    const QSettings file(station, QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("usg/devices")).toString(), QStringLiteral("single"));
    QStringList lost;
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        if (file.value(it.key()).toInt() != it.value())
            lost << QStringLiteral("%1=%2, not %3")
                        .arg(it.key(), file.value(it.key()).toString())
                        .arg(it.value());
    }
    for (int t = 0; t < testers; ++t) {
        const QString group = QStringLiteral("tester%1/").arg(t);
        QStringList expected{group + QStringLiteral("count=%1").arg(edits),
                             group + QStringLiteral("mark%1=x").arg(edits)};
        for (int k = 0; k < 3; ++k)
            expected << group + QStringLiteral("key%1=%2").arg(k).arg(edits - (edits - k) % 3);
        QStringList found;
        for (const QString &key : file.allKeys()) {
            if (key.startsWith(group))
                found << key + QLatin1Char('=') + file.value(key).toString();
        }
        expected.sort();
        found.sort();
        if (found != expected)
            lost << QStringLiteral("%1 not %2")
                        .arg(found.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1Char('\n'))));
}

// A new station has no file: its first write makes it, at once; so does the first write after
// the file was taken away on purpose.
void TestDevices::stationStateOnANewRoot()
{
    QTemporaryDir root;
    StationState state(root.path());
    QVERIFY(state.initialiseDefaults(QStringLiteral("/opt/vespera/bin")));
    QCOMPARE(StationState(root.path()).value(QStringLiteral("usg/devices")).toString(),
             QStringLiteral("single"));
    const QString address = StationState(root.path()).value(StationState::hardwareAddressKey()).toString();
    QVERIFY2(
        QRegularExpression(QStringLiteral("^[0-9A-F][26AE](:[0-9A-F]{2}){5}$")).match(address).hasMatch(),
        qPrintable(address));

    QTemporaryDir other;
    QVERIFY(StationState(other.path()).setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("on")));
    QCOMPARE(StationState(other.path()).value(QStringLiteral("outputs/usbPower")).toString(),
             QStringLiteral("on"));

    QVERIFY(state.remove());
    QVERIFY(!QFileInfo::exists(state.filePath()));
    QVERIFY(state.setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("off")));
    QSettings file(state.filePath(), QSettings::IniFormat);
    QCOMPARE(file.allKeys(), QStringList{QStringLiteral("outputs/usbPower")});
    QCOMPARE(file.value(QStringLiteral("outputs/usbPower")).toString(), QStringLiteral("off"));
}

void TestDevices::sysfsWalk()
{
    QTemporaryDir sys;
    auto device = [&](const QString &name, const QByteArray &vid, const QByteArray &pid,
                      const QByteArray &rev, const QByteArray &product) {
        put(sys.filePath(name + QStringLiteral("/idVendor")), vid + "\n");
        put(sys.filePath(name + QStringLiteral("/idProduct")), pid + "\n");
        put(sys.filePath(name + QStringLiteral("/bcdDevice")), rev + "\n");
        if (!product.isEmpty())
            put(sys.filePath(name + QStringLiteral("/product")), product + "\n");
    };
    device(QStringLiteral("usb1"), "1d6b", "0002", "0601", "EHCI Host Controller");
    device(QStringLiteral("1-1"), "0547", "0612", "0201", "Avisoft-UltraSoundGate 116H");
    device(QStringLiteral("1-2"), "0403", "6001", "0600", "FT232R USB UART");
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("1-2/1-2:1.0/ttyUSB0")));
    put(sys.filePath(QStringLiteral("1-1:1.0/bInterfaceClass")), "ff\n"); // an interface, no device

    QList<usb::Device> devices;
    QVERIFY(usb::createSysfsSource(sys.path())->devices(&devices));
    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices.at(0).description, usg116);
    QCOMPARE(devices.at(0).hardwareId, rev0201);
    QCOMPARE(devices.at(1).description, QStringLiteral("USB Serial Converter"));
    QCOMPARE(devices.at(1).hardwareId, QStringLiteral("USB\\VID_0403&PID_6001&REV_0600"));
    QCOMPARE(devices.at(2).description, QStringLiteral("EHCI Host Controller"));
    QCOMPARE(detectUltraSoundGates(*usb::createSysfsSource(sys.path())), 1);
    QVERIFY(isUsbSerialConverterPresent(*usb::createSysfsSource(sys.path())));

    // A machine without USB has nothing to report, which is not a failure.
    QVERIFY(usb::createSysfsSource(sys.filePath(QStringLiteral("absent")))->devices(&devices));
    QVERIFY(devices.isEmpty());
}

QTEST_GUILESS_MAIN(TestDevices)
#include "test_devices.moc"
