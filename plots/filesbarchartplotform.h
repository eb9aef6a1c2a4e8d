#pragma once

#include "plots/plotframe.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <array>

class MyQwtPlotZoomer3;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QwtLegend;
class QwtPlot;
class QwtPlotCurve;

// The files-per-day tab: one bar per day and channel with the number of recordings created
// that day, over the span from the oldest to the newest recording.
class FilesBarChartPlotForm : public QWidget
{
    Q_OBJECT

public:
    explicit FilesBarChartPlotForm(QWidget *parent = nullptr);

    plotframe::PlotExporter &exporter() { return m_exporter; }
    QwtPlot *plot() const { return m_plot; }
    QwtPlotCurve *curve(int channel) const;

public slots:
    void init(QString name0, QString name1, QString name2, QString name3);
    void update(int usgConnected, QString baseDirectory, QString name0, QString name1, QString name2,
                QString name3);
    void plotCalls();
    void setView(QString view);

private slots:
    void on_pushButton_refresh_clicked();
    void on_pushButton_export_clicked();
    void legendChecked(const QVariant &itemInfo, bool on, int index);

private:
    void showMessage(const QString &text);
    void setLegendLabel(QwtPlotCurve *curve, bool check, bool visible);

    plotframe::PlotExporter m_exporter{QStringLiteral("activityBarchart.pdf")};
    QVBoxLayout *layout = nullptr;
    QLabel *label_25 = nullptr;
    QLabel *label_18 = nullptr;
    QPushButton *pushButton_refresh = nullptr;
    QPushButton *pushButton_export = nullptr;

    QwtPlot *m_plot = nullptr;
    MyQwtPlotZoomer3 *m_zoomer = nullptr;
    std::array<QwtPlotCurve *, 4> m_curves{};
    QwtLegend *m_legend = nullptr;
    std::array<QColor, 4> colours;
    bool firstPlot = false;
    int usgConnected = 0;
    QString baseDirectory;
    QString name0, name1, name2, name3;
};
