// Welcome page panels (disk space, recordings, microphone test), the status corner they feed,
// page navigation and the key filter, on a main window with given drive figures and time.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// Fixed reference time for the panels. At noon, a stamp one hour back is still the same day, and
// 23:59:59 of the 13th is only twelve hours old yet already counts as yesterday.
const QDateTime now(QDate(2026, 12, 14), QTime(12, 0, 0));

// Style sheets are compared as exact text, so spacing matters: the disk and microphone labels
// write "{ color", the file labels "{color". Each panel therefore has its own constant for the
// same colour, and they cannot be merged.
const QString green = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString orange = QStringLiteral("QLabel { color : rgb(255,165,0);}");
const QString red = QStringLiteral("QLabel { color : red;}");
const QString grey = QStringLiteral("QLabel { color : rgb(130,130,130);}");
const QString noInfo = QStringLiteral("QLabel {color: rgb(130, 130, 130);}");
const QString filesGreen = QStringLiteral("QLabel {color : rgb(122,184,0);}");
const QString filesOrange = QStringLiteral("QLabel {color : rgb(255,165,0);}");

// QIcon has no comparison of its own, so both icons are rendered at the same size and compared
// pixel by pixel.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(48, 48).toImage();
}

} // namespace

// Each test stores its settings and station state, builds a window with makeWindow, feeds the
// panels through their slots and then reads the widgets by object name. The helpers use the window
// unchecked, so makeWindow has to come before them.
class TestWelcomePanels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void diskPanel_data();
    void diskPanel();
    void filesPanel_data();
    void filesPanel();
    void micTestPanel_data();
    void micTestPanel();
    void micTestSkippedChannelKeepsItsLabel();
    void micTestJudgesCableCorrectedLevel_data();
    void micTestJudgesCableCorrectedLevel();
    void statusCornerFollowsPanels();
    void discSpaceMessage();
    void navigation_data();
    void navigation();
    void escapeLeavesTabletView();

private:
    void makeWindow(bool monitoringRunning);
    // Finds a widget by object name and type; a base class such as QAbstractButton also matches
    // derived buttons. A missing widget ends the whole run through qFatal, because QVERIFY returns
    // without a value and cannot be used in a function that returns one. Callers therefore never
    // get null.
    template <typename T> T *child(const char *name)
    {
        T *c = window->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no widget %s", name);
        return c;
    }
    QLabel *label(const char *name) { return child<QLabel>(name); }
    void setDisk(double freeC, bool dPresent, double freeD);
    void filesInfo(const QString &since, const QString &last24h, const QString &lastDate);
    void reference(const QString &levels, const QDateTime &time);
    QString corner();

    // Holds a window only between makeWindow and cleanup, and is null otherwise.
    std::unique_ptr<MainWindow> window;
};

void TestWelcomePanels::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none runs without a prepared
    // station folder.
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

// Qt Test calls this before each test function and again before each data row, so every row starts
// from the same settings.
void TestWelcomePanels::init()
{
    SettingsStore store;
    // Drops what earlier rows stored, such as the cable length or the monitoring flag.
    store.settings().clear();
    // Calibrated microphones: the calibration panel stays green and leaves the corner to the others.
    for (int channel = 1; channel <= 4; ++channel) {
        // The microphone tests measure against this -20.0: a reading of -24.46 deviates by -4.46
        // and is shown as "-4.5 dB".
        store.setValue(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, channel), -20.0);
        store.setValue(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, channel), 96.0);
    }
    store.sync();
    // Some tests switch the station to four devices. That state is kept outside the settings
    // cleared above, so it has to be put back separately.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
}

void TestWelcomePanels::cleanup()
{
    // cleanup also runs after a failed check, so a window never lives on into the next row.
    window.reset();
}

void TestWelcomePanels::makeWindow(bool monitoringRunning)
{
    {
        // The inner block closes this store before the window is built, so the window starts with
        // the flag already written.
        SettingsStore store;
        store.setValue(settingkeys::monitoringIsRunning, monitoringRunning);
        store.sync();
    }
    window = std::make_unique<MainWindow>();
    // From here on the panels take the time from the fixed value, so "Today" and the age of a test
    // do not depend on the day the tests run.
    window->setPanelClock([] { return now; });
}

void TestWelcomePanels::setDisk(double freeC, bool dPresent, double freeD)
{
    // The figures are captured by value because the window keeps this function and may call it
    // again after setDisk has returned, when references to the parameters would dangle.
    window->setDiskSpaceSource([=] {
        welcome::DiskSpaces d;
        d.freeC = freeC;
        // The totals are arbitrary but larger than the free space used in any test.
        d.totalC = 100;
        d.backupDrivePresent = dPresent;
        // Without a backup drive the freeD argument is ignored and both D figures keep their
        // defaults.
        if (dPresent) {
            d.freeD = freeD;
            d.totalD = 200;
        }
        return d;
    });
    // The slot is called by name and, being in the same thread, runs before invokeMethod returns,
    // so the labels can be checked straight away. A renamed slot still compiles but makes the call
    // return false, which fails here.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotDiscSpaceChanged"));
}

// The counts are texts with one number per channel, separated by " / ": "120 / 0" and "15 / 1"
// mean 120 files with 15 new on channel 1, and none with 1 new on channel 2.
void TestWelcomePanels::filesInfo(const QString &since, const QString &last24h, const QString &lastDate)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotNewFileInfos", Q_ARG(QString, since),
                                      Q_ARG(QString, last24h), Q_ARG(QString, lastDate)));
}

// Levels are one text with a value per channel, separated by semicolons. The time goes in as text
// to the second, and the last two arguments are the same for all tests.
void TestWelcomePanels::reference(const QString &levels, const QDateTime &time)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotNewReferenceLevel", Q_ARG(QString, levels),
                                      Q_ARG(QString, time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                                      Q_ARG(QString, QString()),
                                      Q_ARG(QString, QStringLiteral("Not available"))));
}

// A pixmap does not know which file it came from, so the shown picture is compared with each
// corner image in turn. If none matches, "none" is returned, and the caller's QCOMPARE then fails
// with a readable name instead of a difference in pixels.
QString TestWelcomePanels::corner()
{
    const QImage shown = label("label_generalState")->pixmap(Qt::ReturnByValue).toImage();
    for (const char *name : {"red", "orange", "green", "blank"}) {
        if (QPixmap(QStringLiteral(":/images/StatusCorner_%1.png").arg(QLatin1String(name))).toImage() ==
            shown)
            return QLatin1String(name);
    }
    return QStringLiteral("none");
}

void TestWelcomePanels::diskPanel_data()
{
    QTest::addColumn<bool>("backupOn");
    QTest::addColumn<double>("freeC");
    QTest::addColumn<bool>("dPresent");
    QTest::addColumn<double>("freeD");
    // 0 is ok, 1 a warning and 2 an error; the number also serves as index into the colour and
    // corner arrays of diskPanel.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("mainStyle");
    QTest::addColumn<QString>("mainTip");
    QTest::addColumn<QString>("backupText");
    QTest::addColumn<QString>("backupStyle");
    QTest::addColumn<QString>("backupTip");

    // The rows fix the limits as inclusive: exactly 5.0 GB already warns and exactly 2.0 GB is
    // already an error, while 5.05 GB is ok.
    const QString warnC = QStringLiteral("<b>WARNING:</b> Less than 5GB Main Disk Space remaining.");
    const QString errC = QStringLiteral("<b>ERROR:</b> Less than 2GB Main Disk Space remaining.");
    QTest::newRow("C 5.0 is a warning")
        << false << 5.0 << true << 100.0 << 1 << orange << warnC << "Backup: 100.0 GB free" << grey << "";
    QTest::newRow("C 5.05 is ok") << false << 5.05 << true << 100.0 << 0 << green << ""
                                  << "Backup: 100.0 GB free" << grey << "";
    QTest::newRow("C 2.0 is an error")
        << false << 2.0 << true << 100.0 << 2 << red << errC << "Backup: 100.0 GB free" << grey << "";
    QTest::newRow("D absent, backup off") << false << 37.5 << false << 0.0 << 0 << green << ""
                                          << "No Backup drive" << grey << "";
    // A missing drive counts only when backup is on. The main label stays green although the panel
    // as a whole is in error, since each label is coloured by its own drive.
    QTest::newRow("D absent, backup on")
        << true << 37.5 << false << 0.0 << 2 << green << ""
        << "No Backup drive" << red << "<b>ERROR:</b> No Backup Drive detected.";
    QTest::newRow("D 4 GB, backup on")
        << true << 37.5 << true << 4.0 << 1 << green << ""
        << "Backup: 4.0 GB free" << orange << "<b>WARNING:</b> Less than 5GB Backup Disk Space remaining.";
    // C at 3 GB gives state 1 and D at 1 GB gives state 2; the panel takes the worse one, 2, while
    // the main label stays orange.
    QTest::newRow("C 3 and D 1, backup on: the error wins")
        << true << 3.0 << true << 1.0 << 2 << orange << warnC << "Backup: 1.0 GB free" << red
        << "<b>ERROR:</b> Less than 2GB Backup Disk Space remaining.";
    // The same 1 GB on D that is an error with backup on leaves the label grey, without a tip, and
    // the state at 0 when backup is off.
    QTest::newRow("D 1 GB, backup off") << false << 37.5 << true << 1.0 << 0 << green << ""
                                        << "Backup: 1.0 GB free" << grey << "";
}

void TestWelcomePanels::diskPanel()
{
    QFETCH(bool, backupOn);
    QFETCH(double, freeC);
    QFETCH(bool, dPresent);
    QFETCH(double, freeD);
    QFETCH(int, state);
    QFETCH(QString, mainStyle);
    QFETCH(QString, mainTip);
    QFETCH(QString, backupText);
    QFETCH(QString, backupStyle);
    QFETCH(QString, backupTip);

    makeWindow(false);
    // The switch is set before the figures arrive, so the refresh triggered by setDisk judges
    // drive D with it.
    child<QGroupBox>("groupBox_backup")->setChecked(backupOn);
    setDisk(freeC, dPresent, freeD);

    QCOMPARE(label("label_diskSpace_1")->text(), QStringLiteral("Main: %1 GB free").arg(freeC, 0, 'f', 1));
    QCOMPARE(label("label_diskSpace_1")->styleSheet(), mainStyle);
    QCOMPARE(label("label_diskSpace_1")->toolTip(), mainTip);
    QCOMPARE(label("label_diskSpace_2")->text(), backupText);
    QCOMPARE(label("label_diskSpace_2")->styleSheet(), backupStyle);
    QCOMPARE(label("label_diskSpace_2")->toolTip(), backupTip);
    const QString colours[] = {QStringLiteral("green"), QStringLiteral("orange"), QStringLiteral("red")};
    QCOMPARE(iconImage(child<QAbstractButton>("pushButton_diskEdit")->icon()),
             iconImage(QIcon(QStringLiteral(":/images/DiskSpaceBoldEdit_%1.png").arg(colours[state]))));
    // The other panels have reported nothing yet: only a problem shows in the corner.
    const QString expectedCorner[] = {QStringLiteral("blank"), QStringLiteral("orange"),
                                      QStringLiteral("red")};
    QCOMPARE(corner(), expectedCorner[state]);
}

void TestWelcomePanels::filesPanel_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("last24h");
    QTest::addColumn<QString>("lastDate");
    QTest::addColumn<QStringList>("texts");  // channels 1 and 2
    // An empty style means that the label's style is not checked, not that it must be empty.
    QTest::addColumn<QStringList>("styles"); // channels 1 and 2
    QTest::addColumn<QString>("timeText");
    // As in the disk rows, with 3 added for a grey icon when there is no information.
    QTest::addColumn<int>("state");

    const QString today = now.addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // One new file in 24 hours is too few, so channel 2 turns orange and takes the icon with it.
    // The total does not matter here: the last rows show a channel with 5 files and none new
    // turning orange too.
    QTest::newRow("120 (+15) green, 0 (+1) orange")
        << true << "120 / 0"
        << "15 / 1" << today << QStringList{"120 (+15)", "0 (+1)"} << QStringList{filesGreen, filesOrange}
        << "Today 11:00:00" << 1;
    QTest::newRow("no counts, valid date")
        << true << ""
        << "" << today << QStringList{"", ""} << QStringList{"", ""} << "Today 11:00:00" << 0;
    // Channel 2 with no new files would give state 1, but without a valid date the panel reports
    // 3. The count labels keep their own colours.
    QTest::newRow("N/A date wins over a warning")
        << true << "3 / 0"
        << "3 / 0"
        << "N/A" << QStringList{"3 (+3)", "0 (+0)"} << QStringList{filesGreen, filesOrange} << "No Info" << 3;
    // Yesterday is decided by the calendar day, not by 24 hours: this stamp is only about twelve
    // hours old.
    QTest::newRow("yesterday 23:59:59") << true << "5"
                                        << "5"
                                        << "2026-12-13 23:59:59" << QStringList{"5 (+5)", ""}
                                        << QStringList{filesGreen, ""} << "Yesterday 23:59:59" << 0;
    // From two days back the full date is shown. The warning comes from the +0 count, not from the
    // age, and the time label itself stays green.
    QTest::newRow("day before yesterday") << true << "5"
                                          << "0"
                                          << "2026-12-12 08:00:00" << QStringList{"5 (+0)", ""}
                                          << QStringList{filesOrange, ""} << "2026-12-12 08:00:00" << 1;
    // The same input as in the first row, so the empty labels and the grey icon can only come from
    // the stopped monitoring.
    QTest::newRow("monitoring stopped")
        << false << "120 / 0"
        << "15 / 1" << today << QStringList{"", ""} << QStringList{"", ""} << "No Info" << 3;
}

void TestWelcomePanels::filesPanel()
{
    QFETCH(bool, running);
    QFETCH(QString, since);
    QFETCH(QString, last24h);
    QFETCH(QString, lastDate);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, styles);
    QFETCH(QString, timeText);
    QFETCH(int, state);

    makeWindow(running);
    filesInfo(since, last24h, lastDate);
    const char *names[] = {"label_files_1", "label_files_2"};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(label(names[i])->text(), texts[i]);
        if (!styles[i].isEmpty())
            QCOMPARE(label(names[i])->styleSheet(), styles[i]);
    }
    // No row gives counts for a third channel, so its label has to stay empty.
    QCOMPARE(label("label_files_3")->text(), QString());
    QCOMPARE(label("label_filesTime")->text(), timeText);
    QCOMPARE(label("label_filesTime")->styleSheet(),
             timeText == QLatin1String("No Info") ? noInfo : filesGreen);
    // Only the first row produces this text, so the fixed numbers in the two tips hold for that
    // row alone. The warning sentence must appear on channel 2 and be absent on channel 1.
    if (texts[1] == QLatin1String("0 (+1)")) {
        QCOMPARE(
            label("label_files_1")->toolTip(),
            QStringLiteral(
                "<b>Channel 1:</b><br> In total 120 recorded Files and +15 recorded Files in last 24h."));
        QCOMPARE(
            label("label_files_2")->toolTip(),
            QStringLiteral("<b>Channel 2:</b><br> In total 0 recorded Files and +1 recorded Files in last "
                           "24h.<br><b>WARNING:</b> Number of Files in last 24h is low."));
    }
    const QString colours[] = {QStringLiteral("green"), QStringLiteral("orange"), QStringLiteral("red"),
                               QStringLiteral("gray")};
    QCOMPARE(label("label_fileIcon")->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap(QStringLiteral(":/images/FileBold_%1.png").arg(colours[state])).toImage());
}

void TestWelcomePanels::micTestPanel_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<bool>("testOn");
    QTest::addColumn<QString>("levels");
    QTest::addColumn<int>("ageHours");
    QTest::addColumn<QStringList>("texts"); // channels 1 and 2
    QTest::addColumn<QString>("style1");
    QTest::addColumn<QString>("timeStyle");
    QTest::addColumn<int>("state");

    // Deviation is the measured level minus the stored -20.0, so -24.46 gives -4.46, which lies
    // within the 6 dB limits.
    QTest::newRow("-4.5 ok") << "single" << true << "-24.46" << 1 << QStringList{"-4.5 dB", ""} << green
                             << green << 0;
    QTest::newRow("-6.1 red") << "single" << true << "-26.06" << 1 << QStringList{"-6.1 dB", ""} << red
                              << green << 2;
    // -14.0 lies exactly 6.0 dB above the stored level; the limit itself is still allowed, in the
    // upward direction too.
    QTest::newRow("exactly 6.0 ok") << "single" << true << "-14.0" << 1 << QStringList{"6.0 dB", ""} << green
                                    << green << 0;
    // The age of the test is judged apart from the level: a perfect 0.0 dB stays green while the
    // time label and the icon go to orange at 30 hours and to red at 50.
    QTest::newRow("30 hours old") << "single" << true << "-20.0" << 30 << QStringList{"0.0 dB", ""} << green
                                  << orange << 1;
    QTest::newRow("50 hours old") << "single" << true << "-20.0" << 50 << QStringList{"0.0 dB", ""} << green
                                  << red << 2;
    // Channels 2 to 4 are 20 dB off, but with a single device they are neither shown nor counted.
    QTest::newRow("one device judges only channel 1")
        << "single" << true << "-20.0;-40;-40;-40" << 1 << QStringList{"0.0 dB", ""} << green << green << 0;
    // Channel 2 deviates by -20.0 dB. Neither the style of channel 1 nor that of the time shows
    // it, so the red icon proves that the worst channel decides.
    QTest::newRow("four channels") << "four" << true << "-20.0;-40" << 1 << QStringList{"0.0 dB", "-20.0 dB"}
                                   << green << green << 2;
    // -40 would be an error if it were judged; switched off, the panel has to stay grey.
    QTest::newRow("test switched off")
        << "single" << false << "-40" << 1 << QStringList{"deactivated", ""} << noInfo << noInfo << 3;
}

void TestWelcomePanels::micTestPanel()
{
    QFETCH(QString, devices);
    QFETCH(bool, testOn);
    QFETCH(QString, levels);
    QFETCH(int, ageHours);
    QFETCH(QStringList, texts);
    QFETCH(QString, style1);
    QFETCH(QString, timeStyle);
    QFETCH(int, state);

    // The number of devices is stored before the window is built, and the switch below is set
    // before the level arrives, so both apply to the reading under test.
    StationState().setValue(QStringLiteral("usg/devices"), devices);
    makeWindow(true);
    child<QGroupBox>("groupBox_17")->setChecked(testOn);
    const QDateTime tested = now.addSecs(-3600 * ageHours);
    reference(levels, tested);

    QCOMPARE(label("label_refValue_1")->text(), texts[0]);
    QCOMPARE(label("label_refValue_2")->text(), texts[1]);
    QCOMPARE(label("label_refValue_1")->styleSheet(), style1);
    QCOMPARE(label("label_refTime")->styleSheet(), timeStyle);
    // The expected text comes from the program's own function, so this checks that the label shows
    // its result, not how the wording is formed.
    if (testOn)
        QCOMPARE(label("label_refTime")->text(), welcome::relativeTimeText(tested, now));
    else
        QCOMPARE(label("label_refTime")->text(), QStringLiteral("Microphone Test"));
    // Only the -6.1 dB row has a red first channel, and the tip below spells out that value.
    // Another red row with a different level would need its own text.
    if (style1 == red)
        QCOMPARE(
            label("label_refValue_1")->toolTip(),
            QStringLiteral("<b>Channel 1:</b><br> Microphone Sensitivity deviates -6.1 dB from calibration "
                           "value. <br><b>ERROR:</b> Deviation outside 6dB limits."));
    const QString colours[] = {QStringLiteral("green"), QStringLiteral("orange"), QStringLiteral("red"),
                               QStringLiteral("gray")};
    QCOMPARE(iconImage(child<QAbstractButton>("pushButton_micEdit")->icon()),
             iconImage(QIcon(QStringLiteral(":/images/MicBoldEdit_%1.png").arg(colours[state]))));
}

void TestWelcomePanels::micTestSkippedChannelKeepsItsLabel()
{
    // With a single device, channels 2 and 3 would not be judged at all.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("four"));
    makeWindow(true);
    reference(QStringLiteral("-20;-21;-22;-23"), now);
    QCOMPARE(label("label_refValue_2")->text(), QStringLiteral("-1.0 dB"));
    reference(QStringLiteral("-20;-;-25;-23"), now);
    QCOMPARE(label("label_refValue_2")->text(), QStringLiteral("-1.0 dB"));
    QCOMPARE(label("label_refValue_3")->text(), QStringLiteral("-5.0 dB"));
}

// The test signal reaches the recorder through the microphone cable, so a measured level is judged
// against the calibration level less the cable's loss: none up to 5 m, 0.03 dB/m (Standard) or
// 0.023 dB/m (Offshore) beyond.
void TestWelcomePanels::micTestJudgesCableCorrectedLevel_data()
{
    QTest::addColumn<int>("metres");
    QTest::addColumn<int>("cableType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    // 5 m is the last length without correction: -26.14 against -20.0 is -6.14, shown as -6.1 and
    // out of limits.
    QTest::newRow("5 m: no correction, -6.1 is an error") << 5 << 0 << "-6.1 dB" << red;
    // Beyond 5 m the rate applies to the whole length, not just to the part above 5 m: 6 x 0.03 =
    // 0.18 dB lowers the expected level to -20.18, and the deviation becomes -5.96. Counting only
    // the sixth metre would leave -6.11, an error.
    QTest::newRow("6 m Standard: -0.18 dB, -6.0 is ok") << 6 << 0 << "-6.0 dB" << green;
    // 6 x 0.023 = 0.138 dB gives an expected level of -20.138 and a deviation of -6.002. It still
    // has to pass, in line with the -6.0 shown, so a strict comparison of the unrounded value with
    // 6 would break this row.
    QTest::newRow("6 m Offshore: -0.138 dB, -6.0 is ok") << 6 << 1 << "-6.0 dB" << green;
}

void TestWelcomePanels::micTestJudgesCableCorrectedLevel()
{
    QFETCH(int, metres);
    QFETCH(int, cableType);
    QFETCH(QString, text);
    QFETCH(QString, style);
    {
        // Only channel 1 gets a cable, since the station has a single device here. The values are
        // stored before the window is built.
        SettingsStore store;
        store.setValue(settingkeys::channelSetting(settingkeys::calibrationCableLength, 1), metres);
        store.setValue(settingkeys::channelSetting(settingkeys::calibrationCableType, 1), cableType);
        store.sync();
    }
    makeWindow(true);
    reference(QStringLiteral("-26.14"), now); // 6.14 dB below the stored -20.0
    QCOMPARE(label("label_refValue_1")->text(), text);
    QCOMPARE(label("label_refValue_1")->styleSheet(), style);
}

// Walks one window through a series of reports. Each panel keeps its last state, and the corner
// shows the worst of them, so the order of the steps matters.
void TestWelcomePanels::statusCornerFollowsPanels()
{
    makeWindow(true);
    // The missing D drive is no problem here because backup is off.
    setDisk(50, false, 0);
    QCOMPARE(corner(), QStringLiteral("blank"));
    const QString today = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // One new file on channel 2 is a warning.
    filesInfo(QStringLiteral("120 / 0"), QStringLiteral("15 / 1"), today);
    QCOMPARE(corner(), QStringLiteral("orange"));
    // A deviation of -6.06 dB is an error and outranks the file warning.
    reference(QStringLiteral("-26.06"), now);
    QCOMPARE(corner(), QStringLiteral("red"));
    // The disk panel's own refresh of the corner still sees the other panels.
    setDisk(50, false, 0);
    QCOMPARE(corner(), QStringLiteral("red"));
    // With the microphone back at 0.0 dB, the file warning from before shows again.
    reference(QStringLiteral("-20"), now);
    QCOMPARE(corner(), QStringLiteral("orange"));
    filesInfo(QStringLiteral("120 / 5"), QStringLiteral("15 / 5"), today);
    QCOMPARE(corner(), QStringLiteral("blank"));
    // 3 GB on C is a warning, now coming from the disk panel alone.
    setDisk(3, false, 0);
    QCOMPARE(corner(), QStringLiteral("orange"));
}

// Checks the exact text of the message without a window: keys in alphabetical order, four spaces
// of indent and a newline at the end. An absent backup drive is written as null, so a reader can
// tell it from a full one with 0 GB free.
void TestWelcomePanels::discSpaceMessage()
{
    welcome::DiskSpaces d;
    d.freeC = 37.5;
    d.totalC = 119.25;
    QCOMPARE(welcome::discSpaceJson(d), QStringLiteral("{\n    \"freeC\": 37.5,\n    \"freeD\": null,\n"
                                                       "    \"totalC\": 119.25,\n    \"totalD\": null\n}\n"));
    d.backupDrivePresent = true;
    // 0.1 has no exact binary form, so this catches output with extra digits; the whole number 2
    // must come out without a decimal part.
    d.freeD = 0.1;
    d.totalD = 2;
    QVERIFY(welcome::discSpaceJson(d).contains(QStringLiteral("\"freeD\": 0.1,")));
    QVERIFY(welcome::discSpaceJson(d).contains(QStringLiteral("\"totalD\": 2\n")));
}

void TestWelcomePanels::navigation_data()
{
    QTest::addColumn<QString>("button");
    // Page and tab are positions in the window's widgets, so moving or inserting a page or tab
    // means adapting these numbers.
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<int>("tab");
    QTest::newRow("id") << "pushButton_editId" << 4 << "tabWidget_preferences" << 0;
    QTest::newRow("disk") << "pushButton_diskEdit" << 4 << "tabWidget_preferences" << 2;
    QTest::newRow("rain icon") << "pushButton_rainIcon" << 4 << "tabWidget_preferences" << 3;
    QTest::newRow("battery icon") << "pushButton_batteryIcon" << 4 << "tabWidget_preferences" << 4;
    QTest::newRow("periods") << "pushButton_editPeriods" << 2 << "tabWidget_monitoring" << 0;
    QTest::newRow("microphone") << "pushButton_micEdit" << 2 << "tabWidget_monitoring" << 1;
    QTest::newRow("calibration") << "pushButton_editCalibration" << 2 << "tabWidget_monitoring" << 2;
    QTest::newRow("SIM") << "pushButton_simIcon" << 1 << "tabWidget_connectivity" << 3;
}

void TestWelcomePanels::navigation()
{
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(QString, tabs);
    QFETCH(int, tab);
    makeWindow(false);
    auto *b = window->findChild<QAbstractButton *>(button);
    QVERIFY(b);
    // click() does nothing on a disabled button, so the button is enabled first, whatever state
    // the window gave it.
    b->setEnabled(true);
    b->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), page);
    QCOMPARE(window->findChild<QTabWidget *>(tabs)->currentIndex(), tab);
}

// The filter is called directly, so neither focus nor an event loop is needed. A return of true
// means the key was consumed: that may happen only for Escape while the second view is selected.
// In the first view, or with another key, the event must pass on and the selection stay as it is.
void TestWelcomePanels::escapeLeavesTabletView()
{
    makeWindow(false);
    auto *view = child<QComboBox>("comboBox_view");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(!window->eventFilter(view, &escape));
    QCOMPARE(view->currentIndex(), 0);
    view->setCurrentIndex(1);
    QVERIFY(window->eventFilter(view, &escape));
    QCOMPARE(view->currentIndex(), 0);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    view->setCurrentIndex(1);
    QVERIFY(!window->eventFilter(view, &other));
    QCOMPARE(view->currentIndex(), 1);
    view->setCurrentIndex(0);
}

// Creates a full QApplication, which the widgets need. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWelcomePanels)
#include "test_welcome_panels.moc"
