// The main window's system actions: reboot and shutdown slots, screenshots.
#include "app/mainwindow.h"
#include "platform/station/stationroot.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TestMainWindowSystem : public QObject
{
    Q_OBJECT

private slots:
    void powerSlotsReachTheSimulatedStation();
    void screenshots();
};

void TestMainWindowSystem::powerSlotsReachTheSimulatedStation()
{
    // The simulated station must be in place before the window exists and its power slots run.
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    MainWindow window;
    window.rebootSystemWithSystemFunctions();
    window.shutdownSystemWithSystemFunctions();
    QFile log(StationRoot::path() + QStringLiteral("/power-requests.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray requests = log.readAll();
    QVERIFY(requests.contains("\treboot\n"));
    // indexOf gives -1 for a missing entry, and the check above puts the reboot at 0 or later, so
    // this proves both that the shutdown was logged and that it came second.
    QVERIFY(requests.indexOf("\tshutdown\n") > requests.indexOf("\treboot\n"));
}

void TestMainWindowSystem::screenshots()
{
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(window.shootScreen(dir.filePath(QStringLiteral("shot.png"))));
    // Loading the file back shows that it holds a readable image, which the returned true alone
    // does not.
    QVERIFY(!QImage(dir.filePath(QStringLiteral("shot.png"))).isNull());
    // The folder "absent" is never created, so the save has to fail and be reported.
    QVERIFY(!window.shootScreen(dir.filePath(QStringLiteral("absent/shot.png"))));

    window.captureScreenshot(dir.filePath(QStringLiteral("screenshot.png")));
    QVERIFY(!QImage(dir.filePath(QStringLiteral("screenshot.png"))).isNull());
}

QTEST_MAIN(TestMainWindowSystem)
#include "test_mainwindow_system.moc"
