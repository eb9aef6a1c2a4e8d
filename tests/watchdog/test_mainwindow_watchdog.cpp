// The main window's side of the watchdog on a station whose root is too long for a socket in it:
// its sockets live in a folder of its own in /tmp. A folder taken there (a link, another user's)
// switches hang detection off, which the window says once it is up; the folder goes with the
// station.

#include "tests/app/visiblebox.h"
#include "app/mainwindow.h"
#include "platform/station/stationroot.h"
#include "platform/winsys/heartbeat.h"

#include <QDir>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TestMainWindowWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void takenSocketFolderIsTold_data();
    void takenSocketFolderIsTold();
    void socketFolderGoesWithTheStation();

private:
    QTemporaryDir base;
    QString folder;
};

void TestMainWindowWatchdog::initTestCase()
{
    const QString root = base.filePath(QString(110, QLatin1Char('r')));
    qputenv("VESPERA_STATION_ROOT", QFile::encodeName(root));
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    folder = QFileInfo(winsys::heartbeatName(StationRoot::path())).absolutePath();
    QVERIFY2(!folder.startsWith(QStringLiteral("/tmp/")), qPrintable(folder));
}

void TestMainWindowWatchdog::takenSocketFolderIsTold_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a link") << true << "is a link";
    if (::getuid() == 0)
        QTest::newRow("another user's folder") << false << "belongs to user 65534";
}

void TestMainWindowWatchdog::takenSocketFolderIsTold()
{
    QFETCH(bool, link);
    QFETCH(QString, reason);
    // The usual folder and its private second name both taken.
    const QString second = folder + QStringLiteral("-2");
    QTemporaryDir elsewhere;
    for (const QString &taken : {folder, second}) {
        QDir(taken).removeRecursively();
        QFile::remove(taken);
        if (link) {
            QVERIFY(QFile::link(elsewhere.path(), taken));
        } else {
            QVERIFY(QDir().mkdir(taken));
            QCOMPARE(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
        }
    }
    {
        MainWindow w;
        QSignalSpy log(&w, &MainWindow::signalWriteLog);
        w.show();
        const auto names = [&](const QString &message) {
            return message.contains(QStringLiteral("hang detection is off")) && message.contains(second) &&
                   message.contains(reason);
        };
        // In the status bar and the log, and in a box that stays while later texts follow.
        const auto logged = [&] {
            for (const QList<QVariant> &line : qAsConst(log)) {
                if (names(line.first().toString()))
                    return true;
            }
            return false;
        };
        const auto boxed = [&] { return visibleBoxSaying(names); };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 30000);
        QTRY_VERIFY(boxed());
        QTest::qWait(1000);
        QVERIFY(boxed());
    }
    // What was there is left as it was.
    for (const QString &taken : {folder, second}) {
        QCOMPARE(QFileInfo(taken).isSymLink(), link);
        QVERIFY(QFile::remove(taken) || QDir().rmdir(taken));
    }
}

void TestMainWindowWatchdog::socketFolderGoesWithTheStation()
{
    QDir(folder).removeRecursively();
    {
        MainWindow w;
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QFileInfo::exists(winsys::heartbeatName(StationRoot::path())));
    }
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_MAIN(TestMainWindowWatchdog)
#include "test_mainwindow_watchdog.moc"
