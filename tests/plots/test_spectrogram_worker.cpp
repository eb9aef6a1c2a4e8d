// The spectrogram worker: framing, window and scale against scipy, empty and silent requests,
// progress and the hand-over of the samples.

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "plots/calcspectrogramthread.h"
#include "tests/plots/eventloopstall.h"

namespace {

// frames stays at -1 unless the worker emitted finished exactly once, so a missing answer differs
// from an empty spectrogram, which has 0 frames.
struct Result
{
    QVector<double> data;
    int frames = -1;
    double minValue = 0;
    double maxValue = 0;
};

// Calls process() directly, so finished has to be emitted before the call returns; no event loop
// runs here. The spy must exist before the call or it would miss the signal.
Result run(calcSpectrogramThread &worker, int sampleCount, int windowSize, float framePercent, const QString &window,
           double overlap, SpectrogramSamples samples, int rate)
{
    QSignalSpy finished(&worker, &calcSpectrogramThread::finished);
    worker.process(sampleCount, 16, windowSize, framePercent, window, overlap, std::move(samples), rate, false);
    Result r;
    if (finished.count() != 1)
        return r;
    const QList<QVariant> args = finished.takeFirst();
    r.data = args.at(0).value<QVector<double>>();
    r.frames = args.at(1).toInt();
    r.minValue = args.at(2).toDouble();
    r.maxValue = args.at(3).toDouble();
    return r;
}

// A 16-bit mono recording of the given seconds at rate, its samples a ramp.
QString writeRecording(const QString &path, int rate, int seconds)
{
    const quint32 bytes = quint32(rate) * quint32(seconds) * 2;
    QByteArray header("RIFF");
    auto le = [&header](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            header.append(char((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size leaves out the first 8 bytes of the file: of the 44 header bytes 36 remain,
    // plus the samples.
    le(36 + bytes, 4);
    header += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(quint32(rate), 4);
    le(quint32(rate) * 2, 4);
    le(2, 2);
    le(16, 2);
    header += "data";
    le(bytes, 4);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(header) != header.size())
        return QString();
    // One second is built once and written repeatedly, so two recordings at the same rate agree
    // sample for sample over their common length.
    QByteArray second(rate * 2, '\0');
    for (int i = 0; i < rate; ++i) {
        second[2 * i] = char(i & 0xFF);
        // The mask 0x7F keeps the sign bit clear, so the ramp climbs from 0 and starts again after
        // 32767; at 8000 Hz it reaches 7999 in each second.
        second[2 * i + 1] = char((i >> 8) & 0x7F);
    }
    for (int k = 0; k < seconds; ++k)
        if (f.write(second) != second.size())
            return QString();
    return path;
}

std::vector<float> randomSignal(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> out(std::size_t(std::max(count, 0)));
    for (float &v : out)
        v = level(rng);
    return out;
}

} // namespace

class TestSpectrogramWorker : public QObject
{
    Q_OBJECT

private slots:
    void againstScipy_data();
    void againstScipy();
    void fewerSamplesThanOneFrame_data();
    void fewerSamplesThanOneFrame();
    void silenceReportsMinus300();
    void windowNamesAreNormalised_data();
    void windowNamesAreNormalised();
    void progress_data();
    void progress();
    void answersAcrossThreadsAndReleasesSamples();
    void loadReadsOnlyTheShownSamples();
};

// The frame counts follow from the hop: with frames of 512 samples, 50 % overlap moves on by 256,
// so 5120 samples give (5120 - 512) / 256 + 1 = 19 frames; 75 % moves on by 128 and gives 37. A
// frame percentage of 50 leaves the count at 10.
void TestSpectrogramWorker::againstScipy_data()
{
    QTest::addColumn<int>("sampleCount");
    QTest::addColumn<QString>("window");
    QTest::addColumn<double>("overlap");
    QTest::addColumn<float>("framePercent");
    QTest::addColumn<int>("frames");

    QTest::newRow("5120 Hamming") << 5120 << "Hamming" << 0.0 << 100.0f << 10;
    QTest::newRow("5000 Hamming, last 392 unused") << 5000 << "Hamming" << 0.0 << 100.0f << 9;
    QTest::newRow("512 Hann") << 512 << "Hann" << 0.0 << 100.0f << 1;
    QTest::newRow("5120 Hann") << 5120 << "Hann" << 0.0 << 100.0f << 10;
    QTest::newRow("overlap 50") << 5120 << "Hann" << 50.0 << 100.0f << 19;
    QTest::newRow("overlap 75") << 5120 << "Hamming" << 75.0 << 100.0f << 37;
    QTest::newRow("half frames") << 5120 << "Hamming" << 0.0 << 50.0f << 10;
    QTest::newRow("150 frames, Hann") << 76800 << "Hann" << 0.0 << 100.0f << 150;
    QTest::newRow("0 samples") << 0 << "Hamming" << 0.0 << 100.0f << 0;
}

void TestSpectrogramWorker::againstScipy()
{
    QFETCH(int, sampleCount);
    QFETCH(QString, window);
    QFETCH(double, overlap);
    QFETCH(float, framePercent);
    QFETCH(int, frames);
    const int windowSize = 512;
    const int rate = 250000;

    const std::vector<float> signal = randomSignal(sampleCount, 33u + unsigned(sampleCount));
    calcSpectrogramThread worker;
    const Result r = run(worker, sampleCount, windowSize, framePercent, window, overlap,
                         std::make_shared<const std::vector<float>>(signal), rate);
    QCOMPARE(r.frames, frames);
    QCOMPARE(r.data.size(), frames * windowSize / 2);
    // Without a frame the extremes stay crossed, minimum above maximum, which tells a caller that
    // no level was found. The reference script is not started for this case.
    if (frames == 0) {
        QCOMPARE(r.minValue, 1e8);
        QCOMPARE(r.maxValue, -1e8);
        return;
    }

    QJsonArray samples;
    for (float v : signal)
        samples.append(double(v));
    const QJsonObject request{{"samples", samples},      {"rate", rate},         {"window_size", windowSize},
                              {"frame_percent", framePercent}, {"overlap", overlap}, {"window", window}};
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/plots/spectrogram_reference.py")});
    QVERIFY(python.waitForStarted(10000));
    python.write(QJsonDocument(QJsonArray{request}).toJson(QJsonDocument::Compact));
    // Closing the channel gives the script its end of input; a script reading to the end would
    // otherwise wait until the timeout below.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonArray reference = QJsonDocument::fromJson(python.readAllStandardOutput()).array().at(0).toArray();
    QCOMPARE(reference.size(), frames);

    // Result rows are bins, columns frames; scipy's rows are frames.
    const int bins = windowSize / 2;
    double lowest = INFINITY;
    double highest = -INFINITY;
    for (int c = 0; c < frames; ++c) {
        const QJsonArray frame = reference.at(c).toArray();
        QCOMPARE(frame.size(), bins);
        // The strongest reference bin of the frame sets the absolute part of the tolerance: with a
        // peak of 1, a bin of 0.001 may differ by 1e-7 + 1e-6 = 1.1e-6.
        double peak = 0;
        for (const QJsonValue &v : frame)
            peak = std::max(peak, v.toDouble());
        // Row b holds bin b + 1, as the constant part, bin 0, is not among the 256 rows; hence the
        // b + 1 in the message below.
        for (int b = 0; b < bins; ++b) {
            // Values lie row by row, each row one bin over time: with 10 frames, row 3 of frame 2
            // sits at 3 * 10 + 2 = 32.
            const double level = r.data.at(b * frames + c);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
            // Levels are decibels of power, so -30 becomes 0.001.
            const double ours = std::pow(10.0, level / 10.0);
            const double want = frame.at(b).toDouble();
            // Single precision throughout: a bin is held to its own size and, for bins far
            // below the frame's peak, to the transform's rounding at that peak.
            QVERIFY2(std::fabs(ours - want) <= 1e-4 * want + 1e-6 * peak,
                     qPrintable(QStringLiteral("frame %1 bin %2: %3, scipy %4").arg(c).arg(b + 1).arg(ours).arg(want)));
        }
    }
    QCOMPARE(r.minValue, lowest);
    QCOMPARE(r.maxValue, highest);
}

void TestSpectrogramWorker::fewerSamplesThanOneFrame_data()
{
    QTest::addColumn<int>("sampleCount");
    QTest::addColumn<int>("bufferSize");

    QTest::newRow("300 of 512") << 300 << 300;
    QTest::newRow("511 of 512") << 511 << 511;
    // A count above what the buffer holds never reads past the buffer.
    QTest::newRow("count beyond the buffer") << 5120 << 511;
    // -1 stands for a null pointer, whereas 0 would mean an empty buffer.
    QTest::newRow("no buffer") << 5120 << -1;
}

// Each row must end with no frame and crossed extremes. In the third row the count alone would
// allow ten frames, but the buffer's 511 samples are one short of the first.
void TestSpectrogramWorker::fewerSamplesThanOneFrame()
{
    QFETCH(int, sampleCount);
    QFETCH(int, bufferSize);
    calcSpectrogramThread worker;
    SpectrogramSamples samples;
    if (bufferSize >= 0)
        samples = std::make_shared<const std::vector<float>>(randomSignal(bufferSize, 5));
    const Result r = run(worker, sampleCount, 512, 100.0f, QStringLiteral("Hamming"), 0.0, samples, 250000);
    QCOMPARE(r.frames, 0);
    QVERIFY(r.data.isEmpty());
    QCOMPARE(r.minValue, 1e8);
    QCOMPARE(r.maxValue, -1e8);
}

// A silent frame counts as -300 in minValue while the data itself keeps minus infinity, the
// logarithm of zero power, so code that uses the data has to cope with infinite values.
void TestSpectrogramWorker::silenceReportsMinus300()
{
    calcSpectrogramThread worker;
    std::vector<float> samples(1024, 0.0f);
    // The second frame carries a tone, the first is digital silence.
    for (std::size_t i = 512; i < samples.size(); ++i)
        samples[i] = float(0.25 * std::sin(2.0 * M_PI * double(i) / 16.0));
    const Result r = run(worker, 1024, 512, 100.0f, QStringLiteral("Hamming"), 0.0,
                         std::make_shared<const std::vector<float>>(samples), 250000);
    QCOMPARE(r.frames, 2);
    QCOMPARE(r.minValue, -300.0);
    for (int b = 0; b < 256; ++b)
        QVERIFY(std::isinf(r.data.at(b * 2)) && r.data.at(b * 2) < 0);
    // The tone at fs / 16 lands in bin 32, row 31 of the second column.
    int loudest = 0;
    // With two frames, b * 2 is the first column of row b and b * 2 + 1 the second. The tone's
    // period is 16 samples, so 512 / 16 = 32 whole cycles fit the frame and the peak falls exactly
    // on bin 32.
    for (int b = 1; b < 256; ++b)
        if (r.data.at(b * 2 + 1) > r.data.at(loudest * 2 + 1))
            loudest = b;
    QCOMPARE(loudest, 31);
    QCOMPARE(r.maxValue, r.data.at(31 * 2 + 1));
}

void TestSpectrogramWorker::windowNamesAreNormalised_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("same");

    QTest::newRow("blanks around") << "  Hamming \t" << "Hamming";
    QTest::newRow("any case") << "hAMMING" << "Hamming";
    QTest::newRow("with the word function") << "Hann function" << "Hann";
    QTest::newRow("function first, in capitals") << " FUNCTION hann " << "Hann";
    QTest::newRow("written together") << "HammingFunction" << "Hamming";
}

// One worker serves three requests in a row, the last with the other window, so a window carried
// over from an earlier request would be noticed too.
void TestSpectrogramWorker::windowNamesAreNormalised()
{
    QFETCH(QString, name);
    QFETCH(QString, same);
    const int count = 2048;
    const auto samples = std::make_shared<const std::vector<float>>(randomSignal(count, 5));
    calcSpectrogramThread worker;
    const Result expected = run(worker, count, 512, 100.0f, same, 0.0, samples, 250000);
    const Result got = run(worker, count, 512, 100.0f, name, 0.0, samples, 250000);
    QCOMPARE(got.frames, 4);
    QCOMPARE(got.data, expected.data);
    // The names really choose different windows, so the comparison above can fail.
    const Result other = run(worker, count, 512, 100.0f, same == QLatin1String("Hann") ? QStringLiteral("Hamming")
                                                                                         : QStringLiteral("Hann"),
                             0.0, samples, 250000);
    QVERIFY(other.data != expected.data);
}

// The expected values fit a report every frames / 100 frames, in whole numbers, each giving the
// percentage rounded down. For 250 frames that is every second frame, 125 reports: frames 0, 2, 4,
// 6 and 8 give 0, 0.8, 1.6, 2.4 and 3.2, hence 0, 0, 1, 2, 3. Below 100 frames the step would be
// 0, and no report is expected.
void TestSpectrogramWorker::progress_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QList<int>>("firstReports");
    QTest::addColumn<int>("reports");

    QTest::newRow("250 frames") << 250 << QList<int>{0, 0, 1, 2, 3} << 125;
    QTest::newRow("99 frames") << 99 << QList<int>{} << 0;
    QTest::newRow("100 frames") << 100 << QList<int>{0, 1, 2} << 100;
}

void TestSpectrogramWorker::progress()
{
    QFETCH(int, frames);
    QFETCH(QList<int>, firstReports);
    QFETCH(int, reports);
    calcSpectrogramThread worker;
    QSignalSpy spy(&worker, &calcSpectrogramThread::signalProgressBar);
    const int windowSize = 8;
    const Result r = run(worker, frames * windowSize, windowSize, 100.0f, QStringLiteral("Hann"), 0.0,
                         std::make_shared<const std::vector<float>>(randomSignal(frames * windowSize, 9)), 1000);
    QCOMPARE(r.frames, frames);
    // Compared before the loop: a wrong count ends the test here, so spy.at(i) stays in range.
    QCOMPARE(spy.count(), reports);
    for (int i = 0; i < firstReports.size(); ++i)
        QCOMPARE(spy.at(i).at(0).toInt(), firstReports.at(i));
}

void TestSpectrogramWorker::answersAcrossThreadsAndReleasesSamples()
{
    // As the viewer uses it: a queued request to the worker's thread, one answer back, and the
    // samples freed by the worker once it has answered.
    QThread thread;
    // Declared after the thread, so it runs first when the function is left, also by a failed
    // check; destroying a QThread that is still running would abort the program.
    auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });
    auto *worker = new calcSpectrogramThread;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    auto samples = std::make_shared<const std::vector<float>>(randomSignal(5120, 3));
    // Watches the buffer without owning it and expires when the last shared owner is gone.
    std::weak_ptr<const std::vector<float>> watch = samples;
    QSignalSpy finished(worker, &calcSpectrogramThread::finished);
    // The method is found at run time by its name and argument type names, so a changed signature
    // of process still compiles and shows up only as the timeout below. The queued call holds its
    // own copy of the samples pointer, which keeps the buffer alive after reset().
    QMetaObject::invokeMethod(worker, "process", Qt::QueuedConnection, Q_ARG(int, 5120), Q_ARG(int, 16),
                              Q_ARG(int, 512), Q_ARG(float, 100.0f), Q_ARG(QString, QStringLiteral("Hamming")),
                              Q_ARG(double, 0.0), Q_ARG(SpectrogramSamples, samples), Q_ARG(int, 500000),
                              Q_ARG(bool, false));
    // The sender lets go, as the viewer does once it has sent its request.
    samples.reset();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
    QCOMPARE(finished.at(0).at(1).toInt(), 10);
    // Waits again, since the queued call may hold its arguments for a moment after finished was
    // emitted.
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 15000);
}

// A recording of 600 s shows its first 120 s: the worker reads about what the same 120 s cut
// as a file of its own takes, not the whole recording, and shows the same spectrogram.
void TestSpectrogramWorker::loadReadsOnlyTheShownSamples()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int rate = 8000;
    const QString longPath = writeRecording(dir.filePath("long.wav"), rate, 600);
    const QString cutPath = writeRecording(dir.filePath("cut.wav"), rate, 120);
    QVERIFY(!longPath.isEmpty() && !cutPath.isEmpty());

    calcSpectrogramThread worker;
    QSignalSpy loaded(&worker, &calcSpectrogramThread::recordingLoaded);
    qint64 read[2];
    Result shown[2];
    const QString paths[2] = {cutPath, longPath};
    // The cut file goes first and sets the measure for the long one. The byte count spans both the
    // load and the request, as the samples are read in the second step.
    for (int k = 0; k < 2; ++k) {
        const qint64 before = bytesReadSoFar();
        worker.loadRecording(paths[k]);
        QCOMPARE(loaded.count(), k + 1);
        const QList<QVariant> args = loaded.at(k);
        QCOMPARE(args.at(1).toString(), QString());
        QCOMPARE(args.at(2).toInt(), 120 * rate);
        QCOMPARE(args.at(4).toInt(), rate);
        // The samples are not handed out: the request that follows reads them from the file.
        QVERIFY(!args.at(5).value<SpectrogramSamples>());
        // With a null samples pointer the worker takes the samples from the loaded file. The last
        // check sends such a request to the same worker without a new load and expects no frame,
        // so one load serves one request.
        shown[k] = run(worker, args.at(2).toInt(), 512, 100.0f, QStringLiteral("Hamming"), 0.0,
                       args.at(5).value<SpectrogramSamples>(), rate);
        read[k] = bytesReadSoFar() - before;
    }
    QVERIFY(read[0] > 120 * rate * 2);
    // The samples of the long file are 9,600,000 bytes, five times the 1,920,000 of the cut, so
    // reading it whole would break this limit of one and a half times.
    QVERIFY2(read[1] < read[0] * 3 / 2,
             qPrintable(QStringLiteral("%1 against %2").arg(read[1]).arg(read[0])));
    QCOMPARE(shown[0].frames, 120 * rate / 512);
    QCOMPARE(shown[1].frames, shown[0].frames);
    QVERIFY(shown[1].data == shown[0].data);
    // The ramp's levels are not silence.
    QVERIFY(shown[0].maxValue > shown[0].minValue);

    // Without a recording loaded, a request without samples has no frame.
    QCOMPARE(run(worker, 120 * rate, 512, 100.0f, QStringLiteral("Hamming"), 0.0, SpectrogramSamples(), rate)
                 .frames,
             0);
}

QTEST_GUILESS_MAIN(TestSpectrogramWorker)
#include "test_spectrogram_worker.moc"
