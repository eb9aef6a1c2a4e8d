#pragma once

class QwtPlot;

// Lines the plot's canvas up with the ends of its scales. Kept apart because Qwt's layout
// header uses a QFlags constructor that the project's deprecation level removes.
void alignCanvasToScales(QwtPlot *plot);
