/*
 * Gives the history charts their common look and behaviour and exports a plot to a PDF, SVG or
 * image file. buildHistoryFrame replaces the plot's canvas, so it has to run before addPanner or a
 * zoomer ties itself to that canvas. applyZoomBase then sets the axis ranges, and applyViewFonts
 * sizes the text for the view. An export goes from PlotExporter::run through the chooser to
 * renderPlotDocument, which returns an error text, empty on success, for the reporter to show.
 */
#include "plots/plotframe.h"

#include "platform/files/checkedsave.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QSvgGenerator>

#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_renderer.h>
#include <qwt_plot_zoomer.h>
#include <qwt_text.h>

namespace plotframe {

namespace {

const QString fontFamily = QStringLiteral("MS Shell Dlg 2");

} // namespace

// The plot takes over the canvas, grid, scale draw and scale engine created here, so nothing has
// to delete them later.
void buildHistoryFrame(QwtPlot *plot, DateFormats formats, const QString &leftAxisTitle)
{
    plot->setContentsMargins(20, 20, 20, 20);
    auto *canvas = new QwtPlotCanvas();
    canvas->setPalette(QPalette(QColor(215, 215, 215)));
    canvas->setBorderRadius(10);
    plot->setCanvas(canvas);

    auto *grid = new QwtPlotGrid();
    grid->setPen(Qt::white, 0, Qt::SolidLine);
    grid->attach(plot);

    const QFont axisFont(fontFamily, 12);
    plot->setAxisFont(QwtPlot::yLeft, axisFont);
    plot->setAxisFont(QwtPlot::xBottom, axisFont);
    plot->setAxisTitle(QwtPlot::yLeft, QwtText(leftAxisTitle));

    auto *draw = new QwtDateScaleDraw(Qt::LocalTime);
    // The scale draw picks a format by the interval between ticks. Intervals not named in a branch
    // keep Qwt's own format, such as minutes and years for files per day, or weeks and months for
    // the others.
    if (formats == DateFormats::FilesPerDay) {
        draw->setDateFormat(QwtDate::Hour, QStringLiteral("hh:mm\nyyyy-MM-dd"));
        draw->setDateFormat(QwtDate::Day, QStringLiteral("yyyy-MM-dd"));
        draw->setDateFormat(QwtDate::Week, QStringLiteral("yyyy-MM"));
        draw->setDateFormat(QwtDate::Month, QStringLiteral("yyyy-MM"));
    } else {
        draw->setDateFormat(QwtDate::Millisecond, QStringLiteral("hh:mm:ss:zzz\nyyyy-MM-dd"));
        draw->setDateFormat(QwtDate::Second, QStringLiteral("hh:mm:ss\nyyyy-MM-dd"));
        draw->setDateFormat(QwtDate::Minute, QStringLiteral("hh:mm\nyyyy-MM-dd"));
        draw->setDateFormat(QwtDate::Hour, QStringLiteral("hh:mm\nyyyy-MM-dd"));
        draw->setDateFormat(QwtDate::Day, QStringLiteral("yyyy-MM-dd"));
    }
    draw->setLabelRotation(-50.0);
    draw->setLabelAlignment(Qt::AlignLeft | Qt::AlignBottom);
    plot->setAxisScaleDraw(QwtPlot::xBottom, draw);
    // The draw and the engine must use the same time zone: the engine places day ticks at local
    // midnight, and the draw would otherwise label them with another hour or date.
    plot->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
}

// With a stack depth of 1 there is a single zoom step above the base, so right click (one step
// back) and Ctrl with right click (back to the base) end at the same view. Moving MouseSelect3 to
// the right button also leaves the middle one free for addPanner.
void setUpHistoryZoomer(QwtPlotZoomer *zoomer)
{
    zoomer->setMaxStackDepth(1);
    zoomer->setRubberBandPen(QPen(Qt::black));
    zoomer->setTrackerMode(QwtPicker::AlwaysOn);
    zoomer->setTrackerPen(QPen(Qt::darkGray));
    zoomer->setMousePattern(QwtEventPattern::MouseSelect2, Qt::RightButton, Qt::ControlModifier);
    zoomer->setMousePattern(QwtEventPattern::MouseSelect3, Qt::RightButton);
}

void addPanner(QwtPlot *plot)
{
    auto *panner = new QwtPlotPanner(plot->canvas());
    panner->setMouseButton(Qt::MiddleButton);
}

void applyZoomBase(QwtPlot *plot, QwtPlotZoomer *zoomer, double x0, double x1, double y0, double y1)
{
    // A step of 0 lets the scale engine choose the tick spacing.
    plot->setAxisScale(QwtPlot::xBottom, x0, x1, 0);
    plot->setAxisScale(QwtPlot::yLeft, y0, y1, 0);
    if (zoomer->zoomRectIndex() == 0) {
        plot->setAxisScale(QwtPlot::xBottom, x0, x1, 0);
        plot->setAxisScale(QwtPlot::yLeft, y0, y1, 0);
        // The zoomer takes its base from the plot's current scales, so they are set first, and
        // true makes it replot beforehand so that the new ranges are in effect. While zoomed in,
        // the old base is kept.
        zoomer->setZoomBase(true);
    }
    plot->replot();
}

void applyViewFonts(QwtPlot *plot, const QString &title, bool desktop, std::initializer_list<int> axes)
{
    // The font is set on the text itself, which overrides the title label's own font, and normal
    // weight replaces Qwt's bold default.
    QwtText text(title);
    QFont titleFont(fontFamily, desktop ? 10 : 16);
    titleFont.setWeight(QFont::Normal);
    text.setFont(titleFont);
    plot->setTitle(text);
    const QFont axisFont(fontFamily, desktop ? 8 : 12);
    for (int axis : axes)
        plot->setAxisFont(axis, axisFont);
}

// The filters are joined by ";;" as QFileDialog expects. With the formats png and jpg the last one
// reads "Images ( *.png *.jpg)"; with none it is left out.
QString exportFilters(const QList<QByteArray> &imageFormats)
{
    QStringList filters{QStringLiteral("PDF documents (*.pdf)"), QStringLiteral("SVG documents (*.svg)")};
    if (!imageFormats.isEmpty()) {
        QString images = QStringLiteral("Images (");
        for (const QByteArray &format : imageFormats)
            images += QStringLiteral(" *.") + QString::fromLatin1(format);
        images += QLatin1Char(')');
        filters.append(images);
    }
    return filters.join(QStringLiteral(";;"));
}

QString renderPlotDocument(QwtPlot *plot, const QString &fileName, const QSizeF &sizeMM, int resolution)
{
    if (!plot || sizeMM.isEmpty() || resolution <= 0)
        return QStringLiteral("Nothing to export");
    // The suffix alone decides the format, in either case, so "Plot.PDF" is a PDF. A name without
    // a suffix is refused here, before any file is opened.
    const QString format = QFileInfo(fileName).suffix().toLower();
    const bool image = QImageWriter::supportedImageFormats().contains(format.toLatin1());
    if (format != QLatin1String("pdf") && format != QLatin1String("svg") && !image)
        return QStringLiteral("Unknown file type \"") + format + QStringLiteral("\"");

    const double mmToInch = 1.0 / 25.4;
    // The size in dots: 254 mm at 100 dots per inch is 10 inches, so 1000 dots.
    const QSizeF size = sizeMM * mmToInch * resolution;
    const QRectF documentRect(0.0, 0.0, size.width(), size.height());
    const QString title = QFileInfo(fileName).completeBaseName();
    QwtPlotRenderer renderer;

    // Written beside the target and renamed when whole, so a failed export never leaves a
    // damaged file in place of an earlier one.
    CheckedSave file(fileName);
    if (!file.open())
        return file.errorString();

    if (format == QLatin1String("pdf")) {
        QPdfWriter writer(file.device());
        writer.setPageSize(QPageSize(sizeMM, QPageSize::Millimeter));
        // Without margins the page and documentRect cover the same area, so the plot fills the
        // page.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(resolution);
        writer.setTitle(title);
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.cancel();
            return QStringLiteral("The PDF document could not be started");
        }
        renderer.render(plot, &painter, documentRect);
        // Ending the painter makes the PDF writer complete the document, which has to happen
        // before the commit.
        painter.end();
    } else if (format == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setTitle(title);
        generator.setOutputDevice(file.device());
        generator.setResolution(resolution);
        generator.setViewBox(documentRect);
        generator.setSize(documentRect.size().toSize());
        QPainter painter;
        if (!painter.begin(&generator)) {
            file.cancel();
            return QStringLiteral("The SVG document could not be started");
        }
        renderer.render(plot, &painter, documentRect);
        painter.end();
    } else {
        const QRect imageRect = documentRect.toRect();
        // At 100 dots per inch this is 100 / 25.4 * 1000, rounded to 3937. It is set before
        // painting because font sizes in points follow the picture's resolution.
        const int dotsPerMeter = qRound(resolution * mmToInch * 1000.0);
        QImage picture(imageRect.size(), QImage::Format_ARGB32);
        picture.setDotsPerMeterX(dotsPerMeter);
        picture.setDotsPerMeterY(dotsPerMeter);
        // A new QImage has undefined pixels, so it is filled before anything is drawn.
        picture.fill(QColor(Qt::white).rgb());
        QPainter painter(&picture);
        renderer.render(plot, &painter, imageRect);
        painter.end();
        QImageWriter writer(file.device(), format.toLatin1());
        if (!writer.write(picture)) {
            file.cancel();
            return writer.errorString();
        }
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

PlotExporter::PlotExporter(const QString &proposedName)
    : m_name(proposedName),
      m_chooser([](QWidget *parent, const QString &caption, const QString &proposed, const QString &filters) {
          return QFileDialog::getSaveFileName(parent, caption, proposed, filters);
      }),
      m_reporter([](QWidget *parent, const QString &message) {
          QMessageBox::warning(parent, QStringLiteral("Export File Name"), message);
      })
{
}

QString PlotExporter::proposedPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') + m_name;
}

// Returns true only when the file was written. A cancelled dialog gives an empty name and returns
// false silently, while a failed export also returns false but is reported first.
bool PlotExporter::run(QwtPlot *plot)
{
    const QString fileName = m_chooser(plot, QStringLiteral("Export File Name"), proposedPath(),
                                       exportFilters(QImageWriter::supportedImageFormats()));
    if (fileName.isEmpty())
        return false;
    const QString error = renderPlotDocument(plot, fileName);
    if (error.isEmpty())
        return true;
    m_reporter(plot, QStringLiteral("The plot could not be exported to ") + fileName + QStringLiteral(": ") +
                         error);
    return false;
}

} // namespace plotframe
