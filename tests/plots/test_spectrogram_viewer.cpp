// The spectrogram viewer off-screen: the simulated station's sweeps in the picture, the file
// trees and their loading, keyboard navigation, load errors, and recordings left untouched.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <qwt_matrix_raster_data.h>
#include <qwt_plot.h>
#include <qwt_plot_spectrogram.h>
#include <qwt_scale_div.h>

#include "plots/inserttreewidgetthread.h"
#include "plots/spectrogramplotform.h"
#include "plots/spectrogramtools.h"
#include "sim/synthaudio.h"
#include "platform/files/filetimes.h"
#include "tests/wav/wavbuilder.h"
#include "wav/wavfile.h"

namespace {

// A recording as the simulated station's recorder writes it.
QString writeRecording(const QString &path, int rate, double seconds, SynthAudio::Content content = SynthAudio::Content::Calls)
{
    // The sample count is truncated to whole samples, so 0.25 s at 500 kHz asks for 125000. The
    // header takes the size of the data in bytes, not the number of samples. Callers use the
    // returned string as the path of the new file and take an empty one for a failed write.
    SynthAudio audio(rate, 7, content);
    const QByteArray samples = audio.nextSamples(qint64(rate * seconds));
    return wavbuild::writeFile(path, SynthAudio::wavHeader(rate, quint32(samples.size())) + samples);
}

// Tests use this to fix the order of the tree, which lists by modification time with the newest
// first. A file that cannot be opened is passed over without a sign, so call it after the file is
// written and closed, since a later write would move the time again.
void setModified(const QString &path, const QDateTime &time)
{
    // ReadWrite leaves the content alone, where WriteOnly would truncate the recording. The time
    // can be set only through an open file.
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(time, QFileDevice::FileModificationTime);
}

// Calls the form's key handler directly, past Qt's event dispatch, so the result is the handler's
// own verdict: true means the form has taken the key, false that it goes on to the target. The
// target stands for the widget that would have received the key.
bool press(SpectrogramPlotForm &form, QObject *target, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    return form.keyEvent(target, &event);
}

// Closes the next modal message box and keeps its texts.
struct BoxCatcher
{
    // Copies of the box's texts, still readable after the box has been closed.
    QString title, text, informative;
    bool seen = false;

    // Call this before the action that raises the box: a modal box runs its own event loop, and
    // the timer fires inside it. The lambda holds this object's address, so the catcher has to
    // stay in place until the box has been seen.
    void arm()
    {
        QTimer::singleShot(20, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // No box yet: look again in 20 ms. The polling goes on until a box appears, so a slow
            // load needs no longer delay here; the time limit is the caller's QTRY_VERIFY on seen.
            if (!box) {
                arm();
                return;
            }
            // Everything is read before accept(), which ends the box's event loop and lets the
            // code that opened it continue and destroy it.
            seen = true;
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            box->accept();
        });
    }
};

// The protected Qwt operations, reachable for the test.
class OpenZoomer : public MyQwtZoomer
{
public:
    using MyQwtZoomer::MyQwtZoomer;
    using MyQwtZoomer::append;
    using MyQwtZoomer::begin;
    using MyQwtZoomer::move;
    using MyQwtZoomer::trackerTextF;
};

// trackerTexts() puts this beside an OpenZoomer on one canvas and compares what the two write for
// the same position.
class OpenPicker : public MyQwtPlotPicker
{
public:
    using MyQwtPlotPicker::MyQwtPlotPicker;
    using MyQwtPlotPicker::trackerTextF;
};

} // namespace

// Qt Test runs init() and cleanup() around each test function and around each row of its data
// table, so no test sees another's files or form. The form works through the event loop: a test
// triggers something, then waits with QTRY macros, which keep processing events, before it looks
// at the result.
class TestSpectrogramViewer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheSweepsOfTheSimulatedStation();
    void frequencyAxisFollowsTheRate_data();
    void frequencyAxisFollowsTheRate();
    void treesFollowTheDeviceSet_data();
    void treesFollowTheDeviceSet();
    void callsWithin500msAreIgnored();
    void firstNonEmptyChannelIsShown();
    void recordingStillWrittenIsPassedOver();
    void restartedListingKeepsNoStaleRows();
    void folderOfAYearIsListedQuickly();
    void listHoldsVisibleWavFilesOnly();
    void arrowsWalkTheTree();
    void onlyTheViewersKeysWaitWhileBusy();
    void viewingLeavesTheFileUntouched();
    void damagedFileShowsTheErrorBox();
    void windowAnswersWhileARecordingLoads();
    void unreadableFileShowsTheErrorBox_data();
    void unreadableFileShowsTheErrorBox();
    void shortRecordings_data();
    void shortRecordings();
    void dateIsTheRecordingsCreationTime();
    void columnsFitTheirWidestRow();
    void emptyCanvasBeforeTheFirstSpectrogram();
    void trackerTexts_data();
    void trackerTexts();
    void zoomRectangleStaysOnTheCanvas();

private:
    // Opens the viewer on the four channel folders for the given device set value;
    // treesFollowTheDeviceSet_data() lists which values give how many trees.
    void open(int usg);
    void waitIdle();
    // Ends in a slash so that a file name can be appended directly. k runs from 1 to 4, the
    // folders that init() creates.
    QString channel(int k) const { return dir->path() + QStringLiteral("/ch%1/").arg(k); }

    // Declared before the form, so that even without cleanup() the form would be destroyed first
    // and the folder it reads from last.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SpectrogramPlotForm> form;
};

void TestSpectrogramViewer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // All four folders exist from the start, empty, so a test decides by its files alone which
    // channels have something to show.
    for (int k = 1; k <= 4; ++k)
        QVERIFY(QDir().mkpath(channel(k)));
    form = std::make_unique<SpectrogramPlotForm>();
    form->init();
    form->resize(900, 700);
    // The form has to be shown: isVisible() of a child is false as long as its window is hidden,
    // and many tests compare exactly that.
    form->show();
}

void TestSpectrogramViewer::cleanup()
{
    // The form goes first, while the folder it may still be listing or reading exists; resetting
    // the QTemporaryDir then removes the files.
    form.reset();
    dir.reset();
}

void TestSpectrogramViewer::open(int usg)
{
    // This call comes before each opening here, which lets tests open several times in a row.
    // callsWithin500msAreIgnored() calls openSpectrogramTab() directly instead, to meet the lock.
    form->sperrLoadTreeWidgets();
    // QTemporaryDir gives its path without a trailing slash, so one is added. The names ch1 to ch4
    // are those channel() builds, and the first of them turns up again in the title over the first
    // tree.
    form->openSpectrogramTab(usg, dir->path() + QLatin1Char('/'), QStringLiteral("ch1"), QStringLiteral("ch2"),
                             QStringLiteral("ch3"), QStringLiteral("ch4"));
}

void TestSpectrogramViewer::waitIdle()
{
    // Processes events while waiting, which is what lets a finished result reach the form. Being
    // idle does not prove that anything was computed, so tests that need a spectrogram first wait
    // for signalCalcSpektrogramm.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isBusy(), 20000);
}

void TestSpectrogramViewer::showsTheSweepsOfTheSimulatedStation()
{
    const int rate = 500000;
    QVERIFY(!writeRecording(channel(1) + QStringLiteral("rec.wav"), rate, 0.25).isEmpty());
    // Created before open(), because the newest recording is loaded without any further action and
    // its signal could otherwise be missed.
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(1);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 20000);
    waitIdle();

    QwtPlot *plot = form->plotWidget();
    QVERIFY(plot->isVisible());
    // The colour axis and the data's own z interval have to agree on the lower end, or the scale
    // beside the plot would not describe the colours in it.
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yRight).lowerBound(), -132.5);
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yRight).upperBound(), -56.5);
    QCOMPARE(form->spectrogramData()->interval(Qt::ZAxis).minValue(), -132.5);

    // Every 60 ms a 4 ms sweep falls from 120 kHz to 20 kHz. Look at the frames that lie wholly
    // inside each call: in each, the darkest (loudest) pixels must sit lower than in the last.
    const double frameSeconds = 512.0 / rate;
    // Counted so that the test cannot pass with loops that never ran. Five calls start within the
    // 0.25 s (0, 60, 120, 180 and 240 ms) and each holds three whole frames, 15 in all.
    int framesChecked = 0;
    for (double callStart = 0.0; callStart + 0.004 < 0.25; callStart += 0.060) {
        // First frame that starts at or after the call. For the call at 60 ms: 30000 / 512 = 58.6,
        // so frame 59. The 1e-9 keeps a start that falls on a frame border from being pushed one
        // frame on by rounding.
        const int firstFrame = int(std::ceil(callStart * rate / 512.0 - 1e-9));
        // Last frame that ends before the call does. For the same call: 32000 / 512 = 62.5, so 62
        // frames are complete by then and the last has index 61. Frames 59 to 61 are checked.
        const int lastFrame = int(std::floor((callStart + 0.004) * rate / 512.0)) - 1;
        QVERIFY(lastFrame - firstFrame >= 1);
        // Zooms the time axis to just these frames, so that each is many pixels wide and its
        // middle column belongs to it alone. The replot is needed before the canvas is grabbed and
        // before transform() is used on the new scale.
        plot->setAxisScale(QwtPlot::xBottom, firstFrame * frameSeconds, (lastFrame + 1) * frameSeconds);
        plot->replot();
        const QImage image = plot->canvas()->grab().toImage();
        QVERIFY(!image.isNull());

        // Starts above any possible frequency, and anew for each call, since the next sweep begins
        // at the top again.
        double previousKHz = 1e9;
        for (int j = firstFrame; j <= lastFrame; ++j) {
            // The middle of the frame, furthest from the pixels it shares with its neighbours.
            const double t = (j + 0.5) * frameSeconds;
            // transform() gives canvas coordinates, which fit the image because the canvas, not
            // the whole plot, was grabbed.
            const int x = int(plot->transform(QwtPlot::xBottom, t));
            int darkest = 255;
            for (int y = 0; y < image.height(); ++y)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
            QVERIFY2(darkest < 60, "the sweep is drawn dark");
            // Several rows of pixels can show the same loud bin. The mean height of those within
            // 10 grey levels of the darkest stands for the frame's frequency, instead of whichever
            // of them comes first.
            double sum = 0;
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) <= darkest + 10) {
                    sum += y;
                    ++count;
                }
            // Back from a pixel row to the left axis, whose unit is kHz.
            const double kHz = plot->invTransform(QwtPlot::yLeft, int(sum / count));
            // The frame's own stretch of the sweep, with a bin of slack on each side.
            const double fromKHz = 120.0 - 25.0 * (j * frameSeconds - callStart) * 1000.0;
            // The sweep falls 100 kHz in 4 ms, 25 kHz per ms, and a frame lasts 1.024 ms. Frame 0
            // therefore covers 120 down to 94.4 kHz and frame 1 goes on from there to 68.8 kHz.
            const double toKHz = 120.0 - 25.0 * ((j + 1) * frameSeconds - callStart) * 1000.0;
            QVERIFY2(kHz <= fromKHz + 2.0 && kHz >= toKHz - 2.0,
                     qPrintable(QStringLiteral("frame %1: %2 kHz outside %3 .. %4").arg(j).arg(kHz).arg(toKHz).arg(fromKHz)));
            QVERIFY2(kHz < previousKHz, qPrintable(QStringLiteral("frame %1 does not fall").arg(j)));
            previousKHz = kHz;
            ++framesChecked;
        }
    }
    QVERIFY(framesChecked >= 8);

    // Between the calls there is only faint noise: drawn light.
    const double quiet = 0.030;
    // 30 to 34 ms lies well after the first call's end at 4 ms and before the next start at 60 ms.
    // The column looked at below is the middle of it, about 32 ms.
    plot->setAxisScale(QwtPlot::xBottom, quiet, quiet + 0.004);
    plot->replot();
    const QImage between = plot->canvas()->grab().toImage();
    int darkestBetween = 255;
    for (int y = 0; y < between.height(); ++y)
        darkestBetween = std::min(darkestBetween, qGray(between.pixel(between.width() / 2, y)));
    QVERIFY2(darkestBetween > 100, qPrintable(QString::number(darkestBetween)));
}

void TestSpectrogramViewer::frequencyAxisFollowsTheRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("kHz");

    QTest::newRow("500 kHz") << 500000 << 250.0;
    QTest::newRow("384 kHz") << 384000 << 192.0;
    // The rate is halved as an integer: 250001 / 2 = 125000 Hz, shown as 125.0 kHz. Exact halving
    // would give 125.0005, which QCOMPARE tells apart.
    QTest::newRow("250001 Hz, integer division") << 250001 << 125.0;
}

void TestSpectrogramViewer::frequencyAxisFollowsTheRate()
{
    QFETCH(int, rate);
    QFETCH(double, kHz);
    const QString path = writeRecording(channel(1) + QStringLiteral("r.wav"), rate, 0.1);
    // Loads by path, without opening the tab, so neither the trees nor their listing take part.
    form->calculateSpectrogram(path);
    waitIdle();
    QwtPlot *plot = form->plotWidget();
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), kHz);
    const int samples = int(rate * 0.1);
    // The axis end is computed in float, and the expectation has to round the same way: 0.1 as a
    // float is about 0.1000000015, too far from the double 0.1 for QCOMPARE.
    QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).upperBound(), double(float(samples) / float(rate)));
    QCOMPARE(form->spectrogramData()->interval(Qt::YAxis).maxValue(), kHz);
    // 256 rows of (samples - 512) / 512 + 1 frames.
    QCOMPARE(form->spectrogramData()->valueMatrix().size(), 256 * ((samples - 512) / 512 + 1));
}

void TestSpectrogramViewer::treesFollowTheDeviceSet_data()
{
    QTest::addColumn<int>("usg");
    QTest::addColumn<int>("trees");
    QTest::addColumn<QString>("notice");

    QTest::newRow("one device") << 1 << 1 << QString();
    QTest::newRow("one device, bird monitoring") << 201 << 1 << QString();
    QTest::newRow("two devices") << 2 << 2 << QString();
    QTest::newRow("three devices") << 203 << 3 << QString();
    QTest::newRow("four-channel device") << 100 << 4 << QString();
    QTest::newRow("none") << 0 << 0 << "Please connect Avisoft UltraSoundGate(s) to show Spectrograms";
    QTest::newRow("different kinds") << -1 << 0
                                     << "Please do not connect different Avisoft UltraSoundGates to show Spectrograms";
    // An empty notice means that the text is not compared; for this row the test still expects the
    // label to be visible and the plot hidden.
    QTest::newRow("none usable") << -2 << 0 << QString();
}

void TestSpectrogramViewer::treesFollowTheDeviceSet()
{
    QFETCH(int, usg);
    QFETCH(int, trees);
    QFETCH(QString, notice);
    // 900 x 1024 bytes of file: 0.9 MB.
    const QByteArray samples(900 * 1024 - 44, '\0');
    // Each channel gets a file whatever the device set, so that a hidden tree is hidden by the set
    // and not for want of recordings.
    for (int k = 1; k <= 4; ++k)
        QVERIFY(!wavbuild::writeFile(channel(k) + QStringLiteral("a.wav"),
                                     SynthAudio::wavHeader(250000, quint32(samples.size())) + samples)
                     .isEmpty());
    open(usg);

    const QList<QTreeWidget *> all = form->findChildren<QTreeWidget *>();
    QCOMPARE(all.size(), 4);
    auto *notes = form->findChild<QLabel *>(QStringLiteral("label_92"));
    // The label and the plot take turns: with no tree to show there is a notice in place of the
    // plot.
    QCOMPARE(notes->isVisible(), trees == 0);
    QCOMPARE(form->plotWidget()->isVisible(), trees > 0);
    if (!notice.isEmpty())
        QCOMPARE(notes->text(), notice);
    for (int k = 0; k < 4; ++k) {
        // The first tree's object name has no number; the others end in _2 to _4.
        auto *tree = form->findChild<QTreeWidget *>(k == 0 ? QStringLiteral("treeWidget")
                                                           : QStringLiteral("treeWidget_%1").arg(k + 1));
        QCOMPARE(tree->isVisible(), k < trees);
        if (k < trees)
            QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, 10000);
    }
    // Without trees there are no rows, titles or columns to look at.
    if (trees == 0)
        return;
    waitIdle();
    auto *title = form->findChild<QLabel *>(QStringLiteral("label_88"));
    QCOMPARE(title->text(), QStringLiteral("Channel 1 (\"ch1\"):"));
    auto *first = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // Formatted through QLocale, so that the expected decimal sign is that of the machine running
    // the test.
    const QString size = QLocale().toString(0.9, 'f', 1) + QStringLiteral(" MB");
    // A single tree has room for name, date and size. With several side by side the date is
    // dropped and the size moves up from column 2 to column 1.
    if (trees == 1) {
        QCOMPARE(first->columnCount(), 3);
        QCOMPARE(first->headerItem()->text(1), QStringLiteral("Date"));
        QCOMPARE(first->topLevelItem(0)->text(2), size);
    } else {
        QCOMPARE(first->columnCount(), 2);
        QCOMPARE(first->headerItem()->text(1), QStringLiteral("Size"));
        QCOMPARE(first->topLevelItem(0)->text(1), size);
    }

    // Back and forth between one and four channels switches the first tree's columns.
    open(trees == 1 ? 4 : 1);
    // Compared right after the call, with no waiting: the columns are switched during the opening
    // itself, before any new rows arrive.
    QCOMPARE(first->columnCount(), trees == 1 ? 2 : 3);
    QCOMPARE(first->headerItem()->text(1), trees == 1 ? QStringLiteral("Size") : QStringLiteral("Date"));
}

void TestSpectrogramViewer::callsWithin500msAreIgnored()
{
    writeRecording(channel(1) + QStringLiteral("a.wav"), 250000, 0.05);
    // Channel 2 has a recording as well, so a wrongly accepted call for two devices would have
    // something to show.
    writeRecording(channel(2) + QStringLiteral("b.wav"), 250000, 0.05);
    open(1);
    QVERIFY(form->isLoadTreeWidgetsLocked());
    // Neither the value nor the folders of a call within the lock are kept.
    form->openSpectrogramTab(2, QStringLiteral("/nowhere/"));
    auto *second = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget_2"));
    QVERIFY(!second->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!form->isLoadTreeWidgetsLocked(), 30000);
    // Without arguments the stored set and folders are listed again.
    form->openSpectrogramTab();
    auto *first = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(first->topLevelItemCount(), 1, 10000);
    QVERIFY(!second->isVisible());
    waitIdle();
}

void TestSpectrogramViewer::firstNonEmptyChannelIsShown()
{
    // Channel 1 stays empty. The other recordings have different lengths (12500, 20000 and 7500
    // samples), so the sample count in the signal's first argument tells which of them was loaded.
    writeRecording(channel(2) + QStringLiteral("old.wav"), 250000, 0.05);
    writeRecording(channel(2) + QStringLiteral("new.wav"), 250000, 0.08);
    setModified(channel(2) + QStringLiteral("old.wav"), QDateTime::currentDateTime().addSecs(-60));
    writeRecording(channel(3) + QStringLiteral("other.wav"), 250000, 0.03);
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(4);
    auto *second = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget_2"));
    QTRY_COMPARE_WITH_TIMEOUT(second->topLevelItemCount(), 2, 10000);
    QCOMPARE(second->topLevelItem(0)->text(0), QStringLiteral("new.wav"));
    QCOMPARE(second->currentItem(), second->topLevelItem(0));
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() >= 1, 10000);
    // The newest file of channel 2 (0.08 s at 250 kHz), not channel 3's.
    QCOMPARE(requests.at(0).at(0).toInt(), 20000);
    waitIdle();
}

void TestSpectrogramViewer::recordingStillWrittenIsPassedOver()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Lengths differ again so that the loaded file can be told by its sample count. The two
    // finished files are set back in time, which leaves the one being written as the newest.
    writeRecording(channel(1) + QStringLiteral("older.wav"), 250000, 0.05);
    setModified(channel(1) + QStringLiteral("older.wav"), now.addSecs(-120));
    writeRecording(channel(1) + QStringLiteral("finished.wav"), 250000, 0.08);
    setModified(channel(1) + QStringLiteral("finished.wav"), now.addSecs(-60));
    // The newest recording: its header written, its writer still at work.
    QFile writing(channel(1) + QStringLiteral("writing.wav"));
    // The file stays open until the test ends. Its content equals that of the "no samples" row of
    // shortRecordings(), which is closed and does get loaded; here the form must go past it
    // without even showing the notice.
    QVERIFY(writing.open(QIODevice::ReadWrite));
    QVERIFY(writing.write(SynthAudio::wavHeader(250000, 0)) > 0);
    // Without the flush the header would still sit in QFile's buffer and the file on disk would be
    // empty.
    QVERIFY(writing.flush());
    auto *notice = form->findChild<QLabel *>(QStringLiteral("label_92"));
    QVERIFY(notice);
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(1);
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    // The unfinished recording is listed all the same, in its place as the newest; it is just not
    // the one selected or computed.
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("writing.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 10000);
    // The newest finished recording (0.08 s at 250 kHz) is shown and is the current row.
    QCOMPARE(requests.at(0).at(0).toInt(), 20000);
    QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
    QVERIFY(!notice->isVisible());
    waitIdle();
}

void TestSpectrogramViewer::restartedListingKeepsNoStaleRows()
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 30; ++i) {
        // Zero-padded to f00 up to f29. Each file is one second older than the one before, so
        // newest first is also the order of the names and the final check can build them from the
        // row number.
        const QString path = channel(1) + QStringLiteral("f%1.wav").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(!wavbuild::writeFile(path, SynthAudio::wavHeader(250000, 0)).isEmpty());
        setModified(path, now.addSecs(-i));
    }
    // The main window stops and reopens in one step; rows of the first listing still on their
    // way must neither join the new list nor continue the old chain.
    for (int round = 0; round < 5; ++round) {
        // No events are processed between these calls, so whatever a listing has sent to the form
        // is still queued when the next one starts.
        open(1);
        form->stopFileHeaderLoading();
    }
    open(1);
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 30, 10000);
    // The wait above ends as soon as 30 rows are there. Late rows from an abandoned listing would
    // come after that, so some more event processing is needed before counting again.
    QTest::qWait(200);
    QCOMPARE(tree->topLevelItemCount(), 30);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(tree->topLevelItem(i)->text(0), QStringLiteral("f%1.wav").arg(i, 2, 10, QLatin1Char('0')));

    // A stop ends the chain: a new folder content is not picked up until the next opening.
    waitIdle();
}

void TestSpectrogramViewer::folderOfAYearIsListedQuickly()
{
    // A busy channel's year: 50,000 recordings, modified in an order that is not the names'.
    constexpr int count = 50000;
    const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
    // Evaluated from left to right: (i * 7919 % 50000) * 600. As 7919 shares no factor with 50000,
    // each slot from 0 to 49999 is hit exactly once, so no two files have the same time. File 0
    // gets slot 0, file 1 slot 7919, file 7 slot 5433. Slots are ten minutes apart, about 347 days
    // in all.
    const auto modified = [&](int i) { return start + qint64(i) * 7919 % count * 600; };
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(channel(1) + QStringLiteral("r%1.wav").arg(i));
        // The leading :: is needed because the class has its own open(), which would hide the
        // system call. The files stay empty, as the listing here is judged by names and times
        // alone.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        // Access and modification time, in this order. The nanoseconds are zero so that the
        // comparisons in whole seconds and milliseconds below are exact.
        const struct timespec times[2] = {{time_t(modified(i)), 0}, {time_t(modified(i)), 0}};
        QCOMPARE(::futimens(fd, times), 0);
        QCOMPARE(::close(fd), 0);
    }
    InsertTreeWidgetThread loader;
    QSignalSpy rows(&loader, &InsertTreeWidgetThread::signalGetTreeWidgetItem);
    QElapsedTimer clock;
    clock.start();
    // Called directly and not through a started thread, so it runs here and returns when the
    // folder has been listed and the first row sent. That makes the elapsed time the whole cost up
    // to the first row.
    loader.loadFolderInfo(channel(1));
    const qint64 firstRowMs = clock.elapsed();
    QCOMPARE(rows.count(), 1);
    // Against the work no listing can avoid, one pass over the folder reading every file's time,
    // measured now: a sorted QDir listing takes many times longer.
    clock.restart();
    qint64 newest = 0;
    for (QDirIterator it(channel(1), QDir::Files); it.hasNext();) {
        it.next();
        newest = qMax(newest, it.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    // At least 1 ms, since a pass measured as 0 would make the limit below zero.
    const qint64 passMs = qMax<qint64>(clock.elapsed(), 1);
    // The newest slot is 49999. Finding it shows that the pass really read the files' times and is
    // a fair measure.
    QCOMPARE(newest, (start + qint64(count - 1) * 600) * 1000);
    QVERIFY2(
        firstRowMs < 10 * passMs,
        qPrintable(
            QStringLiteral("first row after %1 ms, a plain pass takes %2 ms").arg(firstRowMs).arg(passMs)));
    // Newest first: the rows follow the modification times down.
    for (int i = 1; i < 200; ++i)
        loader.getTreeWidgetItem(i, false);
    QCOMPARE(rows.count(), 200);
    qint64 previous = std::numeric_limits<qint64>::max();
    for (const QList<QVariant> &row : rows) {
        // Takes the number out of the name: "r7919.wav" loses its r, and the part before the dot
        // is 7919.
        const int i = row.at(1).toString().mid(1).section(QLatin1Char('.'), 0, 0).toInt();
        QVERIFY(modified(i) < previous);
        previous = modified(i);
    }
    // The last of the 200 rows has slot 49800. As the times fall strictly and the newest slot is
    // 49999, the rows are exactly the 200 newest files, with none left out.
    QCOMPARE(previous, start + qint64(count - 200) * 600);
}

void TestSpectrogramViewer::listHoldsVisibleWavFilesOnly()
{
    const QDateTime t = QDateTime::currentDateTime().addSecs(-600);
    // The files that do not belong in the list keep their present time, ten minutes newer than
    // that of a.wav, so one listed by mistake would stand at the top.
    for (const char *name : {"a.wav", "B.WAV", ".hidden.wav", "note.txt", "c.wave"})
        QVERIFY(QFile(channel(1) + QLatin1String(name)).open(QIODevice::WriteOnly));
    // A folder with a fitting name has to be told apart by its type.
    QVERIFY(QDir().mkpath(channel(1) + QStringLiteral("folder.wav")));
    setModified(channel(1) + QStringLiteral("a.wav"), t);
    setModified(channel(1) + QStringLiteral("B.WAV"), t.addSecs(60));
    // A link counts with the time of the file it names; equal times go by name.
    QVERIFY(QFile::link(channel(1) + QStringLiteral("a.wav"), channel(1) + QStringLiteral("link.wav")));
    InsertTreeWidgetThread loader;
    QSignalSpy rows(&loader, &InsertTreeWidgetThread::signalGetTreeWidgetItem);
    loader.loadFolderInfo(channel(1));
    // Asks for rows 1 to 4 although only three recordings qualify. A request past the end must
    // send nothing, or the comparison of names would find additional rows.
    for (int i = 1; i < 5; ++i)
        loader.getTreeWidgetItem(i, false);
    QStringList names;
    for (const QList<QVariant> &row : rows)
        names << row.at(1).toString();
    QCOMPARE(names, QStringList({"B.WAV", "a.wav", "link.wav"}));
}

void TestSpectrogramViewer::arrowsWalkTheTree()
{
    // Three recordings of different lengths, newest first in the tree.
    const QDateTime now = QDateTime::currentDateTime();
    // At 250 kHz these are 5000, 10000 and 15000 samples, so the count in the signal identifies
    // the row that was computed.
    const QList<double> seconds{0.02, 0.04, 0.06};
    for (int i = 0; i < 3; ++i) {
        const QString path = channel(1) + QStringLiteral("r%1.wav").arg(i);
        writeRecording(path, 250000, seconds[i]);
        setModified(path, now.addSecs(-10 * i));
    }
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(1);
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 10000);
    waitIdle();
    // Reads the latest request, so it may be called only after the count has been checked to be
    // above zero.
    auto lastCount = [&requests] { return requests.last().at(0).toInt(); };
    QCOMPARE(lastCount(), 5000);

    // Left on the first row: stays, computes nothing.
    QVERIFY(press(*form, tree, Qt::Key_Left));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    QCOMPARE(requests.count(), 1);

    // The current row moves at once, while the request follows through the event loop; hence the
    // plain comparison for the row and the waiting one for the count. Each step ends with
    // waitIdle(), because a busy form swallows these keys without moving.
    QVERIFY(press(*form, tree, Qt::Key_Right));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
    QTRY_COMPARE(requests.count(), 2);
    QCOMPARE(lastCount(), 10000);
    waitIdle();

    QVERIFY(press(*form, tree, Qt::Key_Right));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(2));
    QTRY_COMPARE(requests.count(), 3);
    QCOMPARE(lastCount(), 15000);
    waitIdle();

    // Right on the last row: stays.
    QVERIFY(press(*form, tree, Qt::Key_Right));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(2));
    QCOMPARE(requests.count(), 3);

    QVERIFY(press(*form, tree, Qt::Key_Left));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
    QTRY_COMPARE(requests.count(), 4);
    QCOMPARE(lastCount(), 10000);
    waitIdle();

    // Return computes the current row again; up and down are left to the tree.
    QVERIFY(press(*form, tree, Qt::Key_Return));
    QTRY_COMPARE(requests.count(), 5);
    QCOMPARE(lastCount(), 10000);
    waitIdle();
    QVERIFY(!press(*form, tree, Qt::Key_Down));
    QVERIFY(!press(*form, tree, Qt::Key_Up));
    // Outside the trees the arrows are not the viewer's.
    QVERIFY(!press(*form, form.get(), Qt::Key_Right));
    QCOMPARE(requests.count(), 5);
}

void TestSpectrogramViewer::onlyTheViewersKeysWaitWhileBusy()
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 3; ++i) {
        const QString path = channel(1) + QStringLiteral("r%1.wav").arg(i);
        writeRecording(path, 250000, 0.05);
        setModified(path, now.addSecs(-10 * i));
    }
    open(1);
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    waitIdle();

    // The recording is read and its result arrives through this thread's event loop, so the
    // form is busy until events are processed again.
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    QVERIFY(press(*form, tree, Qt::Key_Right));
    QVERIFY(form->isBusy());
    // Taken but without effect: the current row stays at 1 and no second request comes. Were the
    // keys passed on instead, the tree would move its row away from the recording being loaded.
    QVERIFY(press(*form, tree, Qt::Key_Right));
    QVERIFY(press(*form, tree, Qt::Key_Enter));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
    QTRY_COMPARE(requests.count(), 1);

    // Every other key of the program goes on.
    QLineEdit edit;
    QVERIFY(!press(*form, &edit, Qt::Key_A));
    QVERIFY(!press(*form, &edit, Qt::Key_Left));
    QVERIFY(!press(*form, tree, Qt::Key_A));
    QVERIFY(!press(*form, tree, Qt::Key_Down));
    QVERIFY(!press(*form, &edit, Qt::Key_Escape));
    // Key releases are not the viewer's, even for a key whose press it takes.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QVERIFY(!form->keyEvent(tree, &release));
    waitIdle();
    // The keys swallowed meanwhile were dropped, not saved up: this press moves by one row, from 1
    // to 2.
    QVERIFY(press(*form, tree, Qt::Key_Right));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(2));
    waitIdle();
}

void TestSpectrogramViewer::viewingLeavesTheFileUntouched()
{
    // An Avisoft recording without GUANO: a full load by path converts its metadata and
    // rewrites the file, which the viewer must never do.
    SynthAudio audio(250000, 3);
    const QByteArray samples = audio.nextSamples(25000);
    const QByteArray bytes = wavbuild::riff(wavbuild::fmt(1, 1, 250000, 16) +
                                            wavbuild::bext("Avisoft test recording") +
                                            wavbuild::chunk("data", samples));
    // Placed in channel 2, which open(1) does not show, so that it plays no part in the viewing
    // below.
    const QString control = wavbuild::writeFile(channel(2) + QStringLiteral("control.wav"), bytes);
    // A temporary that loads the file by path and is gone at the end of the statement. If this
    // load ever stops rewriting the file, the check below fails and shows that the test has lost
    // its point.
    WavFile(control, false);
    QVERIFY2(wavbuild::readAll(control) != bytes, "the fixture is one that a load by path rewrites");

    const QString path = wavbuild::writeFile(channel(1) + QStringLiteral("avisoft.wav"), bytes);
    const QDateTime modified = QDateTime::currentDateTime().addSecs(-3600);
    setModified(path, modified);
    // Read back instead of using the value set, so that a file system with coarser times does not
    // make the final comparison fail.
    const QDateTime before = QFileInfo(path).lastModified();

    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(1);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 10000);
    waitIdle();
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // Covers the second way to a load, by key on the current row, besides the automatic one on
    // opening.
    QVERIFY(press(*form, tree, Qt::Key_Return));
    waitIdle();
    QCOMPARE(requests.count(), 2);
    QCOMPARE(requests.at(0).at(0).toInt(), 25000);

    QCOMPARE(wavbuild::readAll(path), bytes);
    QCOMPARE(QFileInfo(path).lastModified(), before);
}

void TestSpectrogramViewer::damagedFileShowsTheErrorBox()
{
    const QString bad = wavbuild::writeFile(channel(1) + QStringLiteral("bad.wav"), "RIFX1234WAVEjunk");
    const QString good = writeRecording(channel(1) + QStringLiteral("good.wav"), 250000, 0.05);
    form->calculateSpectrogram(good);
    waitIdle();
    // A copy to compare with after the failed load.
    const QVector<double> shown = form->spectrogramData()->valueMatrix();

    BoxCatcher catcher;
    catcher.arm();
    // Created after the good file was drawn, so the count stays at zero as long as only failures
    // follow.
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    form->calculateSpectrogram(bad);
    QTRY_VERIFY(catcher.seen);
    QCOMPARE(catcher.title, QStringLiteral("Error"));
    QCOMPARE(catcher.text, QStringLiteral("The WAV File could not be loaded"));
    QCOMPARE(catcher.informative, QStringLiteral("Not a RIFF compliant file format\n"));
    QVERIFY(!form->isBusy());
    QCOMPARE(requests.count(), 0);
    // The plot keeps the last spectrogram.
    QCOMPARE(form->spectrogramData()->valueMatrix(), shown);

    // Clears seen; with the value from the first box the wait below would end at once and the old
    // texts would be compared.
    catcher = BoxCatcher();
    catcher.arm();
    form->calculateSpectrogram(channel(1) + QStringLiteral("missing.wav"));
    QTRY_VERIFY(catcher.seen);
    QTRY_VERIFY(!form->isBusy());
    QCOMPARE(catcher.informative, QStringLiteral("Cannot open wav file\n"));

    // The next file works again.
    form->calculateSpectrogram(good);
    QTRY_COMPARE(requests.count(), 1);
    waitIdle();
}

// The recording is read away from the window's thread: a long one leaves the window answering,
// and is drawn as before once read.
void TestSpectrogramViewer::windowAnswersWhileARecordingLoads()
{
    // Bytes this thread has read so far, whatever from.
    const auto readByThisThread = [] {
        // Linux keeps these counters per thread. rchar counts the bytes returned by read calls,
        // including those served from the page cache, so a file written a moment ago is counted
        // too.
        QFile io(QStringLiteral("/proc/thread-self/io"));
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        const QByteArray text = io.readAll();
        const int at = text.indexOf("rchar: ");
        // The 7 is the length of "rchar: ". In "rchar: 1234" at position 0 the line ends at 11,
        // which leaves 11 - 0 - 7 = 4 digits. A missing line gives -1, like a missing file, and
        // the test is skipped.
        return at < 0 ? qint64(-1) : text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
    };
    if (readByThisThread() < 0)
        QSKIP("no per-thread I/O counters here");
    // 20 s at 500 kHz: 20 MB of samples.
    const int rate = 500000;
    const QString path = writeRecording(channel(1) + QStringLiteral("long.wav"), rate, 20.0);
    QVERIFY(!path.isEmpty());
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    const qint64 before = readByThisThread();
    form->calculateSpectrogram(path);
    QVERIFY(form->isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 30000);
    waitIdle();
    const qint64 read = readByThisThread() - before;
    // The limit is a twentieth of the 20 MB: ample for other small reads of this thread, such as
    // the counter itself, but far exceeded if the samples were read here.
    QVERIFY2(read < 1000000, qPrintable(QString::number(read)));
    // Drawn as any recording is: its samples, its rate and its axes.
    QCOMPARE(requests.at(0).at(0).toInt(), 20 * rate);
    QCOMPARE(requests.at(0).at(7).toInt(), rate);
    // Can be compared with a plain 20.0: 10000000 and 500000 are both exact as floats, and so is
    // their quotient.
    QCOMPARE(form->plotWidget()->axisScaleDiv(QwtPlot::xBottom).upperBound(), 20.0);
    QCOMPARE(form->plotWidget()->axisScaleDiv(QwtPlot::yLeft).upperBound(), 250.0);
}

void TestSpectrogramViewer::unreadableFileShowsTheErrorBox_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    // How much of the 24 bytes of a "fmt " chunk (id, size, 16 bytes of format) the file holds.
    const QByteArray whole =
        wavbuild::riff(wavbuild::fmt(1, 1, 250000, 16) + wavbuild::chunk("data", QByteArray(2048, 1)));
    // Each cut keeps the 12 bytes of the RIFF header (id, size, "WAVE") and then part of the
    // chunk. Six bytes end within the chunk's size, so no chunk is recognised at all; from eight
    // on it is known but incomplete, which gives the other message.
    QTest::newRow("inside the size") << whole.left(12 + 6) << "Wav FMT chunk not existing\n";
    QTest::newRow("no format bytes") << whole.left(12 + 8) << "Wav FMT chunk incomplete\n";
    // Within the chunk the format tag is at bytes 8 and 9, the channels at 10 and 11, the rate at
    // 12 to 15 and the bits per sample at 22 and 23. Eleven bytes thus split the channels, 14 the
    // rate and 23 the bits.
    QTest::newRow("inside the channels") << whole.left(12 + 11) << "Wav FMT chunk incomplete\n";
    QTest::newRow("inside the rate") << whole.left(12 + 14) << "Wav FMT chunk incomplete\n";
    QTest::newRow("before the bits") << whole.left(12 + 22) << "Wav FMT chunk incomplete\n";
    QTest::newRow("inside the bits") << whole.left(12 + 23) << "Wav FMT chunk incomplete\n";
    // A whole format and no data chunk at all: nothing to show, not a short recording.
    QTest::newRow("no data chunk") << wavbuild::riff(wavbuild::fmt(1, 1, 250000, 16))
                                   << "Wav DATA chunk not existing\n";
}

void TestSpectrogramViewer::unreadableFileShowsTheErrorBox()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QVERIFY(!wavbuild::writeFile(channel(1) + QStringLiteral("cut.wav"), file).isEmpty());

    BoxCatcher catcher;
    // Armed before open(), as the file is loaded by itself once it is listed.
    catcher.arm();
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(1);
    QTRY_VERIFY_WITH_TIMEOUT(catcher.seen, 10000);
    QCOMPARE(catcher.title, QStringLiteral("Error"));
    QCOMPARE(catcher.text, QStringLiteral("The WAV File could not be loaded"));
    QCOMPARE(catcher.informative, message);
    QCOMPARE(requests.count(), 0);
    QVERIFY(!form->isBusy());
}

void TestSpectrogramViewer::shortRecordings_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("frames");

    // A data chunk that is present but empty counts as a short recording with a notice, unlike the
    // missing chunk in unreadableFileShowsTheErrorBox_data(), which is an error.
    QTest::newRow("no samples") << 0 << 0;
    QTest::newRow("one sample") << 1 << 0;
    QTest::newRow("300 samples") << 300 << 0;
    QTest::newRow("one short of a frame") << 511 << 0;
    // 512 samples make one frame, and a remainder is not drawn: 511 give none and 513 still one.
    QTest::newRow("one frame") << 512 << 1;
    QTest::newRow("one frame and a sample") << 513 << 1;
}

void TestSpectrogramViewer::shortRecordings()
{
    QFETCH(int, samples);
    QFETCH(int, frames);
    const int rate = 250000;
    // As the newest file of channel 1 it opens by itself.
    SynthAudio audio(rate, 11);
    const QByteArray bytes = audio.nextSamples(samples);
    // Two bytes per sample, so the sample count in the signal is half the data size.
    QCOMPARE(bytes.size(), 2 * samples);
    QVERIFY(!wavbuild::writeFile(channel(1) + QStringLiteral("short.wav"),
                                 SynthAudio::wavHeader(rate, quint32(bytes.size())) + bytes)
                 .isEmpty());
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    open(1);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 10000);
    waitIdle();
    QCOMPARE(requests.at(0).at(0).toInt(), samples);

    QwtPlot *plot = form->plotWidget();
    // value(0) yields a null pointer for an empty list, which the next line catches. The cast is
    // sound because the list holds only items of this type.
    auto *item = static_cast<QwtPlotSpectrogram *>(plot->itemList(QwtPlotItem::Rtti_PlotSpectrogram).value(0));
    QVERIFY(item);
    QCOMPARE(form->spectrogramData()->valueMatrix().size(), 256 * frames);
    // The time axis follows the samples and not the frames, so 300 samples still give an axis up
    // to 1.2 ms, and none give one that ends at 0.
    QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).upperBound(), double(float(samples) / float(rate)));
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 125.0);
    auto *notice = form->findChild<QLabel *>(QStringLiteral("label_92"));
    QCOMPARE(item->isVisible(), frames > 0);
    QCOMPARE(notice->isVisible(), frames == 0);
    if (frames == 0)
        QCOMPARE(notice->text(), QStringLiteral("The Recording is too short to show a Spectrogram"));
    // Drawing the plot, zoomed into the recording or not, is what used to crash.
    QVERIFY(!plot->grab().isNull());
    // 1 ms lies inside a single frame, which lasts 2.048 ms at this rate.
    plot->setAxisScale(QwtPlot::xBottom, 0.0, 0.001);
    QVERIFY(!plot->grab().isNull());

    // The next recording is drawn again and the notice goes.
    const QString longer = writeRecording(channel(1) + QStringLiteral("longer.wav"), rate, 0.02);
    form->calculateSpectrogram(longer);
    waitIdle();
    QVERIFY(item->isVisible());
    QVERIFY(!notice->isVisible());
    // 0.02 s are 5000 samples: 4488 / 512 = 8, plus 1 makes 9 frames.
    QCOMPARE(form->spectrogramData()->valueMatrix().size(), 256 * ((5000 - 512) / 512 + 1));
}

void TestSpectrogramViewer::dateIsTheRecordingsCreationTime()
{
    // A recording copied in keeps the creation time it was recorded with, whatever the file
    // system says about the copy.
    const QDateTime recorded(QDate(2024, 11, 5), QTime(5, 54, 7));
    // writeRecording() returns the path, which names the file to reopen for the change below.
    QFile file(writeRecording(channel(1) + QStringLiteral("a.wav"), 250000, 0.01));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(filetimes::recordCreationTime(file.handle(), recorded));
    file.close();
    // Makes sure that the two times differ, so the date in the tree can only have come from the
    // recorded one. An invalid birth time, on a file system without one, differs as well.
    QVERIFY(QFileInfo(file).birthTime() != recorded);
    open(1);
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, 10000);
    // Day first, then month: 5 November 2024. Column 1 holds the date because a single tree is
    // shown.
    QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("05/11/24 05:54:07"));
    waitIdle();
}

void TestSpectrogramViewer::columnsFitTheirWidestRow()
{
    // The newest recording has the shortest name; every row shows its date with the seconds.
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList names{QStringLiteral("n.wav"), QStringLiteral("a_recording_with_a_much_longer_name.wav"),
                            QStringLiteral("medium_name.wav")};
    for (int i = 0; i < names.size(); ++i) {
        writeRecording(channel(1) + names.at(i), 250000, 0.01);
        // One minute apart in the order of the list, so the short name becomes the first row and
        // the longest comes second. A width fitted to the first row alone would cut the second one
        // off.
        setModified(channel(1) + names.at(i), now.addSecs(-60 * (i + 1)));
    }
    open(1);
    auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    waitIdle();
    QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Date"));
    for (int column : {0, 1}) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QString text = tree->topLevelItem(i)->text(column);
            // Strictly wider than the bare text, as a cell also needs some margin around it.
            QVERIFY2(tree->columnWidth(column) > tree->fontMetrics().horizontalAdvance(text),
                     qPrintable(QStringLiteral("%1 does not fit in %2 px").arg(text).arg(tree->columnWidth(column))));
        }
    }
}

void TestSpectrogramViewer::emptyCanvasBeforeTheFirstSpectrogram()
{
    // Nothing recorded yet: no scales that would measure nothing.
    open(1);
    QwtPlot *plot = form->plotWidget();
    QTRY_VERIFY_WITH_TIMEOUT(plot->isVisibleTo(form.get()), 10000);
    // Gives the listing of the empty folder time to finish, so that a scale switched on late would
    // still be noticed.
    QTest::qWait(100);
    for (int axis : {QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight})
        QVERIFY(!plot->axisEnabled(axis));

    // The first spectrogram brings its scales.
    writeRecording(channel(1) + QStringLiteral("rec.wav"), 250000, 0.05);
    QSignalSpy requests(form.get(), &SpectrogramPlotForm::signalCalcSpektrogramm);
    // Opening again lists the folder anew and finds the recording written since.
    open(1);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 10000);
    waitIdle();
    for (int axis : {QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight})
        QVERIFY(plot->axisEnabled(axis));
    QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).upperBound(), double(float(12500) / float(250000)));
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 125.0);
}

void TestSpectrogramViewer::trackerTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("rubberBand");
    QTest::addColumn<QString>("zoomerText");
    QTest::addColumn<QString>("pickerText");

    const int none = QwtPicker::NoRubberBand;
    // The position used is 0.125 s and 87.65432 kHz. As a point the zoomer writes the frequency
    // with three decimals and the picker with one.
    QTest::newRow("point") << "en_GB" << none << "0.125 s\n87.654 kHz" << "0.125 s\n87.7 kHz";
    // Only the picker follows the locale's decimal comma.
    QTest::newRow("decimal comma") << "de_DE" << none << "0.125 s\n87.654 kHz" << "0,125 s\n87,7 kHz";
    // A line marks one coordinate only, written with four decimals and no unit: a horizontal one
    // the frequency, a vertical one the time.
    QTest::newRow("horizontal line") << "de_DE" << int(QwtPicker::HLineRubberBand) << "87.6543" << "87,6543";
    QTest::newRow("vertical line") << "de_DE" << int(QwtPicker::VLineRubberBand) << "0.1250" << "0,1250";
}

void TestSpectrogramViewer::trackerTexts()
{
    QFETCH(QString, locale);
    QFETCH(int, rubberBand);
    QFETCH(QString, zoomerText);
    QFETCH(QString, pickerText);
    // A default-constructed QLocale is a copy of the current default. It is declared before the
    // guard that refers to it and so outlives it.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    // The default locale is shared by the whole process. The guard restores it even when a failed
    // comparison returns early, so the following rows and tests are not affected.
    auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });

    QwtPlot plot;
    // Both belong to the canvas as their parent and are deleted with the plot.
    auto *zoomer = new OpenZoomer(plot.canvas());
    auto *picker = new OpenPicker(plot.canvas());
    // Rows without a rubber band leave both objects as their constructors set them up.
    if (rubberBand != QwtPicker::NoRubberBand) {
        zoomer->setRubberBand(QwtPicker::RubberBand(rubberBand));
        picker->setRubberBand(QwtPicker::RubberBand(rubberBand));
    }
    const QPointF position(0.125, 87.65432);
    QCOMPARE(zoomer->trackerTextF(position).text(), zoomerText);
    // Asking for the text also sends the position out, unrounded, as mouseMoved; one call must
    // give exactly one signal.
    QSignalSpy moved(picker, &MyQwtPlotPicker::mouseMoved);
    QCOMPARE(picker->trackerTextF(position).text(), pickerText);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.at(0).at(0).toPointF(), position);
}

void TestSpectrogramViewer::zoomRectangleStaysOnTheCanvas()
{
    QwtPlot plot;
    plot.resize(400, 300);
    plot.show();
    auto *zoomer = new OpenZoomer(plot.canvas());
    const QRect area = plot.canvas()->contentsRect();
    zoomer->begin();
    // Two points: the corner where the drag began and the one that follows the mouse. move()
    // changes the latter, which is what selection().last() reads.
    zoomer->append(area.center());
    zoomer->append(area.center());
    // Beyond two edges at once. Each coordinate is limited on its own, to the last pixel inside
    // the canvas, so the result is the top right corner.
    zoomer->move(QPoint(area.right() + 50, area.top() - 20));
    QCOMPARE(zoomer->selection().last(), QPoint(area.right(), area.top()));
    zoomer->move(QPoint(area.left() - 5, area.bottom() + 70));
    QCOMPARE(zoomer->selection().last(), QPoint(area.left(), area.bottom()));
    // A point inside must come through unchanged, which shows that the limit acts at the edges
    // alone.
    zoomer->move(area.center() + QPoint(3, 4));
    QCOMPARE(zoomer->selection().last(), area.center() + QPoint(3, 4));
}

QTEST_MAIN(TestSpectrogramViewer)
#include "test_spectrogram_viewer.moc"
