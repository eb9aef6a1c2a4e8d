#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>

#include <qwt_plot_curve.h>
#include <qwt_plot_zoomer.h>

class QHBoxLayout;
class QPushButton;
class QwtPlot;

// The "Refresh" and "Export" buttons of a plot form, made children of owner and appended to row.
struct PlotButtons
{
    QPushButton *refresh = nullptr;
    QPushButton *exportButton = nullptr;
};
PlotButtons addRefreshAndExportButtons(QWidget *owner, QHBoxLayout *row);

// The colours of channels 1 to 4 in every plot that shows them side by side.
inline std::array<QColor, 4> channelColours()
{
    return {QColor(122, 184, 0), QColor(Qt::darkCyan), QColor(Qt::darkRed), QColor(Qt::darkGray)};
}

// Keeps a picker's point on the canvas: a rubber band or tracker dragged past the canvas edge
// ends on that edge. Shared by every zoomer of the plots.
inline QPoint clampToCanvas(const QPoint &pos, const QWidget *canvas)
{
    if (!canvas)
        return pos;
    const QRect r = canvas->contentsRect();
    QPoint p = pos;
    if (p.x() > r.right())
        p.setX(r.right());
    if (p.x() < r.left())
        p.setX(r.left());
    if (p.y() < r.top())
        p.setY(r.top());
    if (p.y() > r.bottom())
        p.setY(r.bottom());
    return p;
}

// Texts next to the mouse of the plot zoomers. Dates are milliseconds since the epoch, shown in
// local time.
namespace trackertext {

// The day a date-axis position belongs to: the local date of x + 12 h, "yyyy-MM-dd".
QString dayText(double x);
// For a horizontal or vertical line rubber band the one coordinate (4 decimals), else a null text.
QString lineText(int rubberBand, const QPointF &pos, bool localeFormat);
// The activity plot: day label and time rounded to ten minutes (ties upwards). In centre-night
// mode a morning belongs to the day before.
QString activityText(const QPointF &pos, bool centerNight);

} // namespace trackertext

// A curve that leaves out every point whose y equals the gap value exactly; each run of other
// points is drawn on its own, so lines never bridge a gap.
class QwtPlotGappedCurve : public QwtPlotCurve
{
public:
    QwtPlotGappedCurve(const QString &title, double gapValue);
    explicit QwtPlotGappedCurve(double gapValue);
    ~QwtPlotGappedCurve() override;

    double gapValue() const { return m_gapValue; }
    // The runs [start, end] that drawSeries hands to the curve for the points from to to.
    QVector<QPair<int, int>> sections(int from, int to) const;

    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect, int from, int to) const override;

private:
    const double m_gapValue;
};

// Zoomers of the plot forms. Each keeps its tracker on the canvas and shows the position in
// its plot's units.
class MyQwtPlotZoomer : public QwtPlotZoomer // reference levels
{
public:
    explicit MyQwtPlotZoomer(QWidget *canvas);
    ~MyQwtPlotZoomer() override;
    void move(const QPoint &pos) override;
    QwtText trackerTextF(const QPointF &pos) const override;
};

class MyQwtPlotZoomer2 : public QwtPlotZoomer // activity
{
public:
    MyQwtPlotZoomer2(QWidget *canvas, QwtPlot *plot);
    ~MyQwtPlotZoomer2() override;
    void move(const QPoint &pos) override;
    QwtText trackerTextF(const QPointF &pos) const override;
    // 7 days by 1 hour: the smallest zoom of the activity plot.
    QSizeF minZoomSize() const override;

private:
    QwtPlot *m_plot;
};

class MyQwtPlotZoomer3 : public QwtPlotZoomer // files per day
{
public:
    explicit MyQwtPlotZoomer3(QWidget *canvas);
    ~MyQwtPlotZoomer3() override;
    void move(const QPoint &pos) override;
    QwtText trackerTextF(const QPointF &pos) const override;
};

class MyQwtPlotZoomer4 : public QwtPlotZoomer // temperature
{
public:
    explicit MyQwtPlotZoomer4(QWidget *canvas);
    ~MyQwtPlotZoomer4() override;
    void move(const QPoint &pos) override;
    QwtText trackerTextF(const QPointF &pos) const override;
};

class MyQwtPlotZoomer5 : public QwtPlotZoomer // precipitation
{
public:
    explicit MyQwtPlotZoomer5(QWidget *canvas);
    ~MyQwtPlotZoomer5() override;
    void move(const QPoint &pos) override;
    QwtText trackerTextF(const QPointF &pos) const override;
};
