/*
 * Supplies what the plot forms have in common: tracker texts, a curve with gaps, five zoomers and
 * a pair of buttons. Each zoomer clamps a moved point to the canvas and, when Qwt asks for the
 * tracker text, tries lineText first; only a null result leads on to the day and value. The curve
 * splits its samples into runs and has the base class draw them one by one.
 */
#include "plots/plottools.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>

#include <qwt_date.h>
#include <qwt_picker.h>
#include <qwt_plot.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

namespace trackertext {

// The shift centres each day on its midnight: a position at 18:00 on 3 May becomes 06:00 on 4 May
// and reads as the 4th.
QString dayText(double x)
{
    return QwtDate::toDateTime(x + 43200000.0, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd"));
}

QString lineText(int rubberBand, const QPointF &pos, bool localeFormat)
{
    const auto number = [localeFormat](double v) {
        return localeFormat ? QLocale().toString(v, 'f', 4) : QString::number(v, 'f', 4);
    };
    if (rubberBand == QwtPicker::HLineRubberBand)
        return number(pos.y());
    if (rubberBand == QwtPicker::VLineRubberBand)
        return number(pos.x());
    // Null, not merely empty: the zoomers test isNull to go on to their own text.
    return QString();
}

QString activityText(const QPointF &pos, bool centerNight)
{
    // Adding five minutes and then cutting the last minute digit rounds to ten minutes: 14:37
    // becomes 14:42 and reads 14:40, while 23:56 becomes 00:01 and reads 00:00.
    const QDateTime t = QwtDate::toDateTime(pos.y() + 300000.0, Qt::LocalTime);
    const QString hh = t.toString(QStringLiteral("hh"));
    QString mm = t.toString(QStringLiteral("mm"));
    mm.chop(1);
    const QString clock = hh + QLatin1Char(':') + mm + QLatin1Char('0');

    // In centre-night mode the hours 0 to 11 lie in the column of the day before, so the label
    // moves on by a day. The rounded hour decides: 23:56 already counts as 00.
    QDateTime d = QwtDate::toDateTime(pos.x() + 43200000.0, Qt::LocalTime);
    if (centerNight && hh.toInt() < 12)
        d = d.addDays(1);
    const QString month = d.toString(QStringLiteral("MMM"));
    // May is not shortened, so it gets no dot.
    const bool may = month == QLatin1String("Mai") || month == QLatin1String("May");
    const QString day = d.toString(may ? QStringLiteral("d. MMM") : QStringLiteral("d. MMM."));
    return day + QLatin1Char('\n') + clock;
}

} // namespace trackertext

// ---- gapped curve ----

QwtPlotGappedCurve::QwtPlotGappedCurve(const QString &title, double gapValue)
    : QwtPlotCurve(title), m_gapValue(gapValue)
{
}

QwtPlotGappedCurve::QwtPlotGappedCurve(double gapValue) : QwtPlotCurve(), m_gapValue(gapValue) {}

QwtPlotGappedCurve::~QwtPlotGappedCurve() = default;

// Each round skips gap points, then follows a run up to the next gap or the last point. Samples 1,
// 2, gap, 3, 4 give [0, 1] and [3, 4]. With from equal to to the loop never starts.
QVector<QPair<int, int>> QwtPlotGappedCurve::sections(int from, int to) const
{
    QVector<QPair<int, int>> out;
    const int count = int(dataSize());
    if (count == 0)
        return out;
    if (to < 0)
        to = count - 1;
    if (to >= count)
        to = count - 1;
    const auto y = [this](int i) { return sample(size_t(i)).y(); };
    int i = qMax(from, 0);
    while (i < to) {
        double v = y(i);
        // The match is exact, so infinity works as a gap value, but NaN would not, being unequal
        // to itself.
        while (i < to && v == m_gapValue)
            v = y(++i);
        const int start = i;
        v = y(i);
        while (i < to && v != m_gapValue)
            v = y(++i);
        // i stands on the gap that ended the run, or else on the last point, which belongs to it.
        // If only gap points were left, end is start - 1 and nothing is added.
        const int end = v == m_gapValue ? i - 1 : i;
        if (start <= end)
            out.append({start, end});
    }
    return out;
}

void QwtPlotGappedCurve::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                    const QRectF &canvasRect, int from, int to) const
{
    if (!painter)
        return;
    const QVector<QPair<int, int>> runs = sections(from, to);
    for (const auto &run : runs)
        QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, run.first, run.second);
    // A series of one point makes no section; a curve with symbols still shows that point.
    const int count = int(dataSize());
    const int last = to < 0 ? count - 1 : to;
    // The bounds are checked before sample is read, and a point holding the gap value stays
    // hidden.
    if (runs.isEmpty() && from == last && from >= 0 && from < count && symbol() &&
        symbol()->style() != QwtSymbol::NoSymbol && sample(size_t(from)).y() != m_gapValue)
        QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, from, from);
}

// ---- zoomers ----

namespace {

QString localeNumber(double v, int decimals)
{
    return QLocale().toString(v, 'f', decimals);
}

QwtText dayValueText(const QwtPicker &picker, const QPointF &pos, const QString &value)
{
    const QString line = trackertext::lineText(picker.rubberBand(), pos, true);
    if (!line.isNull())
        return QwtText(line);
    return QwtText(trackertext::dayText(pos.x()) + QLatin1Char('\n') + value);
}

} // namespace

// The true makes Qwt replot first, so that pending scale changes are in before the zoomer takes
// the scales as its base.
MyQwtPlotZoomer::MyQwtPlotZoomer(QWidget *canvas) : QwtPlotZoomer(canvas, true) {}
MyQwtPlotZoomer::~MyQwtPlotZoomer() = default;
void MyQwtPlotZoomer::move(const QPoint &pos)
{
    QwtPlotPicker::move(clampToCanvas(pos, canvas()));
}
QwtText MyQwtPlotZoomer::trackerTextF(const QPointF &pos) const
{
    return dayValueText(*this, pos, localeNumber(pos.y(), 1) + QStringLiteral(" dBFS"));
}

MyQwtPlotZoomer2::MyQwtPlotZoomer2(QWidget *canvas, QwtPlot *plot) : QwtPlotZoomer(canvas, true), m_plot(plot) {}
MyQwtPlotZoomer2::~MyQwtPlotZoomer2() = default;
void MyQwtPlotZoomer2::move(const QPoint &pos)
{
    QwtPlotPicker::move(clampToCanvas(pos, canvas()));
}
QwtText MyQwtPlotZoomer2::trackerTextF(const QPointF &pos) const
{
    const QString line = trackertext::lineText(rubberBand(), pos, true);
    if (!line.isNull())
        return QwtText(line);
    bool centerNight = false;
    // A plot item titled centerNight, whatever it draws, switches the mode on. It is looked up on
    // each call, so attaching or detaching it counts from the next text on.
    if (m_plot) {
        const QwtPlotItemList items = m_plot->itemList();
        for (const QwtPlotItem *item : items) {
            if (item->title().text() == QLatin1String("centerNight")) {
                centerNight = true;
                break;
            }
        }
    }
    return QwtText(trackertext::activityText(pos, centerNight));
}
QSizeF MyQwtPlotZoomer2::minZoomSize() const
{
    return QSizeF(604800000.0, 3600000.0);
}

MyQwtPlotZoomer3::MyQwtPlotZoomer3(QWidget *canvas) : QwtPlotZoomer(canvas, true) {}
MyQwtPlotZoomer3::~MyQwtPlotZoomer3() = default;
void MyQwtPlotZoomer3::move(const QPoint &pos)
{
    QwtPlotPicker::move(clampToCanvas(pos, canvas()));
}
QwtText MyQwtPlotZoomer3::trackerTextF(const QPointF &pos) const
{
    return dayValueText(*this, pos, localeNumber(pos.y(), 0));
}

MyQwtPlotZoomer4::MyQwtPlotZoomer4(QWidget *canvas) : QwtPlotZoomer(canvas, true) {}
MyQwtPlotZoomer4::~MyQwtPlotZoomer4() = default;
void MyQwtPlotZoomer4::move(const QPoint &pos)
{
    QwtPlotPicker::move(clampToCanvas(pos, canvas()));
}
QwtText MyQwtPlotZoomer4::trackerTextF(const QPointF &pos) const
{
    return dayValueText(*this, pos, localeNumber(pos.y(), 1) + QStringLiteral(" \u00B0C"));
}

MyQwtPlotZoomer5::MyQwtPlotZoomer5(QWidget *canvas) : QwtPlotZoomer(canvas, true) {}
MyQwtPlotZoomer5::~MyQwtPlotZoomer5() = default;
void MyQwtPlotZoomer5::move(const QPoint &pos)
{
    QwtPlotPicker::move(clampToCanvas(pos, canvas()));
}
QwtText MyQwtPlotZoomer5::trackerTextF(const QPointF &pos) const
{
    return dayValueText(*this, pos, localeNumber(pos.y(), 2) + QStringLiteral(" mm/min"));
}

// owner deletes the buttons as their parent. Nothing is connected here, so the caller has to hook
// up both clicks.
PlotButtons addRefreshAndExportButtons(QWidget *owner, QHBoxLayout *row)
{
    PlotButtons b;
    b.refresh = new QPushButton(QIcon(QStringLiteral(":/images/refresh.png")), QStringLiteral("Refresh"), owner);
    b.refresh->setObjectName(QStringLiteral("pushButton_refresh"));
    b.exportButton = new QPushButton(QStringLiteral("Export"), owner);
    b.exportButton->setObjectName(QStringLiteral("pushButton_export"));
    row->addWidget(b.refresh);
    row->addWidget(b.exportButton);
    return b;
}
