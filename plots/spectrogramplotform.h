#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QString>
#include <QVector>
#include <QWidget>

#include "plots/calcspectrogramthread.h"

class InsertTreeWidgetThread;
class MyQwtPlotPicker;
class MyQwtZoomer;
class QEvent;
class QLabel;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;
class QwtMatrixRasterData;
class QwtPlot;
class QwtPlotGrid;
class QwtPlotSpectrogram;
class QwtScaleWidget;

namespace Ui {
class SpectrogramPlotForm;
}

// The spectrogram tab of the plots page: the recordings of up to four channel folders in four
// file trees, listed by loaders in a background thread, and the spectrogram of channel 1 of the
// chosen recording, computed by calcSpectrogramThread in a thread of its own. Recordings are
// only read: viewing one never changes the file.
class SpectrogramPlotForm : public QWidget
{
    Q_OBJECT

public:
    explicit SpectrogramPlotForm(QWidget *parent = nullptr);
    ~SpectrogramPlotForm() override;

    // Builds the plot; called once after construction.
    void init();
    // Shows the trees of the connected device set and lists their folders; -10 and empty
    // texts keep the stored values. Ignored for 500 ms after an accepted call.
    void openSpectrogramTab(int usgConnected = -10, QString baseDirectory = QString(),
                            QString name0 = QString(), QString name1 = QString(), QString name2 = QString(),
                            QString name3 = QString());
    bool isLoadTreeWidgetsLocked() const { return loadLocked; }
    // The navigation keys of the trees (left, right, return, enter); true consumes the key.
    bool keyEvent(QObject *target, QEvent *event);
    // The views of the other plot forms change nothing here.
    void setView(QString view);
    // Loads the recording and asks the worker for its spectrogram; nothing while busy.
    void calculateSpectrogram(QString filename);

    // A spectrogram is being loaded or computed.
    bool isBusy() const { return busy; }
    QwtPlot *plotWidget() const { return plot; }
    const QwtMatrixRasterData *spectrogramData() const { return rasterData; }

public slots:
    void sperrLoadTreeWidgets();
    void stopFileHeaderLoading();
    void spectrogramCalculated(QVector<double> data, int numberOfFfts, double minValue, double maxValue);
    void recordingLoaded(QString filename, QString error, int sampleCount, int bitsPerSample, int sampleRate,
                         SpectrogramSamples samples);
    void slotGetFileItem1(int i, QString name, QString date, QString size);
    void slotGetFileItem2(int i, QString name, QString date, QString size);
    void slotGetFileItem3(int i, QString name, QString date, QString size);
    void slotGetFileItem4(int i, QString name, QString date, QString size);

private slots:
    void on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_treeWidget_2_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_treeWidget_3_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_treeWidget_4_itemDoubleClicked(QTreeWidgetItem *item, int column);

signals:
    void signalLoadFolderInfo1(QString folder);
    void signalLoadFolderInfo2(QString folder);
    void signalLoadFolderInfo3(QString folder);
    void signalLoadFolderInfo4(QString folder);
    void signalGetItem1(int i, bool stop);
    void signalGetItem2(int i, bool stop);
    void signalGetItem3(int i, bool stop);
    void signalGetItem4(int i, bool stop);
    void signalLoadRecording(QString filename);
    void signalCalcSpektrogramm(int sampleSize, int bitsPerSample, int windowSize, float frameSize,
                                QString window, double overlap, SpectrogramSamples timedata, int sampleRate,
                                bool categorize);

private:
    QString folder(int tree) const;
    int treeIndex(const QObject *target) const;
    void addFileRow(int tree, int i, const QString &name, const QString &date, const QString &size);
    void requestRow(int tree, int i);
    void listFolder(int tree);
    void openItem(int tree, QTreeWidgetItem *item);
    void showLoadError(const QString &message);

    std::unique_ptr<Ui::SpectrogramPlotForm> ui;
    std::array<QTreeWidget *, 4> trees{};
    std::array<QLabel *, 4> treeTitles{};

    // The header of the recording whose spectrogram is being computed.
    struct Shown
    {
        int sampleCount = 0;
        int sampleRate = 0;
    };
    std::optional<Shown> shown;

    QwtPlot *plot = nullptr;
    QwtPlotSpectrogram *spectrogram = nullptr;
    QwtMatrixRasterData *rasterData = nullptr;
    QwtScaleWidget *rightAxis = nullptr;
    QwtPlotGrid *grid = nullptr;
    MyQwtZoomer *zoomer = nullptr;
    MyQwtPlotPicker *picker = nullptr;

    bool stop = true;
    bool loadLocked = false;
    bool busy = false;
    int usgConnected = 0;
    QString baseDirectory;
    std::array<QString, 4> names;

    // Per tree: whether the current view lists it, and how many of its listings the loader has
    // not yet begun to answer. Rows that arrive before the last listing began belong to an
    // earlier one and are dropped.
    std::array<bool, 4> listing{};
    std::array<int, 4> listingsInFlight{};
    // Per tree: its newest finished recording is still to be shown when its rows arrive.
    std::array<bool, 4> openNewest{};

    QThread *workerThread = nullptr;
    QThread *loaderThread = nullptr;
    std::unique_ptr<calcSpectrogramThread> worker;
    std::array<std::unique_ptr<InsertTreeWidgetThread>, 4> loaders;
};
