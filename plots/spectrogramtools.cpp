/*
 * Supplies the mouse labels of the spectrogram plot. Both trackers first try lineText(), which
 * handles line rubber bands with a single coordinate, and otherwise build a two-line text of
 * seconds and kilohertz. The zoomer writes numbers in a fixed format, the picker in the user's
 * locale.
 */
#include "plots/spectrogramtools.h"

#include "plots/plottools.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <qwt_plot.h>
#include <qwt_text.h>

namespace {

// A line rubber band shows the one coordinate it moves along.
bool lineText(const QwtPicker &picker, const QPointF &pos, bool localised, QString &text)
{
    double value;
    if (picker.rubberBand() == QwtPicker::HLineRubberBand)
        value = pos.y();
    else if (picker.rubberBand() == QwtPicker::VLineRubberBand)
        value = pos.x();
    else
        return false;
    // 1.5 becomes "1.5000", or "1,5000" when localised in a German locale.
    text = localised ? QLocale().toString(value, 'f', 4) : QString::number(value, 'f', 4);
    return true;
}

} // namespace

MyQwtZoomer::MyQwtZoomer(QWidget *canvas) : QwtPlotZoomer(canvas, true) {}

MyQwtZoomer::~MyQwtZoomer() = default;

void MyQwtZoomer::move(const QPoint &pos)
{
    // Clamping before the base class sees the point keeps a drag beyond the edge on the canvas.
    QwtPlotPicker::move(clampToCanvas(pos, plot() ? plot()->canvas() : nullptr));
}

QwtText MyQwtZoomer::trackerTextF(const QPointF &pos) const
{
    QString text;
    if (!lineText(*this, pos, false, text))
        text = QString::number(pos.x(), 'f', 3) + QStringLiteral(" s\n") + QString::number(pos.y(), 'f', 3) +
               QStringLiteral(" kHz");
    return QwtText(text);
}

MyQwtPlotPicker::MyQwtPlotPicker(QWidget *canvas) : QwtPlotPicker(canvas) {}

MyQwtPlotPicker::~MyQwtPlotPicker() = default;

QwtText MyQwtPlotPicker::trackerTextF(const QPointF &pos) const
{
    // Sent whenever the label text is requested, whichever format follows.
    emit mouseMoved(pos);
    QString text;
    if (!lineText(*this, pos, true, text)) {
        const QLocale locale;
        text = locale.toString(pos.x(), 'f', 3) + QStringLiteral(" s\n") + locale.toString(pos.y(), 'f', 1) +
               QStringLiteral(" kHz");
    }
    return QwtText(text);
}
