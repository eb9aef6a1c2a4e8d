/*
 * Lists recordings in up to four trees and draws the spectrogram of one recording at a time.
 * Listing is a chain: openSpectrogramTab() asks the loaders for the folders, and each row that
 * addFileRow() accepts requests the next one. A row, a double click or a key leads to
 * calculateSpectrogram(), then recordingLoaded() and spectrogramCalculated(), with file reading
 * and computing done in the worker's thread. The flag busy admits one such run at a time, and stop
 * ends the row chains. Widgets and flags are touched in the form's own thread, since results come
 * back as queued signals.
 */
#include "plots/spectrogramplotform.h"


#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QHeaderView>
#include <QPen>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <qwt_color_map.h>
#include <qwt_matrix_raster_data.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_spectrogram.h>
#include <qwt_scale_widget.h>

#include "platform/openfiles/openfiles.h"
#include "plots/inserttreewidgetthread.h"
#include "plots/plotlayoutalign.h"
#include "plots/spectrogramlogging.h"
#include "plots/spectrogramtools.h"

#include "ui_spectrogramplotform.h"

namespace {

// The fixed level range of the grey scale, in dB relative to full scale.
constexpr double lowestLevel = -132.5;
constexpr double highestLevel = -56.5;

// The viewer's one request: 512-point Hamming frames without gaps or overlap.
constexpr int windowSize = 512;
constexpr float framePercent = 100.0f;
constexpr double overlap = 0.0;
const QString windowName = QStringLiteral("Hamming");

// How long closing the program waits for a running computation.
constexpr unsigned long threadStopMs = 30000;

// Also serves as a marker: spectrogramCalculated() compares the label's text with it to recognise
// its own notice.
const QString tooShortNotice = QStringLiteral("The Recording is too short to show a Spectrogram");

} // namespace

SpectrogramPlotForm::SpectrogramPlotForm(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::SpectrogramPlotForm>())
{
    ui->setupUi(this);
    // The position in these arrays is the tree number used throughout: names, listing, openNewest
    // and loaders share it, so tree 0 is channel 1. The order must stay the same in all of them.
    trees = {ui->treeWidget, ui->treeWidget_2, ui->treeWidget_3, ui->treeWidget_4};
    treeTitles = {ui->label_88, ui->label_89, ui->label_90, ui->label_91};

    // Queued signals copy their arguments by registered type, so both types have to be known
    // before the first signal crosses threads.
    qRegisterMetaType<SpectrogramSamples>("SpectrogramSamples");
    qRegisterMetaType<QVector<double>>("QVector<double>");

    // The thread gets no parent, because a child would be deleted along with the form even when
    // the destructor has to leave it running.
    workerThread = new QThread;
    worker = std::make_unique<calcSpectrogramThread>();
    connect(this, &SpectrogramPlotForm::signalCalcSpektrogramm, worker.get(), &calcSpectrogramThread::process);
    connect(worker.get(), &calcSpectrogramThread::finished, this, &SpectrogramPlotForm::spectrogramCalculated);
    connect(this, &SpectrogramPlotForm::signalLoadRecording, worker.get(), &calcSpectrogramThread::loadRecording);
    connect(worker.get(), &calcSpectrogramThread::recordingLoaded, this, &SpectrogramPlotForm::recordingLoaded);
    // From here on the worker's slots run in workerThread, because automatic connections compare
    // threads when a signal is emitted, not when it is connected.
    worker->moveToThread(workerThread);
    workerThread->start();

    // All four loaders share this one thread, so their slots run one after another and a slow
    // folder holds up the others.
    loaderThread = new QThread;
    for (auto &loader : loaders)
        loader = std::make_unique<InsertTreeWidgetThread>();
    connect(this, &SpectrogramPlotForm::signalLoadFolderInfo1, loaders[0].get(), &InsertTreeWidgetThread::loadFolderInfo);
    connect(this, &SpectrogramPlotForm::signalLoadFolderInfo2, loaders[1].get(), &InsertTreeWidgetThread::loadFolderInfo);
    connect(this, &SpectrogramPlotForm::signalLoadFolderInfo3, loaders[2].get(), &InsertTreeWidgetThread::loadFolderInfo);
    connect(this, &SpectrogramPlotForm::signalLoadFolderInfo4, loaders[3].get(), &InsertTreeWidgetThread::loadFolderInfo);
    connect(this, &SpectrogramPlotForm::signalGetItem1, loaders[0].get(), &InsertTreeWidgetThread::getTreeWidgetItem);
    connect(this, &SpectrogramPlotForm::signalGetItem2, loaders[1].get(), &InsertTreeWidgetThread::getTreeWidgetItem);
    connect(this, &SpectrogramPlotForm::signalGetItem3, loaders[2].get(), &InsertTreeWidgetThread::getTreeWidgetItem);
    connect(this, &SpectrogramPlotForm::signalGetItem4, loaders[3].get(), &InsertTreeWidgetThread::getTreeWidgetItem);
    connect(loaders[0].get(), &InsertTreeWidgetThread::signalGetTreeWidgetItem, this, &SpectrogramPlotForm::slotGetFileItem1);
    connect(loaders[1].get(), &InsertTreeWidgetThread::signalGetTreeWidgetItem, this, &SpectrogramPlotForm::slotGetFileItem2);
    connect(loaders[2].get(), &InsertTreeWidgetThread::signalGetTreeWidgetItem, this, &SpectrogramPlotForm::slotGetFileItem3);
    connect(loaders[3].get(), &InsertTreeWidgetThread::signalGetTreeWidgetItem, this, &SpectrogramPlotForm::slotGetFileItem4);
    for (int k = 0; k < 4; ++k) {
        // With the form as context object the lambda runs in the form's thread, so the counters
        // need no lock.
        connect(loaders[std::size_t(k)].get(), &InsertTreeWidgetThread::signalFolderListed, this,
                [this, k] { --listingsInFlight[std::size_t(k)]; });
        loaders[std::size_t(k)]->moveToThread(loaderThread);
    }
    loaderThread->start();

    // No rows are accepted until openSpectrogramTab() clears this flag.
    stop = true;
    loadLocked = false;
    busy = false;
}

// Both threads are told to quit before either is waited for, so they wind down side by side.
// quit() takes effect once the running slot returns, so a long computation is finished, not cut
// off. The two waits follow each other and can take 60 s together.
SpectrogramPlotForm::~SpectrogramPlotForm()
{
    // The worker and the loaders may only go once their threads have ended; a thread that does
    // not end in time is left behind with its object rather than destroyed while it runs.
    for (QThread *thread : {workerThread, loaderThread})
        thread->quit();
    if (workerThread->wait(threadStopMs)) {
        worker.reset();
        delete workerThread;
    } else {
        qCWarning(lcSpectrogram) << "Spectrogram worker did not stop in time";
        // release() gives up ownership without deleting, so the member's own destructor does not
        // destroy an object its thread still uses.
        worker.release();
    }
    if (loaderThread->wait(threadStopMs)) {
        for (auto &loader : loaders)
            loader.reset();
        delete loaderThread;
    } else {
        qCWarning(lcSpectrogram) << "Folder loaders did not stop in time";
        for (auto &loader : loaders)
            loader.release();
    }
}

// Until this has run, plot is null, which openSpectrogramTab() and spectrogramCalculated() check
// for. A second call would build a second plot in the same grid cell.
void SpectrogramPlotForm::init()
{
    const QFont font(QStringLiteral("MS Shell Dlg 2"), 8);

    plot = new QwtPlot();
    ui->gridLayout_2->addWidget(plot, 0, 0);
    plot->setMinimumHeight(200);
    plot->setContentsMargins(5, 5, 5, 5);

    spectrogram = new QwtPlotSpectrogram();
    // Zero lets Qwt choose the number of render threads itself.
    spectrogram->setRenderThreadCount(0);
    // The rendered image is kept between repaints, so covering and uncovering the canvas does not
    // render the matrix again.
    spectrogram->setCachePolicy(QwtPlotRasterItem::PaintCache);
    spectrogram->setColorMap(new QwtLinearColorMap(Qt::black, QColor(122, 184, 0)));
    spectrogram->attach(plot);
    alignCanvasToScales(plot);

    QwtText timeTitle(QStringLiteral("Time in s"));
    timeTitle.setFont(font);
    plot->setAxisFont(QwtPlot::xBottom, font);
    plot->setAxisTitle(QwtPlot::xBottom, timeTitle);
    QwtText frequencyTitle(QStringLiteral("Frequency in kHz"));
    frequencyTitle.setFont(font);
    plot->setAxisFont(QwtPlot::yLeft, font);
    plot->setAxisTitle(QwtPlot::yLeft, frequencyTitle);

    rasterData = new QwtMatrixRasterData();
    // The item takes ownership of the data object. rasterData remains a plain pointer for
    // refilling it and must not be deleted here.
    spectrogram->setData(rasterData);

    rightAxis = plot->axisWidget(QwtPlot::yRight);
    rightAxis->setColorBarEnabled(true);
    rightAxis->setColorBarWidth(15);
    rightAxis->setFont(font);
    rightAxis->setMinimumHeight(50);
    QwtText levelTitle(QStringLiteral("Amplitude in dBFS"));
    levelTitle.setFont(font);
    plot->setAxisTitle(QwtPlot::yRight, levelTitle);
    plot->enableAxis(QwtPlot::yRight);

    auto *canvas = new QwtPlotCanvas();
    QPalette black = canvas->palette();
    black.setColor(QPalette::Window, Qt::black);
    canvas->setPalette(black);
    canvas->setBorderRadius(0);
    // setCanvas() deletes the plot's previous canvas. The zoomer and the picker become children of
    // the canvas they are given, so they have to be created on the new one.
    plot->setCanvas(canvas);

    grid = new QwtPlotGrid();
    grid->setPen(QColor(0, 0, 0, 50));
    grid->attach(plot);

    zoomer = new MyQwtZoomer(canvas);
    zoomer->setRubberBandPen(QPen(Qt::red));
    zoomer->setTrackerPen(QPen(Qt::red));
    // The picker below shows the position all the time. With the zoomer's tracker on as well, two
    // labels would appear at the mouse.
    zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    // Key 0 takes the arrow and Home keys away from the zoomer; left and right serve keyEvent()
    // for moving through the files.
    for (auto pattern : {QwtEventPattern::KeyUp, QwtEventPattern::KeyDown, QwtEventPattern::KeyLeft,
                         QwtEventPattern::KeyRight, QwtEventPattern::KeyHome})
        zoomer->setKeyPattern(pattern, 0);
    // MouseSelect3 would step back one zoom level; NoButton leaves that action without a mouse
    // button.
    zoomer->setMousePattern(QwtEventPattern::MouseSelect3, Qt::NoButton);

    picker = new MyQwtPlotPicker(canvas);
    picker->setRubberBandPen(QPen(Qt::red));
    picker->setTrackerPen(QPen(Qt::red));
    picker->setTrackerMode(QwtPicker::AlwaysOn);
    for (auto pattern :
         {QwtEventPattern::KeyUp, QwtEventPattern::KeyDown, QwtEventPattern::KeyLeft, QwtEventPattern::KeyRight})
        picker->setKeyPattern(pattern, 0);
    picker->setMousePattern(QwtEventPattern::MouseSelect3, Qt::NoButton);

    // Until the first spectrogram the canvas stays empty, without scales or a picker that would
    // measure nothing.
    for (int axis : {QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight})
        plot->enableAxis(axis, false);
    picker->setEnabled(false);

    // openSpectrogramTab() shows the plot once a device set with channels is given.
    plot->hide();
}

// Nothing is put between the two parts, so baseDirectory has to end with its own separator:
// "D:/rec/" and "ch1" give "D:/rec/ch1/".
QString SpectrogramPlotForm::folder(int tree) const
{
    return baseDirectory + names[std::size_t(tree)] + QLatin1Char('/');
}

// Gives -1 for null and for objects that are not one of the trees, which keyEvent() takes as a key
// that is not its own.
int SpectrogramPlotForm::treeIndex(const QObject *target) const
{
    for (int k = 0; k < 4; ++k)
        if (target && target == trees[std::size_t(k)])
            return k;
    return -1;
}

// A call during the lock returns before its arguments are stored, so new folder names passed then
// are lost and must be passed again. The parameters hide members of the same name, hence the
// explicit this.
void SpectrogramPlotForm::openSpectrogramTab(int usgConnected, QString baseDirectory, QString name0,
                                             QString name1, QString name2, QString name3)
{
    if (loadLocked)
        return;
    if (usgConnected != -10)
        this->usgConnected = usgConnected;
    if (!baseDirectory.isEmpty())
        this->baseDirectory = baseDirectory;
    const std::array<QString, 4> given{name0, name1, name2, name3};
    for (std::size_t k = 0; k < 4; ++k)
        if (!given[k].isEmpty())
            names[k] = given[k];

    stop = false;
    loadLocked = true;
    QTimer::singleShot(500, this, &SpectrogramPlotForm::sperrLoadTreeWidgets);

    // Trees are emptied before the new listing because addFileRow() accepts a row only when its
    // index equals the number of rows present, so a listing has to start at 0.
    for (QTreeWidget *tree : trees)
        tree->clear();

    int channels = 0;
    QString notice;
    // Only the three cases that set a notice leave channels at 0, so the test after the switch
    // separates notices from trees.
    switch (this->usgConnected) {
    case 0:
        notice = QStringLiteral("Please connect Avisoft UltraSoundGate(s) to show Spectrograms");
        break;
    case -1:
        notice = QStringLiteral("Please do not connect different Avisoft UltraSoundGates to show Spectrograms");
        break;
    case -2:
        notice = QStringLiteral("Please connect an Avisoft UltraSoundGate that the recorder can use to show "
                                "Spectrograms");
        break;
    case 1:
    case 201:
        channels = 1;
        break;
    case 2:
    case 202:
        channels = 2;
        break;
    case 3:
    case 203:
        channels = 3;
        break;
    case 4:
    case 100:
    case 204:
    case 210:
        channels = 4;
        break;
    default:
        // A set that is still initialising: the view stays as it is, nothing is listed.
        listing.fill(false);
        return;
    }

    if (channels == 0) {
        // Rows still on their way for the earlier view are refused from now on.
        listing.fill(false);
        ui->label_92->setText(notice);
        ui->label_92->show();
        if (plot)
            plot->hide();
        for (std::size_t k = 0; k < 4; ++k) {
            trees[k]->hide();
            treeTitles[k]->hide();
        }
        return;
    }

    ui->label_92->hide();
    if (plot) {
        plot->setMinimumHeight(channels <= 2 ? 250 : 200);
        plot->show();
    }
    // Only the first tree changes its layout: a single channel gets a date column between name and
    // size. Asking for the present heading makes the switch happen just when the layout differs.
    // The device codes with one channel must match the test in addFileRow(), or dates and sizes
    // land under the wrong heading.
    QTreeWidgetItem *header = ui->treeWidget->headerItem();
    if (channels == 1 && header->text(1) == QLatin1String("Size")) {
        ui->treeWidget->setColumnCount(3);
        header->setText(1, QStringLiteral("Date"));
        header->setText(2, QStringLiteral("Size"));
    } else if (channels != 1 && header->text(1) == QLatin1String("Date")) {
        ui->treeWidget->setColumnCount(2);
        header->setText(1, QStringLiteral("Size"));
    }
    for (int k = 0; k < 4; ++k) {
        const bool shown = k < channels;
        trees[std::size_t(k)]->setVisible(shown);
        treeTitles[std::size_t(k)]->setVisible(shown);
        treeTitles[std::size_t(k)]->setText(QStringLiteral("Channel %1 (\"%2\"):").arg(k + 1).arg(names[std::size_t(k)]));
        listing[std::size_t(k)] = shown;
    }
    for (int k = 0; k < channels; ++k)
        listFolder(k);
}

// The count goes up per request and down when the loader reports that listing as begun. Two quick
// openings raise it to 2; the first report lowers it to 1, so rows of the first listing are
// dropped, and the second lowers it to 0, so its rows are taken.
void SpectrogramPlotForm::listFolder(int tree)
{
    ++listingsInFlight[std::size_t(tree)];
    const QString path = folder(tree);
    switch (tree) {
    case 0:
        emit signalLoadFolderInfo1(path);
        break;
    case 1:
        emit signalLoadFolderInfo2(path);
        break;
    case 2:
        emit signalLoadFolderInfo3(path);
        break;
    default:
        emit signalLoadFolderInfo4(path);
        break;
    }
}

// The loader cannot see the form's flag, so each request carries the value of stop at this moment.
// One request asks for one row, which keeps the window responsive between rows.
void SpectrogramPlotForm::requestRow(int tree, int i)
{
    switch (tree) {
    case 0:
        emit signalGetItem1(i, stop);
        break;
    case 1:
        emit signalGetItem2(i, stop);
        break;
    case 2:
        emit signalGetItem3(i, stop);
        break;
    default:
        emit signalGetItem4(i, stop);
        break;
    }
}

void SpectrogramPlotForm::sperrLoadTreeWidgets()
{
    loadLocked = false;
}

// Rows already listed stay visible; the chains end at the next row that arrives. A spectrogram
// being computed is not affected.
void SpectrogramPlotForm::stopFileHeaderLoading()
{
    stop = true;
}

void SpectrogramPlotForm::setView(QString view)
{
    Q_UNUSED(view)
}

// Each of these four slots belongs to one loader and adds the tree number, which the row itself
// does not carry.
void SpectrogramPlotForm::slotGetFileItem1(int i, QString name, QString date, QString size)
{
    addFileRow(0, i, name, date, size);
}

void SpectrogramPlotForm::slotGetFileItem2(int i, QString name, QString date, QString size)
{
    addFileRow(1, i, name, date, size);
}

void SpectrogramPlotForm::slotGetFileItem3(int i, QString name, QString date, QString size)
{
    addFileRow(2, i, name, date, size);
}

void SpectrogramPlotForm::slotGetFileItem4(int i, QString name, QString date, QString size)
{
    addFileRow(3, i, name, date, size);
}

// Adds one row, opens it if it is the first finished recording, then asks for the next. A refused
// row returns early without a new request, which is what ends an outdated chain.
void SpectrogramPlotForm::addFileRow(int k, int i, const QString &name, const QString &date, const QString &size)
{
    QTreeWidget *tree = trees[std::size_t(k)];
    // A stopped listing ends here; so does a row of an earlier listing still on its way, which
    // neither joins the new list nor continues the old chain.
    if (stop || !listing[std::size_t(k)] || listingsInFlight[std::size_t(k)] > 0 || i != tree->topLevelItemCount())
        return;

    auto *item = new QTreeWidgetItem();
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    item->setText(0, name);
    // Must agree with the header that openSpectrogramTab() sets: three columns for these two codes
    // on the first tree, otherwise two.
    if (k == 0 && (usgConnected == 1 || usgConnected == 201)) {
        item->setText(1, date);
        item->setTextAlignment(1, Qt::AlignCenter);
        item->setText(2, size);
    } else {
        item->setText(1, size);
    }
    tree->addTopLevelItem(item);
    // A column fits the first row and grows to the widest row after it (names differ in length,
    // the date shows its seconds), measured for the new row alone: a year's folder is never
    // measured whole.
    const int padding = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 4;
    // The last column is not sized. With a frame margin of 2 pixels the padding is 2 * (2 + 1) + 4
    // = 10, so a text 90 pixels wide needs 100, unless the heading needs more.
    for (int c = 0; c + 1 < tree->columnCount(); ++c) {
        const int needed = qMax(tree->fontMetrics().horizontalAdvance(item->text(c)) + padding,
                                tree->header()->sectionSizeHint(c));
        if (i == 0 || needed > tree->columnWidth(c))
            tree->setColumnWidth(c, needed);
    }

    if (i == 0) {
        tree->setCurrentItem(item);
        // A tree opens its newest recording only if the trees before it have no rows at this
        // moment. If channel 1 is empty, channel 2 takes its place.
        bool earlierEmpty = true;
        for (int e = 0; e < k; ++e)
            earlierEmpty = earlierEmpty && trees[std::size_t(e)]->topLevelItemCount() == 0;
        openNewest[std::size_t(k)] = earlierEmpty;
    }
    // The newest recordings may still be written by the recorder: the newest one it has
    // finished is shown, told as the hand-off tells it.
    if (openNewest[std::size_t(k)] &&
        openfiles::writerState(folder(k) + name) != openfiles::WriterState::Writing) {
        // Cleared first, so later rows only fill the list. If rows 0 and 1 are still being written
        // and row 2 is finished, row 2 is opened and the selection moves to it.
        openNewest[std::size_t(k)] = false;
        tree->setCurrentItem(item);
        calculateSpectrogram(folder(k) + name);
    }
    // The load above may have run a message box's event loop, in which a stop can arrive.
    if (stop)
        return;
    requestRow(k, i + 1);
}

// Column 0 holds the bare file name, so the folder is put in front again. A null item, as from an
// empty tree, is ignored.
void SpectrogramPlotForm::openItem(int tree, QTreeWidgetItem *item)
{
    if (item)
        calculateSpectrogram(folder(tree) + item->text(0));
}

// setupUi() connects these slots by their names, so renaming a slot or its tree breaks the
// connection without a compile error.
void SpectrogramPlotForm::on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    openItem(0, item);
}

void SpectrogramPlotForm::on_treeWidget_2_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    openItem(1, item);
}

void SpectrogramPlotForm::on_treeWidget_3_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    openItem(2, item);
}

void SpectrogramPlotForm::on_treeWidget_4_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    openItem(3, item);
}

// A request during a running one is dropped, not queued. The flag stays set across both worker
// steps, so each path through the two answering slots has to clear it.
void SpectrogramPlotForm::calculateSpectrogram(QString filename)
{
    if (busy)
        return;
    busy = true;
    // Read in the worker's thread: the window keeps answering while a long recording loads.
    emit signalLoadRecording(filename);
}

void SpectrogramPlotForm::recordingLoaded(QString filename, QString error, int sampleCount, int bitsPerSample,
                                          int sampleRate, SpectrogramSamples samples)
{
    Q_UNUSED(filename)
    if (!error.isEmpty()) {
        shown.reset();
        // Cleared before the message box, whose exec() runs an event loop: a file row arriving
        // meanwhile can start a load of its own.
        busy = false;
        showLoadError(error);
        return;
    }
    // The worker's answer carries neither sample count nor rate, so both are kept here until
    // spectrogramCalculated() scales the axes. This has to happen before the request goes out.
    shown = Shown{sampleCount, sampleRate};
    emit signalCalcSpektrogramm(sampleCount, bitsPerSample, windowSize, framePercent, windowName, overlap,
                                std::move(samples), sampleRate, false);
}

void SpectrogramPlotForm::showLoadError(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("The WAV File could not be loaded"),
                    QMessageBox::Ok, this);
    box.setInformativeText(message);
    box.exec();
}

void SpectrogramPlotForm::spectrogramCalculated(QVector<double> data, int numberOfFfts, double minValue,
                                                double maxValue)
{
    Q_UNUSED(minValue)
    Q_UNUSED(maxValue)
    // Only the answer to this form's own request, which holds the recording's header.
    if (!shown)
        return;
    // Copied out first, because reset() destroys the stored header.
    const int sampleCount = shown->sampleCount;
    const int sampleRate = shown->sampleRate;
    shown.reset();
    if (!plot) {
        // Without a plot there is nothing to draw, but the flag must still fall or later requests
        // would be refused.
        busy = false;
        return;
    }

    // A rate the reader let through as 0 or less gives an empty axis rather than a division by 0.
    const double seconds = sampleRate > 0 ? double(float(sampleCount) / float(sampleRate)) : 0.0;
    // The frequency axis ends at half the sample rate: 250000 / 2000 gives 125 kHz, in integer
    // division. At that rate 1000000 samples span 4 s.
    const double kiloHertz = sampleRate > 0 ? double(sampleRate / 2000) : 0.0;

    // Fewer samples than one frame give no frame: Qwt must never look into an empty matrix, so
    // the canvas stays empty and says why.
    const bool frames = numberOfFfts > 0 && !data.isEmpty() && data.size() % numberOfFfts == 0;
    // The second argument is the number of columns, so each frame is one column and the data runs
    // row by row, one row per frequency. 25600 values in 100 frames make 256 rows; a size that
    // does not divide evenly is treated as having no frames.
    rasterData->setValueMatrix(frames ? data : QVector<double>(), frames ? numberOfFfts : 0);
    spectrogram->setVisible(frames);
    // The notice line belongs to the device notices while the plot is hidden.
    if (plot->isVisibleTo(this)) {
        // isVisibleTo() asks whether the plot would show if the form did, so a result that arrives
        // behind another tab still updates the notice.
        if (!frames) {
            ui->label_92->setText(tooShortNotice);
            ui->label_92->show();
        } else if (ui->label_92->text() == tooShortNotice) {
            ui->label_92->hide();
        }
    }
    // These intervals place the matrix in seconds and kilohertz. The axes below get the same
    // ranges, so the picture fills the canvas exactly.
    rasterData->setInterval(Qt::XAxis, QwtInterval(0.0, seconds));
    rasterData->setInterval(Qt::YAxis, QwtInterval(0.0, kiloHertz));
    rasterData->setResampleMode(QwtMatrixRasterData::BilinearInterpolation);
    plot->setAxisScale(QwtPlot::xBottom, 0.0, seconds);
    plot->setAxisScale(QwtPlot::yLeft, 0.0, kiloHertz);

    // A fixed scale, so that recordings can be compared by eye.
    const QwtInterval levels(lowestLevel, highestLevel);
    plot->setCanvasBackground(Qt::white);
    // Refilling rasterData does not tell the item that its cached image is outdated; setting a
    // colour map does, and deletes the previous map.
    spectrogram->setColorMap(new QwtLinearColorMap(Qt::white, Qt::black, QwtColorMap::RGB));
    // The axis gets a map of its own because it and the spectrogram each delete the map they hold.
    rightAxis->setColorMap(levels, new QwtLinearColorMap(Qt::white, Qt::black, QwtColorMap::RGB));

    for (int axis : {QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight})
        plot->enableAxis(axis, true);
    picker->setEnabled(true);
    // Takes the current scales as the new base of the zoom stack, so it has to follow
    // setAxisScale(). Otherwise zooming out would return to the range of the previous recording.
    zoomer->setZoomBase(true);
    // Levels outside the range take the end colours. -132.5 is white, -56.5 is black, and -94.5
    // lies halfway: 38 / 76 = 0.5.
    rasterData->setInterval(Qt::ZAxis, levels);
    plot->setAxisScale(QwtPlot::yRight, lowestLevel, highestLevel);
    plot->replot();
    busy = false;
}

// Left and right move to the neighbouring recording and open it, while Return and Enter open the
// current one again. Other keys and other targets give false, so they go on to their usual
// receiver.
bool SpectrogramPlotForm::keyEvent(QObject *target, QEvent *event)
{
    if (!event || event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool navigation =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Return || key == Qt::Key_Enter;
    const int k = treeIndex(target);
    if (!navigation || k < 0)
        return false;
    // Only the viewer's own keys wait for the running computation; the rest of the program
    // keeps its keyboard.
    if (busy)
        return true;

    QTreeWidget *tree = trees[std::size_t(k)];
    QTreeWidgetItem *current = tree->currentItem();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        openItem(k, current);
        return true;
    }
    // In a tree without a current row the key is still consumed.
    if (!current)
        return true;
    QTreeWidgetItem *next = current;
    // Steps over rows that cannot be selected and ends with null past the first or last row.
    do
        next = key == Qt::Key_Left ? tree->itemAbove(next) : tree->itemBelow(next);
    while (next && !(next->flags() & Qt::ItemIsSelectable));
    if (next) {
        tree->setCurrentItem(next);
        openItem(k, next);
    } else {
        // At either end the selection stays put and the recording is not loaded again.
        tree->setCurrentItem(current);
    }
    return true;
}
