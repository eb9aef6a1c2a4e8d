/*
 * Declares a widget that shows one curve and two level markers for the channel in m_channel.
 * update() takes the device code, the folder and, for four channels, a name, an integer and a
 * level, and members of matching names are there to hold them. The accessors expose the plot, its
 * items and the exporter without passing on ownership.
 */
#pragma once

#include "plots/plotframe.h"

#include <QWidget>

#include <array>

class MyQwtPlotZoomer;
class QGridLayout;
class QLabel;
class QPushButton;
class QwtPlot;
class QwtPlotGappedCurve;
class QwtPlotMarker;

// The reference-level tab: the microphone-test levels of "reference.txt" for one channel at a
// time, between lines 6 dB above and below the channel's calibrated test-signal level.
class ReferencePlotForm : public QWidget
{
    Q_OBJECT

public:
    explicit ReferencePlotForm(QWidget *parent = nullptr);

    plotframe::PlotExporter &exporter() { return m_exporter; }
    // The plot, the curve and both markers start as null, so a caller can get null from these
    // accessors before they are built.
    QwtPlot *plot() const { return m_plot; }
    QwtPlotGappedCurve *curve() const { return m_curve; }
    QwtPlotMarker *upperMarker() const { return m_upper; }
    QwtPlotMarker *lowerMarker() const { return m_lower; }
    int shownChannel() const { return m_channel; }

public slots:
    void init();
    // This name hides QWidget::update(), so a plain repaint through this type needs the qualified
    // QWidget::update().
    void update(int usgConnected, QString baseDirectory, QString name0, QString name1, QString name2,
                QString name3, int integratedRef, double testsigLevel, int integratedRef1, double testsigLevel1,
                int integratedRef2, double testsigLevel2, int integratedRef3, double testsigLevel3);
    void plotReference();
    void setView(QString view);

private slots:
    void on_pushButton_left_clicked();
    void on_pushButton_right_clicked();
    void on_pushButton_refresh_clicked();
    void on_pushButton_export_clicked();

private:
    void showMessage(const QString &text, bool hideArrows);

    plotframe::PlotExporter m_exporter{QStringLiteral("referenceLevelCurve.pdf")};
    QGridLayout *gridLayout_22 = nullptr;
    QLabel *label_init = nullptr;
    QLabel *label_error = nullptr;
    QPushButton *pushButton_left = nullptr;
    QPushButton *pushButton_right = nullptr;
    QPushButton *pushButton_refresh = nullptr;
    QPushButton *pushButton_export = nullptr;

    QwtPlot *m_plot = nullptr;
    int m_channel = 1;
    QwtPlotMarker *m_upper = nullptr;
    QwtPlotMarker *m_lower = nullptr;
    QwtPlotGappedCurve *m_curve = nullptr;
    MyQwtPlotZoomer *m_zoomer = nullptr;
    int m_usgConnected = 0;
    QString baseDirectory;
    QString name0, name1, name2, name3;
    std::array<int, 4> integratedRef{};
    // All four levels start at -100, while the integers above start at 0.
    std::array<double, 4> testsigLevel{{-100, -100, -100, -100}};
};
