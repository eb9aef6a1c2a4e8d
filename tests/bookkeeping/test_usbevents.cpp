// The device-change decoder, the mount table and the volume monitor that feeds the decoder here.
#include "bookkeeping/myusbeventhandler.h"
#include "platform/drives/drives.h"
#include "platform/drives/mounttable.h"
#include "platform/drives/volumemonitor.h"
#include "platform/usb/devicechange.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// The broadcast as the system lays it out: size, device type, reserved, unit mask, flags.
QByteArray broadcast(quint32 deviceType, quint32 unitMask, quint32 size = 18)
{
    // The buffer holds 18 bytes whatever size claims, so a row can announce 8 or 12 bytes while a
    // valid type and mask still lie in memory. Only the fields at offsets 0, 4 and 12 are filled;
    // the reserved bytes and the flags stay zero.
    QByteArray bytes(18, '\0');
    std::memcpy(bytes.data(), &size, 4);
    std::memcpy(bytes.data() + 4, &deviceType, 4);
    std::memcpy(bytes.data() + 12, &unitMask, 4);
    return bytes;
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot that has a _data
// partner once for each row. A new test therefore needs no registration beyond its declaration.
class TestUsbEvents : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void mountPoints_data();
    void mountPoints();
    void driveFolderComesAndGoes();
    void backupVolumeMountedAndUnmounted();
};

void TestUsbEvents::decodes_data()
{
    using namespace devicechange;
    QTest::addColumn<QByteArray>("eventType");
    QTest::addColumn<quint32>("message");
    QTest::addColumn<quint64>("event");
    QTest::addColumn<QByteArray>("data"); // empty: no broadcast
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<int>("changed");

    const QByteArray win = eventType();
    QTest::addRow("arrival of D") << win << wmDeviceChange << quint64(dbtDeviceArrival)
                                  << broadcast(dbtDevTypVolume, 1u << 3) << QStringList{"D"} << QStringList{}
                                  << 0;
    QTest::addRow("removal of D") << win << wmDeviceChange << quint64(dbtDeviceRemoveComplete)
                                  << broadcast(dbtDevTypVolume, 1u << 3) << QStringList{} << QStringList{"D"}
                                  << 0;
    // Bit n of the mask stands for the letter n places after A, so bits 25, 4 and 0 are Z, E and
    // A. The letters are expected in alphabetical order, one signal for each.
    QTest::addRow("several letters") << win << wmDeviceChange << quint64(dbtDeviceArrival)
                                     << broadcast(dbtDevTypVolume, (1u << 25) | (1u << 4) | 1u)
                                     << QStringList{"A", "E", "Z"} << QStringList{} << 0;
    QTest::addRow("several removed") << win << wmDeviceChange << quint64(dbtDeviceRemoveComplete)
                                     << broadcast(dbtDevTypVolume, (1u << 2) | (1u << 3)) << QStringList{}
                                     << QStringList{"C", "D"} << 0;
    QTest::addRow("node change") << win << wmDeviceChange << quint64(dbtDevNodesChanged) << QByteArray()
                                 << QStringList{} << QStringList{} << 1;
    QTest::addRow("device that is no volume")
        << win << wmDeviceChange << quint64(dbtDeviceArrival) << broadcast(dbtDevTypDeviceInterface, 1u << 3)
        << QStringList{} << QStringList{} << 0;
    QTest::addRow("removal of no volume")
        << win << wmDeviceChange << quint64(dbtDeviceRemoveComplete)
        << broadcast(dbtDevTypDeviceInterface, 0xffu) << QStringList{} << QStringList{} << 0;
    // The size field bounds what is read, whatever bytes follow it in memory.
    QTest::addRow("header of 8 bytes") << win << wmDeviceChange << quint64(dbtDeviceArrival)
                                       << broadcast(dbtDevTypVolume, 1u << 3, 8) << QStringList{}
                                       << QStringList{} << 0;
    // Twelve bytes end exactly where the mask begins, so D must not be reported although its bit
    // is present in the buffer.
    QTest::addRow("volume without its mask") << win << wmDeviceChange << quint64(dbtDeviceArrival)
                                             << broadcast(dbtDevTypVolume, 1u << 3, 12) << QStringList{}
                                             << QStringList{} << 0;
    // 0xfc000000 sets bits 26 to 31, which have no letter. They must be skipped without losing D,
    // which is bit 3 of the same mask.
    QTest::addRow("bits above Z") << win << wmDeviceChange << quint64(dbtDeviceRemoveComplete)
                                  << broadcast(dbtDevTypVolume, 0xfc000000u | (1u << 3)) << QStringList{}
                                  << QStringList{"D"} << 0;
    QTest::addRow("arrival without broadcast") << win << wmDeviceChange << quint64(dbtDeviceArrival)
                                               << QByteArray() << QStringList{} << QStringList{} << 0;
    // Mask 8 is bit 3, the same D volume as in the first two rows, so only the event number can be
    // the reason for silence.
    QTest::addRow("other event") << win << wmDeviceChange << quint64(0x8006) << broadcast(dbtDevTypVolume, 8)
                                 << QStringList{} << QStringList{} << 0;
    // All three events that count under wmDeviceChange are repeated under another message number.
    // The arrival and removal carry a complete D broadcast, so a decoder that looked at wParam
    // alone would fail here.
    for (quint64 event :
         {quint64(dbtDevNodesChanged), quint64(dbtDeviceArrival), quint64(dbtDeviceRemoveComplete)})
        QTest::addRow("other message, event %llx", event)
            << win << quint32(0x0218) << event << broadcast(dbtDevTypVolume, 8) << QStringList{}
            << QStringList{} << 0;
    // The message would count as a node change if the event type were the one held in win. The
    // filter has to check the type before it reads the message as a NativeMessage.
    QTest::addRow("not a system message")
        << QByteArray("xcb_generic_event_t") << wmDeviceChange << quint64(dbtDevNodesChanged) << QByteArray()
        << QStringList{} << QStringList{} << 0;
}

void TestUsbEvents::decodes()
{
    QFETCH(QByteArray, eventType);
    QFETCH(quint32, message);
    QFETCH(quint64, event);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, inserted);
    QFETCH(QStringList, removed);
    QFETCH(int, changed);

    MyUsbEventHandler handler;
    QStringList in, out;
    // Handler and test live in one thread, so these connections are direct and both lists are
    // complete as soon as nativeEventFilter returns. No event loop has to run before the
    // comparisons.
    connect(&handler, &MyUsbEventHandler::usbDriveInserted, this, [&](const QString &l) { in << l; });
    connect(&handler, &MyUsbEventHandler::usbDriveRemoved, this, [&](const QString &l) { out << l; });
    QSignalSpy usg(&handler, &MyUsbEventHandler::usbUsgTypeChanged);

    devicechange::NativeMessage msg;
    msg.message = message;
    msg.wParam = quintptr(event);
    // lParam carries the bare address of the row's bytes, so data must stay alive and unchanged
    // until the filter has returned. An empty array stands for a message without a broadcast and
    // becomes 0.
    msg.lParam = data.isEmpty() ? 0 : reinterpret_cast<qintptr>(data.constData());
    // An arbitrary start value shows whether the filter writes to result. It must only observe:
    // returning false lets the message travel on, and the 12345 has to survive.
    long result = 12345;
    QVERIFY(!handler.nativeEventFilter(eventType, &msg, &result));
    QCOMPARE(result, 12345L);
    QCOMPARE(in, inserted);
    QCOMPARE(out, removed);
    QCOMPARE(usg.size(), changed);
}

void TestUsbEvents::mountPoints_data()
{
    QTest::addColumn<QByteArray>("mountInfo");
    QTest::addColumn<QStringList>("points");
    // The mount point is the fifth field of a mountinfo line, after the root within the volume. In
    // the first line both are "/"; in the second the fourth is "/" and the fifth "/media/backup".
    QTest::addRow("two") << QByteArray("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                       "40 22 8:17 / /media/backup rw - vfat /dev/sdb1 rw\n")
                         << QStringList{"/", "/media/backup"};
    // The doubled backslashes put the literal text \040 and \011 into the input. These are octal
    // codes, 32 for a space and 9 for a tab, and the decoder must stop after three digits so that
    // the x survives.
    QTest::addRow("space and tab escaped")
        << QByteArray("41 22 8:17 / /media/my\\040stick\\011x rw - vfat /dev/sdb1 rw\n")
        << QStringList{"/media/my stick\tx"};
    QTest::addRow("short line ignored") << QByteArray("garbage\n\n") << QStringList{};
}

void TestUsbEvents::mountPoints()
{
    QFETCH(QByteArray, mountInfo);
    QTEST(mounttable::mountPoints(mountInfo), "points");
}

void TestUsbEvents::driveFolderComesAndGoes()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("C")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("E")));
    VolumeMonitor monitor(root.path());
    // C and E both exist, yet only bit 4 for E is set: the system drive is left out from the
    // start.
    QCOMPARE(monitor.presentDrives(), 1u << 4);
    QSignalSpy changes(&monitor, &VolumeMonitor::volumesChanged);

    // The system drive's folder appearing is no plug event.
    QVERIFY(QDir(root.path()).rmdir(QStringLiteral("C")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("C")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("D")));
    // This runs the event loop until the monitor has noticed the changes. Argument 0 of the signal
    // is the mask of arrived drives, argument 1 that of drives gone, so D alone gives 8 and 0.
    QTRY_COMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toUInt(), 1u << 3);
    QCOMPARE(changes.at(0).at(1).toUInt(), 0u);

    // Folders that are no drive letter and files change nothing.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Dx")));
    QFile note(root.filePath(QStringLiteral("station.ini")));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    QVERIFY(QDir(root.filePath(QStringLiteral("D"))).removeRecursively());
    QTRY_COMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toUInt(), 0u);
    QCOMPARE(changes.at(1).at(1).toUInt(), 1u << 3);
    // QTRY_COMPARE stops as soon as the second signal is there. The extra wait gives a surplus
    // signal, such as one for Dx or the file, time to show up.
    QTest::qWait(200);
    QCOMPARE(changes.size(), 2);
}

void TestUsbEvents::backupVolumeMountedAndUnmounted()
{
    QTemporaryDir root;
    const QString mountPoint = root.filePath(QStringLiteral("media/backup"));
    QVERIFY(QDir().mkpath(mountPoint));
    // The variable must be set before driveFolder is asked and before the monitor is built,
    // because it is what makes D mean this folder instead of one named D below root.
    qputenv("VESPERA_BACKUP_MOUNT_POINT", mountPoint.toLocal8Bit());
    // The guard also runs when a check fails or the test is skipped, so the setting cannot leak
    // out of this test.
    const auto unset = qScopeGuard([] { qunsetenv("VESPERA_BACKUP_MOUNT_POINT"); });

    // An empty mount point is no drive, although its folder exists.
    QCOMPARE(drives::driveFolder(QLatin1Char('D'), root.path()), mountPoint);
    QVERIFY(!drives::driveSpace(QLatin1Char('D'), root.path()).present);
    VolumeMonitor monitor(root.path());
    QSignalSpy changes(&monitor, &VolumeMonitor::volumesChanged);

    // Mounting usually needs root. A missing program and a refused mount both give a non-zero
    // result, and both lead to the skip.
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mountPoint}) !=
        0)
        QSKIP("no volume can be mounted here");
    // If a check below returns early, this guard unmounts the volume. Being declared after root it
    // runs first, so the temporary folder is no longer in use when it is removed.
    auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });
    QTRY_COMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toUInt(), 1u << 3);
    QVERIFY(drives::driveSpace(QLatin1Char('D'), root.path()).present);

    // From here the test unmounts by itself and checks the result; without the dismissal umount
    // would run a second time at the end.
    unmount.dismiss();
    QCOMPARE(QProcess::execute(QStringLiteral("umount"), {mountPoint}), 0);
    QTRY_COMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(1).toUInt(), 1u << 3);
    QVERIFY(!drives::driveSpace(QLatin1Char('D'), root.path()).present);
}

QTEST_GUILESS_MAIN(TestUsbEvents)
#include "test_usbevents.moc"
