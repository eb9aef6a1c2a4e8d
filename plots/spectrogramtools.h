#pragma once

#include <qwt_plot_picker.h>
#include <qwt_plot_zoomer.h>

class QWidget;

// Zoomer of the spectrogram viewer: x in seconds, y in kilohertz, and a rubber band that
// stays on the canvas.
class MyQwtZoomer : public QwtPlotZoomer
{
public:
    explicit MyQwtZoomer(QWidget *canvas);
    ~MyQwtZoomer() override;

protected:
    void move(const QPoint &pos) override;
    QwtText trackerTextF(const QPointF &pos) const override;
};

// Picker of the spectrogram viewer: shows time and frequency at the mouse.
class MyQwtPlotPicker : public QwtPlotPicker
{
    Q_OBJECT

public:
    explicit MyQwtPlotPicker(QWidget *canvas);
    ~MyQwtPlotPicker() override;

signals:
    void mouseMoved(const QPointF &pos) const;

protected:
    QwtText trackerTextF(const QPointF &pos) const override;
};
