// The main form: page stack and navigation, frame sizes, the desktop and tablet views, About box.
#include "app/mainformchild.h"
#include "app/mainwindow.h"
#include "app/unbuiltcontrols.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// isSignalConnected is protected; the probe only reads it.
struct SignalProbe : QObject
{
    using QObject::isSignalConnected;
};

// Returns true as soon as one of the listed signals has a receiver; an empty list gives false. The
// check is on the connection alone and does not tell what the receiver does.
bool anyConnected(const QObject *o, std::initializer_list<QMetaMethod> signalList)
{
    const auto *probe = static_cast<const SignalProbe *>(o);
    return std::any_of(signalList.begin(), signalList.end(),
                       [probe](const QMetaMethod &m) { return probe->isSignalConnected(m); });
}

} // namespace

// Qt Test runs the private slots in the order they are declared and hands each row of a "_data"
// slot to the slot of the same name. init() and cleanup() run around every row, so each row starts
// with a new window and empty settings, and no row may count on what another has left.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageStackFollowsNavigation();
    void desktopWindowLimits();
    void topStripKeepsItsHeight();
    void playButtonIcons();
    void tabs_data();
    void tabs();
    void containerLayoutsHoldTheirForms();
    void controls_data();
    void controls();
    void comboEntries();
    void positionWaitsForEnter();
    void tabOrder();
    void picturesAreCompiledIn();
    void renderBothViews_data();
    void renderBothViews();
    void viewValues_data();
    void viewValues();
    void backToDesktopKeepsTabletMaxima();
    void startView_data();
    void startView();
    void landscapeHeightFollowsStackWidth();
    void aboutBox_data();
    void aboutBox();
    void everyEnabledControlDoesSomething();
    void unbuiltButtonStaysDisabledUntilConnected();

private:
    // The main form's own object: the subsystems' tab forms reuse some of its names.
    template <typename T> T *child(const char *name) const
    {
        // The lookup goes through mainFormChild() and not a plain findChild(), because a search by
        // name alone could return an object of the same name inside a tab form.
        auto *w = mainFormChild<T>(window.get(), QLatin1String(name));
        // qFatal() ends the whole test program, which is why callers use the returned pointer
        // without checking it. Where a missing object should fail just one row, call
        // mainFormChild() directly, as controls() and viewValues() do.
        if (!w)
            qFatal("no object %s", name);
        return w;
    }
    // Declared outside the slots so that Qt Test does not run it as a test of its own. Its checks
    // return from this function only, so the caller has to ask whether the test has failed.
    void checkControlsDoSomething();
    // Switches the view as the user does, through the combo box: 0 is the desktop view, 1 the
    // tablet view. Setting the index that is already current emits no change, so setView(0) in a
    // new desktop window does nothing.
    void setView(int index) { child<QComboBox>("comboBox_view")->setCurrentIndex(index); }

    std::unique_ptr<MainWindow> window;
};

void TestMainForm::initTestCase()
{
    // Both names must be set before the first QSettings object is made without arguments, since
    // they decide which store it opens. init() clears that same store.
    QCoreApplication::setOrganizationName(QStringLiteral("Noctivox"));
    QCoreApplication::setApplicationName(QStringLiteral("Vespera"));
}

void TestMainForm::init()
{
    // Must come before the window is built, because the constructor reads the stored view. Without
    // it a test that ends in the tablet view, such as the tablet row of renderBothViews(), would
    // leave "tab" behind and the next window would open full screen.
    QSettings().clear();
    window = std::make_unique<MainWindow>();
    // Nothing here calls show(), so the wait relies on the constructor showing the window. If the
    // window is not exposed in time, the check fails and the test slot is not run.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainForm::cleanup()
{
    // Runs after a failed row too, so no window is alive when the next init() clears the settings.
    window.reset();
}

void TestMainForm::pageStackFollowsNavigation()
{
    // One index stands for the same page in this list, in the tips below, in the stack and in the
    // navigation list: row 3 is "postprocesspage" everywhere. The strings must match the object
    // names letter for letter.
    const QStringList pages{QStringLiteral("welcomepage"),     QStringLiteral("connectivitypage"),
                            QStringLiteral("monitoringpage"),  QStringLiteral("postprocesspage"),
                            QStringLiteral("preferencespage"), QStringLiteral("satisticspage")};
    const QStringList tips{
        QStringLiteral("Show Welcome Page"),        QStringLiteral("Show Connectivity Settings"),
        QStringLiteral("Show Monitoring Settings"), QStringLiteral("Show Post Processing Settings"),
        QStringLiteral("Show General Settings"),    QStringLiteral("Show Statistics")};
    auto *list = child<QListWidget>("listWidget");
    auto *stack = child<QStackedWidget>("stackedWidget");

    QCOMPARE(stack->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(stack->widget(i)->objectName(), pages.at(i));
    QCOMPARE(list->count(), pages.size());
    // The list starts without a current row although the stack already shows the welcome page, so
    // a first click on row 0 is still a change of row.
    QCOMPARE(list->currentRow(), -1);
    QCOMPARE(stack->currentIndex(), 0);

    // Click each row, in an order that never repeats the previous page.
    for (int row : {3, 0, 5, 1, 4, 2, 0}) {
        QListWidgetItem *item = list->item(row);
        QCOMPARE(item->toolTip(), tips.at(row));
        QVERIFY(!item->icon().isNull());
        QVERIFY(item->text().isEmpty());
        // Item views take their mouse events on the viewport, and visualItemRect() is given in the
        // viewport's coordinates, so the click has to go there and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QCOMPARE(list->currentRow(), row);
        QCOMPARE(stack->currentWidget()->objectName(), pages.at(row));
    }
}

void TestMainForm::desktopWindowLimits()
{
    // The desktop view's limits. resize() is bounded by them, so the two calls below end exactly
    // on a limit: 300 x 200 becomes 770 x 550, and 3000 x 2000 becomes 1200 x 800.
    QCOMPARE(window->minimumSize(), QSize(770, 550));
    QCOMPARE(window->maximumSize(), QSize(1200, 800));
    window->resize(300, 200);
    QCOMPARE(window->size(), QSize(770, 550));
    window->resize(3000, 2000);
    QCOMPARE(window->size(), QSize(1200, 800));
    // The station id follows once the recorder settings are loaded.
    QVERIFY(window->windowTitle().startsWith(QLatin1String("Vespera")));
    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(window->menuBar()->objectName(), QStringLiteral("menuBar"));
    QVERIFY(window->menuBar()->actions().isEmpty());
    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));

    // The limit is the desktop view's: the tablet view fills a screen of any size.
    setView(1);
    // QWIDGETSIZE_MAX is Qt's default maximum and means that the size is not limited.
    QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The tablet view is full screen; the window has to leave that state before a size of its own
    // can be given to it.
    window->showNormal();
    window->resize(1920, 1200);
    QCOMPARE(window->size(), QSize(1920, 1200));
    setView(0);
    QCOMPARE(window->maximumSize(), QSize(1200, 800));
    // Nothing resizes the window here: setting a maximum below the current size shrinks it, so
    // 1920 x 1200 comes back as 1200 x 800.
    QCOMPARE(window->size(), QSize(1200, 800));
}

void TestMainForm::topStripKeepsItsHeight()
{
    auto *strip = child<QFrame>("frame");
    // The smallest and largest desktop heights and one between them. All lie within the window's
    // limits, so the height asked for is the height obtained.
    for (int height : {550, 680, 800}) {
        window->resize(900, height);
        // Lays the window out at once. Otherwise the layout would wait for the event loop and the
        // strip could still have its old geometry when it is measured.
        window->layout()->activate();
        QCOMPARE(window->height(), height);
        QCOMPARE(strip->height(), 30);
    }
}

// Counts clearly green and clearly red pixels of a rendered widget.
static QPair<int, int> greenAndRed(QWidget *w)
{
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int green = 0, red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The two tests cannot both hold, as green needs more than 150 in the green channel
            // and red less than 80. White (255, 255, 255) and greys such as (100, 100, 100) count
            // as neither, so a button's background does not add to the totals. Blue is not looked
            // at.
            if (c.green() > 150 && c.red() < 150)
                ++green;
            else if (c.red() > 180 && c.green() < 80)
                ++red;
        }
    }
    // Green comes first, red second; playButtonIcons() reads them as first and second.
    return {green, red};
}

void TestMainForm::playButtonIcons()
{
    auto *play = child<QToolButton>("toolButton_play");
    QVERIFY(play->isCheckable());
    // Construction disables the button until the UltraSoundGates are initialised; enabled, it
    // shows its pictures in full colour.
    play->setEnabled(true);
    // Both sides of the comparisons below are brought to this one format, because images of
    // different formats can compare unequal even when they look the same.
    const auto picture = [](const QString &name) {
        return QImage(name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage start = picture(QStringLiteral(":/images/Startlog_icon.png"));
    const QImage stop = picture(QStringLiteral(":/images/Stoplog_icon.png"));
    QVERIFY(!start.isNull());
    QVERIFY(!stop.isNull());
    // Asks the icon for a pixmap at the picture's own size, so nothing is scaled and the pixels
    // can be compared exactly. Off and On are the icon's pictures for the unchecked and the
    // checked button.
    const auto shownFor = [&](QIcon::State state) {
        return play->icon()
            .pixmap(start.size(), QIcon::Normal, state)
            .toImage()
            .convertToFormat(start.format());
    };
    QCOMPARE(shownFor(QIcon::Off), start);
    QCOMPARE(shownFor(QIcon::On), stop);

    // Whoever changes the state, the button shows the picture of that state. The start itself is
    // refused in a window that has just been made, so the toggle slot is kept out of this.
    const QSignalBlocker block(play);
    // With the signals blocked, setChecked() still changes the state and the drawing; only the
    // slots hear nothing of it.
    play->setChecked(true);
    QPair<int, int> shown = greenAndRed(play);
    // The drawn button is judged by colour counts and not pixel by pixel, since the icon may be
    // scaled. The limits of 100 and 10 leave room for blended pixels at the edges.
    QVERIFY2(shown.second > 100 && shown.first < 10, "checked button does not show the stop picture");
    play->setChecked(false);
    shown = greenAndRed(play);
    QVERIFY2(shown.first > 100 && shown.second < 10, "unchecked button does not show the start picture");
    // click() toggles a checkable button just as the mouse does, so the unchecked button is
    // checked afterwards, blocked signals or not.
    play->click();
    QVERIFY(play->isChecked());
    QVERIFY(greenAndRed(play).second > 100);
}

// Each row names a tab widget, the object names of its pages and the titles of its tabs. The two
// lists run in parallel and in tab order, so a tab that is added or moved needs the same change in
// both.
void TestMainForm::tabs_data()
{
    QTest::addColumn<QString>("tabWidget");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("connectivity") << "tabWidget_connectivity" << QStringList{"tab_connectivityInfo",
                                                                             "tab_sms",
                                                                             "tab_mail",
                                                                             "tab_cellular",
                                                                             "tab_wifi",
                                                                             "tab_roost",
                                                                             "tab_mqtt"}
                                  << QStringList{"Information",  "SMS",   "Mail", "Cellular Data Connection",
                                                 "WIFI-Hotspot", "Roost", "MQTT"};
    QTest::newRow("monitoring") << "tabWidget_monitoring"
                                << QStringList{"tab_recordingTimes", "tab_microphoneTest", "tab_calibration",
                                               "tab_birdMonitoring", "tab_general"}
                                << QStringList{"Recording Times", "Microphone Test", "Calibration",
                                               "Bird Monitoring", "General"};
    QTest::newRow("general settings")
        << "tabWidget_preferences"
        << QStringList{"tab_id",      "tab_dataDirectory", "tab_backup", "tab_meteoroSensors",
                       "tab_battery", "tab_advanced"}
        << QStringList{"ID",      "Data Directory", "Backup", "Meteorol. Sensors", "Solar Power Supply",
                       "Advanced"};
    QTest::newRow("statistics") << "tabWidget"
                                << QStringList{"tab_3", "tab_6", "tab_2", "tab", "tab_4", "tab_5"}
                                << QStringList{"Reference Level", "Spectrograms", "Files Bar Chart",
                                               "Activity Image",  "Temperature",  "Precipitation"};
}

void TestMainForm::tabs()
{
    QFETCH(QString, tabWidget);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, titles);
    // The bytes behind qPrintable() live until the end of the full expression, which is long
    // enough for the lookup inside child().
    auto *tabs = child<QTabWidget>(qPrintable(tabWidget));
    QCOMPARE(tabs->count(), pages.size());
    // A new window opens each tab widget on its first tab.
    QCOMPARE(tabs->currentIndex(), 0);
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), pages.at(i));
        QCOMPARE(tabs->tabText(i), titles.at(i));
    }
}

void TestMainForm::containerLayoutsHoldTheirForms()
{
    // The spectrogram tab holds its viewer at row 0, column 0.
    auto *spectrogram = child<QGridLayout>("gridLayout_spectrogramPlot");
    QCOMPARE(spectrogram->metaObject()->className(), "QGridLayout");
    QCOMPARE(spectrogram->count(), 1);
    // The class is compared by its name from the meta object, so this test needs no header of the
    // form it looks for. The same goes for the checks below.
    QCOMPARE(spectrogram->itemAtPosition(0, 0)->widget()->metaObject()->className(), "SpectrogramPlotForm");

    // The information, SMS, Wi-Fi, cellular and plot tabs hold their forms.
    const char *const forms[][2] = {{"verticalLayout_infoTab", "InfoTabForm"},
                                    {"verticalLayout_smsTab", "SmsTabForm"},
                                    {"verticalLayout_wifiTab", "WifiTabForm"},
                                    {"verticalLayout_cellularTab", "CellularTabForm"},
                                    {"verticalLayout_referencePlot", "ReferencePlotForm"},
                                    {"verticalLayout_filesBarChart", "FilesBarChartPlotForm"},
                                    {"verticalLayout_activityPlot", "ActivityPlotForm"},
                                    {"verticalLayout_temperaturePlot", "TemperaturePlotForm"},
                                    {"verticalLayout_precipitationPlot", "PrecipitationPlotForm"}};
    // Exactly one item is required, so a form inserted twice, or a placeholder left beside it,
    // fails as well. The message names the layout, which tells the entries of the loop apart.
    for (const auto &form : forms) {
        auto *layout = child<QLayout>(form[0]);
        QVERIFY2(layout->count() == 1, form[0]);
        QCOMPARE(layout->itemAt(0)->widget()->metaObject()->className(), form[1]);
    }

    // The information, SMS and cellular tabs hold their forms.
    for (const auto &tab : {std::make_pair("verticalLayout_infoTab", "InfoTabForm"),
                            std::make_pair("verticalLayout_smsTab", "SmsTabForm"),
                            std::make_pair("verticalLayout_cellularTab", "CellularTabForm")}) {
        auto *layout = child<QLayout>(tab.first);
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget()->metaObject()->className(), tab.second);
    }

    // The post-processing page holds its form.
    auto *postProcess = child<QLayout>("verticalLayout_postProcessPage");
    QCOMPARE(postProcess->count(), 1);
    QCOMPARE(postProcess->itemAt(0)->widget()->metaObject()->className(), "PostProcessForm");

    // The battery tab holds the charger's form; the weather-sensor form goes above the button
    // row that its tab already holds.
    auto *battery = child<QLayout>("verticalLayout_batteryTab");
    QCOMPARE(battery->count(), 1);
    QCOMPARE(battery->itemAt(0)->widget()->metaObject()->className(), "BatteryTabForm");
    auto *roost = child<QLayout>("verticalLayout_roostTab");
    QCOMPARE(roost->count(), 1);
    QCOMPARE(roost->itemAt(0)->widget()->metaObject()->className(), "RoostTabForm");
    auto *meteorol = child<QLayout>("verticalLayout_meteorolTab");
    QCOMPARE(meteorol->count(), 2);
    QCOMPARE(meteorol->itemAt(0)->widget()->metaObject()->className(), "ComSettingsTabForm");
    // The second item is a nested layout and not a widget, hence layout(). Index 0 is above index
    // 1, so a form added after the button row would fail the check before this one.
    QCOMPARE(meteorol->itemAt(1)->layout()->objectName(), QStringLiteral("horizontalLayout_4"));
}

void TestMainForm::controls_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    // Names the row after object and property, for example "spinBox_21.minimum", so that a failure
    // can be read and a single row can be run by its name.
    auto row = [](const char *object, const char *property, const QVariant &expected) {
        QTest::addRow("%s.%s", object, property) << object << QByteArray(property) << expected;
    };
    row("spinBox_21", "minimum", -720);
    row("spinBox_21", "maximum", 720);
    row("spinBox_21", "suffix", " min");
    row("spinBox_19", "minimum", -720);
    row("spinBox_19", "maximum", 720);
    row("doubleSpinBox_5", "minimum", -66.0);
    // The upper limit at which positionWaitsForEnter() expects a value of 80.0 to stop.
    row("doubleSpinBox_5", "maximum", 66.0);
    row("doubleSpinBox_5", "decimals", 4);
    row("doubleSpinBox_5", "suffix", QStringLiteral("\u00b0"));
    row("doubleSpinBox_6", "minimum", -180.0);
    row("doubleSpinBox_6", "maximum", 180.0);
    // The effect of this setting on typing is tested on doubleSpinBox_5 in
    // positionWaitsForEnter().
    row("doubleSpinBox_6", "keyboardTracking", false);
    row("groupBox_12", "checked", false);
    row("groupBox_13", "checkable", true);
    row("groupBox_17", "checked", true);
    row("groupBox_backup", "checked", false);
    row("label_2", "enabled", false);
    row("pushButton_temperature", "enabled", false);
    row("pushButton_precipitation", "flat", true);
    row("pushButton_5", "text", "?");
    row("label_signalstrength", "toolTip", "Current Signalstrength");
    row("toolButton_showRecorder", "toolTip", "Show RECORDER");
    row("lineEdit_id", "toolTip", "Define the ID of the Vigil.");
    row("checkBox_2", "toolTip", "Enable Playback of Testsignal when Monitoring is started");
    row("pushButton_31", "text", "   Change Calibration   ");
    // Construction replaces the design texts of the welcome page's panels.
    row("label_10", "text", "Initializing\nUltraSoundGates...");
    // This test's station root has no backup drive.
    row("label_diskSpace_2", "text", "No Backup drive");
    row("stackedWidget", "minimumSize", QSize(580, 380));
    row("tabWidget", "minimumSize", QSize(650, 400));
    row("groupBox", "minimumHeight", 100);
    row("label_15", "minimumSize", QSize(50, 50));
    row("label_15", "maximumSize", QSize(50, 50));
    row("statusBar", "maximumHeight", 50);
}

void TestMainForm::controls()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    // Looked up as a plain QObject because the rows name widgets of many kinds. A missing object
    // fails this row and lets the others run.
    QObject *o = mainFormChild<QObject>(window.get(), object);
    QVERIFY(o);
    QVariant actual = o->property(property.constData());
    // property() returns an invalid value for a name the object does not have, so a misspelt
    // property is caught here and not taken for a wrong value.
    QVERIFY(actual.isValid());
    // When the expected value is a string the comparison is made on text, so a property of another
    // type can be given in a row by its string form.
    if (expected.userType() == QMetaType::QString)
        actual = actual.toString();
    QCOMPARE(actual, expected);
}

void TestMainForm::comboEntries()
{
    const auto entries = [this](const char *name) {
        auto *combo = child<QComboBox>(name);
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    };
    // The order matters as much as the texts. setView() in this class, for one, picks "Desktop
    // Mode" by index 0 and "Tablet Mode" by index 1.
    QCOMPARE(entries("comboBox_2"), QStringList({"Absolute", "Relative to Sunrise and Sunset"}));
    QCOMPARE(entries("comboBox_vigilType"), QStringList({"R / R+", "2R / 2R+", "3Q / 3R / 3R+"}));
    QCOMPARE(entries("comboBox_view"), QStringList({"Desktop Mode", "Tablet Mode"}));
}

// Without keyboard tracking the position reaches the program only when the user confirms it.
void TestMainForm::positionWaitsForEnter()
{
    // The page and the tab are brought to the front first, since a spin box that is not visible
    // cannot take the focus.
    child<QListWidget>("listWidget")->setCurrentRow(2);
    child<QTabWidget>("tabWidget_monitoring")->setCurrentIndex(0);
    // The position is shown only for periods relative to sunrise and sunset; showing the box
    // directly leaves that setting as it is.
    child<QWidget>("groupBox_5")->show();
    auto *latitude = child<QDoubleSpinBox>("doubleSpinBox_5");
    QSignalSpy changed(latitude, qOverload<double>(&QDoubleSpinBox::valueChanged));
    latitude->setFocus();
    latitude->selectAll();
    // selectAll() has marked the number without its suffix, so the typed text replaces it. With
    // keyboard tracking on, values on the way such as 4 and 47 would already have been signalled
    // here.
    QTest::keyClicks(latitude, QStringLiteral("47.5"));
    QCOMPARE(changed.count(), 0);
    // Return commits the text as one change that carries the final value, 47.5.
    QTest::keyClick(latitude, Qt::Key_Return);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(latitude->value(), 47.5);

    // Out of range: the box keeps to its limits.
    latitude->setValue(80.0);
    QCOMPARE(latitude->value(), 66.0);
}

// Every picture the forms name is a resource of the program and a readable image.
void TestMainForm::picturesAreCompiledIn()
{
    QStringList names;
    for (const char *form : {"/app/mainwindow.ui", "/app/aboutdialog.ui"}) {
        QFile file(QStringLiteral(VESPERA_TEST_SOURCE_DIR) + QLatin1String(form));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Takes everything from ":/images/" up to the next "<" or double quote. That covers a path
        // that is the text of an XML element and one that stands inside a quoted attribute.
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral(":/images/[^<\"]+")).globalMatch(text);
        while (it.hasNext())
            names << it.next().captured();
    }
    names.removeDuplicates();
    // Keeps the test from passing on nothing: if the pattern matched no paths, the loop below
    // would have too little to check. Duplicates are removed first so that the number counts
    // different pictures.
    QVERIFY(names.size() >= 26);
    names << QStringLiteral(":/images/VesperaIcon.ico");
    for (const QString &name : qAsConst(names)) {
        // Two separate failures: a path that is not compiled into the program, and a file that is
        // there but that no image reader can decode.
        QVERIFY2(QFile::exists(name), qPrintable(name));
        QVERIFY2(!QImage(name).isNull(), qPrintable(name));
    }
}

void TestMainForm::tabOrder()
{
    // The literals are joined by the compiler into one string that is split at single spaces.
    // Every piece except the last must therefore end in a space, or two names would run together.
    const QStringList order =
        QStringLiteral(
            "listWidget pushButton_editId pushButton_simIcon pushButton_tempIcon pushButton_rainIcon "
            "pushButton_batteryIcon pushButton_editPeriods pushButton_micEdit pushButton_editCalibration "
            "pushButton_diskEdit tabWidget_connectivity tabWidget_monitoring comboBox_2 groupBox_12 "
            "timeEdit_start0 "
            "timeEdit_stop0 groupBox_13 timeEdit_start1 timeEdit_stop1 spinBox_21 spinBox_19 doubleSpinBox_5 "
            "doubleSpinBox_6 pushButton_20 groupBox_17 timeEdit_testsignal checkBox_2 pushButton_37 "
            "pushButton_31 "
            "checkBox_birdMonitoring lineEdit_ch1 pushButton_36 lineEdit_ch2 pushButton_6 lineEdit_ch3 "
            "pushButton_7 "
            "lineEdit_ch4 pushButton_9 pushButton_22 pushButton_17 tabWidget_preferences lineEdit_id "
            "pushButton_setBaseDirectory pushButton_openBaseDirectory groupBox_backup timeEdit_backup "
            "pushButton "
            "pushButton_3 pushButton_24 comboBox_vigilType comboBox_view tabWidget toolButton_showRecorder "
            "toolButton_play pushButton_temperature pushButton_precipitation pushButton_battery pushButton_5")
            .split(QLatin1Char(' '));
    // Walking the focus chain from the navigation list meets the widgets in this order.
    QWidget *start = child<QWidget>("listWidget");
    // The focus chain is a ring, so the walk ends when it is back at its start. The start is
    // itself the first name in the list and is matched in the first round.
    QWidget *w = start;
    int next = 0;
    do {
        // Advances only on the name awaited next. Widgets that lie between two listed ones are
        // passed over, while a listed widget met too early leaves the counter waiting for the one
        // before it. The size check comes first because the index is past the end once all names
        // are found.
        if (next < order.size() && w->objectName() == order.at(next))
            ++next;
        w = w->nextInFocusChain();
    } while (w != start);
    // The message is built even when the check passes, and next then equals the size of the list.
    // value() returns an empty string for that index, where at() would stop the program.
    QVERIFY2(next == order.size(), qPrintable(QStringLiteral("chain breaks before ") + order.value(next)));
}

void TestMainForm::renderBothViews_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("file");
    QTest::newRow("desktop") << 0 << "mainwindow-desktop.png";
    QTest::newRow("tablet") << 1 << "mainwindow-tablet.png";
}

void TestMainForm::renderBothViews()
{
    QFETCH(int, view);
    QFETCH(QString, file);
    setView(view);
    // Gives the event loop time to carry out the change to full screen and the new layout before
    // the size is read.
    QTest::qWait(50);
    const QSize expected = view == 0 ? QSize(770, 560) : window->screen()->geometry().size();
    QCOMPARE(window->size(), expected);

    const QString path = QDir(QDir::tempPath()).filePath(file);
    // The picture is saved and read back, so the checks below apply to the file that was written.
    // It stays in the temporary directory, and the next run replaces it.
    QVERIFY(window->grab().save(path, "PNG"));
    const QImage image(path);
    QVERIFY(!image.isNull());
    // grab() works in device pixels: at a ratio of 2 the desktop view of 770 x 560 gives an image
    // of 1540 x 1120.
    QCOMPARE(image.size(), expected * window->devicePixelRatioF());
    // A real picture of the form: the dark frame, the white page and coloured pictures.
    QSet<QRgb> colours;
    // Every seventh pixel in both directions is enough for a count of colours: 770 x 560 gives 110
    // x 80, or 8800 samples. An empty or evenly filled picture stays far below 50 colours.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
    // A pixel in the next to last column, ten rows below the top edge, which must have the grey of
    // the dark frame exactly.
    QCOMPARE(QColor(image.pixel(image.width() - 2, 10)), QColor(61, 61, 61));
}

void TestMainForm::viewValues_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("desktop");
    QTest::addColumn<QVariant>("tablet");

    // The last two arguments are the value in the desktop view and the value in the tablet view.
    // Each row runs in a window of its own, so the order of the rows does not matter.
    auto row = [](const char *object, const char *property, const QVariant &desktop, const QVariant &tablet) {
        QTest::addRow("%s.%s", object, property) << object << QByteArray(property) << desktop << tablet;
    };
    row("listWidget", "minimumSize", QSize(80, 300), QSize(120, 480));
    row("listWidget", "gridSize", QSize(75, 50), QSize(115, 75));
    row("listWidget", "iconSize", QSize(75, 50), QSize(115, 75));
    row("frame_2", "minimumWidth", 80, 120);
    row("frame", "maximumHeight", 30, 50);
    row("label_generalState", "maximumSize", QSize(50, 50), QSize(80, 80));
    // Style sheets are compared as whole strings: spaces and semicolons count, so the texts here
    // must be changed together with those in the program.
    row("label_id", "styleSheet", "font-weight: bold; color: rgb(60, 60, 60);font-size: 20px;",
        "font-weight: bold; color: rgb(60, 60, 60);font-size: 30px;");
    row("widget_state", "styleSheet", "font-weight: bold; font-size: 16px;",
        "font-weight: bold; font-size: 24px;");
    row("label_usgIcon", "maximumSize", QSize(35, 35), QSize(58, 58));
    for (const char *button : {"pushButton_rainIcon", "pushButton_tempIcon", "pushButton_simIcon",
                               "pushButton_batteryIcon", "pushButton_editPeriods", "pushButton_micEdit",
                               "pushButton_editCalibration", "pushButton_diskEdit"})
        row(button, "iconSize", QSize(70, 35), QSize(116, 58));
    row("label_sunsetIcon", "maximumSize", QSize(26, 13), QSize(40, 20));
    row("label_sunriseIcon", "maximumSize", QSize(26, 13), QSize(40, 20));
    row("label_fileIcon", "maximumSize", QSize(35, 35), QSize(58, 58));
    row("label_signalstrength", "maximumWidth", 20, 40);
    row("label_61", "maximumWidth", 15, 30);
    row("label_55", "maximumWidth", 15, 28);
    row("label_53", "maximumWidth", 35, 55);
    // No charger has reported: the narrow battery button.
    row("pushButton_battery", "minimumWidth", 20, 50);
    row("pushButton_battery", "maximumWidth", 20, 50);
    row("pushButton_battery", "iconSize", QSize(16, 16), QSize(30, 30));
    row("comboBox_view", "currentIndex", 0, 1);
    // The tool tip describes the mode that a change would lead to, so it names the tablet in the
    // desktop view and the desktop in the tablet view.
    row("comboBox_view", "toolTip", "Change to Tablet Mode to control program by touch device",
        "Change to Desktop Mode to control Vespera by desktop pc");
    row("toolButton_play", "iconSize", QSize(75, 50), QSize(115, 75));
    row("toolButton_showRecorder", "iconSize", QSize(75, 50), QSize(115, 75));
    row("pushButton_5", "minimumWidth", 30, 60);
    // The same value on both sides is intended: the switch of view has to leave this style alone.
    row("label_74", "styleSheet", "font-weight: bold; color: rgb(90, 90, 90)",
        "font-weight: bold; color: rgb(90, 90, 90)");
    row("label_83", "styleSheet", "font-weight: bold; color : rgb(122,184,0)",
        "font-weight: bold; color : rgb(122,184,0)");
    row("centralWidget", "styleSheet", "QWidget{font: 8pt};", "QWidget{font: 12pt};");
    row("statusBar", "styleSheet", "QWidget{font: 8pt};", "QWidget{font: 12pt};");
}

void TestMainForm::viewValues()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, desktop);
    QFETCH(QVariant, tablet);
    QObject *o = mainFormChild<QObject>(window.get(), object);
    QVERIFY(o);

    // Checked in three steps: as built, after the change to the tablet view, and after the way
    // back. The last one finds properties that the tablet view sets and the desktop view fails to
    // reset.
    QCOMPARE(o->property(property.constData()), desktop);
    setView(1);
    // The choice is stored at the moment of the switch. A second QSettings object in the same
    // program sees the change at once, so no sync is needed.
    QCOMPARE(QSettings().value(QStringLiteral("view")).toString(), QStringLiteral("tab"));
    QCOMPARE(o->property(property.constData()), tablet);
    setView(0);
    QCOMPARE(QSettings().value(QStringLiteral("view")).toString(), QStringLiteral("pc"));
    QCOMPARE(o->property(property.constData()), desktop);
}

// Not everything returns to its starting value. The list gets its maximum width of 80 back but
// keeps the tablet's maximum height of 480, and frame_2 keeps the maximum width of 120 although
// viewValues() finds its minimum back at 80. Code that sets these sizes must not count on a full
// reset.
void TestMainForm::backToDesktopKeepsTabletMaxima()
{
    auto *list = child<QListWidget>("listWidget");
    auto *frame2 = child<QFrame>("frame_2");
    auto *groupBox = child<QWidget>("groupBox");
    QCOMPARE(list->maximumWidth(), 80);
    QCOMPARE(groupBox->layout()->contentsMargins(), QMargins(6, 6, 6, 6));

    setView(1);
    QVERIFY(window->isFullScreen());
    // The application's font changes along with the style sheet of the central widget, which is
    // checked on the next line.
    QCOMPARE(QApplication::font().pointSize(), 12);
    QCOMPARE(child<QWidget>("centralWidget")->font().pointSize(), 12);
    QCOMPARE(list->maximumSize(), QSize(120, 480));
    QCOMPARE(frame2->maximumWidth(), 120);
    QCOMPARE(groupBox->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    QCOMPARE(child<QWidget>("groupBox_8")->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    // No recorder runs, so there is no window to bring forward.
    QVERIFY(child<QToolButton>("toolButton_showRecorder")->isHidden());

    setView(0);
    QVERIFY(!window->isFullScreen());
    QCOMPARE(QApplication::font().pointSize(), 8);
    QCOMPARE(list->maximumSize(), QSize(80, 480));
    QCOMPARE(frame2->maximumWidth(), 120);
    QCOMPARE(groupBox->layout()->contentsMargins(), QMargins(6, 6, 6, 6));
    // isHidden() is true only when the button itself is hidden. A test of isVisible() would also
    // be satisfied by a hidden parent and would prove less.
    QVERIFY(child<QToolButton>("toolButton_showRecorder")->isHidden());
}

void TestMainForm::startView_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    // An invalid QVariant stands for a key that is not there, which differs from a key with an
    // empty text.
    QTest::newRow("no key") << QVariant() << 0;
    QTest::newRow("pc") << QVariant(QStringLiteral("pc")) << 0;
    QTest::newRow("tab") << QVariant(QStringLiteral("tab")) << 1;
    // Only the exact text "pc" or a missing key opens the desktop view. The comparison minds upper
    // and lower case, so "PC" opens the tablet view.
    QTest::newRow("anything else") << QVariant(QStringLiteral("PC")) << 1;
}

void TestMainForm::startView()
{
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    // The window that init() made goes first; then the stored value is set, and only then is the
    // window under test built, since the constructor reads the setting.
    window.reset();
    QSettings().clear();
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("view"), stored);

    window = std::make_unique<MainWindow>();
    QCOMPARE(child<QComboBox>("comboBox_view")->currentIndex(), index);
    // No wait for the window is needed here, because isFullScreen() reports the state asked for
    // and not what is on the screen yet.
    QCOMPARE(window->isFullScreen(), index == 1);
    QCOMPARE(child<QFrame>("frame")->maximumHeight(), index == 1 ? 50 : 30);
    // The start writes nothing the user did not choose (a stored tablet value is written again).
    QSettings settings;
    // Three outcomes: a missing key stays missing, "pc" stays as it was, and a start in the tablet
    // view stores "tab". The row with "PC" therefore ends with "tab" in the settings.
    if (!stored.isValid())
        QVERIFY(!settings.contains(QStringLiteral("view")));
    else if (index == 1)
        QCOMPARE(settings.value(QStringLiteral("view")).toString(), QStringLiteral("tab"));
    else
        QCOMPARE(settings.value(QStringLiteral("view")), stored);
}

void TestMainForm::landscapeHeightFollowsStackWidth()
{
    auto *stack = child<QStackedWidget>("stackedWidget");
    auto *landscape = child<QLabel>("label_42");
    stack->setFixedWidth(580);
    window->layout()->activate();
    QCOMPARE(stack->width(), 580);

    // This is the window's own setView() without arguments, not the helper of this class. It
    // computes the picture's height from the current width of the stack, so the layout has to be
    // activated before the call.
    window->setView();
    // The height is the width divided by the picture's ratio, rounded up. The exact case below
    // gives the ratio as 952 / 200 = 4.76, and 580 / 4.76 is about 121.8, hence 122. Minimum and
    // maximum are equal, which fixes the height.
    QCOMPARE(landscape->maximumHeight(), 122);
    QCOMPARE(landscape->minimumHeight(), 122);

    // Not recomputed on a later resize.
    stack->setMinimumWidth(0);
    // setFixedWidth() had set both the minimum and the maximum, so both must be released before
    // the stack can grow with the window.
    stack->setMaximumWidth(QWIDGETSIZE_MAX);
    window->resize(1200, 800);
    window->layout()->activate();
    // Makes sure that the stack really became wider; otherwise the unchanged height on the next
    // line would prove nothing.
    QVERIFY(stack->width() > 580);
    QCOMPARE(landscape->maximumHeight(), 122);

    // An exact multiple of the ratio is not rounded up.
    stack->setFixedWidth(952);
    window->layout()->activate();
    window->setView();
    QCOMPARE(landscape->minimumHeight(), 200);
}

void TestMainForm::aboutBox_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("points");
    QTest::newRow("desktop") << 0 << QSize(400, 300) << 8;
    QTest::newRow("tablet") << 1 << QSize(600, 400) << 12;
}

void TestMainForm::aboutBox()
{
    QFETCH(int, view);
    QFETCH(QSize, size);
    QFETCH(int, points);
    setView(view);

    QString title, version, contact;
    QSize boxSize, minSize, maxSize;
    int versionPoints = 0;
    bool linksOpen = false, iconShown = false;
    // Has to be queued before the click, because the click does not return until the box is
    // closed. The timer then fires inside the box's own event loop. The values are only copied
    // here and compared later: a failed check would return before accept() and leave the box open
    // for good.
    QTimer::singleShot(0, this, [&] {
        QDialog *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Without a box the variables keep their empty values and the comparison of the title
        // below fails.
        if (!box)
            return;
        title = box->windowTitle();
        boxSize = box->size();
        minSize = box->minimumSize();
        maxSize = box->maximumSize();
        auto *versionLabel = box->findChild<QLabel *>(QStringLiteral("label_version"));
        auto *contactLabel = box->findChild<QLabel *>(QStringLiteral("label_contact"));
        version = versionLabel->text();
        contact = contactLabel->text();
        versionPoints = versionLabel->font().pointSize();
        linksOpen = versionLabel->openExternalLinks() && contactLabel->openExternalLinks();
        const QLabel *icon = box->findChild<QLabel *>(QStringLiteral("label_icon"));
        // A label without a picture has a pixmap of size 0 x 0, so this finds a missing icon as
        // well as one of the wrong size.
        iconShown = icon->pixmap(Qt::ReturnByValue).size() == QSize(120, 120);
        box->accept();
    });
    child<QAbstractButton>("pushButton_5")->click();

    QCOMPARE(title, QStringLiteral("About"));
    QCOMPARE(boxSize, size);
    // Minimum, maximum and actual size are all the same, so the user cannot resize the box.
    QCOMPARE(minSize, size);
    QCOMPARE(maxSize, size);
    QCOMPARE(versionPoints, points);
    QVERIFY(linksOpen);
    QVERIFY(iconShown);
    // Must be changed together with the version text that the program shows.
    QVERIFY2(version.contains(QStringLiteral("4.2.0, 29.06.2026")), qPrintable(version));
    // The year range of the notice ends with this year.
    const QString year = QString::number(QDate::currentDate().year());
    // Looks for a hyphen, the year and a space, as in "-2026 ", so the year has to be the end of a
    // range and not just appear somewhere in the text.
    QVERIFY2(version.contains(QStringLiteral("-") + year + QLatin1Char(' ')), qPrintable(version));
    QVERIFY(version.contains(QStringLiteral("<a href=\"http")));
    QVERIFY2(contact.contains(QStringLiteral("?subject=Support\">")), qPrintable(contact));
    // Five breaks, that is six lines of contact text.
    QCOMPARE(contact.count(QStringLiteral("<br>")), 5);
}

void TestMainForm::everyEnabledControlDoesSomething()
{
    for (int view : {0, 1}) {
        setView(view);
        checkControlsDoSomething();
        // A failed check in the helper returns from the helper only. Without this question the
        // loop would go on to the next view after a failure.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestMainForm::checkControlsDoSomething()
{
    // Names are collected first and reported together, so one run shows all the controls concerned
    // and not just the first.
    QStringList dead;
    // Searches the whole window, so the buttons of the subsystems' tab forms are included and not
    // only those of the main form.
    const auto buttons = window->findChildren<QAbstractButton *>();
    for (QAbstractButton *b : buttons) {
        // The scroll arrows of tab bars belong to Qt's own widget.
        if (qobject_cast<QTabBar *>(b->parentWidget()))
            continue;
        // isEnabledTo() takes the parents up to the window into account but not the window itself.
        // A button inside a disabled group is thus not counted as enabled.
        if (b->isEnabledTo(window.get()) && !UnbuiltControls::reachesReceiver(b))
            dead << (b->objectName().isEmpty() ? QStringLiteral("unnamed %1").arg(b->metaObject()->className())
                                               : b->objectName());
    }
    // A checkable group box is a check box too.
    const auto boxes = window->findChildren<QGroupBox *>();
    for (QGroupBox *box : boxes) {
        if (box->isEnabledTo(window.get()) && !UnbuiltControls::reachesReceiver(box))
            dead << box->objectName();
    }
    const auto actions = window->menuBar()->findChildren<QAction *>();
    for (QAction *a : actions) {
        // A separator and an entry that opens a submenu have nothing to trigger of their own, and
        // a disabled action is allowed to have no receiver.
        if (a->isSeparator() || a->menu() || !a->isEnabled())
            continue;
        if (!anyConnected(a, {QMetaMethod::fromSignal(&QAction::triggered), QMetaMethod::fromSignal(&QAction::toggled)}))
            dead << QStringLiteral("action ") + a->text();
    }
    QVERIFY2(dead.isEmpty(), qPrintable(QStringLiteral("enabled but connected nowhere: ") + dead.join(QStringLiteral(", "))));

    // The disabled ones say why.
    for (QAbstractButton *b : buttons) {
        // Concerns only buttons that are disabled on their own account. One whose parent is
        // disabled merely follows it, and one that is connected may be waiting for a state;
        // neither has to give a reason in its tool tip.
        if (!b->objectName().isEmpty() && !b->isEnabled() && b->parentWidget() && b->parentWidget()->isEnabled()
            && !UnbuiltControls::reachesReceiver(b))
            QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName() + QStringLiteral(" is disabled without a reason")));
    }
}

// A state change elsewhere (monitoring stopped, a drive plugged in) must not bring a dead button
// back; once its subsystem connects it, it behaves as any other button again.
void TestMainForm::unbuiltButtonStaysDisabledUntilConnected()
{
    // Built without the main window, so the test does not depend on which of its buttons are
    // unbuilt at present. The buttons belong to their parent widgets and go with them at the end
    // of the function.
    QWidget root;
    auto *button = new QPushButton(QStringLiteral("Open"), &root);
    button->setObjectName(QStringLiteral("pushButton_open"));
    button->setToolTip(QStringLiteral("Opens it"));
    // The second entry names an object that does not exist under root and must simply be passed
    // over.
    UnbuiltControls::install(&root, {{"pushButton_open", "opening it"}, {"pushButton_absent", "nothing"}});
    QVERIFY(!button->isEnabled());
    // The second text of the entry, "opening it", is put into the message, so entries must be
    // worded to fit that sentence.
    QCOMPARE(button->toolTip(), QStringLiteral("Not available yet: opening it is not built in this version"));
    // Stands for the state change elsewhere: the button has no receiver yet, so the attempt to
    // enable it must have no lasting effect.
    button->setEnabled(true);
    QVERIFY(!button->isEnabled());

    connect(button, &QPushButton::clicked, this, [] {});
    button->setEnabled(true);
    QVERIFY(button->isEnabled());
    // The button's own tool tip is back, so it has to be kept while the replacement text is shown.
    QCOMPARE(button->toolTip(), QStringLiteral("Opens it"));

    // Connected before the install: left alone.
    QWidget other;
    auto *live = new QPushButton(&other);
    live->setObjectName(QStringLiteral("pushButton_live"));
    connect(live, &QPushButton::clicked, this, [] {});
    // The order is the point here: the receiver exists before the install, so neither the state
    // nor the empty tool tip may be touched.
    UnbuiltControls::install(&other, {{"pushButton_live", "it"}});
    QVERIFY(live->isEnabled());
    QVERIFY(live->toolTip().isEmpty());
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the moc output, which is necessary because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestMainForm)
#include "test_mainform.moc"
