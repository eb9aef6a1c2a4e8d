/*
 * Sets a flag in the plot's own layout; plot must not be null.
 */
#include "plots/plotlayoutalign.h"

#include <qwt_plot.h>
#include <qwt_plot_layout.h>

void alignCanvasToScales(QwtPlot *plot)
{
    plot->plotLayout()->setAlignCanvasToScales(true);
}
