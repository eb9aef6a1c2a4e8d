/*
 * Shows recordings per ten-minute slot over one year as dots, day across and time of day up, with
 * sunrise and sunset curves and a checkable legend. Folders are read in a worker thread; the
 * numbered result arrives in scanned(), becomes m_data and is drawn by plotCalls2() and
 * drawFromData(). Recordings made later enter through addRecording(), which changes a single dot
 * where it can and redraws where it must. init() has to run before anything is drawn, since it
 * creates the plot. The m_shown members hold what is on screen, and a shown year of 0 means that
 * no plot is visible.
 */
#include "plots/activityplotform.h"

#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "monitoring/suntimes.h"
#include "platform/files/filetimes.h"
#include "plots/activitydots.h"
#include "plots/plottools.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_symbol.h>

#include <cmath>

namespace {

const QString fontFamily = QStringLiteral("MS Shell Dlg 2");
const QString noFilesMessage = QStringLiteral("No recorded WAV-Files in Monitoring Directories");
// Joins a channel name to the title of its dots. drawDots() builds the title with it and
// legend2Checked() searches by it, so both must use the same suffix.
const QString markerSuffix = QStringLiteral("_Marker");
// Title by which drawFromData() finds its mode marker again among the plot's items.
const QString centerNightTitle = QStringLiteral("centerNight");

// Converts to the milliseconds scale of Qwt dates, in local time. The x axis, the dots and the sun
// curves take their day positions from here, so they line up.
double localMidnight(const QDate &date)
{
    return QwtDate::toDouble(QDateTime(date, QTime(0, 0)));
}

// The y axis is a time of day pinned to 1 and 2 January 2015, so that the days of a year share one
// 24-hour scale. For example, 06:30 lies 23,400,000 ms above referenceTime(1, 0).
double referenceTime(int day, int hour)
{
    return QwtDate::toDouble(QDateTime(QDate(2015, 1, day), QTime(hour, 0)));
}


} // namespace

ActivityPlotForm::ActivityPlotForm(QWidget *parent) : QWidget(parent)
{
    // The scan result crosses threads through a queued signal, so its type must be known to the
    // meta-object system before the first delivery.
    qRegisterMetaType<QSharedPointer<activity::Data>>();
    buildForm();

    // The folders are read in a thread of the form's own, which lives as long as the form.
    m_scanThread = new QThread(this);
    m_scanThread->setObjectName(QStringLiteral("activity scan"));
    // Created without a parent, because an object with a parent cannot be moved to another thread.
    // The finished signal takes care of deleting it.
    auto *scanner = new activity::Scanner(m_stopScan);
    scanner->moveToThread(m_scanThread);
    connect(m_scanThread, &QThread::finished, scanner, &QObject::deleteLater);
    // The scanner lives in the other thread, so both connections are queued: emitting startScan
    // returns at once, and scanned() runs in the form's thread, where it may touch widgets and
    // m_data.
    connect(this, &ActivityPlotForm::startScan, scanner, &activity::Scanner::scan);
    connect(scanner, &activity::Scanner::scanned, this, &ActivityPlotForm::scanned);
    m_scanThread->start();
}

ActivityPlotForm::~ActivityPlotForm()
{
    // The flag shared with the scanner is set first, because quit() takes effect only once a
    // running scan has returned to the event loop. wait() then keeps the QThread child from being
    // destroyed while it is still running.
    m_stopScan->store(true);
    m_scanThread->quit();
    m_scanThread->wait();
}

// Builds the controls around an empty plot cell; the plot itself is added by init().
void ActivityPlotForm::buildForm()
{
    setObjectName(QStringLiteral("ActivityPlotForm"));
    resize(528, 336);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    outer->addLayout(grid);

    const auto yearButton = [this](const char *name, const char *text) {
        auto *b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(25, 50);
        return b;
    };
    pushButton_left = yearButton("pushButton_left", "<");
    pushButton_right = yearButton("pushButton_right", ">");
    auto *leftColumn = new QVBoxLayout;
    leftColumn->addStretch();
    leftColumn->addWidget(pushButton_left);
    leftColumn->addStretch();
    auto *rightColumn = new QVBoxLayout;
    rightColumn->addStretch();
    rightColumn->addWidget(pushButton_right);
    rightColumn->addStretch();
    grid->addLayout(leftColumn, 0, 0);
    grid->addLayout(rightColumn, 0, 2);

    // The two labels sit in column 0 and init() puts the plot in column 1 across both rows. Hidden
    // widgets take no room, so whichever is shown fills the cell.
    plotCell = new QGridLayout;
    grid->addLayout(plotCell, 0, 1);
    label_26 = new QLabel(QStringLiteral("To show Activity Image press \"Refresh\"-Button"), this);
    label_26->setObjectName(QStringLiteral("label_26"));
    label_26->setAlignment(Qt::AlignCenter);
    label_4 = new QLabel(QStringLiteral("No recorded WAV-Files in Monitoring Directory"), this);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setAlignment(Qt::AlignCenter);
    plotCell->addWidget(label_26, 0, 0);
    plotCell->addWidget(label_4, 1, 0);

    auto *row = new QHBoxLayout;
    outer->addLayout(row);
    label_68 = new QLabel(QStringLiteral("latitude:"), this);
    label_68->setObjectName(QStringLiteral("label_68"));
    label_69 = new QLabel(QStringLiteral("longitude:"), this);
    label_69->setObjectName(QStringLiteral("label_69"));
    const auto spinBox = [this](const char *name, double limit) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setDecimals(4);
        box->setRange(-limit, limit);
        box->setSuffix(QStringLiteral("\u00B0"));
        // Without keyboard tracking valueChanged waits until typing is finished, so latitudeEdited
        // and longitudeEdited do not go out for half-typed numbers.
        box->setKeyboardTracking(false);
        return box;
    };
    doubleSpinBox_plotLatitude = spinBox("doubleSpinBox_plotLatitude", 66);
    doubleSpinBox_plotLongitude = spinBox("doubleSpinBox_plotLongitude", 180);
    checkBox_plotCenterNight = new QCheckBox(QStringLiteral("center Night"), this);
    checkBox_plotCenterNight->setObjectName(QStringLiteral("checkBox_plotCenterNight"));
    row->addWidget(label_68);
    row->addWidget(doubleSpinBox_plotLatitude);
    row->addWidget(label_69);
    row->addWidget(doubleSpinBox_plotLongitude);
    row->addWidget(checkBox_plotCenterNight);
    row->addStretch();
    const PlotButtons buttons = addRefreshAndExportButtons(this, row);
    pushButton_refresh = buttons.refresh;
    pushButton_export = buttons.exportButton;

    connect(pushButton_left, &QPushButton::clicked, this, &ActivityPlotForm::on_pushButton_left_clicked);
    connect(pushButton_right, &QPushButton::clicked, this, &ActivityPlotForm::on_pushButton_right_clicked);
    connect(pushButton_refresh, &QPushButton::clicked, this, &ActivityPlotForm::on_pushButton_refresh_clicked);
    connect(pushButton_export, &QPushButton::clicked, this, &ActivityPlotForm::on_pushButton_export_clicked);
    // clicked comes from the user alone, not from setChecked(), so setCenterNight() neither writes
    // the setting nor redraws.
    connect(checkBox_plotCenterNight, &QCheckBox::clicked, this,
            &ActivityPlotForm::on_checkBox_plotCenterNight_clicked);
    connect(doubleSpinBox_plotLatitude, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ActivityPlotForm::on_doubleSpinBox_plotLatitude_valueChanged);
    connect(doubleSpinBox_plotLongitude, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ActivityPlotForm::on_doubleSpinBox_plotLongitude_valueChanged);
    connect(doubleSpinBox_plotLatitude, &QDoubleSpinBox::editingFinished, this,
            &ActivityPlotForm::on_doubleSpinBox_plotLatitude_editingFinished);
    connect(doubleSpinBox_plotLongitude, &QDoubleSpinBox::editingFinished, this,
            &ActivityPlotForm::on_doubleSpinBox_plotLongitude_editingFinished);
}

// Channels count from 1 here but from 0 in m_dots. The result is null outside 1 to 4 and for a
// channel that the last drawDots() made no item for. The pointer becomes invalid with the next
// full redraw, which deletes the items.
ActivityDots *ActivityPlotForm::dots(int channel) const
{
    return channel >= 1 && channel <= 4 ? m_dots[size_t(channel - 1)] : nullptr;
}

// Creates the plot with its permanent items, axes, zoomer and legend. To be called once, before
// the first update(): plotCalls2() and setView() return at once while m_plot is null.
void ActivityPlotForm::init(QString name0, QString name1, QString name2, QString name3)
{
    this->name0 = name0;
    this->name1 = name1;
    this->name2 = name2;
    this->name3 = name3;
    colours = channelColours();
    yearIndex = 0;

    m_plot = new QwtPlot;
    m_plot->setObjectName(QStringLiteral("activityPlot"));
    // Adding the plot to the layout also makes the form its parent, which then owns it.
    plotCell->addWidget(m_plot, 0, 1, 2, 1);

    // The -1.0 matches the y value that drawSunCurves() gives to days without a usable point, so
    // the line is interrupted there.
    m_sunrise = new QwtPlotGappedCurve(QStringLiteral("Sunrise"), -1.0);
    m_sunrise->setPen(QPen(QColor(0, 191, 255, 126), 1));
    m_sunrise->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    m_sunrise->attach(m_plot);
    m_sunset = new QwtPlotGappedCurve(QStringLiteral("Sunset"), -1.0);
    m_sunset->setPen(QPen(QColor(255, 140, 0, 126), 1));
    m_sunset->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    m_sunset->attach(m_plot);

    const QString names[4] = {name0, name1, name2, name3};
    // These markers exist for their legend entries. They stay for the life of the plot, whereas
    // the dot items are replaced at each full redraw.
    for (size_t k = 0; k < 4; ++k) {
        auto *marker = new QwtPlotMarker(names[k]);
        QColor fill = colours[k];
        fill.setAlpha(200);
        marker->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(fill), QPen(Qt::NoPen), QSize(4, 4)));
        // On date axes -10 means 10 ms before the start of 1970, far outside the displayed ranges,
        // so the symbol appears in the legend but not on the canvas.
        marker->setValue(-10, -10);
        marker->setItemAttribute(QwtPlotItem::Legend, true);
        marker->attach(m_plot);
        legendMarkers[k] = marker;
    }

    const QFont axisFont(fontFamily, 12);
    for (int axis : {QwtPlot::yLeft, QwtPlot::yRight, QwtPlot::xBottom})
        m_plot->setAxisFont(axis, axisFont);
    auto *xDraw = new QwtDateScaleDraw(Qt::LocalTime);
    // Qwt picks a format by the interval between ticks. Setting them one by one keeps day and
    // month on the labels at whatever zoom level.
    for (auto type : {QwtDate::Year, QwtDate::Month, QwtDate::Week, QwtDate::Day, QwtDate::Hour, QwtDate::Minute,
                      QwtDate::Second})
        xDraw->setDateFormat(type, QStringLiteral("d. MMM"));
    xDraw->setDateFormat(QwtDate::Millisecond, QStringLiteral("d.MMM"));
    xDraw->setLabelAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_plot->setAxisScaleDraw(QwtPlot::xBottom, xDraw);
    m_plot->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    auto *yDraw = new QwtDateScaleDraw(Qt::LocalTime);
    // The time alone is shown for each interval type, because the date behind the y axis is merely
    // the reference day of January 2015.
    for (auto type : {QwtDate::Year, QwtDate::Month, QwtDate::Week, QwtDate::Day, QwtDate::Hour, QwtDate::Minute,
                      QwtDate::Second, QwtDate::Millisecond})
        yDraw->setDateFormat(type, QStringLiteral("hh:mm"));
    m_plot->setAxisScaleDraw(QwtPlot::yLeft, yDraw);
    m_plot->setAxisScaleEngine(QwtPlot::yLeft, new QwtDateScaleEngine(Qt::LocalTime));

    auto *canvas = new QwtPlotCanvas();
    canvas->setBorderRadius(2);
    // The canvas must be replaced before the zoomer is created, since the zoomer is attached to
    // the canvas it is given and setCanvas() deletes the previous one.
    m_plot->setCanvas(canvas);
    m_plot->setCanvasBackground(Qt::white);
    auto *grid = new QwtPlotGrid();
    grid->setPen(QColor(220, 220, 220), 1);
    grid->setZ(0);
    grid->attach(m_plot);

    m_zoomer = new MyQwtPlotZoomer2(m_plot->canvas(), m_plot);
    m_zoomer->setMaxStackDepth(3);
    m_zoomer->setRubberBandPen(QPen(Qt::darkGray));
    m_zoomer->setTrackerPen(QPen(Qt::darkGray));
    m_zoomer->setTrackerMode(QwtPicker::AlwaysOn);
    // In a QwtPlotZoomer the second pattern returns to the zoom base and the third goes back one
    // step: Ctrl with the right button leaves the zoom entirely, the right button alone undoes one
    // level.
    m_zoomer->setMousePattern(QwtEventPattern::MouseSelect2, Qt::RightButton, Qt::ControlModifier);
    m_zoomer->setMousePattern(QwtEventPattern::MouseSelect3, Qt::RightButton);

    m_legend = new QwtLegend;
    // Set before the legend is inserted, because the mode applies to entries created afterwards.
    // Checkable entries are what makes the legend emit checked for legend2Checked().
    m_legend->setDefaultItemMode(QwtLegendData::Checkable);
    m_plot->insertLegend(m_legend, QwtPlot::BottomLegend);
    connect(m_legend, &QwtLegend::checked, this, &ActivityPlotForm::legend2Checked);

    m_plot->hide();
    label_4->hide();
    pushButton_left->hide();
    pushButton_right->hide();
    label_26->show();
}

// Takes over the device state and the channel names, then redraws. The base directory has to end
// with a separator, because channelFolders() appends the channel name directly. It hides
// QWidget::update(), so a plain repaint needs the qualified name.
void ActivityPlotForm::update(int usgConnected, QString baseDirectory, QString name0, QString name1,
                              QString name2, QString name3)
{
    this->usgConnected = usgConnected;
    this->baseDirectory = baseDirectory;
    this->name0 = name0;
    this->name1 = name1;
    this->name2 = name2;
    this->name3 = name3;
    plotCalls2();
}

// Returns one folder per recordable channel, in channel order; that position is the channel index
// used throughout. For usgConnected 202 these are the folders of name0 and name1. The values 0, -1
// and -2 give a message and no folders. An unknown value gives neither, which plotCalls2() reports
// as no files. The caller must pass an empty message, as it is written in those three cases only.
QStringList ActivityPlotForm::channelFolders(QString *message) const
{
    int count = 0;
    switch (usgConnected) {
    case 1:
    case 201:
        count = 1;
        break;
    case 2:
    case 202:
        count = 2;
        break;
    case 3:
    case 203:
        count = 3;
        break;
    case 4:
    case 100:
    case 204:
    case 210:
        count = 4;
        break;
    case 0:
        *message = QStringLiteral("Please connect Avisoft UltraSoundGate(s) to show Activity Image");
        break;
    case -1:
        *message = QStringLiteral("Please do not connect different Avisoft UltraSoundGates to show Activity Image");
        break;
    case -2:
        *message = QStringLiteral(
            "Please connect at least one Avisoft UltraSoundGate that RECORDER can use to show Activity Image");
        break;
    default:
        break;
    }
    const QString names[4] = {name0, name1, name2, name3};
    QStringList folders;
    for (int k = 0; k < count; ++k)
        folders.append(baseDirectory + names[k] + QLatin1Char('/'));
    return folders;
}

// Replaces the plot and its controls with a text. drawFromData() undoes this when there is
// something to draw again.
void ActivityPlotForm::showMessage(const QString &text)
{
    if (m_plot)
        m_plot->hide();
    for (QWidget *w : {static_cast<QWidget *>(doubleSpinBox_plotLatitude), static_cast<QWidget *>(label_68),
                       static_cast<QWidget *>(doubleSpinBox_plotLongitude), static_cast<QWidget *>(label_69),
                       static_cast<QWidget *>(checkBox_plotCenterNight), static_cast<QWidget *>(pushButton_left),
                       static_cast<QWidget *>(pushButton_right)})
        w->hide();
    label_4->setText(text);
    label_4->show();
    pushButton_export->setEnabled(false);
    label_26->hide();
    // Tells addRecording() that no year is on screen, so that a first recording leads to a full
    // redraw instead of a single dot.
    m_shownYear = 0;
}

// Central redraw: shows a message, starts a scan or draws the cached counts, depending on the
// state. It can be called at any time and does nothing before init().
void ActivityPlotForm::plotCalls2()
{
    if (!m_plot)
        return;
    QString message;
    const QStringList folders = channelFolders(&message);
    if (!message.isEmpty()) {
        showMessage(message);
        return;
    }
    if (folders.isEmpty()) {
        showMessage(noFilesMessage);
        return;
    }
    // The cached counts are usable only for the same folders in the same order, since channel k of
    // the data belongs to folder k.
    if (!m_data || m_data->folders != folders) {
        // Repeated calls while these folders are already being read do not queue further scans.
        // When the result is in, scanned() calls this method again and the plot appears.
        if (!scanning() || m_scanFolders != folders)
            requestScan(folders);
        showMessage(QStringLiteral("Reading recorded WAV-Files..."));
        return;
    }
    // During a scan the flag stays set, and a later redraw requests the new reading.
    if (m_rescanWhenShown && !scanning()) {
        // The cached counts are drawn now; files removed meanwhile disappear when the scan is in.
        m_rescanWhenShown = false;
        requestScan(folders);
    }
    drawFromData();
}

// Each request gets a new number, which makes the results of earlier requests outdated. The call
// returns before the scan has run.
void ActivityPlotForm::requestScan(const QStringList &folders)
{
    ++m_scanGeneration;
    m_scanFolders = folders;
    emit startScan(m_scanGeneration, folders);
}

// Reads the folders again even if cached counts exist. The present plot stays visible until the
// result arrives; without usable folders plotCalls2() shows the reason instead.
void ActivityPlotForm::rescan()
{
    QString message;
    const QStringList folders = channelFolders(&message);
    if (!m_plot || !message.isEmpty() || folders.isEmpty()) {
        plotCalls2();
        return;
    }
    requestScan(folders);
}

void ActivityPlotForm::scanned(quint64 generation, QSharedPointer<activity::Data> data)
{
    // Drops results that a later request has overtaken: after requests 5 and 6, the answer to 5 is
    // ignored and the form keeps waiting for 6.
    if (generation != m_scanGeneration)
        return;
    // The scan is marked as done and the new data put in place before the pending recordings are
    // replayed. Otherwise addRecording() would still see a running scan and put them back into the
    // list.
    m_doneGeneration = generation;
    m_data = data;
    // Works on a copy, with the member already cleared, because addRecording() may itself append
    // to the member.
    const auto pending = m_pendingRecordings;
    m_pendingRecordings.clear();
    for (const auto &recording : pending)
        addRecording(recording.first, recording.second);
    plotCalls2();
    // Sent after the redraw, so receivers find the new data already on the plot.
    emit scanApplied();
}

// Draws one year of m_data, which must not be null. Axes, curves and dots are rebuilt, and legend
// ticks and zoom go back to their initial state.
void ActivityPlotForm::drawFromData()
{
    const int folderCount = m_data->folders.size();
    const QList<int> years = m_data->years(folderCount);
    if (m_data->files == 0 || years.isEmpty()) {
        showMessage(noFilesMessage);
        return;
    }

    m_plot->show();
    for (QWidget *w : {static_cast<QWidget *>(doubleSpinBox_plotLatitude), static_cast<QWidget *>(label_68),
                       static_cast<QWidget *>(doubleSpinBox_plotLongitude), static_cast<QWidget *>(label_69),
                       static_cast<QWidget *>(checkBox_plotCenterNight)})
        w->show();
    label_4->hide();
    pushButton_export->setEnabled(true);
    label_26->hide();

    // The index may no longer fit after a scan that found fewer years; the first entry of the list
    // is used then.
    if (yearIndex >= years.size() || yearIndex < 0)
        yearIndex = 0;
    const int year = years.at(yearIndex);
    if (years.size() == 1) {
        pushButton_left->hide();
        pushButton_right->hide();
    } else {
        pushButton_left->show();
        pushButton_right->show();
        // The buttons stop at the ends of the list. With three years and index 0, left is disabled
        // and right enabled.
        pushButton_left->setEnabled(yearIndex > 0);
        pushButton_right->setEnabled(yearIndex < years.size() - 1);
    }

    const bool centerNight = checkBox_plotCenterNight->isChecked();
    bool markerAttached = false;
    // A copy of the list, since detach() removes items from the plot's own list during the loop.
    const QwtPlotItemList items = m_plot->itemList();
    for (QwtPlotItem *item : items) {
        if (item->title().text() != centerNightTitle)
            continue;
        if (centerNight && !markerAttached) {
            markerAttached = true;
        } else {
            item->detach();
            delete item;
        }
    }
    // While night is centred the plot holds exactly one invisible item with this title, otherwise
    // none, so the mode can be read from the plot's items.
    if (centerNight && !markerAttached) {
        auto *mode = new QwtPlotMarker(centerNightTitle);
        mode->setValue(-10, -10);
        mode->setItemAttribute(QwtPlotItem::Legend, false);
        mode->attach(m_plot);
    }

    drawSunCurves(year, centerNight);

    m_plot->setAxisTitle(QwtPlot::xBottom, QString::number(year));
    if (centerNight) {
        // The range starts a day early because the morning of 1 January belongs to the night that
        // began on 31 December. The y axis runs from noon to noon, which puts midnight in the
        // middle.
        m_plot->setAxisScale(QwtPlot::xBottom, localMidnight(QDate(year - 1, 12, 31)),
                             localMidnight(QDate(year, 12, 31)));
        m_plot->setAxisScale(QwtPlot::yLeft, referenceTime(1, 12), referenceTime(2, 12));
    } else {
        m_plot->setAxisScale(QwtPlot::xBottom, localMidnight(QDate(year, 1, 1)), localMidnight(QDate(year, 12, 31)));
        m_plot->setAxisScale(QwtPlot::yLeft, referenceTime(1, 0), referenceTime(2, 0));
    }

    // Set before drawDots(), which reads m_shownFolders. dotPosition() and addRecording() later
    // rely on these values to place single dots in the plot as it was drawn.
    m_shownYear = year;
    m_shownCenterNight = centerNight;
    m_shownFolders = folderCount;
    drawDots(year, centerNight);

    const QString names[4] = {name0, name1, name2, name3};
    for (size_t k = 0; k < 4; ++k)
        legendMarkers[k]->setTitle(names[k]);
    m_sunrise->setVisible(true);
    m_sunset->setVisible(true);
    // The legend widgets must be up to date with the new titles before setLegendEntry() looks them
    // up.
    m_plot->updateLegend();
    setLegendEntry(m_sunrise, true);
    setLegendEntry(m_sunset, true);
    // With a single channel there is nothing to tell apart, so channel entries appear from two
    // folders upwards, and just for the channels in use.
    for (int k = 0; k < 4; ++k)
        setLegendEntry(legendMarkers[size_t(k)], folderCount >= 2 && k < folderCount);

    // Passing true replots first, so that the new axis scales are in effect when the zoomer takes
    // them as its base and drops the old zoom steps.
    m_zoomer->setZoomBase(true);
    m_plot->replot();
}

// Ticks the entry and shows or hides it. Nothing happens unless the item has exactly one legend
// widget.
void ActivityPlotForm::setLegendEntry(QwtPlotItem *item, bool visible)
{
    const QList<QWidget *> widgets = m_legend->legendWidgets(m_plot->itemToInfo(item));
    if (widgets.size() != 1)
        return;
    if (auto *label = qobject_cast<QwtLegendLabel *>(widgets.first())) {
        label->setChecked(true);
        label->setVisible(visible);
    }
}

// Computes one sunrise and one sunset point per day for the coordinates in the spin boxes and
// replaces the samples of both curves.
void ActivityPlotForm::drawSunCurves(int year, bool centerNight)
{
    const double day1 = referenceTime(1, 0);
    const double day2 = referenceTime(2, 0);
    const float latitude = float(doubleSpinBox_plotLatitude->value());
    const float longitude = float(doubleSpinBox_plotLongitude->value());
    // Turns a time into a curve point, or into a gap with y = -1.0. The caller's previous hour is
    // compared and updated, so each curve needs its own variable and the days must come in
    // ascending order. A day without a sun time leaves it unchanged.
    const auto point = [&](float ut, const QDate &d, double x, float &previous) {
        if (ut == -1.0f)
            return QPointF(x, -1.0);
        const QDateTime t = sunTimeToLocal(ut, d);
        const float h = float(t.time().msecsSinceStartOfDay()) / 3600000.0f;
        const float last = previous;
        previous = h;
        const double offset = std::trunc(double(h) * 3600000.0);
        if (!centerNight) {
            // A jump of more than 1.2 hours breaks the line. Going from 23.9 to 0.1 would
            // otherwise draw a stroke across the whole plot, while the one-hour step of a clock
            // change stays connected.
            const float change = last - h;
            if (change > 1.2f || change < -1.2f)
                return QPointF(x, -1.0);
            return QPointF(x, day1 + offset);
        }
        // With night centred, hours before 12 go to the upper half. The line breaks where it
        // crosses noon, from one edge to the other, but not at midnight: after 23.9, an hour of
        // 0.1 follows directly in the middle of the axis.
        if (h < 12.0f)
            return last > 12.0f && last < 23.0f ? QPointF(x, -1.0) : QPointF(x, day2 + offset);
        return last > 1.0f && last < 12.0f ? QPointF(x, -1.0) : QPointF(x, day1 + offset);
    };
    QVector<QPointF> rise, set;
    float previousRise = 0.0f, previousSet = 0.0f;
    const QDate last(year, 12, 31);
    // Starts on the same day as the x axis in either mode.
    for (QDate d = centerNight ? QDate(year - 1, 12, 31) : QDate(year, 1, 1); d <= last; d = d.addDays(1)) {
        const double x = localMidnight(d);
        rise.append(point(calcSunrise(d.year(), d.month(), d.day(), latitude, longitude), d, x, previousRise));
        set.append(point(calcSunset(d.year(), d.month(), d.day(), latitude, longitude), d, x, previousSet));
    }
    m_sunrise->setSamples(rise);
    m_sunset->setSamples(set);
}

// Opacity grows by 25.5 per recording, rounded down, and is full from ten on: 1 gives 25, 4 gives
// 102, 10 gives 255.
int ActivityPlotForm::alphaFor(quint32 count)
{
    return count < 10 ? int(count * 25.5) : 255;
}

// Converts a slot index of the shown year into plot coordinates, for single updates. It must give
// the same positions as drawDots(), or a new dot would lie beside its neighbours. Returns false,
// leaving x and y untouched, when the index is out of range.
bool ActivityPlotForm::dotPosition(int index, bool centerNight, double &x, double &y) const
{
    const int year = m_shownYear;
    const int days = QDate(year, 1, 1).daysInYear();
    const double day1 = referenceTime(1, 0);
    const double day2 = referenceTime(2, 0);
    if (!centerNight) {
        if (index < 0 || index >= days * activity::slotsPerDay)
            return false;
        const int k = index / activity::slotsPerDay;
        const int r = index % activity::slotsPerDay;
        x = localMidnight(QDate(year, 1, 1).addDays(k));
        y = day1 + r * 600000.0;
        return true;
    }
    // Shifted by one day so that day 0 is 31 December of the previous year; the accepted range
    // includes one day on either side of the year.
    const int i = index + activity::slotsPerDay;
    if (i < 0 || i >= (days + 2) * activity::slotsPerDay)
        return false;
    const int k = i / activity::slotsPerDay;
    const int r = i % activity::slotsPerDay;
    const QDate first(year - 1, 12, 31);
    // Slot 72 is noon. Earlier slots belong to the night of the day before: 05:00 on 1 January is
    // r = 30 with k = 1, drawn in the column of 31 December at day2 + 18,000,000 ms. 13:20 is r =
    // 80 and stays in its own column, in the lower half.
    if (r < 72) {
        x = localMidnight(first.addDays(k - 1));
        y = day2 + r * 600000.0;
    } else {
        x = localMidnight(first.addDays(k));
        y = day1 + r * 600000.0;
    }
    return true;
}

// Replaces the dot items of the channels. m_shownFolders must already be set.
void ActivityPlotForm::drawDots(int year, bool centerNight)
{
    for (ActivityDots *&item : m_dots) {
        if (item) {
            item->detach();
            delete item;
            item = nullptr;
        }
    }
    // Midnights of the year's days, computed once for all channels.
    const QDate first(year - 1, 12, 30);
    QVector<double> midnights;
    for (QDate d = first; d <= QDate(year + 1, 1, 1); d = d.addDays(1))
        midnights.append(localMidnight(d));
    const double day1 = referenceTime(1, 0);
    const double day2 = referenceTime(2, 0);
    const int days = QDate(year, 1, 1).daysInYear();
    // Always 2: entry 0 is 30 December, entry 1 is 31 December, entry 2 is 1 January.
    const int jan1 = int(first.daysTo(QDate(year, 1, 1)));

    const QString names[4] = {name0, name1, name2, name3};
    for (int k = 0; k < m_shownFolders && k < 4; ++k) {
        QVector<ActivityDots::Dot> dots;
        QVector<int> keys;
        const auto &years = m_data->channels[size_t(k)].years;
        const auto it = years.constFind(year);
        if (it != years.cend()) {
            const QVector<quint32> &counts = *it;
            for (int index = 0; index < counts.size(); ++index) {
                const quint32 c = counts.at(index);
                if (c == 0)
                    continue;
                double x = 0, y = 0;
                if (!centerNight) {
                    // The counts may be longer than the year has days; slots past its end have no
                    // column here.
                    if (index >= days * activity::slotsPerDay)
                        continue;
                    x = midnights.at(jan1 + index / activity::slotsPerDay);
                    y = day1 + (index % activity::slotsPerDay) * 600000.0;
                } else {
                    const int i = index + activity::slotsPerDay;
                    const int day = i / activity::slotsPerDay;
                    const int r = i % activity::slotsPerDay;
                    // day counts from 31 December of the previous year, which is midnights[1].
                    if (r < 72) {
                        x = midnights.at(day);
                        y = day2 + r * 600000.0;
                    } else {
                        x = midnights.at(day + 1);
                        y = day1 + r * 600000.0;
                    }
                }
                dots.append({x, y, alphaFor(c)});
                // The slot index is the key under which addRecording() later updates this dot
                // through setDot().
                keys.append(index);
            }
        }
        // A channel without recordings in this year also gets an item, though empty, so that
        // addRecording() has somewhere to put its first dot.
        auto *item = new ActivityDots(names[k] + markerSuffix, colours[size_t(k)]);
        item->setDots(dots, keys);
        item->attach(m_plot);
        m_dots[size_t(k)] = item;
    }
}

// Counts a new file without reading the folders again. The channel is determined by the file's
// folder; the number passed in is merely kept with a postponed recording.
void ActivityPlotForm::addRecording(QString filename, int channel)
{
    const QFileInfo info(filename);
    // During a scan the requested folders count, since m_data may still belong to others. Without
    // either the list is empty and the file is ignored.
    const QStringList &folders = scanning() ? m_scanFolders : (m_data ? m_data->folders : QStringList());
    int k = -1;
    // Cleaning both paths removes the trailing slash that channelFolders() appends; otherwise the
    // comparison would never match.
    const QString folder = QDir::cleanPath(info.absolutePath());
    for (int i = 0; i < folders.size(); ++i) {
        if (QDir::cleanPath(folders.at(i)) == folder) {
            k = i;
            break;
        }
    }
    if (k < 0)
        return;
    // The scan result will replace m_data, so a count added now would be lost. scanned() replays
    // the list on the new data.
    if (scanning()) {
        m_pendingRecordings.append({filename, channel});
        return;
    }
    const QDateTime created = filetimes::creationTime(info);
    if (!created.isValid())
        return;
    const activity::Slot slot = activity::slotOf(created);
    // Taken before the file is added, as the comparison below has to notice a year that was not
    // there before.
    const QList<int> yearsBefore = m_data->years(m_data->folders.size());
    if (!m_data->channels[size_t(k)].add(info.fileName(), slot))
        return;
    ++m_data->files;
    if (!m_plot)
        return;
    if (m_shownYear == 0 || yearsBefore != m_data->years(m_data->folders.size())) {
        // A first recording or a new year: the year list and buttons change.
        if (m_shownYear != 0 || label_4->isVisible())
            plotCalls2();
        return;
    }
    // A recording for a year not on screen is already counted and shows up when that year is
    // drawn.
    if (slot.year != m_shownYear || k >= m_shownFolders || !m_dots[size_t(k)])
        return;
    // Read after adding, so the opacity includes the new file: a third recording in a slot gives
    // 76.
    const quint32 count = m_data->channels[size_t(k)].years.value(slot.year).value(slot.index());
    double x = 0, y = 0;
    if (!dotPosition(slot.index(), m_shownCenterNight, x, y))
        return;
    // Changing one dot, unlike a full redraw, keeps the user's zoom and legend choices.
    m_dots[size_t(k)]->setDot(slot.index(), {x, y, alphaFor(count)});
    m_plot->replot();
}

void ActivityPlotForm::setView(QString view)
{
    if (!m_plot)
        return;
    const bool desktop = plotframe::isDesktopView(view);
    plotframe::applyViewFonts(m_plot, QStringLiteral("Recorded Files per 10 Minute Intervall"), desktop,
                              {QwtPlot::yLeft, QwtPlot::xBottom, QwtPlot::yRight});
    m_plot->replot();
    const QSize size = desktop ? QSize(25, 50) : QSize(35, 70);
    pushButton_left->setFixedSize(size);
    pushButton_right->setFixedSize(size);
}

// A changed value also emits latitudeEdited through valueChanged. The sun curves follow at the
// next plotCalls2(), not here.
void ActivityPlotForm::setLatitude(double lati)
{
    doubleSpinBox_plotLatitude->setValue(lati);
}

void ActivityPlotForm::setLongitude(double longi)
{
    doubleSpinBox_plotLongitude->setValue(longi);
}

void ActivityPlotForm::enableLatitude(bool enable)
{
    doubleSpinBox_plotLatitude->setEnabled(enable);
}

void ActivityPlotForm::enableLongitude(bool enable)
{
    doubleSpinBox_plotLongitude->setEnabled(enable);
}

// Changes the box alone; the plot takes up the mode at its next redraw.
void ActivityPlotForm::setCenterNight(bool checked)
{
    checkBox_plotCenterNight->setChecked(checked);
}

void ActivityPlotForm::on_pushButton_left_clicked()
{
    // Needs no check of its own: the button is disabled at the first year, and drawFromData()
    // corrects an index outside the list.
    --yearIndex;
    plotCalls2();
}

void ActivityPlotForm::on_pushButton_right_clicked()
{
    ++yearIndex;
    plotCalls2();
}

void ActivityPlotForm::on_pushButton_refresh_clicked()
{
    rescan();
}

void ActivityPlotForm::on_pushButton_export_clicked()
{
    m_exporter.run(m_plot);
}

void ActivityPlotForm::on_checkBox_plotCenterNight_clicked(bool checked)
{
    // The plot follows what the store holds: a choice it refuses is set back and not drawn.
    QCheckBox *box = checkBox_plotCenterNight;
    if (!settingedit::store(settingkeys::plotCenterNight, checked, {box},
                            [box](bool stored) { box->setChecked(stored); }))
        return;
    plotCalls2();
}

void ActivityPlotForm::on_doubleSpinBox_plotLatitude_valueChanged(double value)
{
    emit latitudeEdited(value);
}

void ActivityPlotForm::on_doubleSpinBox_plotLongitude_valueChanged(double value)
{
    emit longitudeEdited(value);
}

void ActivityPlotForm::on_doubleSpinBox_plotLatitude_editingFinished() {}

void ActivityPlotForm::on_doubleSpinBox_plotLongitude_editingFinished() {}

// Shows or hides what a legend entry stands for. The sun curves are switched directly. A channel's
// entry belongs to its off-canvas marker, so the dots are found by title: the entry "A" switches
// "A_Marker". Channels sharing a name are switched together.
void ActivityPlotForm::legend2Checked(const QVariant &itemInfo, bool on, int index)
{
    Q_UNUSED(index)
    QwtPlotItem *item = m_plot->infoToItem(itemInfo);
    if (!item)
        return;
    const QString title = item->title().text();
    if (title == QLatin1String("Sunrise") || title == QLatin1String("Sunset")) {
        item->setVisible(on);
    } else {
        const QwtPlotItemList items = m_plot->itemList();
        for (QwtPlotItem *other : items) {
            if (other->title().text() == title + markerSuffix)
                other->setVisible(on);
        }
    }
    m_plot->replot();
}

// Spontaneous events come from the window system, for instance after minimising, and do not
// trigger a new reading. Without data the flag is not needed, since plotCalls2() then scans
// anyway.
void ActivityPlotForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming into view: the next re-plot reads the folders again in the background, so that
    // recordings removed meanwhile drop out.
    if (!event->spontaneous() && m_data)
        m_rescanWhenShown = true;
}
