/*
 * Drives a whole main window through its start-up and its slots and checks what the user gets to
 * see: the status bar text and the lines sent out by signalWriteLog. Each test puts its settings
 * into the emptied store first, builds the window, and then attaches a signal spy, so lines
 * emitted inside the constructor are not recorded. The password round reports after the
 * constructor has returned, which is why tests poll or wait for it. Slots are called by name
 * through the meta-object system, which returns false if the name or the arguments do not fit.
 */
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "tests/app/settingsdisk.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

// The main window runs here with no secret service reachable, as on a station whose credential
// store is missing: every read and write of a password fails and has to be reported.

class TestMainWindowStatus : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void startupReportsMissingSensorPortAndFailedReads();
    void analogSensorsTouchNoPort();
    // QtTest pairs a function with its data by the _data suffix and runs the test once for each
    // row.
    void statusReports_data();
    void statusReports();
    void writePasswordFailureIsReported();
    void unknownPasswordKeyIsIgnored();
    void migrationKeepsPasswordsWhenStoreFails();
    void routineLogsEachRun();
    void tabSettingUnsavedIsToldOnce_data();
    void tabSettingUnsavedIsToldOnce();

private:
    // Turns the recorded signals into their first argument as text, in the order of emission.
    static QStringList logLines(const QSignalSpy &spy);
    static QString appDataFolder();
};

// QtTest runs this before each test function and each data row. The old settings.ini has to go
// too: a window that finds it beside an empty store would migrate it, and values of one test would
// reach the next.
void TestMainWindowStatus::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
    QFile::remove(appDataFolder() + QStringLiteral("/settings.ini"));
}

// AppDataLocation is built from the organisation and application names, so both are set before
// asking. init() needs the folder before any window exists that could have set them.
QString TestMainWindowStatus::appDataFolder()
{
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QStringList TestMainWindowStatus::logLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy)
        lines << args.at(0).toString();
    return lines;
}

void TestMainWindowStatus::startupReportsMissingSensorPortAndFailedReads()
{
    {
        // The inner scope ends this handle before the window opens the store itself.
        SettingsStore store;
        store.setValue(settingkeys::conditionLogMode, 2);
        store.setValue(settingkeys::conditionLogComPortName, QStringLiteral("COM3"));
    }
    MainWindow w;
    // Depends on the machine having no port called COM3; the mode stored above is one that needs
    // the port.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Cannot connect Precipitation Sensor COM port"));
    QCOMPARE(SettingsStore().value(settingkeys::remoteLogFilename), QStringLiteral("C:/Vigil/Vespera_logs/remotelog.txt"));

    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    // The failed reads are told together, once, naming each password.
    const QString told = QStringLiteral("Passwords not read from the credential store: ");
    // One line for four failed reads. The macro polls while running the event loop, because the
    // reads end after the constructor.
    QTRY_COMPARE(logLines(log).filter(told).size(), 1);
    const QString line = logLines(log).filter(told).constFirst();
    for (const char *key : {"mail/smtpPassword", "wifiHotspot/password", "roost/password", "mqtt/password"})
        QVERIFY2(line.contains(QLatin1String(key)), qPrintable(line));
    // The joined report has by now replaced the sensor message in the status bar.
    QCOMPARE(w.statusBar()->currentMessage(), line);
    // A store that did not answer is no missing entry: the default is not written over it.
    QTest::qWait(200);
    QVERIFY(logLines(log).filter(QStringLiteral("Cannot store")).isEmpty());
}

// With the store emptied no log mode is set, so the default applies and no port is missed. The
// check comes straight after the constructor, before the event loop can deliver the password
// report.
void TestMainWindowStatus::analogSensorsTouchNoPort()
{
    MainWindow w;
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
}

void TestMainWindowStatus::statusReports_data()
{
    QTest::addColumn<QString>("slot");
    QTest::newRow("status bar") << "messageStatusBar";
    QTest::newRow("event handler") << "messageEventHandler";
}

void TestMainWindowStatus::statusReports()
{
    QFETCH(QString, slot);
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QVERIFY(QMetaObject::invokeMethod(&w, slot.toLatin1().constData(), Q_ARG(QString, QStringLiteral("first report"))));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("first report"));
    QVERIFY(QMetaObject::invokeMethod(&w, slot.toLatin1().constData(), Q_ARG(QString, QStringLiteral("second report"))));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("second report"));
    // The filter keeps other lines of the window out, so the comparison covers the number and the
    // order of the two reports.
    const QStringList lines = logLines(log).filter(QStringLiteral(" report"));
    QCOMPARE(lines, (QStringList{QStringLiteral("first report"), QStringLiteral("second report")}));
}

void TestMainWindowStatus::writePasswordFailureIsReported()
{
    MainWindow w;
    // Lets the start-up's own password reports pass before the spy is attached.
    QTest::qWait(100);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QVERIFY(QMetaObject::invokeMethod(&w, "slotWritePassword", Q_ARG(QString, QStringLiteral("mail/smtpPassword")),
                                      Q_ARG(QString, QStringLiteral("Secret-1234"))));
    QTRY_VERIFY(!logLines(log).filter(QStringLiteral("Cannot store mail/smtpPassword in the credential store: ")).isEmpty());
    QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("Cannot store mail/smtpPassword")));
    // The report may name the entry but must not carry the password itself.
    for (const QString &line : logLines(log))
        QVERIFY(!line.contains(QStringLiteral("Secret-1234")));
    // A refused password must not fall back to the settings file in clear text.
    QVERIFY(!SettingsStore().contains(QStringLiteral("mail/smtpPassword")));
}

void TestMainWindowStatus::unknownPasswordKeyIsIgnored()
{
    MainWindow w;
    QTest::qWait(100);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QVERIFY(QMetaObject::invokeMethod(&w, "slotWritePassword", Q_ARG(QString, QStringLiteral("ai/password")),
                                      Q_ARG(QString, QStringLiteral("x"))));
    // Silence cannot be polled for, so a fixed wait gives a wrong report the time to arrive.
    QTest::qWait(200);
    // Start-up reports of the window may still arrive; none of them is about the unknown key.
    QVERIFY2(logLines(log).filter(QStringLiteral("ai/password")).isEmpty(), qPrintable(logLines(log).join('|')));
}

void TestMainWindowStatus::migrationKeepsPasswordsWhenStoreFails()
{
    const QString folder = appDataFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString oldFile = folder + QStringLiteral("/settings.ini");
    {
        // QSettings writes its file when it is destroyed, so the scope must close before the
        // window looks for the old file.
        QSettings old(oldFile, QSettings::IniFormat);
        old.setValue(QStringLiteral("VigilGeneration"), QStringLiteral("2R"));
        old.setValue(QStringLiteral("Backuphour"), 4);
        old.setValue(QStringLiteral("roostPassword"), QStringLiteral("portal-secret"));
    }
    MainWindow w;
    SettingsStore store;
    // Plain settings have moved by the time the constructor returns; the password follows later
    // and is polled for below.
    QCOMPARE(store.value(settingkeys::vigilGeneration), QStringLiteral("2R"));
    QCOMPARE(store.value(settingkeys::backupHour), 4);

    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QTRY_VERIFY(!logLines(log).filter(QStringLiteral("Cannot store roost/password")).isEmpty());
    // Not in the credential store, so neither lost nor copied: it stays in the old file only.
    QSettings old(oldFile, QSettings::IniFormat);
    QCOMPARE(old.value(QStringLiteral("roostPassword")).toString(), QStringLiteral("portal-secret"));
    // Leaving out the first letter matches both spellings, as in roostPassword and roost/password.
    for (const QString &key : store.allKeys())
        QVERIFY2(!key.contains(QLatin1String("assword")), qPrintable(key));
}

void TestMainWindowStatus::routineLogsEachRun()
{
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QVERIFY(QMetaObject::invokeMethod(&w, "thirtySecRoutine"));
    QVERIFY(QMetaObject::invokeMethod(&w, "thirtySecRoutine"));
    // Both calls run directly, with no event loop between them, so the window's own timer cannot
    // add a third line.
    QCOMPARE(logLines(log).filter(QStringLiteral("Update Recording time Label")).size(), 2);
}

void TestMainWindowStatus::tabSettingUnsavedIsToldOnce_data()
{
    // A field or switch of each settings tab; a text field is typed into, a box is switched.
    QTest::addColumn<QString>("widget");
    QTest::newRow("mail server") << "lineEdit_serverName";
    QTest::newRow("status SMS number") << "lineEdit_statusSmsNumber";
    QTest::newRow("MQTT server") << "lineEdit_servername";
    QTest::newRow("hotspot name") << "lineEdit_wifiSsid";
    // The one row that is no line edit; it takes the second branch of the test.
    QTest::newRow("portal") << "groupBox_roost";
}

void TestMainWindowStatus::tabSettingUnsavedIsToldOnce()
{
    QFETCH(QString, widget);
    // The settings live on a disk of their own, with one page free and a file above one page.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    MainWindow w;
    // The start-up's own saves are over once the credential round has ended.
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QTRY_VERIFY(!logLines(log).filter(QStringLiteral("Passwords not read from the credential store")).isEmpty());
    QTest::qWait(100);
    const QByteArray before = disk.bytes();
    // A file above 4096 bytes needs at least two pages, so a complete new copy cannot fit into the
    // single page that fill(1) leaves.
    QVERIFY(before.size() > 4096);
    QVERIFY(disk.fill(1));

    // Records each change of the message; currentMessage() would show the last one and hide a
    // repeat.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    if (auto *field = w.findChild<QLineEdit *>(widget)) {
        // Three keys typed (the field may be locked until its tab is switched on).
        for (const char *key : {"1", "2", "3"}) {
            // setText() does not emit textEdited, which Qt keeps for the user's typing, so the
            // signal is sent by hand after each key.
            field->setText(field->text() + QLatin1String(key));
            emit field->textEdited(field->text());
        }
    } else {
        auto *box = w.findChild<QGroupBox *>(widget);
        QVERIFY(box);
        // setChecked() emits toggled but not clicked, so the click is sent separately with the new
        // state.
        box->setChecked(!box->isChecked());
        QVERIFY(QMetaObject::invokeMethod(box, "clicked", Q_ARG(bool, box->isChecked())));
    }
    const auto told = [&] {
        // contains() gives a bool, so each message with the text adds one to the count.
        int n = 0;
        for (const QList<QVariant> &args : qAsConst(shown))
            n += args.at(0).toString().contains(SettingsStore::notWrittenText);
        return n;
    };
    const auto all = [&] {
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(shown))
            texts << args.at(0).toString();
        return texts.join(QLatin1Char('|'));
    };
    QTRY_VERIFY2(told() == 1, qPrintable(all()));
    // Leaves time for a second report: three typed keys must still end in one message.
    QTest::qWait(200);
    QVERIFY2(told() == 1, qPrintable(all()));
    QCOMPARE(disk.bytes(), before);
    QVERIFY(disk.emptyAgain());
}

int main(int argc, char **argv)
{
    // Has to be set before the application object or anything else connects to the session bus,
    // since the address is read on connecting.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QApplication app(argc, argv);
    TestMainWindowStatus test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow_status.moc"
