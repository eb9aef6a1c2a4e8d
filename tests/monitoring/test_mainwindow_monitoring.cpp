/*
 * Drives a real MainWindow by setting or clicking its named widgets, then compares what the window
 * did in four places: the ten recorder INI files, the settings store, the labels and the emitted
 * signals. Before each test, init() empties the store and removes the INI files, so the window
 * under test starts from defaults and builds the files anew. The refusal tests first make a place
 * unwritable, by a read-only configuration folder or a full settings disk, then check that page,
 * store and files still agree on the old value. Where a restart matters, the first window is
 * destroyed and a second one is built on the same state.
 */
#include "app/mainwindow.h"
#include "monitoring/configpaths.h"
#include "app/settings/settingsstore.h"
#include "app/unbuiltcontrols.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationstate.h"
#include "tests/app/settingsdisk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include <memory>

// The monitoring-control slots of the main window, driven through the form's widgets; the
// recorder configuration files are real INI files in the private application-data folder.

class TestMainWindowMonitoring : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void relativeModeWritesTableAndLabel();
    void periodSwitchesAndTimes();
    void refusedPeriodEditIsNowhereInForce_data();
    void refusedPeriodEditIsNowhereInForce();
    void microphoneTestSwitch();
    void refusedConfigurationEditIsSetBack_data();
    void refusedConfigurationEditIsSetBack();
    void refusedClickLeavesTheNextClickCounting_data();
    void refusedClickLeavesTheNextClickCounting();
    void channelNamesAndRefusals();
    void detectorId();
    void baseDirectoryFromDialog();
    void baseDirectoryOutsideStationDrivesAcrossRestart();
    void modeSwitchWritesEachFileOnce();
    void locationWritesAndShowsSunTimes();
    void birdMonitoringAndDeviceChanges();
    void editionSwitch_data();
    void editionSwitch();
    void generationHandler();

private:
    // Looks a child up by object name and type, at any depth. A wrong name or type ends the whole
    // test program through qFatal, so callers may dereference the result without a check; QVERIFY
    // cannot be used here because it returns no value from a function that must return a pointer.
    // With a name that several forms share, findChild gives just one of them, so such controls are
    // looked up with controlOf() instead.
    template <typename T> static T *widget(MainWindow &w, const char *name)
    {
        T *child = w.findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("no widget %s", name);
        return child;
    }
    static QString appData();
    static QStringList configFiles();
    static int configInt(const QString &key);
};

QString TestMainWindowMonitoring::appData()
{
    return recorderConfigFolder();
}

// Gives the five ordinary files first, then the five bird ones. The order counts for callers:
// first() is recorderconfig0.ini and last() is recorderconfigbird4.ini, so a check on both ends
// covers both kinds.
QStringList TestMainWindowMonitoring::configFiles()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << appData() + QStringLiteral("/recorderconfig%1.ini").arg(i);
    for (int i = 0; i < 5; ++i)
        files << appData() + QStringLiteral("/recorderconfigbird%1.ini").arg(i);
    return files;
}

// The value every one of the ten files holds, or -99999 when they differ.
int TestMainWindowMonitoring::configInt(const QString &key)
{
    const QStringList files = configFiles();
    // The default -12345 stands for a missing key. If one file lacks the key and another holds it,
    // the comparison below sees a difference and gives -99999; if all ten lack it, the result is
    // -12345. Either way a QCOMPARE with a real value fails, and the number shows which case it
    // was.
    const int first = readIniInt(files.first(), QStringLiteral("Configuration"), key, -12345);
    for (const QString &file : files) {
        if (readIniInt(file, QStringLiteral("Configuration"), key, -12345) != first)
            return -99999;
    }
    return first;
}

// Qt Test calls this before each test function and before each data row, so rows cannot inherit
// settings or files from one another.
void TestMainWindowMonitoring::init()
{
    SettingsStore store;
    store.settings().clear();
    // Writes the emptied store out, so that a store opened later by the window does not find the
    // old values on disk.
    store.sync();
    for (const QString &file : configFiles())
        QFile::remove(file);
    // The simulated device outlives a single test: the device test below leaves two units plugged
    // in. One unit is therefore set again here, as the device counts in the signals depend on it.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
}

// Checks how offsets in minutes become table entries. Hours and minutes are split with the sign
// kept and each is added to 10000: 45 gives 0 h 45 min, so 10000 and 10045; -90 gives -1 h -30
// min, so 9999 and 9970.
void TestMainWindowMonitoring::relativeModeWritesTableAndLabel()
{
    MainWindow w;
    // The offsets are entered while the page is still in absolute mode. They go to the store at
    // once, and the later mode switch has to bring them into the table.
    widget<QSpinBox>(w, "spinBox_21")->setValue(45);
    widget<QSpinBox>(w, "spinBox_19")->setValue(-90);
    QCOMPARE(SettingsStore().value(settingkeys::startDelayRelativ), 45);
    QCOMPARE(SettingsStore().value(settingkeys::stopDelayRelativ), -90);

    widget<QComboBox>(w, "comboBox_2")->setCurrentIndex(1);
    // The value 43 does not tell the mode by itself: an absolute period that is switched on gives
    // 43 too. It is start0 that differs, 2 here and 0 in absolute mode.
    QCOMPARE(configInt("triggerand"), 43);
    QCOMPARE(configInt("start0"), 2);
    QCOMPARE(configInt("end0"), 1);
    QCOMPARE(configInt("hfrom00"), 10000);
    QCOMPARE(configInt("mfrom00"), 10045);
    QCOMPARE(configInt("hto00"), 9999);
    QCOMPARE(configInt("mto00"), 9970);
    QCOMPARE(configInt("hto06"), -10000);
    // This window is never shown, so isVisible() would be false for every widget. isHidden() tells
    // whether a widget was itself hidden, which is what the mode switch decides.
    QVERIFY(widget<QGroupBox>(w, "groupBox_12")->isHidden());
    QCOMPARE(widget<QGroupBox>(w, "groupBox_12")->maximumSize(), QSize(0, 0));
    QVERIFY(!widget<QGroupBox>(w, "groupBox_4")->isHidden());

    // The sign of the offset is turned into a word and the number is shown without it: 45 reads
    // "after", -90 reads "90 min before".
    QCOMPARE(widget<QLabel>(w, "label_periods1")->text(), QStringLiteral("Start 45 min after"));
    QCOMPARE(widget<QLabel>(w, "label_periods2")->text(), QStringLiteral("Stop 90 min before"));
    // Just the ending is compared, which leaves the times in front of it open.
    QVERIFY(widget<QLabel>(w, "label_83")->text().endsWith(QStringLiteral(" (today)")));
    QVERIFY(!widget<QLabel>(w, "label_sunsetIcon")->isHidden());

    // Back to absolute: slots 03 to 06 carry -1, the editors' times return.
    widget<QComboBox>(w, "comboBox_2")->setCurrentIndex(0);
    // With no absolute period switched on, going back leaves the recorder ungated, so triggerand
    // falls to 0 along with start0.
    QCOMPARE(configInt("start0"), 0);
    QCOMPARE(configInt("triggerand"), 0);
    QCOMPARE(configInt("hfrom03"), -1);
    QCOMPARE(configInt("hfrom01"), 0);
    QCOMPARE(widget<QLabel>(w, "label_83")->text(), QStringLiteral("Ungated"));
    QVERIFY(widget<QLabel>(w, "label_sunsetIcon")->isHidden());
}

// Follows one absolute period through its life: times set while it is off, switched on, switched
// off. The times reach the files even before the period counts.
void TestMainWindowMonitoring::periodSwitchesAndTimes()
{
    MainWindow w;
    auto *period1 = widget<QGroupBox>(w, "groupBox_12");
    // setTime() emits the change signal by itself, so the handler runs without further help. The
    // period runs over midnight, 21:30 to 05:15, and its start and stop are stored as they are,
    // with no reordering.
    widget<QTimeEdit>(w, "timeEdit_start0")->setTime(QTime(21, 30));
    widget<QTimeEdit>(w, "timeEdit_stop0")->setTime(QTime(5, 15));
    QCOMPARE(configInt("hfrom00"), 21);
    QCOMPARE(configInt("mfrom00"), 30);
    QCOMPARE(configInt("hto00"), 5);
    QCOMPARE(configInt("mto00"), 15);
    QCOMPARE(SettingsStore().value(settingkeys::hfrom00Absolute), 21);

    // QGroupBox::setChecked() does not emit clicked(), which stands for a user's action. The test
    // sets the state first and then emits the signal with the same value, so a handler sees a
    // matching state whether it reads the box or the argument.
    period1->setChecked(true);
    emit period1->clicked(true);
    QCOMPARE(configInt("enable00"), 1);
    QCOMPARE(configInt("triggerand"), 43);
    // The period switch stores the text form of the flag.
    QCOMPARE(SettingsStore().settings().value(QStringLiteral("monitoringTimes/enable00Absolute")).toString(),
             QStringLiteral("1"));
    // The label takes its text from the two editors once the period is on; while no period is on
    // it reads "Ungated".
    QCOMPARE(widget<QLabel>(w, "label_83")->text(), QStringLiteral("21:30 - 05:15"));
    QCOMPARE(widget<QLabel>(w, "label_periods1")->styleSheet(),
             QStringLiteral("QLabel { color : rgb(122,184,0);}"));

    period1->setChecked(false);
    emit period1->clicked(false);
    QCOMPARE(configInt("enable00"), 0);
    QCOMPARE(configInt("triggerand"), 0);
    QCOMPARE(widget<QLabel>(w, "label_periods1")->text(), QStringLiteral("Ungated"));

    // Test time in absolute mode: the window around it lands in slot 02.
    widget<QTimeEdit>(w, "timeEdit_testsignal")->setTime(QTime(12, 57));
    // The window reaches three minutes to either side of the test time: 12:57 gives 12:54 to
    // 13:00. This time was chosen because the end crosses the hour, so hto02 must go up to 13
    // while mto02 wraps to 0.
    QCOMPARE(configInt("TestSignal_hour"), 12);
    QCOMPARE(configInt("mfrom02"), 54);
    QCOMPARE(configInt("hto02"), 13);
    QCOMPARE(configInt("mto02"), 0);
}

// A period edit that the store or the recorder's configuration refuses is in neither: the page,
// the store and the configuration agree on the old periods, also at the next start.
void TestMainWindowMonitoring::refusedPeriodEditIsNowhereInForce_data()
{
    // The two flags choose what refuses and who edits; the third column is the status text the
    // user must get. A full settings disk is tried with both a user's edit and a remote start, a
    // read-only configuration with the user's edit.
    QTest::addColumn<bool>("configurationRefuses"); // else the settings disk is full
    QTest::addColumn<bool>("remote");               // the periods of a remote start, else the user's
    QTest::addColumn<QString>("told");
    QTest::newRow("settings disk full") << false << false << SettingsStore::notWrittenText;
    QTest::newRow("configuration read-only")
        << true << false << QStringLiteral("Recorder configuration cannot be written");
    QTest::newRow("remote start, settings disk full") << false << true << SettingsStore::notWrittenText;
}

// Runs in two lives of the window. The first one has its edit refused and must show the old
// periods straight away; the second is built afterwards and must find the same old periods in the
// store and in the files.
void TestMainWindowMonitoring::refusedPeriodEditIsNowhereInForce()
{
    QFETCH(bool, configurationRefuses);
    QFETCH(bool, remote);
    QFETCH(QString, told);
    // Set up before any window exists, so that the settings of both windows lie on the small disk
    // that can be filled.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    // Compares the three holders of a period: page, recorder files and store. QVERIFY and QCOMPARE
    // inside a lambda leave just the lambda when they fail, so the caller has to ask
    // currentTestFailed() afterwards, or the test would go on from a broken state.
    const auto agreeOnOldPeriods = [](MainWindow &w) {
        QVERIFY(!widget<QGroupBox>(w, "groupBox_12")->isChecked());
        QCOMPARE(widget<QTimeEdit>(w, "timeEdit_start0")->time(), QTime(0, 0));
        QCOMPARE(widget<QTimeEdit>(w, "timeEdit_stop0")->time(), QTime(0, 0));
        QCOMPARE(widget<QLabel>(w, "label_83")->text(), QStringLiteral("Ungated"));
        QCOMPARE(configInt("enable00"), 0);
        QCOMPARE(configInt("hfrom00"), 0);
        QCOMPARE(configInt("hto00"), 0);
        SettingsStore store;
        QVERIFY(!store.value(settingkeys::enable00Absolute));
        QCOMPARE(store.time(settingkeys::hfrom00Absolute, settingkeys::mfrom00Absolute), QTime(0, 0));
        QCOMPARE(store.time(settingkeys::hto00Absolute, settingkeys::mto00Absolute), QTime(0, 0));
    };
    {
        MainWindow w;
        // Run once before anything is refused. It proves the starting point, and that the window
        // has already written its files, which it could not do once the folder is read-only.
        agreeOnOldPeriods(w);
        if (QTest::currentTestFailed())
            return;
        // Declared after the window, so it is destroyed before it: the folder is writable again by
        // the time the window closes. It is a pointer because the mount is needed in one kind of
        // row and must last beyond the if block.
        std::unique_ptr<MountedFolder> readOnly;
        if (configurationRefuses) {
            readOnly = std::make_unique<MountedFolder>(MountedFolder::readOnly(appData()));
            QVERIFY(readOnly->active());
        } else {
            QVERIFY(disk.fill(1));
        }
        // Created after the refusal is in place, so it collects just the messages of the edit. The
        // whole list is kept because a later message, or the clearing of the bar, can replace the
        // refusal text before the test looks.
        QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
        if (remote) {
            // The remote way to the same edit, 2:00 to 4:00: setRemotePeriods() hands over the
            // times and restartMonitoring1() makes them take effect.
            w.setRemotePeriods(2, 0, 4, 0);
            w.restartMonitoring1();
        } else {
            auto *period1 = widget<QGroupBox>(w, "groupBox_12");
            // Switches the period on and sets both times under the same refusal, so a window that
            // set back just one of the three edits would fail the check below.
            period1->setChecked(true);
            emit period1->clicked(true);
            widget<QTimeEdit>(w, "timeEdit_start0")->setTime(QTime(2, 0));
            widget<QTimeEdit>(w, "timeEdit_stop0")->setTime(QTime(4, 0));
        }
        agreeOnOldPeriods(w);
        if (QTest::currentTestFailed())
            return;
        QStringList texts;
        for (const QList<QVariant> &message : shown)
            texts << message.value(0).toString();
        QVERIFY2(texts.contains(told), qPrintable(texts.join(QLatin1Char('|'))));
        // Makes room again before the second window starts, so that what it shows comes from the
        // stored periods and not from another refusal.
        if (!configurationRefuses)
            QVERIFY(disk.emptyAgain());
    }
    // The next start shows what both hold, and the file holds the old periods.
    MainWindow again;
    agreeOnOldPeriods(again);
    // Reads the settings file itself and not a store object, whose memory could hold a value that
    // the file does not.
    QVERIFY(!SettingsStore::parseFlag(disk.savedValue(settingkeys::enable00Absolute.name)));
}

// The switch of the microphone test rules the "test at start" box. Switching off also clears the
// autorun flag in the files, unticks the box and disables it; switching on enables the box but
// does not bring the old tick back.
void TestMainWindowMonitoring::microphoneTestSwitch()
{
    MainWindow w;
    auto *test = widget<QGroupBox>(w, "groupBox_17");
    auto *autorun = widget<QCheckBox>(w, "checkBox_2");
    // A check box reports a change made by setChecked() through its change signals, so no
    // clicked() has to be emitted here, unlike for the group box below.
    autorun->setChecked(true);
    QCOMPARE(configInt("TestSignal_autorun"), 1);

    test->setChecked(false);
    emit test->clicked(false);
    // Switching off reaches several keys at once. Slot 02 is the test's own slot in the time
    // table, so enable02 must follow the switch.
    QCOMPARE(configInt("TestSignal_refsignallevel"), 0);
    QCOMPARE(configInt("TestSignal_button1"), 0);
    QCOMPARE(configInt("enable02"), 0);
    QCOMPARE(configInt("TestSignal_autorun"), 0);
    QVERIFY(!autorun->isChecked());
    QVERIFY(!autorun->isEnabled());

    test->setChecked(true);
    emit test->clicked(true);
    QCOMPARE(configInt("enable02"), 1);
    QVERIFY(autorun->isEnabled());
    QVERIFY(!autorun->isChecked());
}

// The controls whose value only the recorder's configuration holds: with the configuration folder
// read-only an edit is refused, told, set back, and nothing acts on it.
void TestMainWindowMonitoring::refusedConfigurationEditIsSetBack_data()
{
    // The column names must match the variable names in QFETCH, so this column makes a local
    // variable "widget" in the test, which hides the helper of that name.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("typed"); // empty: a click; else the entry, text or time chosen
    QTest::addColumn<bool>("relativeFirst");
    // Both directions of the mode switch are tried, as each one writes a different table.
    // relativeFirst brings the window into the starting mode before the folder is made read-only.
    QTest::newRow("mode relative to absolute") << "comboBox_2"
                                               << "0" << true;
    QTest::newRow("mode absolute to relative") << "comboBox_2"
                                               << "1" << false;
    QTest::newRow("channel 1 name") << "lineEdit_ch1"
                                    << "bats" << false;
    QTest::newRow("channel 4 name") << "lineEdit_ch4"
                                    << "north" << false;
    QTest::newRow("microphone test") << "groupBox_17"
                                     << "" << false;
    QTest::newRow("test at start") << "checkBox_2"
                                   << "" << false;
    QTest::newRow("test time") << "timeEdit_testsignal"
                               << "03:30" << false;
}

// Makes one edit twice: first with the folder read-only, when control, files and dependent widgets
// must stay as they were, then with it writable, when the edit must go through. The second pass
// shows that the refusal left the control in working order.
void TestMainWindowMonitoring::refusedConfigurationEditIsSetBack()
{
    QFETCH(QString, widget);
    QFETCH(QString, typed);
    QFETCH(bool, relativeFirst);
    MainWindow w;
    // The class name is needed in front of widget because the fetched variable of the same name
    // hides the function.
    auto *mode = TestMainWindowMonitoring::widget<QComboBox>(w, "comboBox_2");
    mode->setCurrentIndex(relativeFirst ? 1 : 0);
    auto *test = TestMainWindowMonitoring::widget<QGroupBox>(w, "groupBox_17");
    // The "test at start" box is enabled just while the microphone test is on, and the check below
    // insists on an enabled control.
    if (!test->isChecked()) {
        test->setChecked(true);
        emit test->clicked(true);
    }
    QCOMPARE(configInt("start0"), relativeFirst ? 2 : 0);
    QWidget *control = w.findChild<QWidget *>(widget);
    QVERIFY(control && control->isEnabled());
    // Reads the control's value in whatever form its type has, so one test body can serve all
    // rows. The last line takes anything else for a button; a row with another kind of widget
    // would get a null pointer there and needs its own branch.
    const auto state = [control]() -> QVariant {
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            return edit->text();
        if (auto *box = qobject_cast<QGroupBox *>(control))
            return box->isChecked();
        if (auto *list = qobject_cast<QComboBox *>(control))
            return list->currentIndex();
        if (auto *time = qobject_cast<QTimeEdit *>(control))
            return time->time();
        return qobject_cast<QAbstractButton *>(control)->isChecked();
    };
    // Keeps the full bytes of the ten files, which reveals a change to any key, not just to the
    // one being edited. A file that cannot be opened gets a marker, so that it does not look like
    // an empty file.
    const auto files = [] {
        QMap<QString, QByteArray> bytes;
        for (const QString &file : configFiles()) {
            QFile f(file);
            bytes.insert(file, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>"));
        }
        return bytes;
    };
    const QVariant before = state();
    const QMap<QString, QByteArray> filesBefore = files();
    // Three things that depend on the edited values: the period label, the box of relative mode
    // and the enabled state of "test at start". They are noted before the edit, to show later that
    // no handler acted on the refused value.
    const QString label = TestMainWindowMonitoring::widget<QLabel>(w, "label_83")->text();
    const bool relativeShown = !TestMainWindowMonitoring::widget<QGroupBox>(w, "groupBox_4")->isHidden();
    const bool atStartEnabled = TestMainWindowMonitoring::widget<QCheckBox>(w, "checkBox_2")->isEnabled();
    // Imitates a user per type of control. setText() does not emit editingFinished() and a group
    // box's setChecked() does not emit clicked(), so these are emitted by hand; the other setters
    // and click() send their signals themselves. Group box and button flip their current state, so
    // a second call repeats the same edit just because the refusal has put the old state back.
    const auto edit = [control, &typed] {
        if (auto *field = qobject_cast<QLineEdit *>(control)) {
            field->setText(typed);
            emit field->editingFinished();
        } else if (auto *box = qobject_cast<QGroupBox *>(control)) {
            box->setChecked(!box->isChecked());
            emit box->clicked(box->isChecked());
        } else if (auto *list = qobject_cast<QComboBox *>(control)) {
            list->setCurrentIndex(typed.toInt());
        } else if (auto *time = qobject_cast<QTimeEdit *>(control)) {
            time->setTime(QTime::fromString(typed, QStringLiteral("hh:mm")));
        } else {
            qobject_cast<QAbstractButton *>(control)->click();
        }
    };
    QSignalSpy acted(&w, &MainWindow::setFilenumberThread);
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    {
        // The mount lasts to the end of this block, and the repeated edit further down depends on
        // its being gone by then.
        const MountedFolder readOnly = MountedFolder::readOnly(appData());
        QVERIFY(readOnly.active());
        edit();
        // Compared straight after the edit, with no event loop in between: the control must be set
        // back before the handler returns, not some time later.
        QCOMPARE(state(), before);
    }
    QCOMPARE(files(), filesBefore);
    QStringList texts;
    for (const QList<QVariant> &message : shown)
        texts << message.value(0).toString();
    QVERIFY2(texts.contains(QStringLiteral("Recorder configuration cannot be written")),
             qPrintable(texts.join(QLatin1Char('|'))));
    // Nothing acted on the refused value: the page shows what the files hold.
    QCOMPARE(acted.count(), 0);
    QCOMPARE(TestMainWindowMonitoring::widget<QLabel>(w, "label_83")->text(), label);
    QCOMPARE(!TestMainWindowMonitoring::widget<QGroupBox>(w, "groupBox_4")->isHidden(), relativeShown);
    QCOMPARE(TestMainWindowMonitoring::widget<QCheckBox>(w, "checkBox_2")->isEnabled(), atStartEnabled);

    // Writable again, the same edit holds.
    edit();
    // Both must differ now. A control that changed without its files, or files that changed
    // without the control, would mean that page and configuration no longer agree.
    QVERIFY(state() != before);
    QVERIFY(files() != filesBefore);
}

namespace {

// The control named name inside a widget of class form (the window's own: "MainWindow").
QWidget *controlOf(MainWindow &w, const QString &form, const QString &name)
{
    // Forms can use the same object name, as the mail and the SMS form do with radioButton_2, so
    // each candidate is followed up through its parents until one has the wanted class. The class
    // name must match exactly; a base class does not count. For "MainWindow" the first candidate
    // always matches, since every child has the window among its parents, so a name used with it
    // should be unique in the window.
    for (QWidget *control : w.findChildren<QWidget *>(name)) {
        for (QObject *p = control; p; p = p->parent())
            if (QLatin1String(p->metaObject()->className()) == form)
                return control;
    }
    return nullptr;
}

// Climbs from the control to the nearest object of the class, the control itself included, and
// gives null when there is none. The test needs the form itself because that is where the signal
// to be watched is sent.
QObject *formOf(QWidget *control, const QString &form)
{
    QObject *p = control;
    while (p && QLatin1String(p->metaObject()->className()) != form)
        p = p->parent();
    return p;
}

// Turns every page and tab on the way to the widget to the front, as a user does to reach it.
void bringToFront(QWidget *widget)
{
    // Climbs from the widget to the window. Whenever the parent is a stack, the current child is
    // the page to show, so nested tabs and pages are all handled in one walk.
    for (QWidget *child = widget; child->parentWidget(); child = child->parentWidget()) {
        auto *stack = qobject_cast<QStackedWidget *>(child->parentWidget());
        if (!stack)
            continue;
        // A QTabWidget keeps its pages in a stack of its own. The change must go through the tab
        // widget, as switching the inner stack directly would leave the tab bar on the old tab.
        if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget()))
            tabs->setCurrentWidget(child);
        else
            stack->setCurrentWidget(child);
    }
}

// A checkable QGroupBox is not a QAbstractButton, so it needs a cast of its own. Other controls
// must be buttons, or the second cast gives null.
bool isTicked(QWidget *control)
{
    if (auto *box = qobject_cast<QGroupBox *>(control))
        return box->isChecked();
    return qobject_cast<QAbstractButton *>(control)->isChecked();
}

// A mouse click on the box that a click toggles, where a user points.
void clickAsAUser(QWidget *control)
{
    // Asks the style where the tick mark is drawn and clicks its centre. The middle of the widget
    // would not do: in a group box it lies on the contents, and in a wide check box it can lie
    // beyond the text, where a click toggles nothing.
    QRect target;
    if (auto *box = qobject_cast<QGroupBox *>(control)) {
        // The option is filled in by hand because the widget's own initStyleOption() is protected.
        // Title, alignment and the list of parts matter, since the style uses them to place the
        // check box.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.textAlignment = box->alignment();
        option.lineWidth = 1;
        option.subControls =
            QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
        option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
        target = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    } else {
        auto *button = qobject_cast<QAbstractButton *>(control);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // Radio buttons and check boxes have separate indicator elements, whose size and place may
        // differ in a style.
        const QStyle::SubElement indicator = qobject_cast<QRadioButton *>(button)
                                                 ? QStyle::SE_RadioButtonIndicator
                                                 : QStyle::SE_CheckBoxIndicator;
        target = button->style()->subElementRect(indicator, &option, button);
    }
    // The rectangle is in the control's own coordinates, as mouseClick() expects. Press and
    // release go through the normal event handling, so the toggle and its signals come in the same
    // order as for a user.
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, target.center());
}

} // namespace

// Every check box, group box and radio button whose refused change is set back inside its own
// change handler, clicked as a user clicks: the refused click is set back and told; with room
// again, the same click is stored, acted on and shown, as if no refusal had come before.
void TestMainWindowMonitoring::refusedClickLeavesTheNextClickCounting_data()
{
    QTest::addColumn<QString>("form"); // class of the form that holds the control
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("ticked"); // ticked first, by clicks, in this order
    QTest::addColumn<QString>("key");        // a settings key; "ini:" a key of every recorder file
    QTest::addColumn<QString>("held");       // what the key holds once the click is taken
    QTest::addColumn<QByteArray>("acted");   // a signal of the form the click's effect sends
    const QString window = QStringLiteral("MainWindow");
    const QString mail = QStringLiteral("MailTabForm");
    const QString sms = QStringLiteral("SmsTabForm");
    const QString mqtt = QStringLiteral("MqttTabForm");
    const QString roost = QStringLiteral("RoostTabForm");
    const QByteArray none;
    // The box is ticked beforehand, so the tested click unticks it and the files must end with 0.
    // The group box comes first in the list because it enables the check box.
    QTest::newRow("test at start") << window << "checkBox_2" << QStringList{"groupBox_17", "checkBox_2"}
                                   << "ini:TestSignal_autorun"
                                   << "0" << none;
    // The text in "held" depends on how the key is stored: some flags read "1" and "0", others
    // "true" and "false". The comparison is made on the raw text, so a change of the stored form
    // makes the row fail.
    QTest::newRow("bird monitoring")
        << window << "checkBox_birdMonitoring" << QStringList() << "birdMonitoring"
        << "1" << QByteArray("setFilenumberThread(QString,QString,QString,QString,QString,int)");
    QTest::newRow("microphone test") << window << "groupBox_17" << QStringList{"groupBox_17"}
                                     << "ini:enable02"
                                     << "0" << none;
    QTest::newRow("period 1") << window << "groupBox_12" << QStringList()
                              << "monitoringTimes/enable00Absolute"
                              << "1" << none;
    QTest::newRow("period 2") << window << "groupBox_13" << QStringList()
                              << "monitoringTimes/enable01Absolute"
                              << "1" << none;
    QTest::newRow("backup") << window << "groupBox_backup" << QStringList() << "backup/on"
                            << "1" << none;
    QTest::newRow("AI detector") << "PostProcessForm"
                                 << "groupBox_AiDetector" << QStringList() << "ai/on"
                                 << "true" << none;
    QTest::newRow("monitoring checks")
        << "ComSettingsTabForm"
        << "checkBox_disableMonitoringChecks" << QStringList() << "disableMonitoringChecks"
        << "true" << none;
    // The signatures must be written in Qt's normalized form, without spaces or const references,
    // because they are looked up by text.
    const QByteArray mailSettings("statusMailSettingsChanged(bool,QTime,QStringList,QString)");
    QTest::newRow("status mail") << mail << "groupBox_statusMail" << QStringList() << "statusMail/on"
                                 << "true" << mailSettings;
    const char *const attachments[][2] = {{"checkBox_referenceLog", "statusMail/referenceslog"},
                                          {"checkBox_filesLog", "statusMail/fileslog"},
                                          {"checkBox_conditionLog", "statusMail/conditionslog"},
                                          {"checkBox_remoteLog", "statusMail/remotelog"},
                                          {"checkBox_rectimeLog", "statusMail/rectimeslog"},
                                          {"checkBox_screenshot", "statusMail/screenshot"}};
    // The attachment boxes can be reached just while the status mail is on, so its group box is
    // ticked first. All six send the same signal, as the mail settings are passed on as a whole.
    for (const auto &attachment : attachments)
        QTest::addRow("mail %s", attachment[0]) << mail << attachment[0] << QStringList{"groupBox_statusMail"}
                                                << attachment[1] << "1" << mailSettings;
    QTest::newRow("mail own account") << mail << "radioButton_2" << QStringList() << "mail/smtpDefaultServer"
                                      << "false" << none;
    QTest::newRow("status SMS") << sms << "groupBox_statusSms" << QStringList() << "statusSms/on"
                                << "true"
                                << QByteArray("statusSmsSettingsChanged(SmsState,QTime,bool,QString)");
    QTest::newRow("status SMS as CSV")
        << sms << "radioButton_2" << QStringList{"groupBox_statusSms"} << "statusSms/format"
        << "0" << QByteArray("statusSmsSettingsChanged(SmsState,QTime,bool,QString)");
    QTest::newRow("remote SMS") << sms << "groupBox_smsRemote" << QStringList() << "smsRemote/on"
                                << "true" << QByteArray("remoteSmsSettingsChanged(SmsState,bool,QString)");
    QTest::newRow("remote SMS feedback")
        << sms << "checkBox_remoteSmsFeedback" << QStringList{"groupBox_smsRemote"} << "smsRemote/feedback"
        << "0" << QByteArray("remoteSmsSettingsChanged(SmsState,bool,QString)");
    const QByteArray mqttSettings("mqttSettingsChanged(bool,MqttClient::ClientState,QString,bool,bool)");
    QTest::newRow("MQTT") << mqtt << "groupBox_mqtt" << QStringList() << "mqtt/on"
                          << "true" << mqttSettings;
    QTest::newRow("MQTT commands") << mqtt << "checkBox_mqttRemote" << QStringList{"groupBox_mqtt"}
                                   << "mqtt/remote"
                                   << "true" << mqttSettings;
    QTest::newRow("MQTT recordings") << mqtt << "checkBox_sendWavs" << QStringList{"groupBox_mqtt"}
                                     << "mqtt/sendWavs"
                                     << "true" << mqttSettings;
    QTest::newRow("MQTT self-signed")
        << mqtt << "checkBox_selfSignedCert" << QStringList{"groupBox_mqtt"} << "mqtt/selfSigned"
        << "true" << none;
    const QByteArray roostMode("roostModeChanged(int)");
    QTest::newRow("portal") << roost << "groupBox_roost" << QStringList() << "roost/mode"
                            << "1" << roostMode;
    QTest::newRow("portal daily") << roost << "radioButton_daily" << QStringList{"groupBox_roost"}
                                  << "roost/mode"
                                  << "2" << roostMode;
    // Switching the portal on already gives mode 1, and a click on a radio button that is already
    // chosen changes nothing. "Daily" is therefore chosen first, which gives mode 2, so that the
    // tested click has something to change back to 1.
    QTest::newRow("portal continuous") << roost << "radioButton_continuous"
                                       << QStringList{"groupBox_roost", "radioButton_daily"} << "roost/mode"
                                       << "1" << roostMode;
}

// Works in four steps: bring the window to the row's starting state by clicks, make the storage
// refuse, click and check that nothing changed, then give room and click again. The second click
// has to change the control, the stored value and, where the row names a signal, the listeners.
void TestMainWindowMonitoring::refusedClickLeavesTheNextClickCounting()
{
    QFETCH(QString, form);
    QFETCH(QString, control);
    QFETCH(QStringList, ticked);
    QFETCH(QString, key);
    QFETCH(QString, held);
    QFETCH(QByteArray, acted);
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    const bool inFiles = key.startsWith(QLatin1String("ini:"));
    // Cuts off the four characters of "ini:", so "ini:enable02" becomes the key enable02, read
    // from the recorder files and not from the store.
    const QString name = inFiles ? key.mid(4) : key;
    const auto stored = [&] {
        return inFiles ? QString::number(configInt(name)) : SettingsStore().settings().value(name).toString();
    };
    if (control == QLatin1String("checkBox_selfSignedCert")) {
        // Offered with SSL/TLS chosen only.
        SettingsStore store;
        store.setValue(settingkeys::mqttAuthentication, 1);
        // Written out before the window is built, so that the form finds the choice when it starts
        // and no unsaved change is left when the disk is filled.
        QVERIFY(store.sync());
    }
    MainWindow w;
    // Unlike the other tests, this one needs a visible window: reach() waits for isVisible(), and
    // mouse clicks should meet widgets that have been laid out.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Waits up to ten seconds, because a control may become enabled some time after the click that
    // allows it. A failed wait leaves just the lambda, hence the question for currentTestFailed()
    // after each call.
    const auto reach = [](QWidget *c) {
        bringToFront(c);
        QTRY_VERIFY2_WITH_TIMEOUT(c->isVisible() && c->isEnabled(), qPrintable(c->objectName()), 10000);
    };
    for (const QString &first : ticked) {
        QWidget *f = controlOf(w, form, first);
        QVERIFY2(f, qPrintable(first));
        reach(f);
        if (QTest::currentTestFailed())
            return;
        // Clicks just what is not ticked yet; a control that is ticked by default would be
        // unticked by one more click.
        if (!isTicked(f))
            clickAsAUser(f);
        QVERIFY2(isTicked(f), qPrintable(first));
    }
    QWidget *c = controlOf(w, form, control);
    QVERIFY(c);
    reach(c);
    if (QTest::currentTestFailed())
        return;
    const bool before = isTicked(c);
    const QString storedBefore = stored();
    // Starts listening after the preparing clicks, so their messages are not taken for the answer
    // to the tested one.
    QSignalSpy told(w.statusBar(), &QStatusBar::messageChanged);
    const QString refusal =
        inFiles ? QStringLiteral("Recorder configuration cannot be written") : SettingsStore::notWrittenText;
    const auto toldRefusal = [&told, &refusal] {
        for (const QList<QVariant> &message : told)
            if (message.value(0).toString() == refusal)
                return true;
        return false;
    };
    {
        // One kind of refusal per row: recorder keys get a read-only folder, settings keys a full
        // disk. none() fills the other branch because both sides of the choice must have the same
        // type.
        const MountedFolder readOnly = inFiles ? MountedFolder::readOnly(appData()) : MountedFolder::none();
        QVERIFY(inFiles ? readOnly.active() : disk.fill(0));
        clickAsAUser(c);
        // Checked twice: here right after the click, and again after the wait for the message,
        // during which events are handled. The second look catches a control that flips once more
        // when delayed work runs.
        QCOMPARE(isTicked(c), before);
        QCOMPARE(stored(), storedBefore);
        QTRY_VERIFY_WITH_TIMEOUT(toldRefusal(), 10000);
        QCOMPARE(isTicked(c), before);
    }
    if (!inFiles) {
        // Room is made before the file is read and before the second click, which would otherwise
        // be refused as well.
        QVERIFY(disk.emptyAgain());
        QCOMPARE(disk.savedValue(name).toString(), storedBefore);
    }
    // Drops the refusal already seen, so that the last check can tell whether the second click
    // brought a new one.
    told.clear();
    std::unique_ptr<QSignalSpy> effect;
    if (!acted.isEmpty()) {
        // The "2" in front is what the SIGNAL() macro adds to a signature. The spy is created
        // after the refused click, so what it counts comes from the accepted one. isValid()
        // catches a signature that no longer exists in the form; otherwise the row would blame the
        // click for a missing signal.
        effect = std::make_unique<QSignalSpy>(formOf(c, form), QByteArray("2" + acted).constData());
        QVERIFY(effect->isValid());
    }
    clickAsAUser(c);
    QCOMPARE(isTicked(c), !before);
    QCOMPARE(stored(), held);
    if (!inFiles)
        QCOMPARE(disk.savedValue(name).toString(), held);
    if (effect)
        QVERIFY(!effect->isEmpty());
    // Lets events run for a moment, so that a late refusal or a late setting back would show
    // before the final checks.
    QTest::qWait(50);
    QVERIFY(!toldRefusal());
    QCOMPARE(isTicked(c), !before);
}

// Follows one name to the files and to the signal, then tries a name that must be refused and
// checks that neither was touched.
void TestMainWindowMonitoring::channelNamesAndRefusals()
{
    MainWindow w;
    QSignalSpy filenumber(&w, &MainWindow::setFilenumberThread);
    auto *ch2 = widget<QLineEdit>(w, "lineEdit_ch2");
    // setText() alone does not finish an edit; the handler waits for editingFinished(), which a
    // user causes by Enter or by leaving the field.
    ch2->setText(QStringLiteral("North"));
    emit ch2->editingFinished();
    const QString normal = appData() + QStringLiteral("/recorderconfig3.ini");
    const QString bird = appData() + QStringLiteral("/recorderconfigbird3.ini");
    auto name = [](const QString &file, int k) {
        return readIniString(file, QStringLiteral("Configuration"), QStringLiteral("name%1").arg(k),
                             QString());
    };
    // Entries count from 0, so channel 2 is name1 in the ordinary file. In the bird file it has
    // two entries, name2 with the plain name and name3 with "_bird" added.
    QCOMPARE(name(normal, 1), QStringLiteral("North"));
    QCOMPARE(name(bird, 2), QStringLiteral("North"));
    QCOMPARE(name(bird, 3), QStringLiteral("North_bird"));
    QCOMPARE(filenumber.count(), 1);
    // Argument 2 of the signal carries this channel's name, so it must already be the new one when
    // the signal is sent.
    QCOMPARE(filenumber.last().at(2).toString(), QStringLiteral("North"));

    // A name that climbs out of the base folder is refused and the field shows the old name.
    ch2->setText(QStringLiteral("../Windows"));
    emit ch2->editingFinished();
    QCOMPARE(name(normal, 1), QStringLiteral("North"));
    QCOMPARE(ch2->text(), QStringLiteral("North"));
    QCOMPARE(filenumber.count(), 1);
    QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("A channel name must not")));
    // The refusal is told both in the status bar and in a box. The emit above has returned while
    // the box is open, so the box does not block the window; it is closed here so that it does not
    // stay open.
    auto *box = w.findChild<QMessageBox *>(QStringLiteral("monitoringRefusalBox"));
    QVERIFY(box);
    QVERIFY(box->text().startsWith(QStringLiteral("A channel name must not")));
    box->close();
}

// Types an id key by key, as the handler listens to textEdited(), which comes from typing and not
// from setText() or clear().
void TestMainWindowMonitoring::detectorId()
{
    MainWindow w;
    auto *id = widget<QLineEdit>(w, "lineEdit_id");
    // The field shows the id of the recorder settings; the user types a new one.
    QCOMPARE(id->text(), QStringLiteral("Vigil"));
    id->clear();
    // The validator refuses what a file name cannot hold.
    QTest::keyClicks(id, QStringLiteral("St:at/ion7"));
    // The colon and the slash are dropped one by one and the rest is kept: "St:at/ion7" becomes
    // "Station7". Title, label and the prefix in the files must use this accepted text.
    QCOMPARE(id->text(), QStringLiteral("Station7"));
    const QString prefix = readIniString(appData() + QStringLiteral("/recorderconfigbird4.ini"),
                                         QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString());
    QCOMPARE(prefix, QStringLiteral("Station7_|"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Vespera - Station7"));
    QCOMPARE(widget<QLabel>(w, "label_id")->text(), QStringLiteral("ID: Station7"));

    // A remote or pasted id with a line break never reaches the files.
    emit id->textEdited(QStringLiteral("x\r\n[Configuration]"));
    QCOMPARE(readIniString(appData() + QStringLiteral("/recorderconfig0.ini"), QStringLiteral("FileNameMode"),
                           QStringLiteral("prefix"), QString()),
             QStringLiteral("Station7_|"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Vespera - Station7"));
}

// Answers the next folder dialog with the folder, or cancels it for an empty one.
static void answerFolderDialog(const QString &folder)
{
    // Must be called before the click that opens the dialog, since that click returns just when
    // the dialog closes. The timer then fires inside the dialog's own event loop; if the dialog is
    // not up yet, the function arms itself again for another 50 ms.
    QTimer::singleShot(50, [folder] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            answerFolderDialog(folder);
            return;
        }
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        // QFileDialog::accept() is protected, but as a slot it can be called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

void TestMainWindowMonitoring::baseDirectoryFromDialog()
{
    // The station root holds a folder per drive letter, so the folder D/Data below it plays the
    // part of D:/Data. It has to exist before the dialog can enter it.
    const QString station = qEnvironmentVariable("VESPERA_STATION_ROOT");
    QVERIFY(QDir().mkpath(station + QStringLiteral("/D/Data")));
    MainWindow w;
    QSignalSpy reference(&w, &MainWindow::loadReference);
    auto *button = widget<QPushButton>(w, "pushButton_setBaseDirectory");

    answerFolderDialog(QString());
    button->click();
    // Cancelling must not load a reference; the count is then 1 after the real choice, which shows
    // that this choice alone caused it.
    QCOMPARE(reference.count(), 0);

    // A folder of drive D: of the station comes back in drive form with its trailing "/".
    answerFolderDialog(station + QStringLiteral("/D/Data"));
    button->click();
    QCOMPARE(reference.count(), 1);
    QCOMPARE(widget<QLabel>(w, "label_baseDirectory_2")->text(), QStringLiteral("D:/Data/"));
    for (const QString &file : configFiles())
        QCOMPARE(
            readIniString(file, QStringLiteral("Configuration"), QStringLiteral("basedirectory"), QString()),
            QStringLiteral("D:/Data/"));
    // Reading through readIniString() gives forward slashes, while the file holds backslashes.
    // Just the raw bytes can show that the path is stored in the second form.
    QFile raw(configFiles().first());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(raw.readAll().contains("basedirectory=D:\\Data\\"));
}

// A folder that belongs to no station drive must be refused, leaving the default base directory in
// place, and a restart must not disturb the files either.
void TestMainWindowMonitoring::baseDirectoryOutsideStationDrivesAcrossRestart()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    {
        MainWindow w;
        // A mark that differs from what the window wrote. If the next start replaced a file with
        // defaults, the mark would be gone. It is written after the window is built, when the
        // files exist.
        writeIniString(configFiles(), QStringLiteral("Configuration"), QStringLiteral("samplerate"),
                       QStringLiteral("123"));
        answerFolderDialog(outside.path());
        widget<QPushButton>(w, "pushButton_setBaseDirectory")->click();
        // Polls for the message, so the test does not depend on whether the refusal is told at
        // once or a little after the click.
        QTRY_VERIFY(w.statusBar()->currentMessage().contains(QStringLiteral("station drive")));
        QCOMPARE(widget<QLabel>(w, "label_baseDirectory_2")->text(), QStringLiteral("C:/Vigil/"));
    }
    // The next start checks the files by the same rule: nothing is replaced.
    MainWindow again;
    for (const QString &file : configFiles()) {
        QCOMPARE(
            readIniString(file, QStringLiteral("Configuration"), QStringLiteral("basedirectory"), QString()),
            QStringLiteral("C:/Vigil/"));
        QCOMPARE(configInt("samplerate"), 123);
    }
}

// Counts how often each file is rewritten. A mode switch changes many keys, and they must be
// gathered into one write per file: two switches, so exactly two rewrites for each of the ten
// files.
void TestMainWindowMonitoring::modeSwitchWritesEachFileOnce()
{
    MainWindow w;
    QMap<QString, int> rewrites;
    privateprofile::setRewriteObserver(
        [&rewrites](const QString &path) { ++rewrites[QFileInfo(path).fileName()]; });
    widget<QComboBox>(w, "comboBox_2")->setCurrentIndex(1);
    widget<QComboBox>(w, "comboBox_2")->setCurrentIndex(0);
    // The observer holds a reference to the local map, so it is taken away before the first check.
    // A failing QCOMPARE returns at once and would otherwise leave an observer that points to a
    // dead variable.
    privateprofile::setRewriteObserver({});
    QCOMPARE(rewrites.size(), 10);
    for (auto it = rewrites.cbegin(); it != rewrites.cend(); ++it)
        QVERIFY2(it.value() == 2, qPrintable(it.key() + QStringLiteral(": %1").arg(it.value())));
    // The whole absolute table is in place, the test window read back from the pending change.
    QCOMPARE(configInt("start0"), 0);
    QCOMPARE(configInt("hto06"), -1);
    // The start of the default test window: 11:57 is three minutes before 12:00, the same margin
    // as in the period test.
    QCOMPARE(configInt("hfrom02"), 11);
    QCOMPARE(configInt("mfrom02"), 57);

    // A period time set by a remote request runs its handler once.
    rewrites.clear();
    privateprofile::setRewriteObserver(
        [&rewrites](const QString &path) { ++rewrites[QFileInfo(path).fileName()]; });
    // Start 20:15 and stop 4:45 are four values, yet the file may be rewritten just once, so they
    // must be written together.
    w.setRemotePeriods(20, 15, 4, 45);
    w.restartMonitoring1();
    privateprofile::setRewriteObserver({});
    QCOMPARE(rewrites.value(QStringLiteral("recorderconfig0.ini")), 1);
    QCOMPARE(configInt("hfrom00"), 20);
    QCOMPARE(configInt("mto00"), 45);
}

// Both coordinates are written to all ten files. The sun times depend on the day the test runs, so
// they are checked for the form of a clock time and not for a value.
void TestMainWindowMonitoring::locationWritesAndShowsSunTimes()
{
    MainWindow w;
    auto *lat = widget<QDoubleSpinBox>(w, "doubleSpinBox_5");
    auto *lon = widget<QDoubleSpinBox>(w, "doubleSpinBox_6");
    // Each setValue() that changes a spin box runs its handler. The files are read after both, so
    // the second write must also have kept the first coordinate.
    lon->setValue(11.08);
    lat->setValue(49.45);
    for (const QString &file : configFiles()) {
        QCOMPARE(readIniDouble(file, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 0.0), 49.45);
        QCOMPARE(readIniDouble(file, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), 0.0), 11.08);
    }
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d$"));
    QVERIFY(clock.match(widget<QLabel>(w, "label_82")->text()).hasMatch());
    QVERIFY(clock.match(widget<QLabel>(w, "label_79")->text()).hasMatch());
    QCOMPARE(widget<QLabel>(w, "label_79")->styleSheet(),
             QStringLiteral("QLabel { color : rgb(122,184,0);}"));

    // From the activity plot: the spin box follows and the files get the value.
    QVERIFY(QMetaObject::invokeMethod(&w, "latitudeEdited", Q_ARG(double, 52.5)));
    QCOMPARE(lat->value(), 52.5);
    QCOMPARE(
        readIniDouble(configFiles().last(), QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 0.0),
        52.5);
}

// The last argument of the signal carries the number of devices, with 200 added for bird
// monitoring: 201 for one device with it, 202 for two, 2 for two without it. With no device it is
// 0, although bird monitoring is still on.
void TestMainWindowMonitoring::birdMonitoringAndDeviceChanges()
{
    MainWindow w;
    QSignalSpy filenumber(&w, &MainWindow::setFilenumberThread);
    auto *bird = widget<QCheckBox>(w, "checkBox_birdMonitoring");
    bird->setChecked(true);
    QCOMPARE(SettingsStore().value(settingkeys::birdMonitoring), true);
    QCOMPARE(filenumber.count(), 1);
    QCOMPARE(filenumber.last().at(5).toInt(), 201);
    QCOMPARE(widget<QLabel>(w, "label_periods1")->styleSheet(),
             QStringLiteral("QLabel { color : rgb(122,184,0);}"));

    // The simulated UltraSoundGate is unplugged: the change event scans again.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("none"));
    // The change of devices reaches the window through an event, so the test has to wait; the tick
    // above works at once and is compared directly.
    QTRY_COMPARE(filenumber.count(), 2);
    QCOMPARE(filenumber.last().at(5).toInt(), 0);
    // Grey replaces green while no device is there, although the periods themselves have not
    // changed.
    QCOMPARE(widget<QLabel>(w, "label_periods1")->styleSheet(),
             QStringLiteral("QLabel { color : rgb(130,130,130);}"));

    // Plugged in again with bird monitoring still on, then bird monitoring off.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("2*single"));
    QTRY_COMPARE(filenumber.count(), 3);
    QCOMPARE(filenumber.last().at(5).toInt(), 202);
    bird->setChecked(false);
    // Unticking sends the signal directly, with the device count that the last scan found.
    QCOMPARE(filenumber.last().at(5).toInt(), 2);
    QCOMPARE(SettingsStore().settings().value(QStringLiteral("birdMonitoring")).toInt(), 0);
}

// Combines the stored generation with an edition type. An empty sensorText means that the label
// keeps its text, and an empty simText that the SIM widgets are not checked in that row. The texts
// do not follow the type alone: type Q reads differently for index 2 and index 0.
void TestMainWindowMonitoring::editionSwitch_data()
{
    QTest::addColumn<int>("generationIndex");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("sensorText");
    QTest::addColumn<bool>("sensorsEnabled");
    QTest::addColumn<QString>("simText");
    QTest::newRow("R, 2R") << 1 << "R"
                           << "Not available\nfor Vigil 2R" << false << "";
    QTest::newRow("Q, 3R") << 2 << "Q"
                           << "Not available\nfor Vigil 3Q" << false << "Not available\nfor Vigil 3Q";
    QTest::newRow("Q, R") << 0 << "Q"
                          << "Not\navailable" << false << "Not available\nfor Vigil 3Q";
    QTest::newRow("R+") << 2 << "R+"
                        << "" << true << "";
}

void TestMainWindowMonitoring::editionSwitch()
{
    QFETCH(int, generationIndex);
    QFETCH(QString, type);
    QFETCH(QString, sensorText);
    QFETCH(bool, sensorsEnabled);
    QFETCH(QString, simText);
    // Stored before the window is built, since the window takes its generation from the store at
    // the start; the check of the combo box below confirms the mapping 0, 1, 2 to R, 2R, 3R.
    SettingsStore().setValue(settingkeys::vigilGeneration, generationIndex == 0   ? QStringLiteral("R")
                                                           : generationIndex == 1 ? QStringLiteral("2R")
                                                                                  : QStringLiteral("3R"));
    MainWindow w;
    QCOMPARE(widget<QComboBox>(w, "comboBox_vigilType")->currentIndex(), generationIndex);
    auto *temperature = widget<QLabel>(w, "label_13");
    // Noted before the switch, because rows with sensors expect this text to stay, whatever it is.
    const QString before = temperature->text();
    QSignalSpy adc(&w, &MainWindow::signalGetIOWADCData);
    QVERIFY(QMetaObject::invokeMethod(&w, "onVigilTypeChanged", Q_ARG(QString, type)));

    QCOMPARE(temperature->text(), sensorText.isEmpty() ? before : sensorText);
    if (!sensorText.isEmpty()) {
        QCOMPARE(widget<QLabel>(w, "label_14")->text(), sensorText);
        QCOMPARE(temperature->styleSheet(), QStringLiteral("QLabel { color: rgb(130, 130, 130);}"));
    }
    // The condition-log button stays disabled while opening logs is not built.
    auto *conditionLog = widget<QPushButton>(w, "pushButton_24");
    QCOMPARE(conditionLog->isEnabled(), sensorsEnabled && UnbuiltControls::reachesReceiver(conditionLog));
    QCOMPARE(widget<QPushButton>(w, "pushButton_tempIcon")->isEnabled(), sensorsEnabled);
    QCOMPARE(widget<QPushButton>(w, "pushButton_precipitation")->isEnabled(), sensorsEnabled);
    // Sensor data is requested once when the edition has sensors, and not at all for the other
    // types in the table.
    QCOMPARE(adc.count(), type == QLatin1String("R+") ? 1 : 0);
    if (!simText.isEmpty()) {
        QCOMPARE(widget<QLabel>(w, "label_SimStatus")->text(), simText);
        QVERIFY(!widget<QPushButton>(w, "pushButton_simIcon")->isEnabled());
        QVERIFY(widget<QLabel>(w, "label_signalstrength")->isHidden());
    }
}

// init() has emptied the store, so the window falls back to "3R" at index 2. Index 1 is a real
// change and runs the handler; choosing index 2 would emit nothing.
void TestMainWindowMonitoring::generationHandler()
{
    MainWindow w;
    QCOMPARE(widget<QComboBox>(w, "comboBox_vigilType")->currentIndex(), 2); // default "3R"
    QSignalSpy generation(&w, &MainWindow::signalSetIOWarriorVigilGeneration);
    widget<QComboBox>(w, "comboBox_vigilType")->setCurrentIndex(1);
    QCOMPARE(generation.count(), 1);
    QCOMPARE(generation.last().at(0).toString(), QStringLiteral("2R"));
    QCOMPARE(SettingsStore().value(settingkeys::vigilGeneration), QStringLiteral("2R"));
}

QTEST_MAIN(TestMainWindowMonitoring)
#include "test_mainwindow_monitoring.moc"
