/*
 * Holds the weather-history form and its two concrete tabs. The base owns the widgets and does the
 * reading and drawing, steered by a Twin record fixed at construction; a subclass supplies that
 * record, a zoomer and the name of the log. init() has to run first, then update() names the log
 * and draws it.
 */
#pragma once

#include "plots/plotframe.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QwtPlot;
class QwtPlotGappedCurve;
class QwtPlotZoomer;

// The weather history of the condition log, one column of it: what the temperature and
// precipitation tabs share. A missing value ("nan", infinite, or not a number at all) breaks
// the line.
class ConditionPlotForm : public QWidget
{
    Q_OBJECT

public:
    plotframe::PlotExporter &exporter() { return m_exporter; }
    QwtPlot *plot() const { return m_plot; }
    QwtPlotGappedCurve *curve() const { return m_curve; }

public slots:
    void init();
    void setView(QString view);

protected:
    struct Twin
    {
        // Counted from 0 in the tab-separated line, where field 0 is the time.
        int column;
        // Also colours the symbol that marks a lone reading.
        QColor pen;
        QString axisTitle;
        QString viewTitle;
        QString exportName;
        QString hintName, hintText;
        QString noDataName;
        bool hintFirst;
        bool valueRange; // left axis from the values (temperature) or fixed 0 to 10
    };
    ConditionPlotForm(const Twin &twin, QWidget *parent);
    virtual QwtPlotZoomer *createZoomer(QWidget *canvas) = 0;
    void replot(const QString &logFile);
    // Set by the subclass's update(). A refresh before that finds no file to open and ends in the
    // no-data notice.
    QString logFile;

private slots:
    void on_pushButton_export_clicked();

private:
    void showNoData();

    Twin twin;
    plotframe::PlotExporter m_exporter;
    QVBoxLayout *layout = nullptr;
    QLabel *hintLabel = nullptr;
    QLabel *noDataLabel = nullptr;
    QPushButton *pushButton_refresh = nullptr;
    QPushButton *pushButton_export = nullptr;
    // Null until init(), which replot() and setView() test for.
    QwtPlot *m_plot = nullptr;
    QwtPlotZoomer *m_zoomer = nullptr;
    QwtPlotGappedCurve *m_curve = nullptr;
};

class TemperaturePlotForm : public ConditionPlotForm
{
    Q_OBJECT
public:
    explicit TemperaturePlotForm(QWidget *parent = nullptr);
public slots:
    void update(QString temperatureFilename);
    void plotTemperature();
private slots:
    void on_pushButton_refresh_clicked();
protected:
    QwtPlotZoomer *createZoomer(QWidget *canvas) override;
};

class PrecipitationPlotForm : public ConditionPlotForm
{
    Q_OBJECT
public:
    explicit PrecipitationPlotForm(QWidget *parent = nullptr);
public slots:
    void update(QString precipitationFilename);
    void plotPrecipitation();
private slots:
    void on_pushButton_refresh_clicked();
protected:
    QwtPlotZoomer *createZoomer(QWidget *canvas) override;
};
