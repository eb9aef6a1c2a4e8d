// The plot pages of the main window: the forms in their tabs, refreshed when their tab is
// shown, a finished recording shown at once in the activity plot, and the view mode.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "plots/activitydots.h"
#include "plots/activityplotform.h"
#include "plots/conditionplotforms.h"
#include "plots/plottools.h"
#include "tests/plots/plotfixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <qwt_date.h>
#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <memory>

using namespace plotfixtures;

class TestMainWindowPlots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plotPages();
};

void TestMainWindowPlots::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    SettingsStore store;
    store.settings().clear();
    store.sync();
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
}

void TestMainWindowPlots::plotPages()
{
    auto window = std::make_unique<MainWindow>();
    auto *activity = window->findChild<ActivityPlotForm *>();
    auto *temperature = window->findChild<TemperaturePlotForm *>();
    QVERIFY(activity && temperature);
    QTRY_VERIFY_WITH_TIMEOUT(!activity->scanning(), 30000);

    const QString base = drives::localPath(QStringLiteral("C:/Vigil/"));
    const QString channel = base + window->findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text() + '/';
    QVERIFY(makeRecording(channel, QStringLiteral("first.wav"), at(2024, 5, 5, 21, 0)));
    QVERIFY(writeText(base + QStringLiteral("conditionlog.txt"),
                      QStringLiteral("2024-06-01 10:00:00\t-3.5\t0.00\n2024-06-01 10:10:00\t12.0\t0.10\n")));

    // The plot tabs: the tab widget that holds the activity form.
    QTabWidget *plotTabs = nullptr;
    for (QWidget *w = activity->parentWidget(); w && !plotTabs; w = w->parentWidget())
        plotTabs = qobject_cast<QTabWidget *>(w);
    QVERIFY(plotTabs);
    QCOMPARE(plotTabs->objectName(), QStringLiteral("tabWidget"));

    // Opening the activity tab of the plots page reads the folders.
    plotTabs->setCurrentIndex(3);
    window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->setCurrentIndex(5);
    QTRY_VERIFY_WITH_TIMEOUT(activity->dots(1) != nullptr, 30000);
    const double day = QwtDate::toDouble(QDateTime(QDate(2024, 5, 5), QTime(0, 0)));
    const double slot = QwtDate::toDouble(QDateTime(QDate(2015, 1, 1), QTime(21, 0)));
    QCOMPARE(activity->dots(1)->alphaAt(day, slot), 25);

    // The file watcher's report of a finished recording reaches the plot without a scan.
    QVERIFY(makeRecording(channel, QStringLiteral("second.wav"), at(2024, 5, 5, 21, 5)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotNewFileWritten",
                                      Q_ARG(QString, channel + QStringLiteral("second.wav")), Q_ARG(int, 1)));
    QVERIFY(!activity->scanning());
    QCOMPARE(activity->dots(1)->alphaAt(day, slot), 51);

    // The temperature tab reads the condition log of the base directory.
    plotTabs->setCurrentIndex(4);
    QCOMPARE(temperature->plot()->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -8.5);

    // The tablet view reaches the plots.
    window->findChild<QComboBox *>(QStringLiteral("comboBox_view"))->setCurrentIndex(1);
    QCOMPARE(temperature->plot()->title().font().pointSize(), 16);
    QCOMPARE(activity->plot()->title().font().pointSize(), 16);
}

int main(int argc, char **argv)
{
    useBerlinTime();
    QApplication app(argc, argv);
    TestMainWindowPlots test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow_plots.moc"
