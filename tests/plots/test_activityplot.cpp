// The activity plot, off-screen, on small fixture folders in Central European time: messages,
// slots and opacities, daylight-saving days, centre-night mode, years, sun curves, new
// recordings without a rescan, the legend and the export.
#include "plots/activitydots.h"
#include "plots/activityplotform.h"
#include "plots/plottools.h"
#include "tests/plots/plotfixtures.h"

#include "app/settings/settingsstore.h"
#include "tests/app/settingsdisk.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_date.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_marker.h>

#include <memory>

using namespace plotfixtures;

namespace {

// The x coordinate of a day's column: its local midnight in Qwt's milliseconds since the epoch.
// The tests pair it with clockY to name the exact spot of a dot, so both depend on the zone main
// sets before anything else runs.
double dayX(int y, int m, int d)
{
    return QwtDate::toDouble(QDateTime(QDate(y, m, d), QTime(0, 0)));
}

// The y coordinate of a time of day, placed on the reference days 1 and 2 January 2015. Day 1 is
// the plotted day, day 2 the hours after its midnight. No clock change falls on these days, so
// distances are plain hours: from clockY(1, 22, 0) to clockY(2, 2, 0) is 4 * 3600000 ms.
double clockY(int day, int h, int mi)
{
    return QwtDate::toDouble(QDateTime(QDate(2015, 1, day), QTime(h, mi)));
}

// Counts the samples whose y is exactly -1.0, the value that stands for a gap. The exact
// comparison works because the value is a marker, not the result of a calculation.
int gaps(const QwtPlotGappedCurve *curve)
{
    int n = 0;
    for (size_t i = 0; i < curve->dataSize(); ++i)
        n += curve->sample(i).y() == -1.0;
    return n;
}

} // namespace

class TestActivityPlot : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and before each data row, so no test sees the
    // recordings or stored settings of another.
    void init();
    void messages_data();
    void messages();
    void slotsAndOpacity();
    void daylightSavingDays();
    void scanCountsPlainWavFiles();
    void centreNight();
    void refusedCentreNightIsNotDrawn();
    void years();
    void sunCurves();
    void newRecordingsWithoutRescan();
    void legendHidesOneChannel();
    void viewAndExport();

private:
    std::unique_ptr<ActivityPlotForm> makeForm();
    void show(ActivityPlotForm &form, int usg);
    // Looks a widget up by object name. A missing one aborts the whole run through qFatal, since a
    // function that returns a pointer cannot use QVERIFY; callers can therefore use the result
    // without a null check.
    template <typename W> W *child(ActivityPlotForm &f, const char *name)
    {
        W *w = f.findChild<W *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // Ends with a slash because the tests append file names directly. The chN names must match
    // those that makeForm and show hand to the form.
    QString folder(int channel) const { return dir->path() + QStringLiteral("/ch%1/").arg(channel); }
    // Replaced by init; letting go of the old object deletes its folder with all recordings in it.
    std::unique_ptr<QTemporaryDir> dir;
};

// The stored settings are cleared as well as the folder: centreNight stores a value for the box,
// which would otherwise reach the tests after it. The sync comes at once because tests open stores
// of their own.
void TestActivityPlot::init()
{
    dir = std::make_unique<QTemporaryDir>();
    SettingsStore store;
    store.settings().clear();
    store.sync();
}

// Builds a form that is not yet shown or plotted. The coordinates are those of Berlin and fit the
// time zone set in main; the sunrise and sunset times expected in sunCurves hold only for this
// pair.
std::unique_ptr<ActivityPlotForm> TestActivityPlot::makeForm()
{
    auto form = std::make_unique<ActivityPlotForm>();
    form->setLatitude(52.5);
    form->setLongitude(13.4);
    form->init(QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4"));
    form->resize(900, 600);
    return form;
}

// Plots and waits for the result. Folders are scanned while the event loop runs, so dots and
// labels may be checked only after scanning() turns false. A timeout leaves this helper and marks
// the running test as failed.
void TestActivityPlot::show(ActivityPlotForm &form, int usg)
{
    form.update(usg, dir->path() + QLatin1Char('/'), QStringLiteral("ch1"), QStringLiteral("ch2"),
                QStringLiteral("ch3"), QStringLiteral("ch4"));
    QTRY_VERIFY_WITH_TIMEOUT(!form.scanning(), 30000);
}

// The first two rows are answered from the device value alone. The other three get as far as the
// folders, which exist but hold no WAV file, so values the form does not know must behave like a
// plain count here.
void TestActivityPlot::messages_data()
{
    QTest::addColumn<int>("usg");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << 0 << "Please connect Avisoft UltraSoundGate(s) to show Activity Image";
    QTest::newRow("different") << -1
                               << "Please do not connect different Avisoft UltraSoundGates to show Activity Image";
    QTest::newRow("two, empty folders") << 2 << "No recorded WAV-Files in Monitoring Directories";
    QTest::newRow("unknown 5") << 5 << "No recorded WAV-Files in Monitoring Directories";
    QTest::newRow("unknown 101") << 101 << "No recorded WAV-Files in Monitoring Directories";
}

// Without a plot, all controls that act on one must be gone or disabled, while refresh stays
// usable so that a later recording can still be found.
void TestActivityPlot::messages()
{
    QFETCH(int, usg);
    QFETCH(QString, message);
    QDir().mkpath(folder(1));
    QDir().mkpath(folder(2));
    // A file of another kind does not count.
    QVERIFY(writeText(folder(1) + QStringLiteral("notes.txt"), QStringLiteral("x")));
    auto form = makeForm();
    show(*form, usg);
    auto *label = child<QLabel>(*form, "label_4");
    QCOMPARE(label->text(), message);
    // The form is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo asks whether the child would appear if the form did.
    QVERIFY(label->isVisibleTo(form.get()));
    QVERIFY(!form->plot()->isVisibleTo(form.get()));
    QVERIFY(!child<QPushButton>(*form, "pushButton_export")->isEnabled());
    QVERIFY(!child<QDoubleSpinBox>(*form, "doubleSpinBox_plotLatitude")->isVisibleTo(form.get()));
    QVERIFY(!child<QCheckBox>(*form, "checkBox_plotCenterNight")->isVisibleTo(form.get()));
    QVERIFY(!child<QPushButton>(*form, "pushButton_left")->isVisibleTo(form.get()));
    QVERIFY(!child<QLabel>(*form, "label_26")->isVisibleTo(form.get()));
    QVERIFY(child<QPushButton>(*form, "pushButton_refresh")->isVisibleTo(form.get()));
    QVERIFY(child<QPushButton>(*form, "pushButton_refresh")->isEnabled());
}

// The expected opacity grows by 25.5 for each recording in a ten-minute slot, rounded down and
// capped at 255: 1 gives 25, 2 give 51, 9 give 229, 10 give 255.
void TestActivityPlot::slotsAndOpacity()
{
    // 5 May 2024, channel 1: one recording at 20:00, two at 21:03 and 21:09, one at 21:10,
    // nine from 22:00, ten from 23:00; channel 2 one recording at 00:05 on 1 January.
    int n = 0;
    // The running number keeps file names unique across both channels. A repeated name in one
    // folder would overwrite the earlier recording and lower the count of its slot.
    const auto rec = [&](int ch, const QDateTime &t) {
        QVERIFY(makeRecording(folder(ch), QStringLiteral("r%1.wav").arg(n++), t));
    };
    rec(1, at(2024, 5, 5, 20, 0));
    rec(1, at(2024, 5, 5, 21, 3));
    rec(1, at(2024, 5, 5, 21, 9));
    rec(1, at(2024, 5, 5, 21, 10));
    for (int i = 0; i < 9; ++i)
        rec(1, at(2024, 5, 5, 22, i));
    for (int i = 0; i < 10; ++i)
        rec(1, at(2024, 5, 5, 23, i));
    rec(2, at(2024, 1, 1, 0, 5));
    // Covers two edges at once: a suffix in capitals, and the last slot of the year, as 23:55
    // belongs to the slot that starts at 23:50.
    QVERIFY(makeRecording(folder(2), QStringLiteral("r_upper.WAV"), at(2024, 12, 31, 23, 55)));

    auto form = makeForm();
    show(*form, 2);
    QVERIFY(form->plot()->isVisibleTo(form.get()));
    QVERIFY(child<QPushButton>(*form, "pushButton_export")->isEnabled());
    QCOMPARE(form->shownYear(), 2024);
    ActivityDots *ch1 = form->dots(1);
    QVERIFY(ch1);
    QCOMPARE(ch1->title().text(), QStringLiteral("ch1_Marker"));
    // Fourteen more or less crowded minutes make five dots, one for each used slot: 20:00, 21:00,
    // 21:10, 22:00 and 23:00. The files at 21:03 and 21:09 share the one at 21:00.
    QCOMPARE(ch1->dots().size(), 5);
    const double may5 = dayX(2024, 5, 5);
    QCOMPARE(ch1->alphaAt(may5, clockY(1, 20, 0)), 25);
    QCOMPARE(ch1->alphaAt(may5, clockY(1, 21, 0)), 51);
    QCOMPARE(ch1->alphaAt(may5, clockY(1, 21, 10)), 25);
    QCOMPARE(ch1->alphaAt(may5, clockY(1, 22, 0)), 229);
    QCOMPARE(ch1->alphaAt(may5, clockY(1, 23, 0)), 255);
    QCOMPARE(ch1->colour(), QColor(122, 184, 0));

    // The year's first and last slots lie at the edges of the axes.
    ActivityDots *ch2 = form->dots(2);
    QCOMPARE(ch2->colour(), QColor(Qt::darkCyan));
    QCOMPARE(ch2->alphaAt(dayX(2024, 1, 1), clockY(1, 0, 0)), 25);
    QCOMPARE(ch2->alphaAt(dayX(2024, 12, 31), clockY(1, 23, 50)), 25);
    const QwtScaleDiv x = form->plot()->axisScaleDiv(QwtPlot::xBottom);
    QCOMPARE(x.lowerBound(), dayX(2024, 1, 1));
    // The axis ends at the start of 31 December, not at its end, because a column sits on the
    // midnight of its day.
    QCOMPARE(x.upperBound(), dayX(2024, 12, 31));
    const QwtScaleDiv y = form->plot()->axisScaleDiv(QwtPlot::yLeft);
    QCOMPARE(y.lowerBound(), clockY(1, 0, 0));
    QCOMPARE(y.upperBound(), clockY(2, 0, 0));
    QCOMPARE(form->plot()->axisTitle(QwtPlot::xBottom).text(), QStringLiteral("2024"));
    // The form was updated for two channels, so the third has no dots object at all rather than an
    // empty one.
    QVERIFY(!form->dots(3));
}

void TestActivityPlot::daylightSavingDays()
{
    // 27 October 2024 has 25 hours: 23:55 is 24 h 55 min after its midnight, slot 149, which
    // lands on the next day at 00:50. 31 March has 23 hours: 23:55 is slot 137 (22:50).
    QVERIFY(makeRecording(folder(1), QStringLiteral("a.wav"), at(2024, 10, 27, 23, 55)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("b.wav"), at(2024, 3, 31, 23, 55)));
    // Slots count elapsed time: 24 h 55 min is 1495 minutes, and 1495 / 10 gives 149.
    QCOMPARE(activity::slotOf(at(2024, 10, 27, 23, 55)).slot, 149);
    auto form = makeForm();
    show(*form, 1);
    ActivityDots *dots = form->dots(1);
    QCOMPARE(dots->dots().size(), 2);
    // A plotted day has 144 slots, numbered 0 to 143. Slot 149 is 144 + 5, hence one column
    // further and 5 * 10 minutes past midnight.
    QCOMPARE(dots->alphaAt(dayX(2024, 10, 28), clockY(1, 0, 50)), 25);
    QCOMPARE(dots->alphaAt(dayX(2024, 3, 31), clockY(1, 22, 50)), 25);
}

void TestActivityPlot::scanCountsPlainWavFiles()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("recorded.wav"), at(2023, 7, 1, 22, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("UPPER.WAV"), at(2023, 7, 1, 22, 5)));
    // Without a recorded creation time the file system's birth time counts.
    QVERIFY(writeText(folder(1) + QStringLiteral("plain.wav"), QStringLiteral("RIFF")));
    // A folder with a matching name and a file with a longer suffix must both be left out, which
    // leaves three files in the count.
    QVERIFY(QDir().mkpath(folder(1) + QStringLiteral("folder.wav")));
    QVERIFY(writeText(folder(1) + QStringLiteral("other.wave"), QStringLiteral("RIFF")));
    // The second folder was never created; the scan must cope with that and still return the first
    // one's files.
    const QSharedPointer<activity::Data> data = activity::scanFolders({folder(1), folder(2)});
    QCOMPARE(data->files, qint64(3));
    QCOMPARE(data->channels[0].filesIn(2023), 2);
    // The birth time is the moment the test runs, so the expected year is read back from the file
    // instead of being fixed.
    const int born = filetimes::creationTime(folder(1) + QStringLiteral("plain.wav")).date().year();
    QCOMPARE(data->years(1), (QList<int>{2023, born}));
    // 22:00 and 22:05 fall in the same slot, so its count is 2.
    QCOMPARE(data->channels[0].years.value(2023).value(activity::slotOf(at(2023, 7, 1, 22, 0)).index()), 2u);
}

// In this mode a column runs from noon to noon. A recording before 12:00 moves to the column of
// the day before and to reference day 2: 10 March 11:30 is drawn at 9 March, clockY(2, 11, 30),
// while 12:00 sharp already opens the column of 10 March.
void TestActivityPlot::centreNight()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("1.wav"), at(2024, 3, 9, 22, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("2.wav"), at(2024, 3, 10, 2, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("3.wav"), at(2024, 3, 10, 11, 30)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("4.wav"), at(2024, 3, 10, 12, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("5.wav"), at(2024, 1, 1, 3, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("6.wav"), at(2023, 12, 31, 22, 0)));
    auto form = makeForm();
    // From the main window the box changes, nothing is stored and nothing re-plotted.
    form->setCenterNight(true);
    QVERIFY(!SettingsStore().contains(QStringLiteral("plot/centerNight")));
    show(*form, 1);
    QCOMPARE(form->shownYear(), 2023);
    // The form opens on the earliest year, 2023, which exists only through the recording of 31
    // December. The other five are reached by one step to the right.
    child<QPushButton>(*form, "pushButton_right")->click();
    QCOMPARE(form->shownYear(), 2024);

    ActivityDots *dots = form->dots(1);
    QCOMPARE(dots->alphaAt(dayX(2024, 3, 9), clockY(1, 22, 0)), 25);
    QCOMPARE(dots->alphaAt(dayX(2024, 3, 9), clockY(2, 2, 0)), 25);
    QCOMPARE(dots->alphaAt(dayX(2024, 3, 9), clockY(2, 11, 30)), 25);
    QCOMPARE(dots->alphaAt(dayX(2024, 3, 10), clockY(1, 12, 0)), 25);
    // The first column holds the early hours of 1 January; the evening before is another year.
    QCOMPARE(dots->alphaAt(dayX(2023, 12, 31), clockY(2, 3, 0)), 25);
    // Six recordings less the one of 2023. The dot in the column of 31 December 2023 still counts
    // as 2024, since its recording dates from 1 January.
    QCOMPARE(dots->dots().size(), 5);
    QCOMPARE(form->plot()->axisScaleDiv(QwtPlot::xBottom).lowerBound(), dayX(2023, 12, 31));
    QCOMPARE(form->plot()->axisScaleDiv(QwtPlot::yLeft).lowerBound(), clockY(1, 12, 0));
    QCOMPARE(form->plot()->axisScaleDiv(QwtPlot::yLeft).upperBound(), clockY(2, 12, 0));

    // The mode marker tells the tracker that a morning belongs to the evening before.
    MyQwtPlotZoomer2 zoomer(form->plot()->canvas(), form->plot());
    QCOMPARE(zoomer.trackerTextF(QPointF(dayX(2024, 3, 9), clockY(2, 2, 0))).text(),
             QStringLiteral("10. Mar.\n02:00"));

    // Unchecking by the user stores "0" and re-plots at once in normal mode.
    child<QCheckBox>(*form, "checkBox_plotCenterNight")->click();
    QCOMPARE(SettingsStore().settings().value(QStringLiteral("plot/centerNight")).toString(), QStringLiteral("0"));
    // The mode marker is a plot item found by its title; none may be left once normal mode is
    // drawn, or the tracker would go on shifting dates.
    for (QwtPlotItem *item : form->plot()->itemList())
        QVERIFY(item->title().text() != QLatin1String("centerNight"));
    QCOMPARE(form->dots(1)->alphaAt(dayX(2024, 3, 10), clockY(1, 2, 0)), 25);
    QCOMPARE(zoomer.trackerTextF(QPointF(dayX(2024, 3, 9), clockY(1, 2, 0))).text(),
             QStringLiteral("9. Mar.\n02:00"));
}

// A click the settings store refuses is set back before the plot follows it.
void TestActivityPlot::refusedCentreNightIsNotDrawn()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("1.wav"), at(2024, 3, 10, 2, 0)));
    auto form = makeForm();
    show(*form, 1);
    // The form is built and plotted before this object exists, so only the click below meets the
    // full disk. Where such a disk cannot be set up, the test is skipped.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    QVERIFY(disk.fill(1));
    auto *box = child<QCheckBox>(*form, "checkBox_plotCenterNight");
    box->click();
    QVERIFY(!box->isChecked());
    QVERIFY(!SettingsStore().value(settingkeys::plotCenterNight));
    // An axis that starts at 00:00 instead of 12:00 shows that the plot stayed in normal mode, not
    // just the box.
    QCOMPARE(form->plot()->axisScaleDiv(QwtPlot::yLeft).lowerBound(), clockY(1, 0, 0));
    for (QwtPlotItem *item : form->plot()->itemList())
        QVERIFY(item->title().text() != QLatin1String("centerNight"));
    QCOMPARE(form->dots(1)->alphaAt(dayX(2024, 3, 10), clockY(1, 2, 0)), 25);
}

void TestActivityPlot::years()
{
    for (int year : {2023, 2024, 2025})
        QVERIFY(makeRecording(folder(1), QStringLiteral("%1.wav").arg(year), at(year, 6, 1, 22, 0)));
    auto form = makeForm();
    show(*form, 1);
    auto *left = child<QPushButton>(*form, "pushButton_left");
    auto *right = child<QPushButton>(*form, "pushButton_right");
    // The earliest year comes first. At either end of the list the button that leads nowhere stays
    // visible but is disabled.
    QCOMPARE(form->shownYear(), 2023);
    QVERIFY(left->isVisibleTo(form.get()));
    QVERIFY(!left->isEnabled());
    QVERIFY(right->isEnabled());
    right->click();
    QVERIFY(left->isEnabled() && right->isEnabled());
    right->click();
    QCOMPARE(form->shownYear(), 2025);
    QVERIFY(left->isEnabled());
    QVERIFY(!right->isEnabled());

    // The shown year's recordings go: after a refresh the earliest year shows.
    QVERIFY(QFile::remove(folder(1) + QStringLiteral("2025.wav")));
    QVERIFY(QFile::remove(folder(1) + QStringLiteral("2024.wav")));
    child<QPushButton>(*form, "pushButton_refresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form->scanning(), 30000);
    QCOMPARE(form->shownYear(), 2023);
    // With a single year left there is nothing to step through, so both buttons are hidden, not
    // merely disabled.
    QVERIFY(!left->isVisibleTo(form.get()));
    QVERIFY(!right->isVisibleTo(form.get()));
}

void TestActivityPlot::sunCurves()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("a.wav"), at(2024, 6, 1, 22, 0)));
    auto form = makeForm();
    show(*form, 1);
    // Both pointers are read again after plotCalls2, so the test relies on the form refilling
    // these curve objects instead of replacing them.
    const QwtPlotGappedCurve *rise = form->sunriseCurve();
    const QwtPlotGappedCurve *set = form->sunsetCurve();
    // One sample for each day of 2024, a leap year.
    QCOMPARE(int(rise->dataSize()), 366);
    // The first day has no previous sun time; the clock changes of March and October are no
    // jump of more than 1.2 hours.
    QCOMPARE(rise->sample(0).y(), -1.0);
    QCOMPARE(set->sample(0).y(), -1.0);
    QCOMPARE(gaps(rise), 1);
    QCOMPARE(gaps(set), 1);
    // 21 June in Berlin: sunrise about 04:43, sunset about 21:33 (local summer time).
    const double june21rise = rise->sample(172).y();
    QVERIFY2(june21rise > clockY(1, 4, 30) && june21rise < clockY(1, 5, 0), qPrintable(QString::number(june21rise)));
    QCOMPARE(rise->sample(172).x(), dayX(2024, 6, 21));
    const double june21set = set->sample(172).y();
    QVERIFY(june21set > clockY(1, 21, 20) && june21set < clockY(1, 21, 45));

    // Far west of its time zone the sunset crosses local midnight twice a year: a gap each time.
    child<QDoubleSpinBox>(*form, "doubleSpinBox_plotLongitude")->setValue(-90.0);
    form->plotCalls2();
    // The first day's gap plus one for each of the two crossings.
    QCOMPARE(gaps(set), 3);
    for (size_t i = 1; i < set->dataSize(); ++i) {
        const QPointF p = set->sample(i);
        const QPointF before = set->sample(i - 1);
        // Only neighbours that are both drawn are compared. A step across midnight is almost 24
        // hours, far above the limit of 1.2, so it must have a gap at one side.
        if (p.y() != -1.0 && before.y() != -1.0)
            QVERIFY(qAbs(p.y() - before.y()) <= 1.2 * 3600000.0);
    }

    // Centre-night mode: one more day, the night unbroken.
    form->setLongitude(13.4);
    form->setCenterNight(true);
    form->plotCalls2();
    // The extra sample comes from the column of 31 December of the year before, where the axis
    // starts in this mode.
    QCOMPARE(int(rise->dataSize()), 367);
    QCOMPARE(gaps(rise), 0);
    QCOMPARE(gaps(set), 0);
    // Sunset lies on reference day 1 and the following sunrise on day 2, so the night between them
    // forms one band in the middle of the plot.
    QVERIFY(rise->sample(1).y() > clockY(2, 7, 0));
    QVERIFY(set->sample(1).y() < clockY(1, 17, 0));
}

// addRecording must change the counts and dots at once, without waiting for a scan. The opacity at
// 21:00 on 5 May serves as the counter: 25, 51, then 76 for one, two and three recordings.
void TestActivityPlot::newRecordingsWithoutRescan()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("old.wav"), at(2024, 5, 5, 21, 0)));
    auto form = makeForm();
    show(*form, 2);
    QCOMPARE(form->dots(1)->dots().size(), 1);

    QVERIFY(makeRecording(folder(1), QStringLiteral("new.wav"), at(2024, 5, 5, 21, 5)));
    form->addRecording(folder(1) + QStringLiteral("new.wav"), 1);
    QVERIFY(!form->scanning());
    QCOMPARE(form->dots(1)->alphaAt(dayX(2024, 5, 5), clockY(1, 21, 0)), 51);
    // Reported twice, counted once.
    form->addRecording(folder(1) + QStringLiteral("new.wav"), 1);
    QCOMPARE(form->dots(1)->alphaAt(dayX(2024, 5, 5), clockY(1, 21, 0)), 51);

    QVERIFY(makeRecording(folder(2), QStringLiteral("c2.wav"), at(2024, 7, 1, 3, 33)));
    form->addRecording(folder(2) + QStringLiteral("c2.wav"), 2);
    QCOMPARE(form->dots(2)->alphaAt(dayX(2024, 7, 1), clockY(1, 3, 30)), 25);

    // A folder that is not plotted adds nothing.
    QVERIFY(makeRecording(folder(3), QStringLiteral("c3.wav"), at(2024, 7, 1, 3, 33)));
    form->addRecording(folder(3) + QStringLiteral("c3.wav"), 3);
    QVERIFY(!form->dots(3));

    // A new year brings its year button.
    QVERIFY(makeRecording(folder(1), QStringLiteral("next.wav"), at(2025, 1, 2, 3, 0)));
    form->addRecording(folder(1) + QStringLiteral("next.wav"), 1);
    QVERIFY(child<QPushButton>(*form, "pushButton_right")->isVisibleTo(form.get()));

    // A recording that finishes while the folders are read is counted once the scan is in.
    QVERIFY(makeRecording(folder(1), QStringLiteral("during.wav"), at(2024, 5, 5, 21, 7)));
    // The file is on disk before the scan starts and is also reported while it runs, so it can
    // arrive by both ways. The expected 76 stands for three recordings; a double count would give
    // 102.
    form->rescan();
    form->addRecording(folder(1) + QStringLiteral("during.wav"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!form->scanning(), 30000);
    QCOMPARE(form->dots(1)->alphaAt(dayX(2024, 5, 5), clockY(1, 21, 0)), 76);

    // An update with the same folders draws from what is known, without a scan.
    show(*form, 2);
    QVERIFY(!form->scanning());
    QCOMPARE(form->dots(1)->alphaAt(dayX(2024, 5, 5), clockY(1, 21, 0)), 76);
}

// Unticking a legend entry must hide just the item behind it, and the next full plot must show
// everything again.
void TestActivityPlot::legendHidesOneChannel()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("a.wav"), at(2024, 5, 5, 21, 0)));
    QVERIFY(makeRecording(folder(2), QStringLiteral("b.wav"), at(2024, 5, 5, 21, 0)));
    auto form = makeForm();
    show(*form, 2);
    auto *legend = qobject_cast<QwtLegend *>(form->plot()->legend());
    QVERIFY(legend);
    // The legend entry of a channel belongs to a marker titled with the plain channel name, while
    // the dots are a separate item with a title such as "ch1_Marker". The test has to find the
    // marker to act on the dots.
    QwtPlotItem *marker2 = nullptr;
    for (QwtPlotItem *item : form->plot()->itemList())
        if (item->rtti() == QwtPlotItem::Rtti_PlotMarker && item->title().text() == QLatin1String("ch2"))
            marker2 = item;
    QVERIFY(marker2);
    QCOMPARE(legend->legendWidgets(form->plot()->itemToInfo(marker2)).size(), 1);
    QVERIFY(legend->legendWidgets(form->plot()->itemToInfo(marker2)).first()->isVisibleTo(legend));
    // The legend's signal is sent directly in place of a mouse click, which would need a shown
    // window.
    emit legend->checked(form->plot()->itemToInfo(marker2), false, 0);
    QVERIFY(!form->dots(2)->isVisible());
    QVERIFY(form->dots(1)->isVisible());
    emit legend->checked(form->plot()->itemToInfo(form->sunriseCurve()), false, 0);
    QVERIFY(!form->sunriseCurve()->isVisible());
    QVERIFY(form->sunsetCurve()->isVisible());
    form->plotCalls2();
    QVERIFY(form->dots(2)->isVisible());
    QVERIFY(form->sunriseCurve()->isVisible());
}

void TestActivityPlot::viewAndExport()
{
    // Twelve files, but minutes 0 to 9 only: i % 10 puts the last two at 21:00 and 21:01, so all
    // stay in one slot. At least ten are needed for full opacity, on which the colour check below
    // depends.
    for (int i = 0; i < 12; ++i)
        QVERIFY(makeRecording(folder(1), QStringLiteral("%1.wav").arg(i), at(2024, 5, 5, 21, i % 10)));
    auto form = makeForm();
    show(*form, 1);
    form->setView(QStringLiteral("tab"));
    QCOMPARE(form->plot()->title().text(), QStringLiteral("Recorded Files per 10 Minute Intervall"));
    QCOMPARE(form->plot()->title().font().pointSize(), 16);
    QCOMPARE(form->plot()->axisFont(QwtPlot::yRight).pointSize(), 12);
    QCOMPARE(child<QPushButton>(*form, "pushButton_left")->maximumSize(), QSize(35, 70));
    form->setView(QStringLiteral("pc"));
    QCOMPARE(form->plot()->title().font().pointSize(), 10);
    QCOMPARE(form->plot()->axisFont(QwtPlot::xBottom).pointSize(), 8);
    QCOMPARE(child<QPushButton>(*form, "pushButton_left")->minimumSize(), QSize(25, 50));

    // On screen the dots are blended into the canvas picture: the slot of 12 recordings shows
    // the channel colour at full strength.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QImage shot = form->plot()->canvas()->grab().toImage();
    const QPoint centre(qRound(form->plot()->transform(QwtPlot::xBottom, dayX(2024, 5, 5))),
                        qRound(form->plot()->transform(QwtPlot::yLeft, clockY(1, 21, 0))));
    // Looks at 5 by 5 pixels around the computed centre to allow for rounding. The exact colour
    // match works only because a dot at opacity 255 takes nothing from the background.
    bool found = false;
    for (int dy = -2; dy <= 2 && !found; ++dy)
        for (int dx = -2; dx <= 2 && !found; ++dx)
            found = shot.pixelColor(centre + QPoint(dx, dy)) == QColor(122, 184, 0);
    QVERIFY2(found, "no dot in the channel colour on the canvas");

    QString proposed;
    const QString target = dir->filePath(QStringLiteral("activity.svg"));
    // Stands in for the file dialog, which would block the test. A wrong caption returns an empty
    // name, so no file would be written and opening the target below would fail.
    form->exporter().setChooser([&](QWidget *, const QString &caption, const QString &p, const QString &) {
        proposed = p;
        return caption == QLatin1String("Export File Name") ? target : QString();
    });
    child<QPushButton>(*form, "pushButton_export")->click();
    // The form proposes a PDF, but the test picks an SVG name, as that format is XML and its
    // shapes can be counted.
    QVERIFY(proposed.endsWith(QLatin1String("/activityImage.pdf")));
    QFile svg(target);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    int ellipses = 0;
    // The loop also ends on a parse error, because atEnd() is then true; hasError() must be
    // checked before the count means anything.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() &&
            (xml.name() == QLatin1String("ellipse") || xml.name() == QLatin1String("circle")))
            ++ellipses;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The one dot is drawn as a vector shape.
    QCOMPARE(ellipses, 1);
}

// The zone has to be set before the application object and before any local time is converted, as
// fixtures and expected coordinates both use it. The return value is Qt Test's result, so failures
// reach the caller as a non-zero exit code.
int main(int argc, char **argv)
{
    useBerlinTime();
    QApplication app(argc, argv);
    TestActivityPlot test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_activityplot.moc"
