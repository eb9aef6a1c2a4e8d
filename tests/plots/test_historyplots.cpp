// The files-per-day chart, the temperature and precipitation plots and the reference-level
// plot, off-screen, from small fixture folders and logs.
#include "plots/conditionplotforms.h"
#include "plots/filesbarchartplotform.h"
#include "plots/plottools.h"
#include "plots/referenceplotform.h"
#include "tests/plots/plotfixtures.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_date.h>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_draw.h>

#include <cmath>
#include <memory>

using namespace plotfixtures;

namespace {

// Qwt's date axes count milliseconds since the epoch as doubles. Whole milliseconds of present
// dates are held exactly, so the tests can compare these values with == and add offsets such as
// 7200000 for two hours.
double ms(const QDateTime &t)
{
    return QwtDate::toDouble(t);
}

// Finds a widget by its object name at any depth below f. A wrong name or type ends the whole test
// program here, so callers use the result without a null check.
template <typename W> W *child(QWidget &f, const char *name)
{
    W *w = f.findChild<W *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// The bounds keep the direction of the axis, so first can be greater than second: temperature()
// expects (45, -45) for a log without a valid value.
QPair<double, double> range(QwtPlot *plot, int axis)
{
    const QwtScaleDiv d = plot->axisScaleDiv(axis);
    return {d.lowerBound(), d.upperBound()};
}

// Four lines that a condition log carries before its data: a rule of 64 percent signs, a title, a
// second rule and the tab-separated column names. The forms must take no points from them, which
// conditionLogMissing() checks with a log of just this text.
const QString conditionHeader = QString(64, QLatin1Char('%')) + QStringLiteral("\ncondition log\n") +
                                QString(64, QLatin1Char('%')) +
                                QStringLiteral("\ndatetime\ttemperature[C]\tprecipitation[mm/min]\n");

} // namespace

// Qt Test runs the private slots in the order they are declared, and those with a _data partner
// once per row. Each run works in its own temporary directory, fills it with recordings or a log
// through the fixtures, and then reads the form's curves, axes and widgets. The helpers barChart()
// and reference() return a form that has already read that directory, so the files have to be
// written before they are called; later changes need an update or a refresh.
class TestHistoryPlots : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot of this name before each test function and before each data row, so
    // no run sees the files of another.
    void init();
    void barChartMessages_data();
    void barChartMessages();
    void barChartOneDay();
    void barChartTwoChannelsSideBySide();
    void barChartSpanFromCreationTimes_data();
    void barChartSpanFromCreationTimes();
    void barChartNewRecordings();
    void barChartViewAndExport();
    void temperature();
    void precipitation();
    void conditionLogOfOneLine_data();
    void conditionLogOfOneLine();
    void conditionLogMissing();
    void referenceLevels();
    void referenceOneLevel();
    void referenceMessages();
    void referenceChannels();

private:
    std::unique_ptr<FilesBarChartPlotForm> barChart(int usg);
    // ref1 and ref3 say whether channels 1 and 3 have a reference speaker (0 means none), and
    // level1 is the test-signal level of channel 1. Channels 2 and 4 get fixed values.
    std::unique_ptr<ReferencePlotForm> reference(int usg, int ref1, double level1, int ref3 = 1);
    // Ends in a slash so that file names can be appended directly. The names ch1 to ch4 have to
    // match those that barChart() and reference() pass to the forms, which look for the folders
    // below base().
    QString folder(int channel) const { return dir->path() + QStringLiteral("/ch%1/").arg(channel); }
    QString base() const { return dir->path() + QLatin1Char('/'); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestHistoryPlots::init()
{
    // Assigning a new directory destroys the previous one, and QTemporaryDir then deletes its
    // folder with all files in it.
    dir = std::make_unique<QTemporaryDir>();
}

// Returns a form whose counts are complete. The wait runs the event loop, which the worker's
// result needs to reach the form. A timeout ends the program through qFatal, because QVERIFY
// returns without a value and so does not fit a function that returns one.
std::unique_ptr<FilesBarChartPlotForm> TestHistoryPlots::barChart(int usg)
{
    auto form = std::make_unique<FilesBarChartPlotForm>();
    form->init(QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4"));
    form->update(usg, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                 QStringLiteral("ch4"));
    // The folders are counted in the form's worker.
    if (!QTest::qWaitFor([&] { return !form->counting(); }, 20000))
        qFatal("the folders were not counted");
    return form;
}

// The codes 0 and -1 have messages of their own that do not depend on the folders. The other rows
// differ in the number of channels: with one the message says "Directory", with two or four
// "Directories".
void TestHistoryPlots::barChartMessages_data()
{
    QTest::addColumn<int>("usg");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << 0 << "Please connect Avisoft UltraSoundGate(s) to show Bar Chart";
    QTest::newRow("different") << -1 << "Please do not connect different Avisoft UltraSoundGates to show Bar Chart";
    QTest::newRow("one empty (bird)") << 201 << "No recorded WAV-Files in Monitoring Directory";
    QTest::newRow("two empty") << 2 << "No recorded WAV-Files in Monitoring Directories";
    QTest::newRow("four empty") << 210 << "No recorded WAV-Files in Monitoring Directories";
}

void TestHistoryPlots::barChartMessages()
{
    QFETCH(int, usg);
    QFETCH(QString, message);
    // Channel 1's folder exists but holds just a text file, and the folders of channels 2 to 4 are
    // not created. Both cases have to count as no recordings, not as an error.
    QVERIFY(QDir().mkpath(folder(1)));
    QVERIFY(writeText(folder(1) + QStringLiteral("a.txt"), QStringLiteral("not a recording")));
    auto form = barChart(usg);
    QCOMPARE(child<QLabel>(*form, "label_18")->text(), message);
    // isVisibleTo() tells whether the widget would show if the form were shown. The form stays
    // hidden in this test, so isVisible() would be false for all its widgets.
    QVERIFY(child<QLabel>(*form, "label_18")->isVisibleTo(form.get()));
    QVERIFY(!form->plot()->isVisibleTo(form.get()));
    QVERIFY(!child<QLabel>(*form, "label_25")->isVisibleTo(form.get()));
    QVERIFY(!child<QPushButton>(*form, "pushButton_export")->isEnabled());
    // Refresh stays usable without any data, so that the user can try again once there are
    // recordings.
    QVERIFY(child<QPushButton>(*form, "pushButton_refresh")->isEnabled());
}

void TestHistoryPlots::barChartOneDay()
{
    // Recordings at 21:00, 21:01 and 21:02 of one day. They must add up to a single bar of height
    // 3 at that day's local midnight.
    for (int i = 0; i < 3; ++i)
        QVERIFY(makeRecording(folder(1), QStringLiteral("%1.wav").arg(i), at(2024, 6, 10, 21, i)));
    auto form = barChart(1);
    QVERIFY(form->plot()->isVisibleTo(form.get()));
    QVERIFY(child<QPushButton>(*form, "pushButton_export")->isEnabled());
    QwtPlotCurve *c1 = form->curve(1);
    QCOMPARE(int(c1->dataSize()), 1);
    QCOMPARE(c1->sample(0), QPointF(ms(at(2024, 6, 10, 0, 0)), 3));
    QCOMPARE(int(form->curve(2)->dataSize()), 0);
    // The axis starts four hours before the first midnight, which leaves room for the bar. With
    // one day it ends 20 days later (10 June + 20 = 30 June), while the 30 days of
    // barChartTwoChannelsSideBySide() end at their own last day.
    QCOMPARE(range(form->plot(), QwtPlot::xBottom), qMakePair(ms(at(2024, 6, 9, 20, 0)), ms(at(2024, 6, 30, 0, 0))));
    // The top lies 5 above the highest bar: 3 + 5 = 8 here, and 2 + 5 = 7 in the test with two
    // channels.
    QCOMPARE(range(form->plot(), QwtPlot::yLeft), qMakePair(0.0, 8.0));
    // One channel: no legend entry shows.
    auto *legend = qobject_cast<QwtLegend *>(form->plot()->legend());
    for (int k = 1; k <= 4; ++k) {
        // A curve keeps its one legend entry even when the entry is hidden, so the test checks the
        // entry's visibility and not its absence.
        const QList<QWidget *> w = legend->legendWidgets(form->plot()->itemToInfo(form->curve(k)));
        QCOMPARE(w.size(), 1);
        QVERIFY(!w.first()->isVisibleTo(legend));
    }
}

void TestHistoryPlots::barChartTwoChannelsSideBySide()
{
    for (int d = 1; d <= 30; ++d) {
        if (d == 15)
            continue; // a day without recordings
        QVERIFY(makeRecording(folder(1), QStringLiteral("a%1.wav").arg(d), at(2024, 6, d, 22, 0)));
        QVERIFY(makeRecording(folder(2), QStringLiteral("b%1.wav").arg(d), at(2024, 6, d, 23, 0)));
        QVERIFY(makeRecording(folder(2), QStringLiteral("c%1.wav").arg(d), at(2024, 6, d, 23, 30)));
    }
    auto form = barChart(2);
    // There are files on 29 days but 30 samples: the span runs without holes from the first to the
    // last day, and 15 June stands in it with a count of 0 at index 14.
    QCOMPARE(int(form->curve(1)->dataSize()), 30);
    QCOMPARE(int(form->curve(2)->dataSize()), 30);
    // With two channels the bars stand two hours (7200000 ms) to the left and right of midnight,
    // so they do not cover each other. The heights 1 and 2 are the files per day in the two
    // folders.
    QCOMPARE(form->curve(1)->sample(0), QPointF(ms(at(2024, 6, 1, 0, 0)) - 7200000, 1));
    QCOMPARE(form->curve(2)->sample(0), QPointF(ms(at(2024, 6, 1, 0, 0)) + 7200000, 2));
    QCOMPARE(form->curve(1)->sample(14).y(), 0.0);
    QCOMPARE(range(form->plot(), QwtPlot::xBottom).second, ms(at(2024, 6, 30, 0, 0)));
    QCOMPARE(range(form->plot(), QwtPlot::yLeft), qMakePair(0.0, 7.0));

    // Unchecking channel 2 hides its bars until the next refresh.
    auto *legend = qobject_cast<QwtLegend *>(form->plot()->legend());
    QVERIFY(legend->legendWidgets(form->plot()->itemToInfo(form->curve(2))).first()->isVisibleTo(legend));
    // Sends the signal that the legend emits when an entry is unchecked, so no mouse event on the
    // label is needed.
    emit legend->checked(form->plot()->itemToInfo(form->curve(2)), false, 0);
    QVERIFY(!form->curve(2)->isVisible());
    child<QPushButton>(*form, "pushButton_refresh")->click();
    // Checked straight after the click without a wait: the bars have to come back at once and not
    // when a new count ends.
    QVERIFY(form->curve(2)->isVisible());

    // Four channels, only the second and third with recordings: every channel gets the span.
    QDir(folder(1)).removeRecursively();
    // The one file of channel 3 lies inside the span that channel 2 sets, 1 to 30 June. Channels 1
    // and 4 have no files at all and still have to get 30 samples.
    QVERIFY(makeRecording(folder(3), QStringLiteral("x.wav"), at(2024, 6, 5, 1, 0)));
    form->update(4, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4"));
    // The new counts are in the curves when counting() turns false, so the samples can't be
    // checked before that.
    QTRY_VERIFY(!form->counting());
    for (int k = 1; k <= 4; ++k)
        QCOMPARE(int(form->curve(k)->dataSize()), 30);
    // Index 4 is 5 June, the fifth day from 1 June. Among four channels the third stands an hour
    // and a half (5400000 ms) right of midnight.
    QCOMPARE(form->curve(3)->sample(4), QPointF(ms(at(2024, 6, 5, 0, 0)) + 5400000, 1));
}

// The span has to follow the creation times, whatever the modification times say. Both rows end at
// new.wav's creation day, 15 June. In the first row early.wav sets the start, 5 June, which gives
// 15 - 5 + 1 = 11 days. In the second the copy does, 20 May: 12 days to the end of May and 15 in
// June make 27.
void TestHistoryPlots::barChartSpanFromCreationTimes_data()
{
    QTest::addColumn<QDateTime>("copiedCreated");
    QTest::addColumn<QDateTime>("copiedModified");
    QTest::addColumn<QDateTime>("firstDay");
    QTest::addColumn<int>("days");

    // A copy keeps its old modification time and gets a new creation time: it is the least
    // recently modified file, yet neither it nor the earlier recording may be dropped.
    QTest::newRow("copy with an old modification time")
        << at(2024, 6, 10, 1, 0) << at(2024, 6, 2, 1, 0) << at(2024, 6, 5, 0, 0) << 11;
    // An old recording copied in with its creation time carried over, modified just now.
    QTest::newRow("old recording copied in")
        << at(2024, 5, 20, 23, 0) << at(2024, 6, 25, 1, 0) << at(2024, 5, 20, 0, 0) << 27;
}

void TestHistoryPlots::barChartSpanFromCreationTimes()
{
    QFETCH(QDateTime, copiedCreated);
    QFETCH(QDateTime, copiedModified);
    QFETCH(QDateTime, firstDay);
    QFETCH(int, days);
    // The last two arguments are the creation and the modification time. The three fixed files
    // were modified three to five days after their creation, so a chart built on modification
    // times would show other days.
    QVERIFY(makeRecording(folder(1), QStringLiteral("new.wav"), at(2024, 6, 15, 1, 0), at(2024, 6, 20, 1, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("mid.wav"), at(2024, 6, 12, 1, 0), at(2024, 6, 15, 1, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("early.wav"), at(2024, 6, 5, 1, 0), at(2024, 6, 10, 1, 0)));
    QVERIFY(makeRecording(folder(1), QStringLiteral("copied.wav"), copiedCreated, copiedModified));
    auto form = barChart(1);
    QwtPlotCurve *c = form->curve(1);
    QCOMPARE(int(c->dataSize()), days);
    QCOMPARE(c->sample(0).x(), ms(firstDay));
    // In the second row the copy is the most recently modified file, on 25 June, yet the span must
    // still end on the 15th, the latest creation day.
    QCOMPARE(c->sample(size_t(days - 1)).x(), ms(at(2024, 6, 15, 0, 0)));
    double total = 0;
    for (size_t i = 0; i < c->dataSize(); ++i)
        total += c->sample(i).y();
    // All four files have to be counted, which shows that none was left out at either end of the
    // span.
    QCOMPARE(total, 4.0);
    // The copy counts on its own creation day.
    QCOMPARE(c->sample(size_t(firstDay.daysTo(copiedCreated))).y(), 1.0);
}

void TestHistoryPlots::barChartNewRecordings()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("a.wav"), at(2024, 6, 10, 21, 0)));
    QVERIFY(makeRecording(folder(2), QStringLiteral("b.wav"), at(2024, 6, 10, 22, 0)));
    auto form = barChart(2);
    // Reads the heights from the curve anew at each call, so the same lambda serves before and
    // after the chart changes.
    const auto counts = [&](int k) {
        QList<double> c;
        for (size_t i = 0; i < form->curve(k)->dataSize(); ++i)
            c << form->curve(k)->sample(i).y();
        return c;
    };
    QCOMPARE(counts(1), QList<double>{1});

    // Counted on its day at once, the span growing with it; a second report of it counts nothing,
    // and neither does a file outside the channel folders.
    QVERIFY(makeRecording(folder(1), QStringLiteral("c.wav"), at(2024, 6, 12, 1, 0)));
    // Called without running the event loop afterwards: the count has to change within the call
    // and without starting the worker.
    form->addRecording(folder(1) + QStringLiteral("c.wav"), 1);
    QVERIFY(!form->counting());
    // The three values are 10, 11 and 12 June. Channel 2 has no new file but gets the same longer
    // span, filled with zeros, because the channels share one range of days.
    QCOMPARE(counts(1), (QList<double>{1, 0, 1}));
    QCOMPARE(counts(2), (QList<double>{1, 0, 0}));
    form->addRecording(folder(1) + QStringLiteral("c.wav"), 1);
    QVERIFY(makeRecording(base(), QStringLiteral("elsewhere.wav"), at(2024, 6, 12, 2, 0)));
    form->addRecording(base() + QStringLiteral("elsewhere.wav"), 1);
    QCOMPARE(counts(1), (QList<double>{1, 0, 1}));

    // Reported while the folders are counted again, which find it too: counted once.
    QVERIFY(makeRecording(folder(2), QStringLiteral("d.wav"), at(2024, 6, 12, 3, 0)));
    // Starts a new count of the folders. d.wav already exists, so the worker can find it, and the
    // report below arrives before that count has ended. The two sources must be merged by file and
    // not added up, or channel 2 would show 2 on 12 June.
    form->plotCalls();
    QVERIFY(form->counting());
    form->addRecording(folder(2) + QStringLiteral("d.wav"), 2);
    QTRY_VERIFY(!form->counting());
    QCOMPARE(counts(1), (QList<double>{1, 0, 1}));
    QCOMPARE(counts(2), (QList<double>{1, 0, 1}));
}

void TestHistoryPlots::barChartViewAndExport()
{
    QVERIFY(makeRecording(folder(1), QStringLiteral("a.wav"), at(2024, 6, 10, 21, 0)));
    auto form = barChart(1);
    // Just the exact text "pc" selects the small sizes. Any other value here, the empty text and
    // the upper-case "PC" included, gives the large ones. The numbers are the point sizes of the
    // title and axis fonts and the width of the bars' pen.
    const struct
    {
        const char *view;
        int title, axis, pen;
    } views[] = {{"pc", 10, 8, 5}, {"tab", 16, 12, 10}, {"", 16, 12, 10}, {"PC", 16, 12, 10}};
    for (const auto &v : views) {
        form->setView(QString::fromLatin1(v.view));
        QCOMPARE(form->plot()->title().text(), QStringLiteral("Recorded Files per Day"));
        QCOMPARE(form->plot()->title().font().pointSize(), v.title);
        QCOMPARE(form->plot()->title().font().weight(), int(QFont::Normal));
        QCOMPARE(form->plot()->axisFont(QwtPlot::xBottom).pointSize(), v.axis);
        QCOMPARE(form->plot()->axisFont(QwtPlot::yLeft).pointSize(), v.axis);
        for (int k = 1; k <= 4; ++k)
            QCOMPARE(form->curve(k)->pen().width(), v.pen);
    }
    QCOMPARE(form->curve(3)->pen().color(), QColor(Qt::darkRed));

    QString proposed;
    const QString target = dir->filePath(QStringLiteral("bars.pdf"));
    // The chooser takes the place of the file dialog, which would block the test. It notes the
    // path the form proposes and returns the one to write. It holds references to proposed and
    // target, so both have to live until the click is done.
    form->exporter().setChooser([&](QWidget *, const QString &, const QString &p, const QString &) {
        proposed = p;
        return target;
    });
    child<QPushButton>(*form, "pushButton_export")->click();
    QVERIFY(proposed.endsWith(QLatin1String("/activityBarchart.pdf")));
    // Runs pdftoppm, which has to be on the PATH, to draw the exported page as an image. With
    // -singlefile it adds no page number to the name, so the result is exactly p.png. A damaged
    // PDF shows up as an exit code other than 0 or an image that does not load.
    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"),
                                                QStringLiteral("-singlefile"), target, dir->filePath(QStringLiteral("p"))});
    QVERIFY(pdfinfo.waitForFinished(60000));
    QCOMPARE(pdfinfo.exitCode(), 0);
    QVERIFY(!QImage(dir->filePath(QStringLiteral("p.png"))).isNull());
}

void TestHistoryPlots::temperature()
{
    const QString log = base() + QStringLiteral("conditionlog.txt");
    // Seven of the eleven lines must become points. The four with 99.0 must be left out: text
    // after the value (two lines), the year 4024 and a leading space. If one got in, the value
    // axis would reach far above 17, and the year 4024 would stretch the time axis. The last line
    // is older than the first, so the time range can't be taken from the ends of the file.
    QVERIFY(writeText(log, conditionHeader + QStringLiteral("2024-06-01 10:00:00\t-3.5\t0.00\n"
                                                            "2024-06-01 10:10:00\t4.0\t0.10\n"
                                                            "2024-06-01 10:20:00\tnan\t0.10\n"
                                                            "2024-06-01 10:30:00\tinf\t0.10\n"
                                                            "2024-06-01 10:40:00\tabc\t0.10\n"
                                                            "2024-06-01 10:50:00\t12.0\t0.20\n"
                                                            "2024-06-01 11:00:00\t99.0 Logging stopped\t0\n"
                                                            "2024-06-01 11:05:00\t99.0 Monitoring\t0\n"
                                                            "4024-06-01 11:10:00\t99.0\t0\n"
                                                            " 2024-06-01 11:20:00\t99.0\t0\n"
                                                            "2024-05-31 23:00:00\t1.0\t0.00\n")));
    TemperaturePlotForm form;
    form.init();
    // Before the first update the form shows a label in place of the plot and offers no export.
    QVERIFY(child<QLabel>(form, "label_31")->isVisibleTo(&form));
    QVERIFY(!child<QPushButton>(form, "pushButton_export")->isEnabled());
    form.update(log);
    QVERIFY(form.plot()->isVisibleTo(&form));
    QVERIFY(!child<QLabel>(form, "label_31")->isVisibleTo(&form));
    QVERIFY(child<QPushButton>(form, "pushButton_export")->isEnabled());
    // Five degrees of margin around the valid values: -3.5 - 5 = -8.5 and 12 + 5 = 17. The
    // infinite value must not take part, or the axis would have no usable bounds.
    QCOMPARE(range(form.plot(), QwtPlot::yLeft), qMakePair(-8.5, 17.0));
    QCOMPARE(range(form.plot(), QwtPlot::xBottom),
             qMakePair(ms(at(2024, 5, 31, 23, 0)), ms(at(2024, 6, 1, 10, 50))));
    // The pointer is used again after the refresh below, so the form has to refill this curve and
    // not replace it.
    QwtPlotGappedCurve *c = form.curve();
    // The points in file order: -3.5, 4.0, three gaps, 12.0 and the 1.0 of 31 May.
    QCOMPARE(int(c->dataSize()), 7);
    // "nan", "inf" and text that is no number are gaps, never 0.
    for (int i : {2, 3, 4})
        QVERIFY(std::isinf(c->sample(size_t(i)).y()));
    // The gaps at 2 to 4 split the line into points 0 to 1 and 5 to 6. No line may be drawn across
    // missing measurements.
    QCOMPARE(c->sections(0, -1).size(), 2);
    QCOMPARE(form.plot()->axisTitle(QwtPlot::yLeft).text(), QStringLiteral("Temperature in \u00B0C"));

    // Only missing values: every point a gap, the axis from 45 down to -45.
    QVERIFY(writeText(log, conditionHeader + QStringLiteral("2024-06-01 10:00:00\tnan\t0.00\n"
                                                            "2024-06-01 10:10:00\tnan\t0.00\n")));
    // No path is passed here: the form has to keep the one from update() and read the file again.
    child<QPushButton>(form, "pushButton_refresh")->click();
    QCOMPARE(range(form.plot(), QwtPlot::yLeft), qMakePair(45.0, -45.0));
    QVERIFY(c->sections(0, -1).isEmpty());

    form.setView(QStringLiteral("pc"));
    QCOMPARE(form.plot()->title().text(), QStringLiteral("Temperature History"));
}

void TestHistoryPlots::precipitation()
{
    const QString log = base() + QStringLiteral("conditionlog.txt");
    QVERIFY(writeText(log, conditionHeader + QStringLiteral("2024-06-01 10:00:00\t10.0\t1.00\n"
                                                            "2024-06-01 10:10:00\t10.0\t2.00\n"
                                                            "2024-06-01 10:20:00\t10.0\tnan\n"
                                                            "2024-06-01 10:30:00\t10.0\t3.00\n"
                                                            "2024-06-01 10:40:00\t10.0\tnan\n"
                                                            "2024-06-01 10:50:00\t10.0\t25.00\n"
                                                            "2024-06-01 11:00:00\t10.0\t0.50\n")));
    PrecipitationPlotForm form;
    form.init();
    QVERIFY(child<QLabel>(form, "label_39")->isVisibleTo(&form));
    form.update(log);
    // The axis is fixed from 0 to 10 although the log holds a 25. The sample itself must keep its
    // full value, as checked below, and is not cut to the axis.
    QCOMPARE(range(form.plot(), QwtPlot::yLeft), qMakePair(0.0, 10.0));
    // Two missing values: a single valid value between them is a section of one point.
    QCOMPARE(form.curve()->sections(0, -1), (QVector<QPair<int, int>>{{0, 1}, {3, 3}, {5, 6}}));
    QCOMPARE(form.curve()->sample(5).y(), 25.0);

    QString proposed;
    // The proposal ends in .pdf but the chooser answers with an .svg name, so the export has to
    // follow the ending the user chose.
    form.exporter().setChooser([&](QWidget *, const QString &, const QString &p, const QString &) {
        proposed = p;
        return dir->filePath(QStringLiteral("rain.svg"));
    });
    child<QPushButton>(form, "pushButton_export")->click();
    QVERIFY(proposed.endsWith(QLatin1String("/precipitationCurve.pdf")));
    QFile svg(dir->filePath(QStringLiteral("rain.svg")));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    // atEnd() also turns true after a parse error, so the loop ends on a damaged file too, and
    // hasError() then tells the two cases apart.
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

namespace {

// Pixels of the canvas in the curve's colour.
int pixelsOf(QwtPlot *plot, const QColor &colour)
{
    // A fixed size and a replot first, so that the picture shows the present data. grab() paints
    // the canvas even though the plot is not on screen.
    plot->resize(600, 400);
    plot->replot();
    const QImage image = plot->canvas()->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    // Counts exact matches of the colour. Pixels blended by antialiasing are missed, so callers
    // ask just for more than 0 and not for a certain number.
    return n;
}

} // namespace

void TestHistoryPlots::conditionLogOfOneLine_data()
{
    QTest::addColumn<bool>("temperature");
    QTest::newRow("temperature") << true;
    QTest::newRow("precipitation") << false;
}

// A log with one line gives a line without length and a time axis without width, so a plain curve
// would show nothing. The same steps run for both forms through their common base type.
void TestHistoryPlots::conditionLogOfOneLine()
{
    QFETCH(bool, temperature);
    const QString log = base() + QStringLiteral("conditionlog.txt");
    QVERIFY(writeText(log, conditionHeader + QStringLiteral("2024-06-01 10:00:00\t4.5\t0.50\n")));
    std::unique_ptr<ConditionPlotForm> form;
    if (temperature)
        form = std::make_unique<TemperaturePlotForm>();
    else
        form = std::make_unique<PrecipitationPlotForm>();
    form->init();
    const QColor colour = form->curve()->pen().color();
    // The form is held by its base type, so the cast picks the update() to call. It is used twice:
    // for the log of one line and after a second line is added.
    const auto refresh = [&] {
        if (auto *t = qobject_cast<TemperaturePlotForm *>(form.get()))
            t->update(log);
        else
            qobject_cast<PrecipitationPlotForm *>(form.get())->update(log);
    };
    refresh();

    // The first line of a new station's log: its value shows, on the half days around it.
    QVERIFY(form->plot()->isVisibleTo(form.get()));
    QCOMPARE(int(form->curve()->dataSize()), 1);
    // Twelve hours on either side of 10:00: from 22:00 the day before to 22:00 the same day.
    QCOMPARE(range(form->plot(), QwtPlot::xBottom),
             qMakePair(ms(at(2024, 5, 31, 22, 0)), ms(at(2024, 6, 1, 22, 0))));
    QVERIFY(pixelsOf(form->plot(), colour) > 0);

    // From the second line on, the line is drawn as before, without marks.
    QVERIFY(writeText(log, conditionHeader + QStringLiteral("2024-06-01 10:00:00\t4.5\t0.50\n"
                                                            "2024-06-01 10:10:00\t5.5\t0.60\n")));
    refresh();
    // The mark that made the single point visible has to be taken away again, and the axis must
    // shrink to the ten minutes between the two points.
    QVERIFY(!form->curve()->symbol());
    QCOMPARE(range(form->plot(), QwtPlot::xBottom), qMakePair(ms(at(2024, 6, 1, 10, 0)), ms(at(2024, 6, 1, 10, 10))));
    QVERIFY(pixelsOf(form->plot(), colour) > 0);
}

void TestHistoryPlots::conditionLogMissing()
{
    TemperaturePlotForm form;
    form.init();
    // The file does not exist. The form has to say so in label_20 and must also take away
    // label_31, the label it shows before the first update.
    form.update(base() + QStringLiteral("conditionlog.txt"));
    auto *noData = child<QLabel>(form, "label_20");
    QVERIFY(noData->isVisibleTo(&form));
    QCOMPARE(noData->text(), QStringLiteral("No or only empty ConditionLog-File found in Monitoring Directory"));
    QVERIFY(!form.plot()->isVisibleTo(&form));
    QVERIFY(!child<QLabel>(form, "label_31")->isVisibleTo(&form));
    QVERIFY(!child<QPushButton>(form, "pushButton_export")->isEnabled());

    // Only the header: no data lines, the same state.
    QVERIFY(writeText(base() + QStringLiteral("conditionlog.txt"), conditionHeader));
    form.update(base() + QStringLiteral("conditionlog.txt"));
    QVERIFY(noData->isVisibleTo(&form));
    QVERIFY(!child<QPushButton>(form, "pushButton_export")->isEnabled());
}

std::unique_ptr<ReferencePlotForm> TestHistoryPlots::reference(int usg, int ref1, double level1, int ref3)
{
    auto form = std::make_unique<ReferencePlotForm>();
    form->init();
    // After the names come four pairs, one per channel: whether it has a reference speaker, and
    // its test-signal level. The file is read within this call, so the result can be checked at
    // once.
    form->update(usg, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                 QStringLiteral("ch4"), ref1, level1, 1, -40, ref3, -40, 1, -40);
    return form;
}

void TestHistoryPlots::referenceLevels()
{
    // Counted from 0, channel 1 is in column 2 and channel 2 in column 4. The values use a decimal
    // comma. Of the lines for channel 1, 1, 2 and 5 June give levels and "bad" gives a gap. The
    // empty line, the "-" of 3 June and the short line of 6 June give nothing.
    QVERIFY(writeText(base() + QStringLiteral("reference.txt"),
                      QStringLiteral("date\tx\tch1\tx\tch2\tx\tch3\tx\tch4\tx\tx\tx\tx\tx\tch4bird\n"
                                     "2024-06-01 12:00:00\tx\t-45,0\tx\t-30\n"
                                     "2024-06-02 12:00:00\tx\t-41,5\tx\t-\n"
                                     "\n"
                                     "2024-06-03 12:00:00\tx\t-\tx\t-31\n"
                                     "2024-06-04 12:00:00\tx\tbad\tx\t-32\n"
                                     "2024-06-05 12:00:00\tx\t-38\n"
                                     "2024-06-06 12:00:00\tx\n")));
    auto form = reference(4, 1, -40);
    QVERIFY(form->plot()->isVisibleTo(form.get()));
    QCOMPARE(form->plot()->title().text(), QStringLiteral("Reference Levels of Channel 1 (\"ch1\")"));
    // The markers stand 6 above and below the test-signal level of -40.
    QCOMPARE(form->upperMarker()->yValue(), -34.0);
    QCOMPARE(form->lowerMarker()->yValue(), -46.0);
    QVERIFY(form->upperMarker()->isVisible());
    // A margin of 10 around the lowest and highest level: -45 - 10 = -55 and -38 + 10 = -28. The
    // test-signal level of -40 lies between them and changes nothing.
    QCOMPARE(range(form->plot(), QwtPlot::yLeft), qMakePair(-55.0, -28.0));
    // Ends on 5 June: the line of 6 June has no field for channel 1, so its date must not widen
    // the axis.
    QCOMPARE(range(form->plot(), QwtPlot::xBottom), qMakePair(ms(at(2024, 6, 1, 12, 0)), ms(at(2024, 6, 5, 12, 0))));
    QwtPlotGappedCurve *c = form->curve();
    // "-" and too few fields add nothing; a field that is no number is a gap.
    QCOMPARE(int(c->dataSize()), 4);
    QCOMPARE(c->sample(1).y(), -41.5);
    QVERIFY(std::isinf(c->sample(2).y()));
    QCOMPARE(c->sections(0, -1), (QVector<QPair<int, int>>{{0, 1}, {3, 3}}));

    // Test-signal level not defined: no markers, the range starts at -100.
    form->update(4, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                 QStringLiteral("ch4"), 1, -100, 1, -40, 1, -40, 1, -40);
    QVERIFY(!form->upperMarker()->isVisible());
    // The -100 counts as the lowest value here, and the margin of 10 makes it -110.
    QCOMPARE(range(form->plot(), QwtPlot::yLeft).first, -110.0);

    // Bird monitoring: channel 4 reads column 14.
    QVERIFY(writeText(base() + QStringLiteral("reference.txt"),
                      QStringLiteral("header\n2024-06-01 12:00:00\tx\t-45\tx\tx\tx\t-44\tx\tx\tx\tx\tx\tx\tx\t-33\n")));
    form->update(204, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                 QStringLiteral("ch4"), 1, -40, 1, -40, 1, -40, 1, -40);
    child<QPushButton>(*form, "pushButton_right")->click();
    QCOMPARE(form->shownChannel(), 2);
    // In this mode channel 2 reads column 6, where the file has -44. Column 4, which it reads
    // otherwise, holds just an "x".
    QCOMPARE(form->curve()->sample(0).y(), -44.0);
    child<QPushButton>(*form, "pushButton_right")->click();
    child<QPushButton>(*form, "pushButton_right")->click();
    QCOMPARE(form->shownChannel(), 4);
    QCOMPARE(form->curve()->sample(0).y(), -33.0);
    // Channel 4 is the last, so there is nothing further to the right.
    QVERIFY(!child<QPushButton>(*form, "pushButton_right")->isEnabled());

    QString proposed;
    form->exporter().setChooser([&](QWidget *, const QString &, const QString &p, const QString &) {
        proposed = p;
        return dir->filePath(QStringLiteral("ref.png"));
    });
    child<QPushButton>(*form, "pushButton_export")->click();
    QVERIFY(proposed.endsWith(QLatin1String("/referenceLevelCurve.pdf")));
    QCOMPARE(QImage(dir->filePath(QStringLiteral("ref.png"))).size(), QSize(1004, 669));
}

void TestHistoryPlots::referenceOneLevel()
{
    // A new station: one microphone test so far.
    QVERIFY(writeText(base() + QStringLiteral("reference.txt"),
                      QStringLiteral("header\n2024-06-01 12:00:00\tx\t-41\n")));
    // The level of -100 means none is defined, so no marker lines are drawn that could be taken
    // for the point in the picture below.
    auto form = reference(1, 1, -100);
    QwtPlot *plot = form->plot();
    QVERIFY(plot->isVisibleTo(form.get()));
    QCOMPARE(int(form->curve()->dataSize()), 1);

    // The axis spans the level's day and its labels carry the date.
    const double t = ms(at(2024, 6, 1, 12, 0));
    const QwtScaleDiv div = plot->axisScaleDiv(QwtPlot::xBottom);
    // Strict comparisons: an axis whose two ends both lie on the single point would fail.
    QVERIFY(div.lowerBound() < t && t < div.upperBound());
    const QList<double> ticks = div.ticks(QwtScaleDiv::MajorTick);
    QVERIFY(ticks.size() >= 2);
    QVERIFY(plot->axisScaleDraw(QwtPlot::xBottom)->label(ticks.first()).text().contains(QStringLiteral("2024-06-0")));

    // The level itself is drawn: the curve's colour at the point.
    form->resize(600, 400);
    form->show();
    plot->replot();
    const QImage canvas = plot->canvas()->grab().toImage();
    // From here on this variable hides the fixture function at(), so t has to be worked out before
    // it.
    const QPoint at(int(plot->transform(QwtPlot::xBottom, t)), int(plot->transform(QwtPlot::yLeft, -41)));
    int cyan = 0;
    // Looks at the 9 by 9 pixels around the point. Green and blue must each exceed red by more
    // than 40, which also accepts edge pixels mixed with the background, and 4 such pixels are
    // enough.
    for (int dx = -4; dx <= 4; ++dx)
        for (int dy = -4; dy <= 4; ++dy) {
            const QColor c = canvas.pixelColor(at + QPoint(dx, dy));
            if (c.blue() > c.red() + 40 && c.green() > c.red() + 40)
                ++cyan;
        }
    QVERIFY2(cyan >= 4, qPrintable(QString::number(cyan)));
}

void TestHistoryPlots::referenceMessages()
{
    // No file.
    auto form = reference(4, 1, -40);
    auto *error = child<QLabel>(*form, "label_error");
    QCOMPARE(error->text(), QStringLiteral("No \"reference.txt\"-File in Monitoring Directory"));
    QVERIFY(!child<QPushButton>(*form, "pushButton_left")->isVisibleTo(form.get()));
    QVERIFY(!child<QPushButton>(*form, "pushButton_right")->isVisibleTo(form.get()));
    QVERIFY(!child<QPushButton>(*form, "pushButton_export")->isEnabled());

    QVERIFY(writeText(base() + QStringLiteral("reference.txt"), QStringLiteral("header only\n")));
    // Reads the file again with the settings of the last update. Now the file exists but has no
    // line after its header, which needs a message different from that of a missing file.
    form->plotReference();
    QCOMPARE(error->text(),
             QStringLiteral("No Reference Levels saved in \"reference.txt\"-File for Channel 1 (\"ch1\")"));
    QVERIFY(!form->plot()->isVisibleTo(form.get()));

    auto none = reference(0, 1, -40);
    QCOMPARE(child<QLabel>(*none, "label_error")->text(),
             QStringLiteral("Please connect Avisoft UltraSoundGate(s) to show Reference Levels"));
    auto different = reference(-1, 1, -40);
    QCOMPARE(child<QLabel>(*different, "label_error")->text(),
             QStringLiteral("Please do not connect different Avisoft UltraSoundGates to show Reference Levels"));

    // With a single channel the message names just "ch1", and there are no arrows because there is
    // nothing to switch to. With several, referenceChannels() expects the number and the name.
    auto noSpeaker = reference(1, 0, -40);
    QCOMPARE(child<QLabel>(*noSpeaker, "label_error")->text(),
             QStringLiteral("No Reference Levels available. ch1 does not have an integrated Reference Speaker"));
    QVERIFY(!child<QPushButton>(*noSpeaker, "pushButton_left")->isVisibleTo(noSpeaker.get()));
    QVERIFY(!child<QPushButton>(*noSpeaker, "pushButton_export")->isEnabled());
}

void TestHistoryPlots::referenceChannels()
{
    QVERIFY(writeText(base() + QStringLiteral("reference.txt"),
                      QStringLiteral("header\n2024-06-01 12:00:00\tx\t-45\tx\t-44\tx\t-43\tx\t-42\n")));
    // The 0 takes the speaker from channel 3. The file still holds -43 for it, but the form has to
    // show the message and not the old level.
    auto form = reference(4, 1, -40, 0);
    auto *left = child<QPushButton>(*form, "pushButton_left");
    auto *right = child<QPushButton>(*form, "pushButton_right");
    right->click();
    right->click();
    QCOMPARE(form->shownChannel(), 3);
    QCOMPARE(child<QLabel>(*form, "label_error")->text(),
             QStringLiteral("No Reference Levels available. Channel 3 (\"ch3\") does not have an integrated Reference "
                            "Speaker"));
    // The arrows must stay in view and usable on a channel without a speaker, or the user could
    // not get past it to channel 4.
    QVERIFY(left->isEnabled() && right->isEnabled());
    QVERIFY(left->isVisibleTo(form.get()));
    right->click();
    QCOMPARE(form->shownChannel(), 4);
    QVERIFY(!right->isEnabled());
    QCOMPARE(form->curve()->sample(0).y(), -42.0);

    // Fewer channels: the shown channel falls back to 1.
    right->setEnabled(true);
    // Channel 4 is shown at this point but is gone with two channels. The form must go back to
    // channel 1 and set both arrows anew, whatever state they were in.
    form->update(2, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                 QStringLiteral("ch4"), 1, -40, 1, -40, 1, -40, 1, -40);
    QCOMPARE(form->shownChannel(), 1);
    QVERIFY(!left->isEnabled());
    QVERIFY(right->isEnabled());
}

// The time zone is set first, so that the local midnights the tests expect and those the forms
// work out agree on any machine. The widgets need the QApplication before they are made. The
// number of failed tests becomes the exit code.
int main(int argc, char **argv)
{
    useBerlinTime();
    QApplication app(argc, argv);
    TestHistoryPlots test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_historyplots.moc"
