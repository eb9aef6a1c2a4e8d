/*
 * Counts recordings per day and channel in a worker thread and draws them as groups of sticks, one
 * group per day. plotCalls() derives the channel folders from the connection code and asks the
 * worker for a count; counted() takes the result over, adds the recordings that finished meanwhile
 * and has drawFromData() draw it. A generation number ties a result to the latest request, so
 * outdated ones are dropped. Counts already at hand are drawn at once if they belong to the same
 * folders. init() must have built the plot before anything is drawn.
 */
#include "plots/filesbarchartplotform.h"

#include "platform/files/filetimes.h"
#include "plots/plottools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <qwt_date.h>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <utility>

FilesBarChartPlotForm::FilesBarChartPlotForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FilesBarChartPlotForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 300);
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_25 = new QLabel(QStringLiteral("To show bar chart of Recorded Files per day  press \"Refresh\"-Button"), this);
    label_25->setObjectName(QStringLiteral("label_25"));
    label_25->setAlignment(Qt::AlignCenter);
    label_18 = new QLabel(QStringLiteral("No recorded WAV-Files in Monitoring Directory"), this);
    label_18->setObjectName(QStringLiteral("label_18"));
    label_18->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_25);
    layout->addWidget(label_18);
    auto *row = new QHBoxLayout;
    row->addStretch();
    const PlotButtons buttons = addRefreshAndExportButtons(this, row);
    pushButton_refresh = buttons.refresh;
    pushButton_export = buttons.exportButton;
    layout->addLayout(row);
    connect(pushButton_refresh, &QPushButton::clicked, this, &FilesBarChartPlotForm::on_pushButton_refresh_clicked);
    connect(pushButton_export, &QPushButton::clicked, this, &FilesBarChartPlotForm::on_pushButton_export_clicked);

    // A year of a busy station is a few hundred thousand recordings: they are counted in a
    // thread of the form's own, which lives as long as the form.
    qRegisterMetaType<QSharedPointer<filesperday::Data>>();
    m_countThread = new QThread(this);
    m_countThread->setObjectName(QStringLiteral("files per day"));
    // Created without a parent, because an object that has one cannot be moved to another thread.
    // The finished connection below is therefore what deletes it.
    m_counter = new filesperday::Counter(m_stopCount);
    m_counter->moveToThread(m_countThread);
    connect(m_countThread, &QThread::finished, m_counter, &QObject::deleteLater);
    // The two objects live in different threads, so both signals are queued: count() runs in the
    // worker, counted() in the form's thread, and m_data needs no lock here.
    connect(this, &FilesBarChartPlotForm::startCount, m_counter, &filesperday::Counter::count);
    connect(m_counter, &filesperday::Counter::counted, this, &FilesBarChartPlotForm::counted);
    m_countThread->start();
}

FilesBarChartPlotForm::~FilesBarChartPlotForm()
{
    // quit() takes effect only when the running slot has returned, so the flag handed to the
    // counter is set first. Without wait() the thread could still be running when its QThread is
    // destroyed, which aborts the program.
    m_stopCount->store(true);
    m_countThread->quit();
    m_countThread->wait();
}

QwtPlotCurve *FilesBarChartPlotForm::curve(int channel) const
{
    return channel >= 1 && channel <= 4 ? m_curves[size_t(channel - 1)] : nullptr;
}

void FilesBarChartPlotForm::init(QString name0, QString name1, QString name2, QString name3)
{
    this->name0 = name0;
    this->name1 = name1;
    this->name2 = name2;
    this->name3 = name3;
    colours = channelColours();

    m_plot = new QwtPlot;
    m_plot->setObjectName(QStringLiteral("filesBarChartPlot"));
    const QString names[4] = {name0, name1, name2, name3};
    for (size_t k = 0; k < 4; ++k) {
        auto *c = new QwtPlotCurve(names[k]);
        c->setRenderHint(QwtPlotItem::RenderAntialiased);
        c->setPen(colours[k], 5, Qt::SolidLine);
        c->setStyle(QwtPlotCurve::Sticks);
        // A higher z is drawn in front: channel 1 gets 50 and channel 4 gets 53, so later channels
        // cover earlier ones where sticks overlap.
        c->setZ(50 + double(k));
        c->attach(m_plot);
        m_curves[k] = c;
    }
    layout->insertWidget(0, m_plot);
    plotframe::buildHistoryFrame(m_plot, plotframe::DateFormats::FilesPerDay, QStringLiteral("Number of files per day"));
    m_plot->setAxisScale(QwtPlot::yLeft, 0, 10);
    m_plot->setAxisScale(QwtPlot::xBottom, 0, 0);
    m_zoomer = new MyQwtPlotZoomer3(m_plot->canvas());
    plotframe::setUpHistoryZoomer(m_zoomer);

    m_legend = new QwtLegend;
    m_legend->setDefaultItemMode(QwtLegendData::Checkable);
    m_plot->insertLegend(m_legend, QwtPlot::BottomLegend);
    connect(m_legend, &QwtLegend::checked, this, &FilesBarChartPlotForm::legendChecked);

    m_plot->hide();
    label_18->hide();
    pushButton_export->setEnabled(false);
    label_25->show();
    // Makes the next drawFromData() tick the legend entries once.
    firstPlot = true;
}

// Before init() the settings are stored but nothing is counted or drawn, since plotCalls() returns
// without a plot.
void FilesBarChartPlotForm::update(int usgConnected, QString baseDirectory, QString name0, QString name1,
                                   QString name2, QString name3)
{
    this->usgConnected = usgConnected;
    this->baseDirectory = baseDirectory;
    this->name0 = name0;
    this->name1 = name1;
    this->name2 = name2;
    this->name3 = name3;
    plotCalls();
}

// Puts a text in the place of the plot and blocks the export; drawFromData() reverses this.
void FilesBarChartPlotForm::showMessage(const QString &text)
{
    m_plot->hide();
    label_18->setText(text);
    label_18->show();
    pushButton_export->setEnabled(false);
    label_25->hide();
}

// A false check leaves the tick as it is; this method never removes one. Nothing happens when the
// legend has no single widget for the curve.
void FilesBarChartPlotForm::setLegendLabel(QwtPlotCurve *curve, bool check, bool visible)
{
    const QList<QWidget *> widgets = m_legend->legendWidgets(m_plot->itemToInfo(curve));
    if (widgets.size() != 1)
        return;
    if (auto *label = qobject_cast<QwtLegendLabel *>(widgets.first())) {
        if (check)
            label->setChecked(true);
        label->setVisible(visible);
    }
}

// Has three outcomes: a message and no folders for the codes 0, -1 and -2, one folder per channel
// in use, or neither for a code not listed. The message is written only in the first case, so the
// caller must pass in an empty string.
QStringList FilesBarChartPlotForm::usedFolders(QString *message) const
{
    int used = 0;
    switch (usgConnected) {
    case 0:
        *message = QStringLiteral("Please connect Avisoft UltraSoundGate(s) to show Bar Chart");
        return {};
    case -1:
        *message = QStringLiteral("Please do not connect different Avisoft UltraSoundGates to show Bar Chart");
        return {};
    case -2:
        *message = QStringLiteral("Please connect at least one Avisoft UltraSoundGate that RECORDER can use to "
                                  "show Bar Chart");
        return {};
    case 1:
    case 201:
        used = 1;
        break;
    case 2:
    case 202:
        used = 2;
        break;
    case 3:
    case 203:
        used = 3;
        break;
    case 4:
    case 100:
    case 204:
    case 210:
        used = 4;
        break;
    // With no channel in use and no message, plotCalls() skips the count and draws an empty plot.
    default:
        break;
    }
    const QString names[4] = {name0, name1, name2, name3};
    QStringList folders;
    // Nothing is put between base and name, so the base directory must bring its own separator:
    // "/data/" and "ch1" give "/data/ch1/". These exact strings are later compared with the
    // folders of the counts.
    for (int k = 0; k < used; ++k)
        folders << baseDirectory + names[k] + QLatin1Char('/');
    return folders;
}

// Tells whether drawFromData() may run: either no folder is needed, or the counts at hand were
// made for exactly the folders now in use, in the same order.
bool FilesBarChartPlotForm::dataMatches() const
{
    QString message;
    const QStringList folders = usedFolders(&message);
    return message.isEmpty() && (folders.isEmpty() || (m_data && m_data->folders == folders));
}

void FilesBarChartPlotForm::plotCalls()
{
    if (!m_plot)
        return;
    QString message;
    const QStringList folders = usedFolders(&message);
    if (!message.isEmpty()) {
        showMessage(message);
        return;
    }
    if (!folders.isEmpty()) {
        // Counted again in the worker each time, so that recordings removed or copied in
        // meanwhile show; the counts at hand are drawn until then.
        if (!counting() || m_countFolders != folders) {
            // Not reached while the same folders are already being counted, so repeated clicks do
            // not queue up work. The raised number makes counted() ignore the answer to an earlier
            // request.
            ++m_countGeneration;
            m_countFolders = folders;
            m_pendingRecordings.clear();
            emit startCount(m_countGeneration, folders);
        }
        // Counts of other folders must not be drawn under the present channel names, so a text
        // stands in until the worker answers.
        if (!m_data || m_data->folders != folders) {
            showMessage(QStringLiteral("Reading recorded WAV-Files..."));
            return;
        }
    }
    drawFromData();
}

void FilesBarChartPlotForm::counted(quint64 generation, QSharedPointer<filesperday::Data> data)
{
    if (generation != m_countGeneration)
        return;
    m_doneGeneration = generation;
    // Letting go of a year's counts takes a while: the worker's thread does that.
    QSharedPointer<filesperday::Data> old = std::exchange(m_data, data);
    // The pointer is moved into the call, not copied. With a copy kept here, the worker could let
    // go first and the form's thread would be left to free the counts.
    if (old)
        QMetaObject::invokeMethod(m_counter, [old = std::move(old)]() mutable { old.reset(); });
    // These finished while the worker was reading, so its result may lack them. They are offered
    // to add() by file name as well as day.
    const QStringList pending = m_pendingRecordings;
    m_pendingRecordings.clear();
    for (const QString &path : pending)
        addToData(path);
    // The connection code may have changed to one with a message since the request, which starts
    // no new count; the message then stays and the new counts are only kept.
    if (m_plot && dataMatches())
        drawFromData();
}

// Returns true only when the counts took the recording in, so the caller knows whether a redraw is
// worthwhile. Without counts, for a file outside the counted folders or for one with a negative
// creation time it returns false.
bool FilesBarChartPlotForm::addToData(const QString &path)
{
    if (!m_data)
        return false;
    const QFileInfo info(path);
    // The folder list ends its paths in a slash and absolutePath() does not; cleaning both sides
    // makes "/data/ch1/" and "/data/ch1" equal.
    const QString folder = QDir::cleanPath(info.absolutePath());
    int k = 0;
    while (k < m_data->folders.size() && QDir::cleanPath(m_data->folders.at(k)) != folder)
        ++k;
    if (k == m_data->folders.size())
        return false;
    const qint64 created = filetimes::creationMSecs(QFile::encodeName(path).constData());
    return created >= 0 && m_data->channels[size_t(k)].add(info.fileName(), filesperday::dayOf(created));
}

void FilesBarChartPlotForm::addRecording(QString filename, int channel)
{
    Q_UNUSED(channel) // the folder tells the channel
    const bool added = addToData(filename);
    // The counts at hand will be replaced when the worker answers, so the recording is also noted
    // for counted() to add again.
    if (counting())
        m_pendingRecordings << filename;
    if (added && m_plot && dataMatches())
        drawFromData();
}

// Uses m_data without a null test as soon as a channel is in use; callers must first make sure
// that the counts belong to the current folders.
void FilesBarChartPlotForm::drawFromData()
{
    m_plot->show();
    label_18->hide();
    pushButton_export->setEnabled(true);
    label_25->hide();

    QString message;
    const QStringList folders = usedFolders(&message);
    const int used = folders.size();
    qint64 firstDay = 0, lastDay = 0;
    bool any = false;
    for (int k = 0; k < used; ++k) {
        const QMap<qint64, int> &days = m_data->channels[size_t(k)].days;
        if (days.isEmpty())
            continue;
        // The map is sorted by day, so its first and last keys are the channel's limits. The axis
        // spans all channels, from the earliest of these days to the latest.
        firstDay = any ? qMin(firstDay, days.firstKey()) : days.firstKey();
        lastDay = any ? qMax(lastDay, days.lastKey()) : days.lastKey();
        any = true;
    }
    if (used > 0 && !any) {
        showMessage(used == 1 ? QStringLiteral("No recorded WAV-Files in Monitoring Directory")
                              : QStringLiteral("No recorded WAV-Files in Monitoring Directories"));
        return;
    }

    const QString names[4] = {name0, name1, name2, name3};
    std::array<QVector<QPointF>, 4> points;
    int most = 0;
    const QDateTime start(QDate::fromJulianDay(firstDay), QTime(0, 0));
    const QDateTime end(QDate::fromJulianDay(lastDay), QTime(0, 0));
    if (used > 0) {
        // Both end days count: days 2460000 to 2460002 give a span of 3.
        const int span = int(lastDay - firstDay) + 1;
        // Shifts in milliseconds, by channels in use and then by channel, that set the sticks of a
        // day side by side around its midnight: 2 hours either way for two channels, 3 hours apart
        // for three, and -4.5, -1.5, 1.5 and 4.5 hours for four.
        static const qint64 offsets[4][4] = {{0, 0, 0, 0},
                                              {-7200000, 7200000, 0, 0},
                                              {-10800000, 0, 10800000, 0},
                                              {-16200000, -5400000, 5400000, 16200000}};
        // Local midnights cost a time zone look-up each: one per day, for all channels.
        QVector<double> midnights(span);
        for (int j = 0; j < span; ++j)
            midnights[j] = QwtDate::toDouble(start.addDays(j));
        for (int k = 0; k < used; ++k) {
            // Days missing from the map stay 0, so every channel in use gets one point per day of
            // the common span.
            QVector<int> counts(span, 0);
            const QMap<qint64, int> &days = m_data->channels[size_t(k)].days;
            for (auto it = days.cbegin(); it != days.cend(); ++it)
                counts[int(it.key() - firstDay)] = it.value();
            points[size_t(k)].reserve(span);
            for (int j = 0; j < span; ++j) {
                most = qMax(most, counts.at(j));
                points[size_t(k)].append(QPointF(midnights.at(j) + double(offsets[used - 1][k]), counts.at(j)));
            }
        }
        // A single channel needs no legend, so all entries are hidden then. Otherwise the entries
        // of the channels in use are ticked and shown.
        for (int k = 0; k < 4; ++k) {
            if (used == 1)
                setLegendLabel(m_curves[size_t(k)], k == 0, false);
            else
                setLegendLabel(m_curves[size_t(k)], k < used, k < used);
            // Brings back a curve that was switched off in the legend, in step with the tick just
            // set.
            if (k < used)
                m_curves[size_t(k)]->setVisible(true);
        }
    }
    // Channels not in use get an empty list here, which removes sticks left from an earlier
    // drawing.
    for (size_t k = 0; k < 4; ++k) {
        m_curves[k]->setSamples(points[k]);
        m_curves[k]->setTitle(names[k]);
    }

    double x0 = 0, x1 = 0;
    if (used > 0) {
        // The axis starts 4 hours before the first midnight and covers at least 20 days from it:
        // recordings from the 1st to the 5th give an end at the 21st, those from the 1st to the
        // 25th end at the 25th.
        x0 = QwtDate::toDouble(start) - 14400000.0;
        x1 = start.daysTo(end) >= 20 ? QwtDate::toDouble(end) : QwtDate::toDouble(start.addDays(20));
    }
    // Leaves room above the tallest stick: a maximum of 12 gives an axis up to 17, and an empty
    // plot gets 0 to 5.
    plotframe::applyZoomBase(m_plot, m_zoomer, x0, x1, 0, most + 5);

    // The legend is brought up to date before its widgets are looked up. Ticking does not make an
    // entry visible, so those hidden above stay hidden.
    if (firstPlot) {
        m_plot->updateLegend();
        for (QwtPlotCurve *c : m_curves) {
            const QList<QWidget *> widgets = m_legend->legendWidgets(m_plot->itemToInfo(c));
            if (widgets.size() == 1)
                if (auto *label = qobject_cast<QwtLegendLabel *>(widgets.first()))
                    label->setChecked(true);
            c->setVisible(true);
        }
        firstPlot = false;
    }
    m_plot->replot();
}

void FilesBarChartPlotForm::setView(QString view)
{
    if (!m_plot)
        return;
    const bool desktop = plotframe::isDesktopView(view);
    plotframe::applyViewFonts(m_plot, QStringLiteral("Recorded Files per Day"), desktop,
                              {QwtPlot::yLeft, QwtPlot::xBottom});
    // Sticks are 5 wide in the desktop view and 10 otherwise. The colours come from init(), which
    // the test above makes sure has run.
    for (size_t k = 0; k < 4; ++k)
        m_curves[k]->setPen(colours[k], desktop ? 5 : 10, Qt::SolidLine);
    m_plot->replot();
}

void FilesBarChartPlotForm::on_pushButton_refresh_clicked()
{
    plotCalls();
}

void FilesBarChartPlotForm::on_pushButton_export_clicked()
{
    m_exporter.run(m_plot);
}

// Hides or shows the curve behind a legend entry. This lasts until the next drawFromData(), which
// shows the curves in use again.
void FilesBarChartPlotForm::legendChecked(const QVariant &itemInfo, bool on, int index)
{
    Q_UNUSED(index)
    if (QwtPlotItem *item = m_plot->infoToItem(itemInfo)) {
        item->setVisible(on);
        m_plot->replot();
    }
}
