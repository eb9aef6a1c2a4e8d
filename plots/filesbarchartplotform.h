#pragma once

#include "plots/filesperdaydata.h"
#include "plots/plotframe.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <array>

class MyQwtPlotZoomer3;
class QLabel;
class QPushButton;
class QThread;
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
    ~FilesBarChartPlotForm() override;

    plotframe::PlotExporter &exporter() { return m_exporter; }
    QwtPlot *plot() const { return m_plot; }
    QwtPlotCurve *curve(int channel) const;
    // A count of the folders is under way.
    bool counting() const { return m_countGeneration != m_doneGeneration; }

public slots:
    void init(QString name0, QString name1, QString name2, QString name3);
    void update(int usgConnected, QString baseDirectory, QString name0, QString name1, QString name2,
                QString name3);
    // Draws the counts at hand and counts the folders again in the worker; the chart follows
    // when that is done.
    void plotCalls();
    void setView(QString view);
    // A finished recording in one of the channel folders: counted on its day and drawn.
    void addRecording(QString filename, int channel);

signals:
    void startCount(quint64 generation, QStringList folders);

private slots:
    void on_pushButton_refresh_clicked();
    void on_pushButton_export_clicked();
    void legendChecked(const QVariant &itemInfo, bool on, int index);
    void counted(quint64 generation, QSharedPointer<filesperday::Data> data);

private:
    // The folders of the channels in use; empty with a message when there is nothing to count.
    QStringList usedFolders(QString *message) const;
    // Counts a recording in the data at hand; false when it is not of its folders or counted already.
    bool addToData(const QString &path);
    // The data at hand is of the folders in use now.
    bool dataMatches() const;
    void drawFromData();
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

    // The worker and what it last delivered.
    QThread *m_countThread = nullptr;
    filesperday::Counter *m_counter = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stopCount = std::make_shared<std::atomic<bool>>(false);
    QSharedPointer<filesperday::Data> m_data;
    quint64 m_countGeneration = 0;
    quint64 m_doneGeneration = 0;
    QStringList m_countFolders;
    // Recordings added while a count runs, given to its result too.
    QStringList m_pendingRecordings;
};
