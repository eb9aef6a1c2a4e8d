#include "ai/aidetectorthread.h"

#include "ai/detectionmodel.h"
#include "ai/detectorspectrogram.h"
#include "ai/rawaudiofile.h"
#include "ai/resampler.h"
#include "ai/signalfilters.h"
#include "ai/speciesdecision.h"
#include "ai/spectroimage.h"
#include "bookkeeping/filechecker.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "remote/outsidetext.h"
#include "wav/wavfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <string>

Q_LOGGING_CATEGORY(lcAiDetector, "vespera.ai.detector")

namespace {

const QString noCall = QStringLiteral("No Call");
const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// The channel folder and the file name, or nothing for a name without "/"; on one line, as log
// rows and the tab show a name, so that no name adds rows or columns.
QString displayName(const QString &filename)
{
    const QStringList parts = filename.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return QString();
    return outsidetext::oneLine(parts.at(parts.size() - 2) + QLatin1Char('/') + parts.last());
}

QString lastPathPart(const QString &filename)
{
    return outsidetext::oneLine(filename.mid(filename.lastIndexOf(QLatin1Char('/')) + 1));
}

long long ceilDiv(long long a, long long b)
{
    // b > 0; exact ceiling for negative a as well.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

} // namespace

AiDetectorThread::AiDetectorThread(const QString &modelDirectory) : modelDir(modelDirectory)
{
    if (modelDir.isEmpty())
        modelDir = QCoreApplication::applicationDirPath() + QStringLiteral("/models/");
    if (!modelDir.endsWith(QLatin1Char('/')))
        modelDir += QLatin1Char('/');
    aiClassNames << QStringLiteral("Nyctaloid") << QStringLiteral("Nlei") << QStringLiteral("Nnoc")
                 << QStringLiteral("Eptesicus") << QStringLiteral("Enil") << QStringLiteral("Eser")
                 << QStringLiteral("Vmur") << QStringLiteral("Pipistrelloid") << QStringLiteral("Ppip")
                 << QStringLiteral("Pnat") << QStringLiteral("Ppyg") << QStringLiteral("Pkuh")
                 << QStringLiteral("Myotis") << QStringLiteral("Plecotus") << QStringLiteral("Bbar")
                 << QStringLiteral("Hsav") << QStringLiteral("Tten");
    aiToplevelClassNames << QStringLiteral("Nyctaloid") << QStringLiteral("Eptesicus")
                         << QStringLiteral("Pipistrelloid");
    const QString rule(64, QLatin1Char('%'));
    logHeader = rule + QStringLiteral("\nAi Call Detector log\n") + rule +
                QStringLiteral("\ndatetime\tfilename\tcall propability[%]\tspecies\t#calls");
    for (const QString &name : qAsConst(aiClassNames))
        if (!aiToplevelClassNames.contains(name))
            logHeader += QStringLiteral("\t#") + name;
    logHeader += QLatin1Char('\n');
}

AiDetectorThread::~AiDetectorThread() = default;

QString AiDetectorThread::modelPath(const QString &file) const
{
    return modelDir + file;
}

AiDetectorThread::ImageGeometry AiDetectorThread::imageGeometry(long long rows, int step, int width,
                                                                unsigned batchSize)
{
    ImageGeometry g;
    if (step < 1 || width < 1 || batchSize < 1)
        return g;
    const long long h = (width - 1) / 2;
    g.curveLength = ceilDiv(rows, step);
    g.frontPadding = ceilDiv(h, step);
    g.firstRow = step * g.frontPadding - h;
    g.imageCount = std::max(0LL, ceilDiv(rows - (width - 1) - g.firstRow, step));
    g.backPadding = g.curveLength - g.imageCount - g.frontPadding;
    g.batchCount = ceilDiv(g.imageCount, batchSize);
    return g;
}

void AiDetectorThread::appendDetectionImage(const SpectroImage &spectro, quint64 firstRow,
                                            std::vector<float> &out) const
{
    // Same sums in the same order as rowRange, pool(2) and flatten, without the three copies.
    const quint64 cols = spectro.cols;
    const quint64 pooledRows = quint64(imageWidth) / 2;
    const quint64 pooledCols = cols / 2;
    const float *base = spectro.data.data() + firstRow * cols;
    for (quint64 c = pooledCols; c-- > 0;) {
        for (quint64 i = 0; i < pooledRows; ++i) {
            const float *top = base + (2 * i) * cols + 2 * c;
            float sum = 0.0f;
            sum += top[0];
            sum += top[cols];
            sum += top[1];
            sum += top[cols + 1];
            out.push_back(float(double(sum) / 4.0));
        }
    }
}

bool AiDetectorThread::isTestSignal(const std::vector<float> &testValues) const
{
    if (testValues.empty())
        return false;
    double sum = 0.0;
    for (float v : testValues)
        sum += double(v);
    const float mean = float(sum / double(testValues.size()));
    return mean >= testSignalThreshold;
}

void AiDetectorThread::runPostProcess(QString baseDirectory, QString filename, int channel, bool runAi,
                                      float detectionThreshold, int minCallDist, int step)
{
    serve({baseDirectory, filename, channel, runAi, detectionThreshold, minCallDist, step, 0});
}

void AiDetectorThread::serve(const Request &request)
{
    pending.enqueue(request);
    // A request served at an event point of a run waits for that run to end.
    if (running)
        return;
    running = true;
    while (!pending.isEmpty()) {
        const Request next = pending.dequeue();
        resultSent = false;
        try {
            runOne(next);
        } catch (const std::exception &e) {
            // Out of memory, most likely: the worker lives on, the recording counts as not analysed.
            qCWarning(lcAiDetector) << "AI detector failed:" << e.what();
            if (!resultSent) {
                emit postProcessCanceled(QStringLiteral("Post Process Canceled - AI Detector failed: ") +
                                         QString::fromLocal8Bit(e.what()));
                emit postProcessFinished(next.filename, next.channel, QDateTime(), -1, -1,
                                         std::numeric_limits<float>::quiet_NaN(), QString());
            }
        }
    }
    running = false;
}

void AiDetectorThread::analyseAgainWhenWritten(const Request &request, bool lastLook)
{
    Request again = request;
    ++again.attempt;
    again.lastLook = lastLook;
    auto *checker = new FileChecker(request.filename, request.channel, settleGiveUpMs);
    // A file that kept changing between the looks of a settle test must stay still for longer.
    if (lastLook)
        checker->requireStillFor(FileChecker::UnknownWriterQuietMs);
    connect(checker, &FileChecker::fileWritingFinished, this, [this, again] { serve(again); });
    connect(checker, &FileChecker::fileCheckAbandoned, this, [this, again](QString, int, QString reason) {
        const QString message =
            QStringLiteral("Recording changed while analysed and ") + reason + QStringLiteral(", GUANO not written");
        tell(again, failure(again, Outcome(), QStringLiteral("Post Process Error - ") + message, message));
    });
}

AiDetectorThread::Outcome AiDetectorThread::changedWhileAnalysed(const Request &r)
{
    if (r.attempt < MaxChangedRetries && !r.lastLook) {
        qCInfo(lcAiDetector).noquote() << r.filename
                                       << QStringLiteral("changed while analysed, analysed again once written "
                                                         "(retry %1 of %2)")
                                              .arg(r.attempt + 1)
                                              .arg(MaxChangedRetries);
        analyseAgainWhenWritten(r, false);
        Outcome deferred;
        deferred.deferred = true;
        return deferred;
    }
    QString message = QStringLiteral("Recording kept changing while analysed, GUANO not written");
    if (!r.lastLook) {
        message += QStringLiteral("; analysed again once left alone");
        analyseAgainWhenWritten(r, true);
    }
    qCWarning(lcAiDetector).noquote() << r.filename << message;
    // No facts: what was read is not the recording that will be there.
    return failure(r, Outcome(), QStringLiteral("Post Process Error - ") + message, message);
}

AiDetectorThread::Outcome AiDetectorThread::failure(const Request &r, Outcome outcome, const QString &status,
                                                    const QString &message) const
{
    outcome.status = status;
    outcome.line = lastPathPart(r.filename) + QStringLiteral(" - ") + message;
    outcome.flag = -1;
    outcome.logRows = failureLogRow(r.filename, message);
    outcome.species.clear();
    return outcome;
}

void AiDetectorThread::tell(const Request &r, const Outcome &o)
{
    if (o.deferred)
        return;
    emit postProcessCanceled(o.status);
    if (!o.line.isEmpty())
        emit postProcessWriteLog(o.line, o.flag);
    if (!o.logRows.isEmpty()) {
        // Without a base directory the log would land in whatever folder the program runs in.
        if (r.baseDirectory.isEmpty())
            qCDebug(lcAiDetector) << "No base directory for the AI log";
        else if (!appendTextFile(drives::localPath(r.baseDirectory + aiLogFileName), o.logRows, logHeader)) {
            // The row is lost; say so where the user looks instead of only in the debug output.
            qCWarning(lcAiDetector).noquote() << "AI log could not be written for" << lastPathPart(r.filename);
            emit postProcessWriteLog(lastPathPart(r.filename) + QStringLiteral(" - AI log could not be written"), -1);
        }
    }
    emit postProcessFinished(r.filename, r.channel, o.date, o.sampleRate, o.bitsPerSample, o.length, o.species);
}

QString AiDetectorThread::failureLogRow(const QString &filename, const QString &message) const
{
    QString row = QDateTime::currentDateTime().toString(timeFormat) + QLatin1Char('\t') +
                  lastPathPart(filename) + QStringLiteral("\t0.0\t") + message + QStringLiteral("\t0");
    const int speciesColumns = aiClassNames.size() - aiToplevelClassNames.size();
    for (int i = 0; i < speciesColumns; ++i)
        row += QStringLiteral("\t0");
    return row + QLatin1Char('\n');
}

void AiDetectorThread::runOne(const Request &r)
{
    const Outcome outcome = analyse(r);
    // The run has its outcome: a failure while telling it must not add a second one.
    resultSent = true;
    tell(r, outcome);
}

AiDetectorThread::Outcome AiDetectorThread::analyse(const Request &r)
{
    const int s = r.step;
    qCDebug(lcAiDetector) << "step " << s;
    const auto now = [] { return QDateTime::currentDateTime().toString(timeFormat); };
    const int speciesColumns = aiClassNames.size() - aiToplevelClassNames.size();

    QDateTime date;
    int sampleRate = -1;
    int bitsPerSample = -1;
    float length = std::numeric_limits<float>::quiet_NaN();
    const auto readFailed = [&](const QString &text) {
        const QString status = QStringLiteral("Post Process Error - ") + text;
        // With the detector off the result alone tells it: no tab line, no AI log row.
        if (!r.runAi) {
            Outcome o;
            o.status = status;
            return o;
        }
        return failure(r, Outcome(), status, status.trimmed());
    };

    // 1. The samples of the first channel and the file's facts.
    std::vector<float> samples;
    long long sampleCount = 0;
    // Seconds of the whole recording when only its beginning is analysed, else 0.
    double wholeSeconds = 0.0;
    const bool isWav = r.filename.endsWith(QLatin1String(".wav"));
    // The recording as it was read (after the reader's own conversion of vendor metadata); its
    // GUANO is written only into that recording.
    FileIdentity readIdentity;
    if (isWav) {
        try {
            WavFile wav;
            wav.load(r.filename, false);
            readIdentity = wav.fileIdentity();
            samples = wav.takeChannelSamples(1);
            sampleCount = wav.getSampleCount();
            bitsPerSample = wav.getBitsPerSample();
            sampleRate = wav.getSamplesPerSec();
            date = wav.getRecordingStart();
            const int blockAlign = wav.getBlockAlign();
            const int64_t dataSize = wav.getDataSize();
            if (sampleRate > 0 && blockAlign > 0 && dataSize / blockAlign > sampleCount)
                wholeSeconds = double(dataSize / blockAlign) / double(sampleRate);
        } catch (const std::string &message) {
            const QString text = QString::fromStdString(message);
            qCDebug(lcAiDetector).noquote() << text;
            return readFailed(text);
        } catch (const std::exception &e) {
            const QString text = QString::fromLocal8Bit(e.what()) + QLatin1Char('\n');
            qCDebug(lcAiDetector).noquote() << text;
            return readFailed(text);
        }
    } else if (r.filename.endsWith(QLatin1String(".raw"))) {
        RawAudioFile raw;
        raw.load(r.filename, false);
        if (raw.samples.empty()) {
            return readFailed(QStringLiteral("RAW File not readable"));
        }
        samples.swap(raw.samples);
        sampleCount = (long long)(uint32_t(raw.byteCount) / uint32_t(raw.bytesPerSample));
        bitsPerSample = 16;
        sampleRate = raw.sampleRate;
        date = raw.fileTime();
        raw.clear();
    } else {
        return readFailed(QStringLiteral("File Type not supported"));
    }
    // A damaged header: nothing below can work with this rate.
    if (sampleRate <= 0) {
        return readFailed(QStringLiteral("Invalid sample rate ") + QString::number(sampleRate) +
                          QStringLiteral(" Hz\n"));
    }
    length = float(double(sampleCount) / double(sampleRate));

    Outcome facts;
    facts.date = date;
    facts.sampleRate = sampleRate;
    facts.bitsPerSample = bitsPerSample;
    facts.length = length;
    if (!r.runAi) {
        facts.status = QStringLiteral("Post Process Finished ");
        return facts;
    }
    const auto canceledOutcome = [&] {
        Outcome o = facts;
        o.status = QStringLiteral("Post Process Canceled");
        return o;
    };
    // Every failure of the analysis itself: red line, AI log row, no species.
    const auto analysisFailed = [&](const QString &reason) {
        return failure(r, facts, QStringLiteral("Post Process Canceled - AI Detector failed: ") + reason,
                       QStringLiteral("AI Detector failed: ") + reason);
    };
    // What the row and the line say of a recording of which only the beginning was analysed.
    const QString cutNote =
        wholeSeconds > 0.0 ? QStringLiteral("analysed: first %1 s of %2 s")
                                 .arg(QString::number(double(length), 'f', 1),
                                      QString::number(wholeSeconds, 'f', 1))
                           : QString();

    std::vector<int> assignedCounts(std::size_t(aiClassNames.size()), 0);

    // 2. Resampling to the models' rate.
    if (sampleRate != modelSampleRate) {
        const int g = std::gcd(modelSampleRate, sampleRate);
        std::vector<float> resampled;
        try {
            Dsp::resample(modelSampleRate / g, sampleRate / g, samples, resampled);
        } catch (const std::exception &e) {
            return analysisFailed(QStringLiteral("Resampling failed: ") + QString::fromLocal8Bit(e.what()));
        }
        std::vector<float>().swap(samples);
        samples.swap(resampled);
    }
    const long long N = (long long)samples.size();

    // 3. Detector spectrogram, shaped.
    SpectroImage spectro;
    calcSpectrogram(&spectro, int(std::min<long long>(N, std::numeric_limits<int>::max())), windowSize,
                    frameSize, window, double(overlap), &samples, modelSampleRate);
    qCDebug(lcAiDetector) << "AI Spectrogram calculated (Width and Height)" << spectro.rows << spectro.cols;
    if (canceled && spectro.rows == 0)
        return canceledOutcome();
    const long long R = (long long)spectro.rows;
    const ImageGeometry geo = imageGeometry(R, s, imageWidth, detectorBatchSize);
    if (s < 1 || geo.imageCount < 1) {
        return analysisFailed(
            s < 1 ? QStringLiteral("Invalid detector step ") + QString::number(s)
                  : QStringLiteral("Recording too short for one detector image (%1 spectrogram frames)")
                        .arg(R));
    }
    qCDebug(lcAiDetector) << "AI Spectrogram frequency cropped";
    spectro.denoise();
    qCDebug(lcAiDetector) << "AI Spectrogram denoised";
    spectro.gaussianFilter(1.0f, 4.0f);
    qCDebug(lcAiDetector) << "AI Spectrogram processed";

    // 4. Stage 1: call and test-signal probability per image.
    const QString stage1Path = modelPath(stage1ModelFile);
    QByteArray stage1Bytes;
    {
        QFile file(stage1Path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCDebug(lcAiDetector) << "Cannot open model file";
            return analysisFailed(QStringLiteral("Cannot open model file ") + stage1Path);
        }
        stage1Bytes = file.readAll();
    }
    DetectionModel stage1(stage1Bytes.constData(), int32_t(stage1Bytes.size()));
    stage1Bytes.clear();
    if (!stage1.isLoaded()) {
        return analysisFailed(QStringLiteral("Cannot load model file ") + stage1Path);
    }
    stage1.setOutputCount(3);

    const int W = imageWidth;
    const long long h = (W - 1) / 2;
    qCDebug(lcAiDetector) << "KI input image Shape (Width and Height)" << spectro.rows << spectro.cols;
    qCDebug(lcAiDetector) << "numberOfImages_withoutPadding" << geo.imageCount << "numberOfBatches"
                          << geo.batchCount;

    const auto imageOf = [&](long long firstRow) {
        std::vector<float> image;
        appendDetectionImage(spectro, quint64(firstRow), image);
        return image;
    };

    std::vector<float> callCurve;
    callCurve.reserve(std::size_t(geo.curveLength));
    callCurve.assign(std::size_t(geo.frontPadding), 0.0f);
    std::vector<float> batchInput;
    for (long long b = 0; b < geo.batchCount; ++b) {
        const long long firstImage = b * detectorBatchSize;
        const long long lastImage = std::min<long long>(firstImage + detectorBatchSize, geo.imageCount) - 1;
        const long long k = lastImage - firstImage + 1;
        batchInput.clear();
        batchInput.reserve(std::size_t(k) * 2600);
        for (long long i = firstImage; i <= lastImage; ++i) {
            const long long row = geo.firstRow + s * i;
            if (row < 0 || row + W > R) {
                return analysisFailed(
                    QStringLiteral("Detector image rows %1 to %2 outside the spectrogram of %3 rows")
                        .arg(row)
                        .arg(row + W)
                        .arg(R));
            }
            appendDetectionImage(spectro, quint64(row), batchInput);
        }
        stage1.resizeBatch(int32_t(k));
        qCDebug(lcAiDetector) << "Running AI Detector Batch" << b + 1 << "/" << geo.batchCount << "...";
        const std::vector<float> out = stage1.invoke(batchInput);
        if (out.size() < std::size_t(3 * k)) {
            return analysisFailed(QStringLiteral("Stage 1 model did not run"));
        }
        std::vector<float> testValues(static_cast<std::size_t>(k));
        for (long long i = 0; i < k; ++i)
            testValues[std::size_t(i)] = out[std::size_t(3 * i + 2)];
        if (isTestSignal(testValues)) {
            double sum = 0.0;
            for (float v : testValues)
                sum += double(v);
            const float p = float(sum / double(k));
            qCDebug(lcAiDetector) << "Cancel AI detector - Testsignal detected - Testsignal probability: "
                                  << p;
            spectro.clear();
            std::vector<float>().swap(batchInput);
            std::vector<float>().swap(callCurve);
            if (isCanceled())
                return canceledOutcome();
            GuanoWrite guano;
            if (isWav) {
                guano = writeGuano(r.filename, readIdentity, QStringList{noCall}, s, r.minCallDist,
                                   r.detectionThreshold);
                if (guano.changed)
                    return changedWhileAnalysed(r);
            }
            Outcome o = facts;
            o.status = QStringLiteral("Post Process Finished - Testsignal detected");
            const QString t = QString::number(100.0 - double(p * 100.0f), 'f', 1);
            o.line = displayName(r.filename) + QStringLiteral(" - Result: ") + t +
                     QStringLiteral("% Call -> \"Testsignal\"");
            if (!cutNote.isEmpty())
                o.line += QStringLiteral(" - ") + cutNote;
            if (!guano.error.isEmpty())
                o.line += QStringLiteral(" - ") + guano.error;
            o.flag = 0;
            o.logRows = now() + QLatin1Char('\t') + displayName(r.filename) + QLatin1Char('\t') + t +
                        QStringLiteral("\tTestsignal\t0");
            for (int i = 0; i < speciesColumns; ++i)
                o.logRows += QStringLiteral("\t0");
            if (!cutNote.isEmpty())
                o.logRows += QLatin1Char('\t') + cutNote;
            o.logRows += QLatin1Char('\n');
            if (!guano.error.isEmpty())
                o.logRows += failureLogRow(r.filename, guano.error);
            o.species = noCall;
            return o;
        }
        for (long long i = 0; i < k; ++i)
            callCurve.push_back(out[std::size_t(3 * i + 1)]);
    }
    std::vector<float>().swap(batchInput);

    // 5. Padding, smoothing and picking.
    qCDebug(lcAiDetector) << "Padding...";
    callCurve.resize(std::size_t(geo.curveLength), 0.0f);
    qCDebug(lcAiDetector) << "outputSize" << geo.curveLength;
    qCDebug(lcAiDetector) << "Running Gaussian...";
    const float tHop = float((1.0 - double(overlap) / 100.0) * windowSize / modelSampleRate);
    const float sigma = float(0.005 / double(tHop) / double(s));
    callCurve = gaussian_filter1d(callCurve, sigma);
    float fileProbability = 0.0f;
    for (float v : callCurve)
        if (v > fileProbability)
            fileProbability = v;

    qCDebug(lcAiDetector) << "Running NMS...";
    const int o = int(float(windowSize) / (100.0f / overlap));
    const int w =
        int((float(r.minCallDist) / 1000.0f) / (float(windowSize - o) / float(modelSampleRate)) / float(s));
    const auto picked = nms_1d(callCurve, w, r.detectionThreshold);
    const std::vector<float> &positions = picked.first;
    const std::vector<float> &probabilities = picked.second;
    std::vector<float> times;
    std::vector<long long> firstRows;
    for (float pos : positions) {
        const long long row = (long long)(float(s) * pos - float(h));
        if (row < 0 || row + W > R) {
            return analysisFailed(
                QStringLiteral("Call picked in the padding of the call curve (position %1)").arg(pos));
        }
        times.push_back(pos / float(geo.curveLength) * float(N) / float(modelSampleRate));
        firstRows.push_back(row);
    }

    // 6. Stage 2: species scores per call.
    std::vector<float> scores;
    if (!positions.empty()) {
        const QString stage2Path = modelPath(stage2ModelFile);
        QByteArray stage2Bytes;
        {
            QFile file(stage2Path);
            if (!file.open(QIODevice::ReadOnly)) {
                qCDebug(lcAiDetector) << "Cannot open model file";
                return analysisFailed(QStringLiteral("Cannot open model file ") + stage2Path);
            }
            stage2Bytes = file.readAll();
        }
        DetectionModel stage2(stage2Bytes.constData(), int32_t(stage2Bytes.size()));
        stage2Bytes.clear();
        if (!stage2.isLoaded()) {
            return analysisFailed(QStringLiteral("Cannot load model file ") + stage2Path);
        }
        stage2.resizeBatch(1);
        stage2.setOutputCount(int32_t(aiClassNames.size()));
        for (std::size_t c = 0; c < positions.size(); ++c) {
            qCDebug(lcAiDetector) << "Running AI Detector Species Detector" << c + 1 << "/"
                                  << positions.size() << "...";
            const std::vector<float> out = stage2.invoke(imageOf(firstRows[c]));
            if (out.size() < std::size_t(aiClassNames.size())) {
                return analysisFailed(QStringLiteral("Stage 2 model did not run"));
            }
            scores.insert(scores.end(), out.begin(), out.begin() + aiClassNames.size());
        }
    }
    spectro.clear();

    // 7. Species per call and per file.
    QList<MyAiBatCall> calls;
    if (!positions.empty()) {
        SpeciesDecision::Input in;
        in.scores = scores;
        in.probabilities = probabilities;
        in.times = times;
        in.classNames = aiClassNames;
        in.toplevelClassNames = aiToplevelClassNames;
        in.deactivated = SettingsStore().value(settingkeys::aiDeactivatedSpecies);
        in.confusionMatrixPath = modelPath(confusionMatrixFile);
        in.speciesPerCall = int(speciesPerCall);
        const SpeciesDecision::Result decided = SpeciesDecision::decide(in);
        if (decided.matrixMissing) {
            qCDebug(lcAiDetector) << "Cannot open confusion matrix file";
            return analysisFailed(QStringLiteral("Cannot open Confusion Matrix file ") + in.confusionMatrixPath);
        }
        calls = decided.calls;
        assignedCounts = decided.assignedCounts;
    }

    QStringList species = getAiFileClasses(calls);
    int flag = 1;
    if (species.isEmpty()) {
        species << noCall;
        flag = 0;
    }
    const QString speciesText = species.join(QStringLiteral(", "));

    // 8. GUANO, result line, AI log, result.
    GuanoWrite guano;
    if (isWav) {
        guano = writeGuano(r.filename, readIdentity, species, s, r.minCallDist, r.detectionThreshold);
        if (guano.changed)
            return changedWhileAnalysed(r);
    }
    Outcome result = facts;
    const QString probabilityText = QString::number(double(fileProbability * 100.0f), 'f', 1);
    result.line = displayName(r.filename) + QStringLiteral(" - Result: ") + probabilityText +
             QStringLiteral("% Call -> \"") + speciesText + QLatin1Char('"');
    if (!cutNote.isEmpty())
        result.line += QStringLiteral(" - ") + cutNote;
    if (!guano.error.isEmpty())
        result.line += QStringLiteral(" - ") + guano.error;
    result.flag = flag;

    result.logRows = now() + QLatin1Char('\t') + displayName(r.filename) + QLatin1Char('\t') + probabilityText +
                QLatin1Char('\t') + speciesText + QLatin1Char('\t') +
                QString::number(std::accumulate(assignedCounts.begin(), assignedCounts.end(), 0));
    for (int i = 0; i < aiClassNames.size(); ++i)
        if (!aiToplevelClassNames.contains(aiClassNames.at(i)))
            result.logRows += QLatin1Char('\t') + QString::number(assignedCounts[std::size_t(i)]);
    if (!cutNote.isEmpty())
        result.logRows += QLatin1Char('\t') + cutNote;
    result.logRows += QLatin1Char('\n');
    if (!guano.error.isEmpty())
        result.logRows += failureLogRow(r.filename, guano.error);
    qCDebug(lcAiDetector) << "assignedCounts" << assignedCounts;

    result.status = QStringLiteral("Post Process Finished ") + speciesText;
    result.species = speciesText;
    return result;
}

AiDetectorThread::GuanoWrite AiDetectorThread::writeGuano(const QString &filename,
                                                          const FileIdentity &readIdentity,
                                                          const QStringList &species, int step,
                                                          int minCallDist, float threshold)
{
    GuanoWrite result;
    const auto failed = [&](const QString &why) {
        result.error = QStringLiteral("GUANO write failed: ") + why;
        qCWarning(lcAiDetector).noquote() << result.error;
    };
    try {
        // Loading converts vendor metadata; that change goes into the one rewrite below.
        WavFile wav;
        wav.setWriteOnChange(false);
        wav.load(filename, true);
        // The file that was analysed, still as it was: else its results would replace newer audio.
        if (!readIdentity.isValid() || wav.fileIdentity() != readIdentity) {
            result.changed = true;
            failed(QStringLiteral("Recording changed while analysed"));
            return result;
        }
        // All fields in memory first, then one rewrite of the file.
        wav.setGuanoSpeciesAutoId(species);
        wav.setGuanoAiStep(step);
        wav.setGuanoAiMinimumCallDistance(minCallDist);
        wav.setGuanoAiVersion(getAiModelVersion());
        wav.setGuanoAiThreshold(threshold);
        wav.write();
    } catch (const std::string &message) {
        result.changed = WavFile::isChangedError(message);
        failed(result.changed ? QStringLiteral("Recording changed while analysed")
                              : QString::fromStdString(message).trimmed());
    } catch (const std::exception &e) {
        failed(QString::fromLocal8Bit(e.what()));
    }
    return result;
}

void AiDetectorThread::cancel()
{
    qCDebug(lcAiDetector) << "do canceled";
    canceled = true;
}

QStringList AiDetectorThread::getAiFileClasses(QList<MyAiBatCall> aiCalls)
{
    return SpeciesDecision::fileClasses(aiCalls);
}

QStringList AiDetectorThread::getAiClassNames()
{
    return aiClassNames;
}

QStringList AiDetectorThread::getAiToplevelClassNames()
{
    return aiToplevelClassNames;
}

QString AiDetectorThread::metadataValue(const QString &key) const
{
    const QString path = modelPath(metadataFile);
    if (!QFileInfo::exists(path)) {
        qCDebug(lcAiDetector) << "Metadata-File not exists";
        return QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcAiDetector) << "Could not open Metadata-File";
        return QString();
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonValue value = doc.object().value(key);
    return value.isString() ? value.toString() : QString();
}

QString AiDetectorThread::getAiModelVersion()
{
    return metadataValue(QStringLiteral("Version"));
}

QString AiDetectorThread::getAiModelDate()
{
    return metadataValue(QStringLiteral("Date"));
}

std::vector<float> AiDetectorThread::gaussian_filter1d(std::vector<float> src, float sigma)
{
    return SignalFilters::gaussian_filter1d(src, sigma);
}

std::pair<std::vector<float>, std::vector<float>>
AiDetectorThread::nms_1d(std::vector<float> src, int win_size, float detection_threshold)
{
    return SignalFilters::nms_1d(src, win_size, detection_threshold);
}

void AiDetectorThread::calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                                       QString window, double overlap, std::vector<float> *timedata,
                                       int sampleRate)
{
    DetectorSpectrogram::Hooks hooks;
    // Serving the thread's events costs more than a frame does; every 20 ms keeps a cancel
    // request prompt without slowing the spectrogram down.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    hooks.eventPoint = [this, &sinceEvents] {
        if (sinceEvents.elapsed() >= 20) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return canceled;
    };
    hooks.progress = [this](int value) { emit signalProgressBar(value); };
    // Only the frequency band the models see is kept: half the memory of the whole spectrum.
    DetectorSpectrogram::Columns band;
    band.first = (unsigned long long)cropStart;
    band.end = (unsigned long long)cropEnd;
    DetectorSpectrogram::calcSpectrogram(spectro, sampleSize, windowSize, frameSize, window, overlap,
                                         timedata, sampleRate, modelBitsPerSample, hooks, band);
}

bool AiDetectorThread::isCanceled()
{
    QCoreApplication::processEvents();
    return canceled;
}
