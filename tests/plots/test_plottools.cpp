// The plot tools and the plot frame: gapped drawing, canvas clamping, tracker texts, the
// activity zoomer's smallest zoom, and the export to PDF, SVG and images with its failures.
#include "plots/plotframe.h"
#include "plots/plottools.h"
#include "tests/plots/plotfixtures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <qwt_date.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>

#include <cmath>
#include <limits>

using namespace plotfixtures;

namespace {

// Serves as the gap value of SmallPlot's curve and of the last row of gappedSections_data.
constexpr double inf = std::numeric_limits<double>::infinity();

// Turns index pairs into one comparable string: {0,1} and {3,3} become "0-1 3-3". An empty list
// gives an empty string, which is what the rows marked "nothing" expect.
QString runs(const QVector<QPair<int, int>> &sections)
{
    QStringList out;
    for (const auto &s : sections)
        out.append(QStringLiteral("%1-%2").arg(s.first).arg(s.second));
    return out.join(QLatin1Char(' '));
}

// Milliseconds since the epoch as a double, the unit of Qwt date scales. The plain numbers further
// down are in the same unit, so a day is 86400000 and an hour 3600000.
double ms(const QDateTime &t)
{
    return QwtDate::toDouble(t);
}

// A small plot with one gapped curve, for rendering.
struct SmallPlot
{
    QwtPlot plot;
    // Once attached, the curve belongs to the plot, which deletes its attached items when it is
    // destroyed; nothing here deletes it.
    QwtPlotGappedCurve *curve = new QwtPlotGappedCurve(QStringLiteral("c"), inf);
    SmallPlot()
    {
        plot.setTitle(QStringLiteral("Temperature History"));
        // The infinite y at x = 2 equals the gap value, so the line falls into the sections 0-1
        // and 3-4.
        curve->setSamples(QVector<QPointF>{{0, 1}, {1, 2}, {2, inf}, {3, 1}, {4, 3}});
        curve->attach(&plot);
        // Fixed scales on both axes keep the infinite sample out of autoscaling.
        plot.setAxisScale(QwtPlot::xBottom, 0, 4);
        plot.setAxisScale(QwtPlot::yLeft, 0, 4);
        plot.resize(600, 400);
        // The plot is never shown, so the layout is forced here; otherwise the canvas would not
        // have its final size when a test reads it.
        plot.updateLayout();
        plot.replot();
    }
};

} // namespace

// Each slot with a _data partner runs once per row of that table and reads its columns by name
// through QFETCH. The rendering slots build their own SmallPlot, so no plot state passes between
// tests. What they do share is the temporary folder and the default locale, so a slot that changes
// the locale has to put it back.
class TestPlotTools : public QObject
{
    Q_OBJECT

private slots:
    void gappedSections_data();
    void gappedSections();
    void gappedLineBreaksOnCanvas();
    void clampToCanvas_data();
    void clampToCanvas();
    void trackerTexts();
    void activityTracker_data();
    void activityTracker();
    void activityZoomIsAtLeastAWeekByAnHour();
    void exportFilters();
    void renderDocuments_data();
    void renderDocuments();
    void exportFailuresAreReported();

private:
    // One folder for the whole run, removed with the test object. Files stay in it from slot to
    // slot, so new tests need names of their own.
    QTemporaryDir dir;
};

// The columns from and to are the index range handed to sections(), and a to of -1 means up to the
// last point. The expected text is in the form made by runs().
void TestPlotTools::gappedSections_data()
{
    QTest::addColumn<QVector<double>>("y");
    QTest::addColumn<double>("gap");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected");
    const double g = -1;
    QTest::newRow("no gap: one call") << QVector<double>{1, 2, 3, 4} << g << 0 << 3 << "0-3";
    QTest::newRow("only gaps: nothing") << QVector<double>{g, g, g} << g << 0 << 2 << "";
    // A lone point between two gaps is still a section, 3-3, with the same index at both ends.
    QTest::newRow("single point between gaps") << QVector<double>{1, 2, g, 5, g, 7, 8} << g << 0 << -1
                                               << "0-1 3-3 5-6";
    QTest::newRow("ends with gaps") << QVector<double>{1, 2, g, g} << g << 0 << -1 << "0-1";
    QTest::newRow("starts with gaps") << QVector<double>{g, g, 3, 4} << g << 0 << -1 << "2-3";
    // A requested range of one point gives nothing, unlike a lone point found between gaps within
    // a longer range.
    QTest::newRow("from at to: nothing") << QVector<double>{1, 2, 3} << g << 2 << 2 << "";
    QTest::newRow("one point: nothing") << QVector<double>{1} << g << 0 << -1 << "";
    // The section ends at the requested index 3 although point 4 is data too.
    QTest::newRow("part of the series") << QVector<double>{1, g, 3, 4, 5, g} << g << 2 << 3 << "2-3";
    QTest::newRow("NaN is data") << QVector<double>{1, qQNaN(), 3} << g << 0 << -1 << "0-2";
    // NaN compares unequal to everything, itself included, so as a gap value it matches no point
    // and the series stays whole.
    QTest::newRow("NaN gap value: no gaps") << QVector<double>{1, qQNaN(), 3} << qQNaN() << 0 << -1 << "0-2";
    // Negative infinity and 1e300 count as data; only the positive infinity at index 3 splits the
    // series, into 0-2 and 4-5.
    QTest::newRow("infinity only breaks at infinity")
        << QVector<double>{1, -inf, 1e300, inf, 2, 3} << inf << 0 << -1 << "0-2 4-5";
}

// The x of each point is its index, and the curve is never attached to a plot: sections() works on
// the samples alone.
void TestPlotTools::gappedSections()
{
    QFETCH(QVector<double>, y);
    QFETCH(double, gap);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    QwtPlotGappedCurve curve(gap);
    QVector<QPointF> points;
    for (int i = 0; i < y.size(); ++i)
        points.append(QPointF(i, y.at(i)));
    curve.setSamples(points);
    QCOMPARE(runs(curve.sections(from, to)), expected);
}

void TestPlotTools::gappedLineBreaksOnCanvas()
{
    SmallPlot small;
    // Three pixels of width let the sampled pixel hit the line even when rounding shifts it by
    // one.
    small.curve->setPen(QPen(Qt::black, 3));
    // With an image the size of the canvas, the canvas coordinates from transform() can be used
    // directly as pixel positions.
    QImage image(small.plot.canvas()->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    small.plot.canvas()->render(&image);
    const auto dark = [&](double x, double y) {
        const int px = qRound(small.plot.transform(QwtPlot::xBottom, x));
        const int py = qRound(small.plot.transform(QwtPlot::yLeft, y));
        return qGray(image.pixel(px, py)) < 128;
    };
    // The first section runs from (0,1) to (1,2), so its middle is (0.5, 1.5); the second, from
    // (3,1) to (4,3), has its middle at (3.5, 2).
    QVERIFY(dark(0.5, 1.5)); // within the first section
    QVERIFY(dark(3.5, 2.0)); // within the second
    QVERIFY(!dark(1.5, 1.5)); // across the gap nothing is drawn
    QVERIFY(!dark(2.5, 1.5));
}

// The canvas is 200 x 100 pixels, so the last valid position is (199, 99), not (200, 100). Each
// coordinate is clamped on its own: (500, 40) keeps its 40.
void TestPlotTools::clampToCanvas_data()
{
    QTest::addColumn<QPoint>("in");
    QTest::addColumn<QPoint>("out");
    QTest::newRow("inside") << QPoint(50, 40) << QPoint(50, 40);
    QTest::newRow("right of it") << QPoint(500, 40) << QPoint(199, 40);
    QTest::newRow("left and above") << QPoint(-20, -5) << QPoint(0, 0);
    QTest::newRow("below") << QPoint(10, 300) << QPoint(10, 99);
}

void TestPlotTools::clampToCanvas()
{
    QFETCH(QPoint, in);
    QFETCH(QPoint, out);
    QWidget canvas;
    canvas.resize(200, 100);
    // The leading :: is needed: inside this class the plain name would find the test slot instead
    // of the free function.
    QCOMPARE(::clampToCanvas(in, &canvas), out);
}

void TestPlotTools::trackerTexts()
{
    // Declared before the zoomers so that it is destroyed after them; they live on the stack but
    // are built on its canvas.
    QwtPlot plot;
    // 23:00 belongs to the next day, 11:59 to its own.
    QCOMPARE(trackertext::dayText(ms(at(2024, 6, 5, 23, 0))), QStringLiteral("2024-06-06"));
    QCOMPARE(trackertext::dayText(ms(at(2024, 6, 5, 11, 59))), QStringLiteral("2024-06-05"));

    const double x = ms(at(2024, 6, 5, 10, 0));
    // German uses a decimal comma, which shows that the texts follow the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MyQwtPlotZoomer4 temperature(plot.canvas());
    QCOMPARE(temperature.trackerTextF(QPointF(x, 12.34)).text(), QStringLiteral("2024-06-05\n12,3 \u00B0C"));
    MyQwtPlotZoomer5 precipitation(plot.canvas());
    QCOMPARE(precipitation.trackerTextF(QPointF(x, 2.5)).text(), QStringLiteral("2024-06-05\n2,50 mm/min"));
    MyQwtPlotZoomer3 files(plot.canvas());
    QCOMPARE(files.trackerTextF(QPointF(x, 7.2)).text(), QStringLiteral("2024-06-05\n7"));
    MyQwtPlotZoomer reference(plot.canvas());
    QCOMPARE(reference.trackerTextF(QPointF(x, -41.56)).text(), QStringLiteral("2024-06-05\n-41,6 dBFS"));
    // A line rubber band shows its one coordinate.
    reference.setRubberBand(QwtPicker::HLineRubberBand);
    // The horizontal line shows only y and the vertical one below only x, with four decimals and
    // neither date nor unit.
    QCOMPARE(reference.trackerTextF(QPointF(x, -41.5)).text(), QStringLiteral("-41,5000"));
    reference.setRubberBand(QwtPicker::VLineRubberBand);
    QCOMPARE(reference.trackerTextF(QPointF(1.25, -41.5)).text(), QStringLiteral("1,2500"));
    // Puts the default locale back for the slots that follow. The zoomer built under the German
    // locale now shows 12.3 with a point, so the locale is read when the text is made, not at
    // construction.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(temperature.trackerTextF(QPointF(x, 12.34)).text(), QStringLiteral("2024-06-05\n12.3 \u00B0C"));
}

// The clock is rounded to ten minutes, with five minutes going up: 22:44:59 gives 22:40, 22:45
// gives 22:50.
void TestPlotTools::activityTracker_data()
{
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<bool>("centerNight");
    QTest::addColumn<QString>("expected");
    QTest::newRow("22:44:59") << QTime(22, 44, 59) << false << "5. Jun.\n22:40";
    QTest::newRow("22:45 up") << QTime(22, 45) << false << "5. Jun.\n22:50";
    // Rounding up to midnight changes the clock text but does not move the date on.
    QTest::newRow("23:55 to midnight") << QTime(23, 55) << false << "5. Jun.\n00:00";
    QTest::newRow("centre 11:55 stays") << QTime(11, 55) << true << "5. Jun.\n12:00";
    // With the night centred, the rounded time decides the date: 11:55 becomes 12:00 and keeps the
    // day, while 11:54:59 becomes 11:50, before noon, and belongs to the next one.
    QTest::newRow("centre 11:54:59 next day") << QTime(11, 54, 59) << true << "6. Jun.\n11:50";
    QTest::newRow("normal morning stays") << QTime(2, 0) << false << "5. Jun.\n02:00";
}

void TestPlotTools::activityTracker()
{
    QFETCH(QTime, clock);
    QFETCH(bool, centerNight);
    QFETCH(QString, expected);
    const double day = ms(QDateTime(QDate(2024, 6, 5), QTime(0, 0)));
    // The vertical axis carries only a time of day, placed on 1 January 2015; the date in the text
    // comes from x.
    const double y = ms(QDateTime(QDate(2015, 1, 1), clock));
    QCOMPARE(trackertext::activityText(QPointF(day, y), centerNight), expected);
    // May keeps no final point.
    QCOMPARE(trackertext::activityText(QPointF(ms(at(2024, 5, 5, 0, 0)), y), false).section('\n', 0, 0),
             QStringLiteral("5. May"));
}

void TestPlotTools::activityZoomIsAtLeastAWeekByAnHour()
{
    QwtPlot plot;
    const double x0 = ms(at(2024, 1, 1, 0, 0));
    const double x1 = ms(at(2024, 12, 31, 0, 0));
    const double y0 = ms(QDateTime(QDate(2015, 1, 1), QTime(0, 0)));
    const double y1 = ms(QDateTime(QDate(2015, 1, 2), QTime(0, 0)));
    // The scales must be set before the zoomer is built, because a Qwt zoomer takes the current
    // scales as its zoom base.
    plot.setAxisScale(QwtPlot::xBottom, x0, x1);
    plot.setAxisScale(QwtPlot::yLeft, y0, y1);
    plot.resize(800, 600);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    auto *zoomer = new MyQwtPlotZoomer2(plot.canvas(), &plot);
    zoomer->setMaxStackDepth(3);
    // Seven days of 86400000 ms by one hour.
    QCOMPARE(zoomer->minZoomSize(), QSizeF(604800000.0, 3600000.0));

    // Drag 2 days by 10 minutes with the left button, from inside to beyond the canvas edge.
    QWidget *canvas = plot.canvas();
    const auto px = [&](double v, int axis) { return qRound(plot.transform(axis, v)); };
    // From 1 June to 3 June and from 12:00 to 12:10, so both sides are below the smallest zoom and
    // have to be widened.
    const QPoint a(px(ms(at(2024, 6, 1, 0, 0)), QwtPlot::xBottom), px(y0 + 12 * 3600000.0, QwtPlot::yLeft));
    const QPoint b(px(ms(at(2024, 6, 3, 0, 0)), QwtPlot::xBottom), px(y0 + 12 * 3600000.0 + 600000.0, QwtPlot::yLeft));
    // sendEvent delivers at once, so the zoomer has already handled the event when the next line
    // runs.
    const auto send = [&](QEvent::Type type, const QPoint &p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, canvas->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton);
    // Beyond the canvas the rubber band stays on its edge.
    send(QEvent::MouseMove, QPoint(canvas->width() + 300, a.y() + 2000), Qt::LeftButton);
    // Read while the button is still down, since the selection in progress is what is being
    // checked here.
    const QPolygon band = zoomer->selection();
    QVERIFY(!band.isEmpty());
    QCOMPARE(band.last(), QPoint(canvas->contentsRect().right(), canvas->contentsRect().bottom()));
    // Back to the intended end point before the release, so that the excursion beyond the edge
    // does not become part of the zoom.
    send(QEvent::MouseMove, b, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::NoButton);
    // Index 0 is the zoom base, so 1 means that exactly one zoom was pushed.
    QCOMPARE(zoomer->zoomRectIndex(), 1u);
    const QRectF zoomed = zoomer->zoomRect();
    QVERIFY2(qAbs(zoomed.width() - 604800000.0) < 1e6, qPrintable(QString::number(zoomed.width())));
    QVERIFY(qAbs(zoomed.height() - 3600000.0) < 1e5);
    // Widened around the centre of the selection.
    QVERIFY(qAbs(zoomed.center().x() - ms(at(2024, 6, 2, 0, 0))) < 86400000.0);
    // The vertical centre is 12:05. A day on at most 600 pixels gives at least 2.4 minutes a
    // pixel, so ten minutes leave room for rounding.
    QVERIFY(qAbs(zoomed.center().y() - (y0 + 12 * 3600000.0 + 300000.0)) < 600000.0);
}

void TestPlotTools::exportFilters()
{
    QCOMPARE(plotframe::exportFilters({"png", "jpg"}),
             QStringLiteral("PDF documents (*.pdf);;SVG documents (*.svg);;Images ( *.png *.jpg)"));
    // Without image formats the whole Images entry is dropped rather than left empty.
    QCOMPARE(plotframe::exportFilters({}), QStringLiteral("PDF documents (*.pdf);;SVG documents (*.svg)"));
}

void TestPlotTools::renderDocuments_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("pdf") << "plot.pdf";
    QTest::newRow("svg") << "plot.svg";
    QTest::newRow("png") << "plot.png";
    QTest::newRow("upper-case suffix") << "plot.PNG";
}

void TestPlotTools::renderDocuments()
{
    QFETCH(QString, name);
    SmallPlot small;
    const QString path = dir.filePath(name);
    // The return value is the error text, so an empty string means success.
    QCOMPARE(plotframe::renderPlotDocument(&small.plot, path), QString());
    // 300 x 200 mm at 85 dpi.
    const QSize expected(1004, 669);
    if (name.endsWith(QLatin1String(".pdf"))) {
        QProcess pdftoppm;
        // Rasterised at the same 85 dpi, so the page can be compared with the expected image size.
        // With -singlefile the output is named page.png, without a page number.
        pdftoppm.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("85"), QStringLiteral("-png"),
                                                     QStringLiteral("-singlefile"), path, dir.filePath(QStringLiteral("page"))});
        QVERIFY2(pdftoppm.waitForFinished(60000), "pdftoppm (poppler-utils) did not run");
        QCOMPARE(pdftoppm.exitCode(), 0);
        const QImage page(dir.filePath(QStringLiteral("page.png")));
        QVERIFY(!page.isNull());
        // Two pixels of tolerance, as the page size is rounded on its way through the PDF.
        QVERIFY2(qAbs(page.width() - expected.width()) <= 2 && qAbs(page.height() - expected.height()) <= 2,
                 qPrintable(QStringLiteral("%1 x %2").arg(page.width()).arg(page.height())));
        // The plot is on the page, not a blank sheet.
        bool ink = false;
        // Every third pixel in both directions is enough to find ink, and the search stops at the
        // first dark one.
        for (int y = 0; y < page.height() && !ink; y += 3)
            for (int x = 0; x < page.width() && !ink; x += 3)
                ink = qGray(page.pixel(x, y)) < 100;
        QVERIFY(ink);
    } else if (name.endsWith(QLatin1String(".svg"))) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        QString root, title;
        int texts = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            // The first start element is the document's root; it has to be noted before
            // readElementText moves the reader on.
            if (root.isEmpty())
                root = xml.name().toString();
            // Counts text elements holding the plot's title, including text in nested elements.
            // The title must therefore be exported as text, not as outlines.
            if (xml.name() == QLatin1String("text"))
                texts += xml.readElementText(QXmlStreamReader::IncludeChildElements).contains(QLatin1String("Temperature"));
        }
        // The loop also ends on malformed XML, so the error has to be checked after it.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(root, QStringLiteral("svg"));
        QVERIFY(texts >= 1);
    } else {
        const QImage image(path);
        QCOMPARE(image.size(), expected);
        // The resolution is stored per metre: 85 / 25.4 * 1000 = 3346.5, which rounds to 3346.
        QCOMPARE(image.dotsPerMeterX(), qRound(85 / 25.4 * 1000));
    }
}

void TestPlotTools::exportFailuresAreReported()
{
    SmallPlot small;
    // The folder "missing" does not exist: the export must return a message and must not create
    // the file.
    QVERIFY(!plotframe::renderPlotDocument(&small.plot, dir.filePath(QStringLiteral("missing/plot.pdf"))).isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/plot.pdf"))));
    // An unknown suffix is refused with a message that names it.
    QVERIFY(plotframe::renderPlotDocument(&small.plot, dir.filePath(QStringLiteral("plot.xyz")))
                .contains(QLatin1String("xyz")));

    // A failed export leaves an earlier file as it was.
    const QString kept = dir.filePath(QStringLiteral("kept.png"));
    QVERIFY(writeText(kept, QStringLiteral("earlier")));

    plotframe::PlotExporter exporter(QStringLiteral("temperatureCurve.pdf"));
    QStringList reports;
    QString proposed, filters;
    // Reporter and chooser stand in for the dialogs, so run() needs no user. They capture by
    // reference, which lets the checks below read what they were given.
    exporter.setReporter([&](QWidget *, const QString &m) { reports.append(m); });
    exporter.setChooser([&](QWidget *, const QString &, const QString &p, const QString &f) {
        proposed = p;
        filters = f;
        // This folder does not exist either, so the chosen path makes the export fail and has to
        // turn up in the report.
        return dir.filePath(QStringLiteral("nowhere/x.svg"));
    });
    QVERIFY(!exporter.run(&small.plot));
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().contains(QLatin1String("nowhere/x.svg")));
    // The bare file name passed to the constructor is proposed with a folder in front of it.
    QVERIFY(proposed.endsWith(QLatin1String("/temperatureCurve.pdf")));
    QVERIFY(filters.startsWith(QLatin1String("PDF documents (*.pdf);;SVG documents (*.svg);;Images ( *.")));

    // Cancelled: nothing written, nothing reported.
    exporter.setChooser([](QWidget *, const QString &, const QString &, const QString &) { return QString(); });
    QVERIFY(!exporter.run(&small.plot));
    // Still the one report from the failure above.
    QCOMPARE(reports.size(), 1);

    exporter.setChooser([&](QWidget *, const QString &, const QString &, const QString &) { return kept; });
    QVERIFY(exporter.run(&small.plot));
    // The file held plain text before, so a readable image of the full size shows that the
    // successful export replaced it.
    QCOMPARE(QImage(kept).size(), QSize(1004, 669));
}

int main(int argc, char **argv)
{
    // The time zone comes first, before any local time is converted: the values from ms() and the
    // days and clock times in the tracker texts depend on it.
    useBerlinTime();
    QApplication app(argc, argv);
    TestPlotTools test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_plottools.moc"
