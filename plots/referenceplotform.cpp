/*
 * Shows the reference levels of one channel at a time as a curve over a date axis, read from
 * reference.txt. init builds the plot and has to come first; update then stores the connected
 * devices, names and test levels. update, the Refresh button and the arrows all end in
 * plotReference, which reads the file anew and shows either the plot or a message in its place.
 * m_channel, counted from 1, is the only state the arrows change.
 */
#include "plots/referenceplotform.h"

#include "plots/plottools.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>

#include <qwt_date.h>
#include <qwt_plot.h>
#include <qwt_plot_marker.h>
#include <qwt_symbol.h>

#include <cmath>
#include <limits>

ReferencePlotForm::ReferencePlotForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReferencePlotForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(525, 332);
    auto *outer = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout_28"));
    outer->addLayout(grid);
    const auto arrow = [this](const char *name, const char *text) {
        auto *b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(25, 50);
        return b;
    };
    pushButton_left = arrow("pushButton_left", "<");
    pushButton_right = arrow("pushButton_right", ">");
    // The expanding spacers above and below keep the arrows at mid height beside the plot area,
    // which spans all three rows.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0);
    grid->addWidget(pushButton_left, 1, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);
    grid->addWidget(pushButton_right, 1, 2);
    auto *inner = new QGridLayout;
    inner->setObjectName(QStringLiteral("gridLayout_29"));
    grid->addLayout(inner, 0, 1, 3, 1);
    gridLayout_22 = new QGridLayout;
    gridLayout_22->setObjectName(QStringLiteral("gridLayout_22"));
    inner->addLayout(gridLayout_22, 0, 0);
    label_init = new QLabel(QStringLiteral("To show plot of Reference Level press \"Refresh\"-Button"), this);
    label_init->setObjectName(QStringLiteral("label_init"));
    label_init->setAlignment(Qt::AlignCenter);
    label_error = new QLabel(QStringLiteral("No\"reference.txt\"-File in Monitoring Directory"), this);
    label_error->setObjectName(QStringLiteral("label_error"));
    label_error->setAlignment(Qt::AlignCenter);
    inner->addWidget(label_init, 1, 0);
    inner->addWidget(label_error, 2, 0);

    auto *row = new QHBoxLayout;
    row->addStretch();
    const PlotButtons buttons = addRefreshAndExportButtons(this, row);
    pushButton_refresh = buttons.refresh;
    pushButton_export = buttons.exportButton;
    outer->addLayout(row);

    connect(pushButton_left, &QPushButton::clicked, this, &ReferencePlotForm::on_pushButton_left_clicked);
    connect(pushButton_right, &QPushButton::clicked, this, &ReferencePlotForm::on_pushButton_right_clicked);
    connect(pushButton_refresh, &QPushButton::clicked, this, &ReferencePlotForm::on_pushButton_refresh_clicked);
    connect(pushButton_export, &QPushButton::clicked, this, &ReferencePlotForm::on_pushButton_export_clicked);
}

// The frame is built before the zoomer, which takes the plot's scales as its base when created.
// The plot stays hidden, with provisional axis ranges, until plotReference has levels to show.
void ReferencePlotForm::init()
{
    m_plot = new QwtPlot;
    // Non-numbers in the file are gaps, not levels.
    m_curve = new QwtPlotGappedCurve(std::numeric_limits<double>::infinity());
    m_upper = new QwtPlotMarker;
    m_lower = new QwtPlotMarker;
    gridLayout_22->addWidget(m_plot, 0, 1);
    m_channel = 1;
    plotframe::buildHistoryFrame(m_plot, plotframe::DateFormats::History, QStringLiteral("Reference Level in dB"));
    m_zoomer = new MyQwtPlotZoomer(m_plot->canvas());
    plotframe::setUpHistoryZoomer(m_zoomer);
    plotframe::addPanner(m_plot);
    m_curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    m_curve->setPen(QColor(Qt::darkCyan), 0, Qt::SolidLine);
    m_curve->setStyle(QwtPlotCurve::Lines);
    // One test a day: each level is marked, so that a single one is seen at all.
    m_curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(Qt::darkCyan), QPen(Qt::darkCyan), QSize(5, 5)));
    m_curve->attach(m_plot);
    // The limit lines get only their look here; plotReference attaches them once there is a test
    // level to place them by.
    for (QwtPlotMarker *m : {m_upper, m_lower}) {
        m->setLineStyle(QwtPlotMarker::HLine);
        m->setLinePen(QPen(QBrush(Qt::darkGray, Qt::SolidPattern), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    }
    m_plot->setAxisScale(QwtPlot::yLeft, -50, 0);
    m_plot->setAxisScale(QwtPlot::xBottom, 0, 0);
    m_plot->hide();
    label_error->hide();
    pushButton_export->setEnabled(false);
    label_init->show();
}

void ReferencePlotForm::update(int usgConnected, QString baseDirectory, QString name0, QString name1,
                               QString name2, QString name3, int integratedRef, double testsigLevel,
                               int integratedRef1, double testsigLevel1, int integratedRef2, double testsigLevel2,
                               int integratedRef3, double testsigLevel3)
{
    m_usgConnected = usgConnected;
    this->baseDirectory = baseDirectory;
    this->name0 = name0;
    this->name1 = name1;
    this->name2 = name2;
    this->name3 = name3;
    // Index 0 holds channel 1, hence the k - 1 in plotReference.
    this->integratedRef = {integratedRef, integratedRef1, integratedRef2, integratedRef3};
    this->testsigLevel = {testsigLevel, testsigLevel1, testsigLevel2, testsigLevel3};
    plotReference();
}

// Puts a text in the plot's place and blocks the export while no plot is visible. The arrows go
// when the message concerns the whole device set; they stay when it concerns one channel, so that
// the user can move on to another.
void ReferencePlotForm::showMessage(const QString &text, bool hideArrows)
{
    m_plot->hide();
    label_error->setText(text);
    label_error->show();
    pushButton_export->setEnabled(false);
    label_init->hide();
    if (hideArrows) {
        pushButton_left->hide();
        pushButton_right->hide();
    }
}

void ReferencePlotForm::plotReference()
{
    if (!m_plot)
        return;
    // Folder and name are joined without a separator, so baseDirectory has to end in one. The file
    // is tried before the devices are looked at, so a missing file is reported first. Early
    // returns close it through the destructor.
    QFile file(baseDirectory + QStringLiteral("reference.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        showMessage(QStringLiteral("No \"reference.txt\"-File in Monitoring Directory"), true);
        return;
    }
    int channels = 0;
    bool bird = false;
    switch (m_usgConnected) {
    case 0:
        showMessage(QStringLiteral("Please connect Avisoft UltraSoundGate(s) to show Reference Levels"), true);
        return;
    case -1:
        showMessage(QStringLiteral("Please do not connect different Avisoft UltraSoundGates to show Reference Levels"),
                    true);
        return;
    case -2:
        showMessage(QStringLiteral("Please connect at least one Avisoft UltraSoundGate that RECORDER can use to "
                                   "show Reference Levels"),
                    true);
        return;
    case 201:
    case 202:
    case 203:
    case 204:
    case 210:
        bird = true;
        Q_FALLTHROUGH();
    default: {
        // The codes listed above carry their count plus 200: 203 gives 3 channels, 210 gives 10
        // and so 4. Any other code is taken as a count, so 205 is turned away below.
        const int set = bird ? m_usgConnected - 200 : m_usgConnected;
        channels = set == 10 || set == 100 ? 4 : set;
        break;
    }
    }
    if (channels < 1 || channels > 4) {
        showMessage(QStringLiteral("No Reference Levels available for this set of UltraSoundGates"), true);
        return;
    }
    // The channel survives a refresh, but a smaller device set can leave it beyond the last one.
    if (m_channel < 1 || m_channel > channels)
        m_channel = 1;
    if (channels == 1) {
        pushButton_left->hide();
        pushButton_right->hide();
    } else {
        pushButton_left->show();
        pushButton_right->show();
        pushButton_left->setEnabled(m_channel != 1);
        pushButton_right->setEnabled(m_channel != channels);
    }

    const int k = m_channel;
    const double level = testsigLevel[size_t(k - 1)];
    const QString names[4] = {name0, name1, name2, name3};
    const QString &name = names[k - 1];
    const QString channelText = QStringLiteral("Channel %1 (\"").arg(k) + name + QStringLiteral("\")");
    if (integratedRef[size_t(k - 1)] == 0) {
        const QString text =
            channels == 1
                ? QStringLiteral("No Reference Levels available. ") + name +
                      QStringLiteral(" does not have an integrated Reference Speaker")
                : QStringLiteral("No Reference Levels available. Channel %1 (\"").arg(k) + name +
                      QStringLiteral("\") does not have an integrated Reference Speaker");
        showMessage(text, false);
        return;
    }

    m_plot->show();
    label_error->hide();
    pushButton_export->setEnabled(true);
    label_init->hide();
    // Changing a copy of the present title keeps its font; only the text is new.
    QwtText title = m_plot->title();
    title.setText(QStringLiteral("Reference Levels of ") + channelText);
    m_plot->setTitle(title);

    // A level of -100 stands for no test level and hides the lines. Otherwise they lie 6 dB to
    // each side: -20 gives -14 and -26. Attaching again to the same plot does nothing.
    if (level != -100) {
        m_upper->setYValue(level + 6);
        m_lower->setYValue(level - 6);
        m_upper->attach(m_plot);
        m_lower->attach(m_plot);
        m_upper->show();
        m_lower->show();
    } else {
        m_upper->hide();
        m_lower->hide();
    }

    // The channel's field, counted from 0: channels 1, 2 and 3 read fields 2, 4 and 6, or 2, 6 and
    // 10 with bird set.
    const int column = bird ? 4 * k - 2 : 2 * k;
    QVector<QPointF> points;
    QDateTime earliest, latest;
    // Starting at the test level keeps it within the y range, wherever the measured levels lie.
    double smallest = level, largest = level;
    QTextStream in(&file);
    QString line;
    bool header = true;
    while (in.readLineInto(&line)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.isEmpty())
            continue;
        const QDateTime time = QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // A line without a readable time cannot be placed on the axis.
        if (!time.isValid())
            continue;
        const QStringList fields = line.replace(QLatin1Char(','), QLatin1Char('.')).split(QLatin1Char('\t'));
        // A line too short for the column counts as one with a dash. Both add no point, so the
        // curve runs on across them, while an unreadable value breaks it.
        const QString text = fields.size() > column ? fields.at(column).trimmed() : QStringLiteral("-");
        if (text == QLatin1String("-"))
            continue;
        bool isNumber = false;
        double value = text.toDouble(&isNumber);
        if (!isNumber || !std::isfinite(value)) {
            value = std::numeric_limits<double>::infinity();
        } else {
            smallest = qMin(smallest, value);
            largest = qMax(largest, value);
        }
        if (points.isEmpty()) {
            earliest = latest = time;
        } else {
            // Both ends are compared because the lines need not be in order of time.
            earliest = qMin(earliest, time);
            latest = qMax(latest, time);
        }
        points.append(QPointF(QwtDate::toDouble(time), value));
    }
    file.close();
    // The plot was already shown above; showMessage hides it again.
    if (points.isEmpty()) {
        showMessage(QStringLiteral("No Reference Levels saved in \"reference.txt\"-File for ") + channelText, false);
        return;
    }
    m_curve->setSamples(points);
    // Levels of one instant give an axis without width and so without dates: it gets the half
    // days around them.
    if (earliest == latest) {
        earliest = earliest.addSecs(-12 * 3600);
        latest = latest.addSecs(12 * 3600);
    }
    // The margin of 10 is wider than the 6 of the limit lines, so both fit in the full range.
    // Level -20 with values from -30 to -25 gives -40 to -10.
    plotframe::applyZoomBase(m_plot, m_zoomer, QwtDate::toDouble(earliest), QwtDate::toDouble(latest), smallest - 10,
                             largest + 10);
}

void ReferencePlotForm::setView(QString view)
{
    if (!m_plot)
        return;
    plotframe::applyViewFonts(m_plot, QStringLiteral("Reference Levels"), plotframe::isDesktopView(view),
                              {QwtPlot::yLeft, QwtPlot::xBottom});
    // applyViewFonts leaves the replot to its caller.
    m_plot->replot();
}

void ReferencePlotForm::on_pushButton_left_clicked()
{
    // The arrow is disabled at channel 1, and plotReference resets a channel out of range to 1.
    --m_channel;
    plotReference();
}

void ReferencePlotForm::on_pushButton_right_clicked()
{
    ++m_channel;
    plotReference();
}

void ReferencePlotForm::on_pushButton_refresh_clicked()
{
    // The devices and levels are those last given to update; only the file is read anew.
    plotReference();
}

void ReferencePlotForm::on_pushButton_export_clicked()
{
    // The result can be ignored, as the exporter reports a failure itself.
    m_exporter.run(m_plot);
}
