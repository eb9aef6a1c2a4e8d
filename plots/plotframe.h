#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <initializer_list>

class QWidget;
class QwtPlot;
class QwtPlotZoomer;

// What the plot forms share: the frame of the history plots, the view modes and the export.
namespace plotframe {

enum class DateFormats { FilesPerDay, History };

// Canvas, grid, axis fonts and the date axis of a history plot (files per day, temperature,
// precipitation, reference level); the plot gets 20 px margins.
void buildHistoryFrame(QwtPlot *plot, DateFormats formats, const QString &leftAxisTitle);
// Stack depth 1, pens, tracker always on, right button (with Ctrl) back to the base.
void setUpHistoryZoomer(QwtPlotZoomer *zoomer);
// Middle-button panner on the canvas.
void addPanner(QwtPlot *plot);
// New full range on both axes; it becomes the zoom base unless a zoom is active.
void applyZoomBase(QwtPlot *plot, QwtPlotZoomer *zoomer, double x0, double x1, double y0, double y1);

// "pc" is the desktop view, any other text the tablet view.
inline bool isDesktopView(const QString &view)
{
    return view == QLatin1String("pc");
}
// Title font and the axis font of the given axes for the view; no replot.
void applyViewFonts(QwtPlot *plot, const QString &title, bool desktop, std::initializer_list<int> axes);

// The filters of the export dialog: PDF, SVG and, when Qt can write images, one image filter.
QString exportFilters(const QList<QByteArray> &imageFormats);

// Writes the plot as shown into fileName; the format follows the suffix (pdf, svg or an image
// format Qt writes). The file is replaced only when it was written whole. Empty on success,
// else why it failed.
QString renderPlotDocument(QwtPlot *plot, const QString &fileName, const QSizeF &sizeMM = QSizeF(300, 200),
                           int resolution = 85);

// The Export button of a plot form: proposes <desktop>/<name>, asks for the file and writes it.
// A failure is reported to the user.
class PlotExporter
{
public:
    using Chooser = std::function<QString(QWidget *parent, const QString &caption, const QString &proposed,
                                          const QString &filters)>;
    using Reporter = std::function<void(QWidget *parent, const QString &message)>;

    explicit PlotExporter(const QString &proposedName);
    // Replace the file dialog and the message box (tests, scripted use).
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    void setReporter(Reporter reporter) { m_reporter = std::move(reporter); }
    QString proposedPath() const;
    // False when nothing was written (cancelled or failed).
    bool run(QwtPlot *plot);

private:
    QString m_name;
    Chooser m_chooser;
    Reporter m_reporter;
};

} // namespace plotframe
