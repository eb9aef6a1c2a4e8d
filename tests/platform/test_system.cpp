/*
 * Drives the power control against a shell script posing as systemctl and against the simulated
 * station, whose requests are read back from a log file. The other tests cover the wait that keeps
 * the event loop alive, the number picked out of a text, and the saved screen image. Script, call
 * log and picture lie in one temporary folder that belongs to the test object, so what one test
 * leaves there is still present for the next. The order of the slots therefore matters to a test
 * that compares the whole call log.
 */
#include "platform/station/stationroot.h"
#include "platform/system/power.h"
#include "platform/system/screenshot.h"
#include "platform/system/waiting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestSystem : public QObject
{
    Q_OBJECT

private slots:
    void systemdReceivesTheRequest();
    void systemdRefusalAndSilence();
    void simulatedStationOnlyRecordsRequests();

    void delayWaitsAndKeepsTheEventLoop();
    void firstNumber_data();
    void firstNumber();

    void screenImages();

private:
    // A stand-in for systemctl that notes its arguments, then exits with code or sleeps.
    QString fakeSystemctl(const QString &body)
    {
        const QString script = m_dir.filePath(QStringLiteral("systemctl"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        // The arguments are noted before the body runs, so a call that then fails or hangs leaves
        // its line too. "$@" in echo joins several arguments with blanks, giving one line per
        // call.
        file.write("#!/bin/sh\necho \"$@\" >> " + QFile::encodeName(m_dir.filePath(QStringLiteral("calls"))) +
                   "\n" + body.toUtf8() + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        return script;
    }
    QByteArray calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls")));
        // A log that does not exist reads as empty, the same as no call at all.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

void TestSystem::systemdReceivesTheRequest()
{
    auto control = power::createSystemdPowerControl(fakeSystemctl(QStringLiteral("exit 0")));
    // ignoreMessage has to come before the call, and the test fails if the message does not turn
    // up: it hides the output and checks it at once.
    QTest::ignoreMessage(QtDebugMsg, "Reboot");
    QVERIFY(rebootSystem(*control));
    QTest::ignoreMessage(QtDebugMsg, "Shutdown");
    QVERIFY(shutdownSystem(*control));
    // The log is appended to and not cleared here, so this exact match holds only while no earlier
    // test has run the script. A shutdown reaches systemctl as "poweroff".
    QCOMPARE(calls(), QByteArray("reboot\npoweroff\n"));
}

void TestSystem::systemdRefusalAndSilence()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));
    QVERIFY(!power::createSystemdPowerControl(fakeSystemctl(QStringLiteral("echo denied >&2; exit 1")))
                 ->reboot());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not answer")));
    QElapsedTimer timer;
    timer.start();
    // The wait keeps the event loop running.
    bool timerRan = false;
    QTimer::singleShot(50, [&timerRan] { timerRan = true; });
    QVERIFY(
        !power::createSystemdPowerControl(fakeSystemctl(QStringLiteral("exec sleep 20")), 300)->shutdown());
    // The script would sleep 20 s, so staying below 5 s shows that the request gave up rather than
    // waited for the exit.
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(timerRan);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not answer")));
    // A program that cannot be started is reported with the same warning as one that stays silent.
    QVERIFY(!power::createSystemdPowerControl(m_dir.filePath(QStringLiteral("absent")))->reboot());
}

void TestSystem::simulatedStationOnlyRecordsRequests()
{
    // Checked first: the calls below name no control, so without the simulation they could reach
    // the real machine.
    QVERIFY(StationRoot::simulationEnabled());
    QVERIFY(QDir().mkpath(StationRoot::path()));
    QTest::ignoreMessage(QtDebugMsg, "Reboot");
    QVERIFY(rebootSystem());
    QTest::ignoreMessage(QtDebugMsg, "Shutdown");
    QVERIFY(shutdownSystem());
    QFile log(StationRoot::path() + QStringLiteral("/power-requests.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two lines that both end in a newline split into three pieces, the last one empty. A log left
    // over from an earlier run would give more.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).endsWith("\treboot"));
    QVERIFY(lines.at(1).endsWith("\tshutdown"));
}

void TestSystem::delayWaitsAndKeepsTheEventLoop()
{
    QPushButton button(QStringLiteral("Stop"));
    button.resize(100, 30);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    int clicks = 0;
    connect(&button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    bool timerFired = false;
    QTimer::singleShot(50, this, [&timerFired] { timerFired = true; });

    // A click waiting in the queue, as the user's would.
    const QPoint centre = button.rect().center();
    // Posted, not sent: the events wait in the queue until delay() lets the loop run. The queue
    // takes ownership and deletes them, so they must come from new.
    QCoreApplication::postEvent(&button,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, button.mapToGlobal(centre),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                         button.mapToGlobal(centre), Qt::LeftButton,
                                                         Qt::NoButton, Qt::NoModifier));
    QElapsedTimer timer;
    timer.start();
    delay(500);
    const qint64 waited = timer.elapsed();
    // Above: ten times the wait, which a loaded machine does not reach but a wait in wrong units
    // does.
    QVERIFY2(waited >= 500 && waited < 5000, qPrintable(QString::number(waited)));
    QVERIFY(timerFired);
    // Exactly one: the press and release were delivered during the wait, and not twice.
    QCOMPARE(clicks, 1);

    // Nothing to wait for: far quicker than the wait above (a negative time taken as a huge
    // unsigned one would not end).
    timer.restart();
    delay(0);
    delay(-5);
    // Both calls together must stay under half the first wait, for example under 250 ms when that
    // took 500 ms.
    QVERIFY2(timer.elapsed() * 2 < waited, qPrintable(QString::number(timer.elapsed())));
}

void TestSystem::firstNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number");
    QTest::newRow("decimal comma") << "Credit 12,34 EUR"
                                   << "12.34";
    // The text is judged blank by blank: "12.5EUR" is a single part and does not convert as a
    // whole, so there is no number.
    QTest::newRow("glued unit") << "12.5EUR"
                                << "N/A";
    QTest::newRow("first convertible part") << "Balance: 7 units, valid until 31.12."
                                            << "7";
    // 1234567 has seven digits; rounded to six it becomes 1.23457e+06.
    QTest::newRow("six significant digits") << "Guthaben 1234567 Cent"
                                            << "1.23457e+06";
    QTest::newRow("negative") << "Saldo -3,5"
                              << "-3.5";
    QTest::newRow("empty") << ""
                           << "N/A";
    // Two blanks leave an empty part between them, which must be passed over and not end the
    // search.
    QTest::newRow("double blanks") << "a  4"
                                   << "4";
}

void TestSystem::firstNumber()
{
    QFETCH(QString, text);
    QFETCH(QString, number);
    QCOMPARE(extractFirstNumber(text), number);
}

void TestSystem::screenImages()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: rgb(122,184,0)"));
    window.setGeometry(20, 30, 200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString file = m_dir.filePath(QStringLiteral("screenshot.png"));
    QVERIFY(saveScreenImage(screen, file));
    const QImage image(file);
    QVERIFY(!image.isNull());
    // The geometry is in logical units, the picture in device pixels: a ratio of 2 doubles both
    // sides.
    QCOMPARE(image.size(), screen->geometry().size() * screen->devicePixelRatio());
    // The window is on the picture.
    const QPoint inside = window.geometry().center() - screen->geometry().topLeft();
    // If the window stays where it was put, its centre is (119, 79); on a screen starting at (0,
    // 0) with ratio 2 that is pixel (238, 158).
    QCOMPARE(QColor(image.pixel(inside * screen->devicePixelRatio())), QColor(122, 184, 0));

    QVERIFY(!saveScreenImage(screen, m_dir.filePath(QStringLiteral("absent/screenshot.png"))));
    QVERIFY(!saveScreenImage(nullptr, file));
}

QTEST_MAIN(TestSystem)
#include "test_system.moc"
