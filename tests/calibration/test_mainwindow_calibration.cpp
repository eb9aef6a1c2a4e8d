/*
 * Drives real MainWindow objects through calibrations and checks where the results land: the ten
 * recorder ini files, the settings store, labels found by object name, the status bar and the
 * emitted signals. A test typically sets up the stored state, builds a window, calls
 * calibrateExample() and reads files and widgets back. The state shared between tests lives
 * outside the class, in the settings, the recorder folder and StationState, so init() resets it
 * before a window is built. Tests that open the dialog queue their steps on a timer before
 * clicking, because the click returns only once the dialog has closed.
 */
#include "app/mainwindow.h"
#include "monitoring/configpaths.h"
#include "app/settings/settingsstore.h"
#include "calibration/calibrationdialog.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationstate.h"
#include "tests/app/settingsdisk.h"
#include "tests/app/settledwindow.h"
#include "tests/platform/mountedfolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

// The main window's calibration: calibrate() into the recorder files and the settings, the
// summary on the settings page and the welcome page, the dialog opened from its button, and the
// answer to a remote microphone test.

class TestMainWindowCalibration : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, and init() before each test function and again
    // before each data row. A slot ending in _data fills the table for the slot of the same name.
    void initTestCase();
    void init();

    void calibrateWritesFilesAndSettings();
    void summaryByDeviceSet_data();
    void summaryByDeviceSet();
    void summaryFollowsDeviceChanges();
    void welcomeLinesAreTheStationsChannels_data();
    void welcomeLinesAreTheStationsChannels();
    void dialogFromButton_data();
    void dialogFromButton();
    void dialogAndSummaryAgreeOnUndefinedChannels();
    void writeFailureKeepsOldCalibration();
    void unsavedSettingsAreToldInTheFailure();
    void unwritableFolderThroughDialog_data();
    void unwritableFolderThroughDialog();
    void startupRepairAsCalibrated();
    void micTestJudgement_data();
    void micTestJudgement();
    void remoteMicTestAnswersBySms();

private:
    // Looks a child up by type and object name at any depth. A miss ends the whole run through
    // qFatal, so callers use the result without a null check; renaming a widget in the form
    // therefore stops the program here instead of failing one test.
    template <typename T> static T *widget(MainWindow &w, const char *name)
    {
        T *child = w.findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("no widget %s", name);
        return child;
    }
    static QString appData();
    static QString config(const QString &name)
    {
        return appData() + QLatin1Char('/') + name + QStringLiteral(".ini");
    }
    // Reads the key from the ini file itself, not from the window. "absent" comes back when the
    // key or the file is missing, which keeps that case apart from a key with an empty value.
    static QString value(const QString &name, const QString &section, const QString &key)
    {
        return readIniString(config(name), section, key, QStringLiteral("absent"));
    }
    // Channel 1 the worked example, channel 2 on a 10 m cable, channel 3 "Not defined", channel 4
    // as passed.
    static QString calibrateExample(MainWindow &w, double testsig4 = -30.0, double reference4 = 100.0);
    // "fpegel0" of the ten recorder files, normal files first.
    static QStringList channel1Keys();
    // Compares rendered pixels, since QIcon has no equality operator. Both icons are drawn at the
    // same 32 x 16 size, so the same source image gives the same pixels.
    static bool iconIs(MainWindow &w, const QString &path);
    // One decimal in the system's locale, as the labels show it: -20.0 reads "-20.0" or "-20,0"
    // depending on the machine. The ini files are compared with plain literals instead, because
    // they hold a point everywhere.
    static QString d1(double v) { return QLocale::system().toString(v, 'f', 1); }
};

QString TestMainWindowCalibration::appData()
{
    return recorderConfigFolder();
}

// Makes the settings write fail while the recorder files can still be written, so the returned
// text has to name the settings and not a recorder file.
void TestMainWindowCalibration::unsavedSettingsAreToldInTheFailure()
{
    // The settings live on a disk of their own, with one page free and a file above one page.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    // Built after the disk so that its settings go there, and destroyed before it, since locals go
    // in reverse order.
    MainWindow w;
    // The start-up's own saves are over once the credential round has ended.
    QVERIFY(credentialReadsSettled(w));
    QTest::qWait(100);
    QVERIFY(disk.fill(1));
    // Attached only after the start-up has settled and the disk is full, so it records just the
    // messages that the calibration causes.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    const QString failure = calibrateExample(w);
    QCOMPARE(failure, QStringLiteral("Calibration failed: settings could not be saved"));
    // Told once, in the calibration's own words, and not told over afterwards.
    QTest::qWait(200);
    QCOMPARE(w.statusBar()->currentMessage(), failure);
    // qAsConst keeps the loop from detaching the spy's list. Argument 0 of messageChanged is the
    // text; none of the recorded messages may carry the store's own wording, even one that was
    // replaced a moment later.
    for (const QList<QVariant> &message : qAsConst(shown))
        QVERIFY2(!message.at(0).toString().contains(SettingsStore::notWrittenText), qPrintable(message.at(0).toString()));
    QVERIFY(disk.emptyAgain());
}

void TestMainWindowCalibration::initTestCase()
{
    // Has to be in the environment before a window runs a microphone test.
    // remoteMicTestAnswersBySms() waits for the lock to run out inside QTRY_VERIFY, which gives up
    // after its default five seconds, so the lock must stay well below that.
    qputenv("VESPERA_MICTEST_LOCK_MS", "200");
}

// Gives each test and each data row the same start: no settings, no recorder folder, a
// four-channel station. With the folder gone, the next window creates the recorder files from
// their defaults, and writeFailureKeepsOldCalibration() counts on them existing right after
// construction. Tests for other device sets overwrite "usg/devices" before they build their
// window.
void TestMainWindowCalibration::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
    QDir(appData()).removeRecursively();
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("four"));
}

// calibrate() takes six values per channel: integrated reference (0 shows as "Without Speaker"),
// signal level in dBFS, reference in dBSPL, trigger threshold, cable length in metres and cable
// type. A level of -100.0 with a reference of -1.0 stands for "Not defined". The result is empty
// on success and otherwise the failure text, which callers compare with the status bar.
QString TestMainWindowCalibration::calibrateExample(MainWindow &w, double testsig4, double reference4)
{
    return w.calibrate(1, -20.0, 96.0, 37.0, 2, 0, 1, -20.0, 96.0, 37.0, 10, 0, 1, -100.0, -1.0, 45.0, 3, 1, 0,
                testsig4, reference4, 40.0, 0, 0);
}

// The order matters to callers: indexes 0 to 4 are recorderconfig0 to 4 and 5 to 9 are
// recorderconfigbird0 to 4, so index 7 is recorderconfigbird2. A file that cannot be read adds
// "absent" and keeps its place, so the list has ten entries in any case.
QStringList TestMainWindowCalibration::channel1Keys()
{
    QStringList keys;
    for (const char *family : {"recorderconfig%1", "recorderconfigbird%1"}) {
        for (int i = 0; i < 5; ++i)
            keys << value(QString::fromLatin1(family).arg(i), QStringLiteral("Configuration"),
                          QStringLiteral("fpegel0"));
    }
    return keys;
}

bool TestMainWindowCalibration::iconIs(MainWindow &w, const QString &path)
{
    const QSize size(32, 16);
    return widget<QPushButton>(w, "pushButton_editCalibration")->icon().pixmap(size).toImage() ==
           QIcon(path).pixmap(size).toImage();
}

void TestMainWindowCalibration::calibrateWritesFilesAndSettings()
{
    MainWindow w;
    // Connected after the constructor has run, so entries logged during construction are not seen
    // and the first one recorded belongs to the calibration.
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    calibrateExample(w);
    QCOMPARE(log.first().at(0).toString(), QStringLiteral("Calibrate"));

    const QString cfg = QStringLiteral("Configuration");
    for (int i = 0; i < 5; ++i) {
        const QString normal = QStringLiteral("recorderconfig%1").arg(i);
        // No recorder program here: its version cannot be read and counts as older than 4.3.2.0.
        QCOMPARE(value(normal, cfg, QStringLiteral("fpegel0")), QStringLiteral("0.158489"));
        QCOMPARE(value(normal, cfg, QStringLiteral("fullscalespl1")), QStringLiteral("116.180000"));
        const QString bird = QStringLiteral("recorderconfigbird%1").arg(i);
        QCOMPARE(value(bird, cfg, QStringLiteral("fullscalespl2")), QStringLiteral("116.180000"));
        QCOMPARE(value(bird, cfg, QStringLiteral("fullscalespl3")), QStringLiteral("116.180000"));
        // Channel 3 stays at the default's values, channel 4 is 130 dBSPL full scale.
        QCOMPARE(value(bird, cfg, QStringLiteral("fullscalespl4")), QStringLiteral("112.000000"));
        // Channel 4 has no cable to correct for: 100 dBSPL at -30 dBFS puts full scale at 100 + 30
        // = 130 dBSPL.
        QCOMPARE(value(bird, cfg, QStringLiteral("fullscalespl7")), QStringLiteral("130.000000"));
        QCOMPARE(value(bird, QStringLiteral("TrgCal"), QStringLiteral("ref")), QStringLiteral("96.000000"));
    }

    SettingsStore store;
    using namespace settingkeys;
    QCOMPARE(store.value(channelSetting(calibrationCableLength, 2)), 10);
    QCOMPARE(store.value(channelSetting(calibrationTestsigLevel, 4)), -30.0);
    QCOMPARE(store.value(channelSetting(calibrationIntegratedRef, 4)), 0);
    QCOMPARE(store.value(channelSetting(calibrationTriggerLevelThreshold, 4)), 40.0);
    // An undefined channel leaves no keys at all, not even for the threshold of 45.0 that was
    // passed along with it. A stored threshold would otherwise look like half a calibration.
    QVERIFY(!store.contains(channelSetting(calibrationTestsigLevel, 3).name));
    QVERIFY(!store.contains(channelSetting(calibrationTriggerLevelThreshold, 3).name));

    // Calibrated at -20.3 dBFS after the cable: the summary shows the values as entered.
    QCOMPARE(widget<QLabel>(w, "label_calibration2")->text(),
             d1(-20.0) + QLatin1Char('|') + d1(96.0) + QStringLiteral("|10|") + d1(37.0));
    QCOMPARE(widget<QLabel>(w, "label_trigCh1")->text(), d1(37.0) + QStringLiteral("dBSPL"));
    QCOMPARE(widget<QLabel>(w, "label_cableTypeCh1")->text(), QStringLiteral("Standard"));
    QCOMPARE(widget<QLabel>(w, "label_micTypeCh4")->text(), QStringLiteral("Without Speaker"));
    // The tooltip is compared as a whole, markup included, so a change to its wording or its line
    // breaks has to be made here too.
    QCOMPARE(widget<QLabel>(w, "label_calibration1")->toolTip(),
             QStringLiteral("<b>Calibration Channel 1:</b><br>FS Level of Reference Signal: ") + d1(-20.0) +
                 QStringLiteral(" dBFS<br>SPL of Reference Signal: ") + d1(96.0) +
                 QStringLiteral(" dBSPL<br>Cable Length: 2 m<br>Level of Trigger Threshold: ") + d1(37.0) +
                 QStringLiteral(" dBSPL"));
    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh3")->text(), QStringLiteral("Channel 3 not calibrated"));
    QCOMPARE(widget<QLabel>(w, "label_FsCh3")->text(), QStringLiteral("Not defined"));

    // A later calibration with channel 1 "Not defined" keeps channel 1 and the "TrgCal" keys.
    w.calibrate(1, -100.0, -1.0, 50.0, 0, 0, 1, -20.0, 96.0, 37.0, 10, 0, 1, -100.0, -1.0, 45.0, 3, 1, 0,
                -30.0, 100.0, 40.0, 0, 0);
    // Channel 1 comes in as -100.0 and -1.0 with a new threshold of 50.0; the old reference of 96
    // must survive in the file, the old level in the settings and the status on the page.
    QCOMPARE(value(QStringLiteral("recorderconfig3"), QStringLiteral("TrgCal"), QStringLiteral("ref")),
             QStringLiteral("96.000000"));
    QCOMPARE(store.value(channelSetting(calibrationTestsigLevel, 1)), -20.0);
    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh1")->text(), QStringLiteral("Channel 1 calibrated"));
}

void TestMainWindowCalibration::summaryByDeviceSet_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<bool>("channel4Defined");
    QTest::addColumn<QString>("channel3Values");
    QTest::addColumn<QString>("channel3Welcome");
    QTest::addColumn<QString>("channel3WelcomeText");
    QTest::addColumn<QString>("channel4Welcome");
    QTest::addColumn<QString>("icon");

    // These are compared as complete style sheets, so the blanks count: the settings page ends in
    // ";}" while the lines of the welcome page end in ";  }".
    const QString red = QStringLiteral("QLabel { color : red;}");
    const QString black = QStringLiteral("QLabel { color : black;}");
    const QString greyLine = QStringLiteral("QLabel { color : rgb(130,130,130);  }");
    const QString greenLine = QStringLiteral("QLabel { color : rgb(122,184,0);  }");
    const QString redLine = QStringLiteral("QLabel { color : red;  }");
    const QString notCalibrated = QStringLiteral("Channel 3 not calibrated");

    // Channel 3 is undefined here too, but a one-channel station does not use it: its values stay
    // black, its welcome line is grey and empty, and the icon stays green. Channel 4 is calibrated
    // and still grey for the same reason.
    QTest::newRow("one channel in use") << "single" << true << black << greyLine << "" << greyLine
                                        << ":/images/CalibrationBoldEdit_green.png";
    // The same calibration as in the row before, now with channel 3 in use: its welcome line turns
    // red with a text, and that one channel is enough to turn the icon red.
    QTest::newRow("four channels, ch3 not calibrated") << "four" << true << red << redLine << notCalibrated
                                                       << greenLine << ":/images/CalibrationBoldEdit_red.png";
    QTest::newRow("four channels, ch4 not calibrated") << "four" << false << red << redLine << notCalibrated
                                                       << redLine << ":/images/CalibrationBoldEdit_red.png";
    // No device: grey whatever the calibration; only the line of the configuration's one channel
    // keeps its text.
    QTest::newRow("no device") << "none" << true << black << greyLine << "" << greyLine
                               << ":/images/CalibrationBoldEdit_gray.png";
}

void TestMainWindowCalibration::summaryByDeviceSet()
{
    QFETCH(QString, devices);
    QFETCH(bool, channel4Defined);
    QFETCH(QString, channel3Values);
    QFETCH(QString, channel3Welcome);
    QFETCH(QString, channel3WelcomeText);
    QFETCH(QString, channel4Welcome);
    QFETCH(QString, icon);

    // Replaces the "four" that init() stored, and does so before the window exists, so the window
    // starts with this device set.
    StationState().setValue(QStringLiteral("usg/devices"), devices);
    MainWindow w;
    // A level of -100.0 alone makes channel 4 undefined, although its reference is still passed as
    // 100.0.
    calibrateExample(w, channel4Defined ? -30.0 : -100.0);

    QCOMPARE(widget<QLabel>(w, "label_SplCh3")->styleSheet(), channel3Values);
    // The status label has the colour of the values plus bold type. Dropping the closing brace and
    // appending the rest turns "QLabel { color : red;}" into "QLabel { color : red; font-weight:
    // bold; }".
    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh3")->styleSheet(),
             channel3Values.chopped(1) + QStringLiteral(" font-weight: bold; }"));
    QCOMPARE(widget<QLabel>(w, "label_calibration3")->styleSheet(), channel3Welcome);
    QCOMPARE(widget<QLabel>(w, "label_calibration3")->text(), channel3WelcomeText);
    QCOMPARE(widget<QLabel>(w, "label_calibration4")->styleSheet(), channel4Welcome);
    // A calibrated channel stays green on the settings page, used or not.
    QCOMPARE(widget<QLabel>(w, "label_FsCh2")->styleSheet(),
             QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    QVERIFY(iconIs(w, icon));
}

// Nothing is calibrated again and no window is rebuilt between the two halves; the change of
// station state alone has to refresh the summary.
void TestMainWindowCalibration::summaryFollowsDeviceChanges()
{
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    MainWindow w;
    calibrateExample(w);
    QVERIFY(iconIs(w, QStringLiteral(":/images/CalibrationBoldEdit_green.png")));
    // A four-channel device comes in: channel 3 is in use now and not calibrated.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("four"));
    // Polls, because the window notices the new state only while events are processed. The icon
    // after it is checked without a wait, so it has to change no later than the welcome line does.
    QTRY_COMPARE(widget<QLabel>(w, "label_calibration3")->styleSheet(),
                 QStringLiteral("QLabel { color : red;  }"));
    QVERIFY(iconIs(w, QStringLiteral(":/images/CalibrationBoldEdit_red.png")));
}

void TestMainWindowCalibration::welcomeLinesAreTheStationsChannels_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("style");
    const QString greyLine = QStringLiteral("QLabel { color : rgb(130,130,130);  }");
    const QString greenLine = QStringLiteral("QLabel { color : rgb(122,184,0);  }");
    QTest::newRow("one channel") << "single" << 1 << greenLine;
    QTest::newRow("four channels") << "four" << 4 << greenLine;
    // The recorder's configuration without a device is the one-channel one.
    QTest::newRow("no device") << "none" << 1 << greyLine;
}

// Every channel calibrated alike: the welcome panel shows a line per channel the station has,
// not the same values again for channels it lacks.
void TestMainWindowCalibration::welcomeLinesAreTheStationsChannels()
{
    QFETCH(QString, devices);
    QFETCH(int, lines);
    QFETCH(QString, style);
    StationState().setValue(QStringLiteral("usg/devices"), devices);
    MainWindow w;
    // All four channels get a valid calibration, so an empty line further down can only come from
    // the number of channels the station has, not from a missing calibration.
    QCOMPARE(w.calibrate(1, -61.0, 94.0, 37.0, 2, 0, 1, -61.0, 94.0, 37.0, 2, 0, 1, -61.0, 94.0, 37.0, 2, 0, 1,
                         -61.0, 94.0, 37.0, 2, 0),
             QString());
    const QString line = d1(-61.0) + QLatin1Char('|') + d1(94.0) + QStringLiteral("|2|") + d1(37.0);
    for (int n = 1; n <= 4; ++n) {
        // The buffer behind qPrintable lives until the end of this statement, which is long enough
        // because widget() uses the name only during the call.
        auto *welcome = widget<QLabel>(w, qPrintable(QStringLiteral("label_calibration%1").arg(n)));
        QCOMPARE(welcome->text(), n <= lines ? line : QString());
        if (n <= lines)
            QCOMPARE(welcome->styleSheet(), style);
    }
}

// The index chosen in the view box decides the dialog's size and font. Minimum and maximum are
// compared with the same size, so the dialog must not be resizable.
void TestMainWindowCalibration::dialogFromButton_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("style");

    QTest::newRow("desktop") << 0 << QSize(650, 460) << "QWidget{font: 8pt};";
    QTest::newRow("tablet") << 1 << QSize(800, 600) << "QWidget{font: 12pt};";
}

void TestMainWindowCalibration::dialogFromButton()
{
    QFETCH(int, view);
    QFETCH(QSize, size);
    QFETCH(QString, style);

    MainWindow w;
    calibrateExample(w);
    widget<QComboBox>(w, "comboBox_view")->setCurrentIndex(view);
    auto *button = widget<QPushButton>(w, "pushButton_31");
    QCOMPARE(button->text(), QStringLiteral("   Change Calibration   "));
    QVERIFY(button->isEnabled());

    bool checked = false;
    // Queued before the click, since the click does not return while the dialog is open; the
    // dialog's own event loop then runs these steps. Capturing locals by reference works because
    // the function is still waiting in click() at that point. A failing QVERIFY or QCOMPARE leaves
    // only the lambda, so "checked" tells the outer test that the last step was reached.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = w.findChild<CalibrationDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isModal() || QApplication::activeModalWidget() == dialog);
        QCOMPARE(dialog->minimumSize(), size);
        QCOMPARE(dialog->maximumSize(), size);
        QCOMPARE(dialog->styleSheet(), style);
        // It opens with the stored calibration.
        auto *spl2 = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_8"));
        QCOMPARE(spl2->value(), 96.0);
        QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("comboBox_4"))->currentIndex(), 1);
        // Channel 3 calibrated now.
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox"))->setValue(-22.0);
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_5"))->setValue(94.0);
        // The same pattern one level deeper: the next click opens a question box and blocks on it,
        // so the answer must already be queued. Once that click returns, the calibration has been
        // carried out and the dialog's labels can be read.
        QTimer::singleShot(0, this, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            box->button(QMessageBox::Yes)->click();
        });
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("label_15"))->text().isEmpty());
        // Closes the dialog, which lets the outer click on the window's button return.
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton_3"))->click();
        checked = true;
    });
    button->click();
    QVERIFY(checked);
    // The dialog is gone, and its calibration applied.
    QVERIFY(!w.findChild<CalibrationDialog *>());
    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh3")->text(), QStringLiteral("Channel 3 calibrated"));
    QCOMPARE(SettingsStore().value(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, 3)),
             -22.0);
    // Channel 3 was entered as 94.0 dBSPL at -22.0 dBFS, so full scale is 94 + 22 = 116 dBSPL.
    QCOMPARE(value(QStringLiteral("recorderconfigbird0"), QStringLiteral("Configuration"),
                   QStringLiteral("fullscalespl5")),
             QStringLiteral("116.000000"));
}

// A calibration with channel 1 put back to "Not defined" keeps channel 1's calibration: the dialog
// then says what the summary says, for it and for channel 3, which was never calibrated.
void TestMainWindowCalibration::dialogAndSummaryAgreeOnUndefinedChannels()
{
    MainWindow w;
    calibrateExample(w);
    // Filled while the dialog is open and compared after it has closed, when its widgets no longer
    // exist.
    QString dialogCh1, dialogCh3, fullScaleCh1;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = w.findChild<CalibrationDialog *>();
        QVERIFY(dialog);
        auto *fullScale = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_2"));
        // The spin box shows its minimum as "Not defined", so setting the minimum is how a user
        // takes a level back.
        fullScale->setValue(fullScale->minimum());
        QCOMPARE(fullScale->text(), QStringLiteral("Not defined"));
        QTimer::singleShot(0, this, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            box->button(QMessageBox::Yes)->click();
        });
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        dialogCh1 = dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
        dialogCh3 = dialog->findChild<QLabel *>(QStringLiteral("label_15"))->text();
        // Read after the calibration was confirmed: the box must have gone from "Not defined" back
        // to the -20.0 dBFS that was kept.
        fullScaleCh1 = fullScale->text();
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton_3"))->click();
    });
    widget<QPushButton>(w, "pushButton_31")->click();

    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh1")->text(), QStringLiteral("Channel 1 calibrated"));
    QCOMPARE(widget<QLabel>(w, "label_FsCh1")->text(), d1(-20.0) + QStringLiteral(" dBFS"));
    QVERIFY2(dialogCh1.startsWith(QLatin1String("Trigger Event Level was set to ")), qPrintable(dialogCh1));
    QCOMPARE(fullScaleCh1, d1(-20.0) + QStringLiteral(" dBFS"));
    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh3")->text(), QStringLiteral("Channel 3 not calibrated"));
    QCOMPARE(dialogCh3, QStringLiteral("Channel 3 not calibrated"));
}

// One file out of ten fails, and the calibration has to be all or nothing: no recorder file,
// setting or label may show the new values.
void TestMainWindowCalibration::writeFailureKeepsOldCalibration()
{
    MainWindow w;
    const QStringList before = channel1Keys();
    // A folder takes the file's name, so it cannot be opened for writing by anyone. Removing write
    // permission would not do, because root may write regardless.
    QVERIFY(QFile::remove(config(QStringLiteral("recorderconfigbird2"))));
    QVERIFY(QDir().mkdir(config(QStringLiteral("recorderconfigbird2"))));
    const QString failure = calibrateExample(w);

    QCOMPARE(failure,
             QStringLiteral("Calibration failed: recorder configuration 'recorderconfigbird2.ini' could not be written"));
    QCOMPARE(w.statusBar()->currentMessage(), failure);
    QCOMPARE(widget<QLabel>(w, "label_calibStatusCh1")->text(), QStringLiteral("Channel 1 not calibrated"));
    QVERIFY(!SettingsStore().contains(settingkeys::calibrationTestsigLevel.name));
    // The nine files that could be written keep their old keys as well.
    QStringList after = channel1Keys();
    // Index 7 is recorderconfigbird2, now a folder, so its key reads "absent". Its earlier value
    // goes back into the same place and the whole lists can be compared, which checks the other
    // nine files.
    QCOMPARE(after.takeAt(7), QStringLiteral("absent"));
    after.insert(7, before.at(7));
    QCOMPARE(after, before);
}

void TestMainWindowCalibration::unwritableFolderThroughDialog_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("read-only folder") << false;
    QTest::newRow("full disk") << true;
}

void TestMainWindowCalibration::unwritableFolderThroughDialog()
{
    QFETCH(bool, full);
    MainWindow w;
    QVERIFY(calibrateExample(w).isEmpty());
    const QStringList before = channel1Keys();
    // The full disk holds the folder's files as they were, and not one byte more.
    QMap<QString, QByteArray> files;
    // Read before anything is mounted, because a file system mounted over the folder hides the
    // files in it.
    for (const QString &name : QDir(appData()).entryList(QDir::Files)) {
        QFile f(appData() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        files.insert(f.fileName(), f.readAll());
    }
    MountedFolder folder = full ? MountedFolder::tmpfs(appData(), 4096) : MountedFolder::readOnly(appData());
    if (!folder.active())
        QSKIP("this machine cannot mount a read-only folder or a small file system here");
    // The new file system starts empty, so the saved contents are written back first. Each QFile
    // closes at the end of its pass, which puts its data in place before the filler takes up the
    // remaining space.
    if (full) {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile f(it.key());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(it.value()), qint64(it.value().size()));
        }
        QFile filler(appData() + QStringLiteral("/filler"));
        // Unbuffered, so each write reaches the file system at once and its return value shows
        // whether there was room.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Blocks of 4096 bytes until one does not fit completely, then single bytes until not even
        // one is accepted.
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        while (filler.write("f", 1) == 1) {
        }
    }

    QString shown;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = w.findChild<CalibrationDialog *>();
        QVERIFY(dialog);
        // Differs from the stored -20.0, so a recorder file that was written after all would show
        // up in the comparison of the keys.
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_2"))->setValue(-25.0);
        QTimer::singleShot(0, this, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            box->button(QMessageBox::Yes)->click();
        });
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        // Must be read before the next click closes the dialog. The same text is expected in the
        // status bar afterwards.
        shown = dialog->findChild<QLabel *>(QStringLiteral("label_8"))->text();
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton_3"))->click();
    });
    widget<QPushButton>(w, "pushButton_31")->click();

    QCOMPARE(shown,
             QStringLiteral("Calibration failed: recorder configuration 'recorderconfig0.ini' could not be written"));
    QCOMPARE(w.statusBar()->currentMessage(), shown);
    // Read on the mounted folder: no file is empty or changed, no staged copy is left.
    QCOMPARE(channel1Keys(), before);
    // Hidden files are listed too, so a leftover copy such as "recorderconfig0.ini.x" is found
    // even if its name or attributes hide it.
    QVERIFY(QDir(appData()).entryList({QStringLiteral("*.ini.*")}, QDir::Files | QDir::Hidden).isEmpty());
    // The file checks have to come before this. After the release of the small disk the original
    // files appear again, and they would match whatever had happened on the mounted one.
    folder.release();
    QCOMPARE(SettingsStore().value(settingkeys::calibrationTestsigLevel), -20.0);
    QCOMPARE(widget<QLabel>(w, "label_FsCh1")->text(), d1(-20.0) + QStringLiteral(" dBFS"));
}

void TestMainWindowCalibration::startupRepairAsCalibrated()
{
    {
        // The inner scope destroys this window before the file is removed; only the settings and
        // the recorder files carry over to the next one.
        MainWindow w;
        QVERIFY(calibrateExample(w).isEmpty());
    }
    // A file recreated from its default at the next start gets the stored calibration again,
    // channel 2 with its 10 m cable corrected as calibrate() wrote it.
    QVERIFY(QFile::remove(config(QStringLiteral("recorderconfigbird3"))));
    // calibrate() is not called on this window, so the values found below were put there by its
    // start-up.
    MainWindow w;
    const QString cfg = QStringLiteral("Configuration");
    QCOMPARE(value(QStringLiteral("recorderconfigbird3"), cfg, QStringLiteral("fullscalespl2")),
             QStringLiteral("116.180000"));
    QCOMPARE(value(QStringLiteral("recorderconfigbird3"), cfg, QStringLiteral("fpegel0")),
             value(QStringLiteral("recorderconfig0"), cfg, QStringLiteral("fpegel0")));
    QCOMPARE(value(QStringLiteral("recorderconfigbird3"), cfg, QStringLiteral("fullscalespl7")),
             QStringLiteral("130.000000"));
}

// The label judges the difference rounded to one decimal, the log the exact one, with 6 dB as the
// limit for both. Against -20.6, a level of -26.64 differs by -6.04: the label shows "-6.0 dB" and
// accepts it, the log says "UNDER LIMIT". At -6.05 the label rounds away from zero to "-6.1 dB"
// and turns red as well.
void TestMainWindowCalibration::micTestJudgement_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("pageOk");
    QTest::addColumn<QString>("log");

    // Channel 1 calibrated at -20 dBFS on a 20 m standard cable: -20.6 dBFS, a level whose
    // differences miss the decimal limits by the last bit in binary.
    QTest::newRow("-6.0") << "-26.60" << "-6.0 dB" << true << "OK";
    QTest::newRow("+6.0") << "-14.60" << "6.0 dB" << true << "OK";
    QTest::newRow("-6.04") << "-26.64" << "-6.0 dB" << true << "UNDER LIMIT";
    QTest::newRow("-6.05") << "-26.65" << "-6.1 dB" << false << "UNDER LIMIT";
    QTest::newRow("+6.05") << "-14.55" << "6.1 dB" << false << "OVER LIMIT";
    // A dash means that no level was measured. The label stays empty and its colour is not
    // compared, while the log still counts the test as too low.
    QTest::newRow("no level") << "-" << "" << true << "UNDER LIMIT";
}

void TestMainWindowCalibration::micTestJudgement()
{
    QFETCH(QString, level);
    QFETCH(QString, page);
    QFETCH(bool, pageOk);
    QFETCH(QString, log);

    {
        // Stored and synced before the window is built, so that the window finds monitoring
        // already running when it starts.
        SettingsStore store;
        store.setValue(settingkeys::monitoringIsRunning, true);
        store.sync();
    }
    MainWindow w;
    QVERIFY(w.calibrate(1, -20.0, 96.0, 37.0, 20, 0, 1, -100.0, -1.0, 37.0, 2, 0, 1, -100.0, -1.0, 37.0, 2, 0, 1,
                        -100.0, -1.0, 37.0, 2, 0)
                .isEmpty());
    widget<QGroupBox>(w, "groupBox_17")->setChecked(true);
    const QString rectimelog = drives::localPath(QStringLiteral("C:/Vigil/rectimelog.txt"));
    // Without this, the last line left by an earlier row could satisfy the check at the end.
    QFile::remove(rectimelog);
    const QDateTime now = QDateTime::currentDateTime();
    // A direct connection runs the slot before invokeMethod returns, so the label can be read
    // straight away. Slot and argument types are matched by name at run time; after a change of
    // signature the call returns false and QVERIFY reports it.
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewReferenceLevel", Qt::DirectConnection, Q_ARG(QString, level),
                                      Q_ARG(QString, now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                                      Q_ARG(QString, QString()), Q_ARG(QString, QString())));
    auto *label = widget<QLabel>(w, "label_refValue_1");
    QCOMPARE(label->text(), page);
    if (!page.isEmpty())
        QCOMPARE(label->styleSheet().contains(QLatin1String("red")), !pageOk);

    QVERIFY(QMetaObject::invokeMethod(&w, "recTimeLogLogTestsignal", Qt::DirectConnection));
    // Opens the file afresh on each poll. A file that does not exist yet, or has no lines, gives
    // an empty string, so the check keeps waiting.
    const auto lastLine = [&rectimelog] {
        QFile f(rectimelog);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last().trimmed();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lastLine().endsWith(QStringLiteral("\tmic sensitivity: ") + log), qPrintable(lastLine()),
                              10000);
}

void TestMainWindowCalibration::remoteMicTestAnswersBySms()
{
    // The recorder's reference file holds a test of channels 1 and 2.
    const QString reference = drives::localPath(QStringLiteral("C:/Vigil/reference.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(reference).path()));
    QFile file(reference);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Tab-separated pairs of channel and level, one level with a decimal comma and one with a
    // point; both must be understood. Channel 2 gives -20.5 - (-20.3) = -0.2 in the reply.
    // Channels 3 and 4 are not in the file and are answered with "-(-)", although channel 4 is
    // calibrated.
    file.write("Date\tLevels\n2026-12-14 12:00:05\tch1\t-20,1\tch2\t-20.5\n");
    file.close();

    MainWindow w;
    // Channel 2 calibrated at -20.3 dBFS after its 10 m cable.
    calibrateExample(w);
    QSignalSpy sms(&w, &MainWindow::micTestSmsReply);
    const QString number = QStringLiteral("+491701234567");
    const QString expected = QStringLiteral("LRD:2026-12-14 12:00:05\nLRL:-20.1(-0.1)/-20.5(-0.2)/-(-)/-(-)");
    // The levels come from the file watcher's thread; a test answered before they arrived says "N/A".
    auto answer = [&]() -> QString {
        // Each poll asks for a test again. Requests made while one is running are refused, which
        // does no harm here, and the latest reply replaces an earlier one with "N/A".
        w.acceptRemoteMicTest(number);
        return sms.isEmpty() ? QString() : sms.last().at(1).toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(answer(), expected, 15000);
    QCOMPARE(sms.last().at(0).toString(), number);

    // While a test runs a second start is refused; the SMS goes to the first requester only.
    bool started = false;
    // Waits until the lock of the polling above has run out. The macro evaluates its expression
    // again after the loop, so "started" has to remember the success; a repeated call would be
    // refused by the very test it had just started.
    QTRY_VERIFY(started = started || w.acceptRemoteMicTest(number));
    // Drops the replies collected while polling, so the counts below cover only the test just
    // started.
    sms.clear();
    QVERIFY(!w.acceptRemoteMicTest(QStringLiteral("+491709999999")));
    QVERIFY(sms.wait(30000));
    QCOMPARE(sms.count(), 1);
    QCOMPARE(sms.first().at(0).toString(), number);

    // A test started by MQTT holds the lock too, but answers no SMS.
    QVERIFY(w.acceptRemoteMicTest(QString()));
    QVERIFY(!w.acceptRemoteMicTest(number));
    started = false;
    QTRY_VERIFY(started = started || w.acceptRemoteMicTest(number));
    // Still the one reply from before: the test without a number has ended, as the new start was
    // accepted, and it added none.
    QCOMPARE(sms.count(), 1);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindowCalibration)
#include "test_mainwindow_calibration.moc"
