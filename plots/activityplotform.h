#pragma once

#include "plots/activitydata.h"
#include "plots/plotframe.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <array>

class ActivityDots;
class MyQwtPlotZoomer2;
class QCheckBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QThread;
class QwtLegend;
class QwtPlot;
class QwtPlotGappedCurve;
class QwtPlotItem;
class QwtPlotMarker;

// The activity tab: for one year a dot per day, 10-minute slot and channel in which recordings
// started, their opacity rising with the count, over the sunrise and sunset curves. The
// folders are read once by a worker; new recordings are added one at a time.
class ActivityPlotForm : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityPlotForm(QWidget *parent = nullptr);
    ~ActivityPlotForm() override;

    plotframe::PlotExporter &exporter() { return m_exporter; }
    QwtPlot *plot() const { return m_plot; }
    // The dots item of channel 1 to 4, null when that channel is not drawn.
    ActivityDots *dots(int channel) const;
    QwtPlotGappedCurve *sunriseCurve() const { return m_sunrise; }
    QwtPlotGappedCurve *sunsetCurve() const { return m_sunset; }
    // The year shown, 0 when none.
    int shownYear() const { return m_shownYear; }
    // A scan of the folders is under way.
    bool scanning() const { return m_scanGeneration != m_doneGeneration; }

public slots:
    void init(QString name0, QString name1, QString name2, QString name3);
    void update(int usgConnected, QString baseDirectory, QString name0, QString name1, QString name2,
                QString name3);
    void plotCalls2();
    void setView(QString view);
    void setLatitude(double lati);
    void setLongitude(double longi);
    void enableLatitude(bool enable);
    void enableLongitude(bool enable);
    void setCenterNight(bool checked);
    // A finished recording of a channel (1 to 4): counted, and its dot shown at once.
    void addRecording(QString filename, int channel);
    // Reads the folders again in the worker; the plot follows when it is done.
    void rescan();

signals:
    void latitudeEdited(double latitude);
    void longitudeEdited(double longitude);
    // A scan has been taken over and the plot drawn from it.
    void scanApplied();

private slots:
    void on_pushButton_left_clicked();
    void on_pushButton_right_clicked();
    void on_pushButton_refresh_clicked();
    void on_pushButton_export_clicked();
    void on_checkBox_plotCenterNight_clicked(bool checked);
    void on_doubleSpinBox_plotLatitude_valueChanged(double value);
    void on_doubleSpinBox_plotLongitude_valueChanged(double value);
    void on_doubleSpinBox_plotLatitude_editingFinished();
    void on_doubleSpinBox_plotLongitude_editingFinished();
    void legend2Checked(const QVariant &itemInfo, bool on, int index);
    void scanned(quint64 generation, QSharedPointer<activity::Data> data);

signals:
    void startScan(quint64 generation, QStringList folders);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    QStringList channelFolders(QString *message) const;
    void showMessage(const QString &text);
    void requestScan(const QStringList &folders);
    void drawFromData();
    void drawSunCurves(int year, bool centerNight);
    void drawDots(int year, bool centerNight);
    // Position of a counter (normal-mode index within the year) in the current mode; false
    // when it lies outside the counters.
    bool dotPosition(int index, bool centerNight, double &x, double &y) const;
    static int alphaFor(quint32 count);
    void setLegendEntry(QwtPlotItem *item, bool visible);

    plotframe::PlotExporter m_exporter{QStringLiteral("activityImage.pdf")};
    QPushButton *pushButton_left = nullptr;
    QPushButton *pushButton_right = nullptr;
    QPushButton *pushButton_refresh = nullptr;
    QPushButton *pushButton_export = nullptr;
    QLabel *label_26 = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *label_68 = nullptr;
    QLabel *label_69 = nullptr;
    QDoubleSpinBox *doubleSpinBox_plotLatitude = nullptr;
    QDoubleSpinBox *doubleSpinBox_plotLongitude = nullptr;
    QCheckBox *checkBox_plotCenterNight = nullptr;
    QGridLayout *plotCell = nullptr;

    int usgConnected = 0;
    QString baseDirectory;
    QString name0, name1, name2, name3;
    std::array<QColor, 4> colours;
    int yearIndex = 0;

    QwtPlot *m_plot = nullptr;
    QwtPlotGappedCurve *m_sunrise = nullptr;
    QwtPlotGappedCurve *m_sunset = nullptr;
    std::array<QwtPlotMarker *, 4> legendMarkers{};
    std::array<ActivityDots *, 4> m_dots{};
    QwtLegend *m_legend = nullptr;
    MyQwtPlotZoomer2 *m_zoomer = nullptr;

    // The worker and what it last delivered.
    QThread *m_scanThread = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stopScan = std::make_shared<std::atomic<bool>>(false);
    QSharedPointer<activity::Data> m_data;
    quint64 m_scanGeneration = 0;
    quint64 m_doneGeneration = 0;
    QStringList m_scanFolders;
    QList<QPair<QString, int>> m_pendingRecordings;
    bool m_rescanWhenShown = false;
    // What the dots show now: year, mode, folder count; 0 year when nothing is drawn.
    int m_shownYear = 0;
    bool m_shownCenterNight = false;
    int m_shownFolders = 0;
};
