/*
 * Plots one column of the tab-separated condition log against time, as temperature in one tab and
 * precipitation in the other. The shared base reads the file and draws it; a Twin record passed to
 * its constructor holds the texts, colour, column and axis rule that differ, and the subclasses
 * add their zoomer and the refresh connection. The constructor sets up labels and buttons, init()
 * creates plot, curve and zoomer, and before that replot() and setView() do nothing. Every
 * replot() reads the log from its beginning and replaces the samples. The form shows either the
 * hint, the no-data notice or the plot.
 */
#include "plots/conditionplotforms.h"

#include "plots/plottools.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>

#include <qwt_date.h>
#include <qwt_plot.h>
#include <qwt_symbol.h>

#include <cmath>
#include <limits>

// Leaves the plot to init(), which inserts it above these labels. createZoomer() is pure virtual
// here, so it could not be called while the base is still being constructed.
ConditionPlotForm::ConditionPlotForm(const Twin &twin, QWidget *parent)
    : QWidget(parent), twin(twin), m_exporter(twin.exportName)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 300);
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hintLabel = new QLabel(twin.hintText, this);
    hintLabel->setObjectName(twin.hintName);
    hintLabel->setAlignment(Qt::AlignCenter);
    noDataLabel = new QLabel(QStringLiteral("No or only empty ConditionLog-File found in Monitoring Directory"), this);
    noDataLabel->setObjectName(twin.noDataName);
    noDataLabel->setAlignment(Qt::AlignCenter);
    if (twin.hintFirst) {
        layout->addWidget(hintLabel);
        layout->addWidget(noDataLabel);
    } else {
        layout->addWidget(noDataLabel);
        layout->addWidget(hintLabel);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    const PlotButtons buttons = addRefreshAndExportButtons(this, row);
    pushButton_refresh = buttons.refresh;
    pushButton_export = buttons.exportButton;
    layout->addLayout(row);
    connect(pushButton_export, &QPushButton::clicked, this, &ConditionPlotForm::on_pushButton_export_clicked);
}

void ConditionPlotForm::init()
{
    // To be called once and before the first update(): it creates a new plot, curve and zoomer
    // each time it runs.
    m_plot = new QwtPlot;
    // The same infinity that replot() stores for a missing reading; the two must stay equal for
    // the curve to recognise a gap.
    m_curve = new QwtPlotGappedCurve(std::numeric_limits<double>::infinity());
    layout->insertWidget(0, m_plot);
    plotframe::buildHistoryFrame(m_plot, plotframe::DateFormats::History, twin.axisTitle);
    m_zoomer = createZoomer(m_plot->canvas());
    plotframe::setUpHistoryZoomer(m_zoomer);
    plotframe::addPanner(m_plot);
    m_curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    m_curve->setPen(twin.pen, 0, Qt::SolidLine);
    m_curve->attach(m_plot);
    m_plot->hide();
    noDataLabel->hide();
    pushButton_export->setEnabled(false);
    hintLabel->show();
}

// Reverses what replot() switched on at its start. Reached when the log cannot be opened or holds
// no line with a readable time.
void ConditionPlotForm::showNoData()
{
    m_plot->hide();
    noDataLabel->show();
    hintLabel->hide();
    pushButton_export->setEnabled(false);
}

void ConditionPlotForm::replot(const QString &file)
{
    if (!m_plot)
        return;
    // The plot is shown before the file is read; both failure exits below go through showNoData()
    // to hide it again.
    m_plot->show();
    noDataLabel->hide();
    hintLabel->hide();
    pushButton_export->setEnabled(true);

    QFile log(file);
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        showNoData();
        return;
    }
    const double gap = std::numeric_limits<double>::infinity();
    QVector<QPointF> points;
    QDateTime earliest, latest;
    // The bounds start crossed over, so that the first valid reading replaces both even if the
    // first line had none: after "nan", a reading of 12.5 gives qMax(-50, 12.5) and qMin(50,
    // 12.5), both 12.5.
    double largest = -50, smallest = 50;
    bool first = true;
    QTextStream in(&log);
    QString line;
    while (in.readLineInto(&line)) {
        // Data lines begin with the year, hence the digit test. The two words lack their first
        // letter so that "Logging" and "logging" both match, which drops such lines even when they
        // start with a date.
        if (!(line.startsWith(QLatin1Char('1')) || line.startsWith(QLatin1Char('2')) ||
              line.startsWith(QLatin1Char('3'))) ||
            line.contains(QLatin1String("ogging")) || line.contains(QLatin1String("onitoring")))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        const QDateTime time = QDateTime::fromString(fields.at(0), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // A line without a readable time cannot be placed; it is left out.
        if (!time.isValid())
            continue;
        // "nan", an infinite value and text that is no number are all missing values.
        bool isNumber = false;
        // value() gives an empty string when the line has too few columns, so a line cut short
        // counts as a missing reading instead of failing on the index.
        double value = fields.value(twin.column).trimmed().toDouble(&isNumber);
        const bool valid = isNumber && std::isfinite(value);
        if (!valid)
            value = gap;
        // A line whose value is missing still widens the time range and still adds a point, the
        // gap; only the value bounds leave it out.
        if (first) {
            earliest = latest = time;
            if (valid)
                largest = smallest = value;
        } else {
            // The lines need not be in time order for the axis to cover them all. The points
            // themselves stay in file order.
            if (time < earliest)
                earliest = time;
            if (time > latest)
                latest = time;
            if (valid) {
                largest = qMax(largest, value);
                smallest = qMin(smallest, value);
            }
        }
        first = false;
        points.append(QPointF(QwtDate::toDouble(time), value));
    }
    log.close();
    // Still true only if no line was accepted.
    if (first) {
        showNoData();
        return;
    }
    m_curve->setSamples(points);
    // The first line of a new station's log makes no line to draw and an axis without width:
    // its value is marked, on the half days around it.
    m_curve->setSymbol(points.size() == 1
                           ? new QwtSymbol(QwtSymbol::Ellipse, QBrush(twin.pen), QPen(twin.pen), QSize(5, 5))
                           : nullptr);
    // Also the case when several lines carry the same second. One reading at 08:00 gets an axis
    // from 20:00 the day before to 20:00 the same day.
    if (earliest == latest) {
        earliest = earliest.addSecs(-12 * 3600);
        latest = latest.addSecs(12 * 3600);
    }
    // Readings from 3 to 18 give a temperature axis from -2 to 23. The fixed range ignores the
    // readings.
    const double y0 = twin.valueRange ? smallest - 5 : 0;
    const double y1 = twin.valueRange ? largest + 5 : 10;
    plotframe::applyZoomBase(m_plot, m_zoomer, QwtDate::toDouble(earliest), QwtDate::toDouble(latest), y0, y1);
}

void ConditionPlotForm::setView(QString view)
{
    if (!m_plot)
        return;
    plotframe::applyViewFonts(m_plot, twin.viewTitle, plotframe::isDesktopView(view), {QwtPlot::yLeft, QwtPlot::xBottom});
    m_plot->replot();
}

void ConditionPlotForm::on_pushButton_export_clicked()
{
    m_exporter.run(m_plot);
}

// ---- the twins ----

TemperaturePlotForm::TemperaturePlotForm(QWidget *parent)
    : ConditionPlotForm({1, QColor(Qt::darkRed), QStringLiteral("Temperature in %1C").arg(QChar(0x00B0)),
                         QStringLiteral("Temperature History"), QStringLiteral("temperatureCurve.pdf"),
                         QStringLiteral("label_31"),
                         QStringLiteral("To show temperature plot  press \"Refresh\"-Button"),
                         QStringLiteral("label_20"), false, true},
                        parent)
{
    setObjectName(QStringLiteral("TemperaturePlotForm"));
    // The base keeps its button pointer private, so the button is looked up by object name. If
    // that name changed, the lookup would return null and a click would do nothing.
    connect(findChild<QPushButton *>(QStringLiteral("pushButton_refresh")), &QPushButton::clicked, this,
            &TemperaturePlotForm::on_pushButton_refresh_clicked);
}

void TemperaturePlotForm::update(QString temperatureFilename)
{
    // Kept so that the refresh button can read the same log again and pick up lines added since.
    logFile = temperatureFilename;
    plotTemperature();
}

void TemperaturePlotForm::plotTemperature()
{
    replot(logFile);
}

void TemperaturePlotForm::on_pushButton_refresh_clicked()
{
    plotTemperature();
}

// Called by init() on the finished object, so the override of the concrete tab is the one that
// runs.
QwtPlotZoomer *TemperaturePlotForm::createZoomer(QWidget *canvas)
{
    return new MyQwtPlotZoomer4(canvas);
}

// The braces fill Twin by position: a field added there needs its value at the same place in both
// subclasses. The last two values put the hint above the no-data notice and fix the left axis at 0
// to 10.
PrecipitationPlotForm::PrecipitationPlotForm(QWidget *parent)
    : ConditionPlotForm({2, QColor(Qt::darkBlue), QStringLiteral("Precipitation in mm/min"),
                         QStringLiteral("Precipitation History"), QStringLiteral("precipitationCurve.pdf"),
                         QStringLiteral("label_39"),
                         QStringLiteral("To show precipitation plot  press \"Refresh\"-Button"),
                         QStringLiteral("label_21"), true, false},
                        parent)
{
    setObjectName(QStringLiteral("PrecipitationPlotForm"));
    connect(findChild<QPushButton *>(QStringLiteral("pushButton_refresh")), &QPushButton::clicked, this,
            &PrecipitationPlotForm::on_pushButton_refresh_clicked);
}

void PrecipitationPlotForm::update(QString precipitationFilename)
{
    logFile = precipitationFilename;
    plotPrecipitation();
}

void PrecipitationPlotForm::plotPrecipitation()
{
    replot(logFile);
}

void PrecipitationPlotForm::on_pushButton_refresh_clicked()
{
    plotPrecipitation();
}

QwtPlotZoomer *PrecipitationPlotForm::createZoomer(QWidget *canvas)
{
    return new MyQwtPlotZoomer5(canvas);
}
