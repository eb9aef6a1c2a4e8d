#pragma once

#include "ai/aibatcall.h"
#include "platform/files/atomicrewrite.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

class DetectorChain;
class SpectroImage;
namespace DetectorSpectrogram {
struct Hooks;
}

// The AI call detector's worker: post-processes one recording per request in its own thread
// (read, resample to 300 kHz, detector spectrogram, stage-1 call and test-signal model, smoothing
// and picking, stage-2 species model, species decision), writes the result into the file's GUANO
// metadata and the AI log, and reports it with postProcessFinished. Requests that arrive while a
// run is under way wait in a queue and are worked off in order after it; runs never nest. Requests
// for recordings that waited (runPostProcessLater) come after every other.
class AiDetectorThread : public QObject
{
    Q_OBJECT

public:
    // Entries of the tab's log that are no recording's result: a failure (shown in red) and a
    // plain notice.
    static constexpr int failedEntry = -1;
    static constexpr int noticeEntry = -2;

    // modelDirectory holds the four model files; empty: "models/" beside the program.
    explicit AiDetectorThread(const QString &modelDirectory = QString());
    ~AiDetectorThread() override;

    QString modelDirectory() const { return modelDir; }

    const int modelBitsPerSample = 16;
    const int modelSampleRate = 300000;
    const float overlap = 75.0f;
    const int windowSize = 1024;
    const QString window = QStringLiteral("Hann");
    const float frameSize = 100.0f;
    const int cropEnd = 295;
    const int cropStart = 35;
    const int imageWidth = 40;
    const unsigned detectorBatchSize = 500;
    const float testSignalThreshold = 0.75f;
    const QString stage1ModelFile = QStringLiteral("model_stage1.tflite");
    const QString stage2ModelFile = QStringLiteral("model_stage2.tflite");
    const QString confusionMatrixFile = QStringLiteral("confMatrix_c.dat");
    const QString metadataFile = QStringLiteral("metadata.dat");
    const QString aiLogFileName = QStringLiteral("aicalldetectorlog.txt");
    const unsigned speciesPerCall = 1;
    // Analyses of a recording that changed while it was analysed, after the first.
    static constexpr int MaxChangedRetries = 3;

    // Geometry of the detection images over a spectrogram of `rows` frames (see runPostProcess).
    struct ImageGeometry
    {
        long long curveLength = 0;  // L
        long long frontPadding = 0; // P
        long long firstRow = 0;     // f
        long long imageCount = 0;   // M
        long long backPadding = 0;  // B
        long long batchCount = 0;
    };
    static ImageGeometry imageGeometry(long long rows, int step, int imageWidth, unsigned batchSize);
    // The detection image whose first spectrogram row is firstRow, appended to out: imageWidth
    // rows pooled by 2 and flattened, as rowRange, pool(2) and flatten give it.
    void appendDetectionImage(const SpectroImage &spectro, quint64 firstRow, std::vector<float> &out) const;
    // The 2 x 2 means of `pairs` row pairs from rows on, cols / 2 each; and the image of the first
    // imageWidth / 2 of such pooled rows (pooledCols each) into out. Images an even step apart
    // share their pooled rows, so a batch pools each pair once.
    static void poolRowPairs(const float *rows, quint64 cols, quint64 pairs, float *sums);
    void writePooledImage(const float *sums, quint64 pooledCols, float *out) const;
    // Whether the mean test-signal output of one batch marks the recording as test signal.
    bool isTestSignal(const std::vector<float> &testValues) const;

    QString aiLogHeader() const { return logHeader; }

public slots:
    void runPostProcess(QString baseDirectory, QString filename, int channel, bool runAi,
                        float detectionThreshold, int minCallDist, int step);
    // Recordings that waited (made while the program was not analysing): each is analysed only
    // when no other request waits, so that a new recording is never held behind them.
    void runPostProcessLater(QString baseDirectory, QStringList filenames, QList<int> channels, bool runAi,
                             float detectionThreshold, int minCallDist, int step);
    void cancel();
    QStringList getAiFileClasses(QList<MyAiBatCall> aiCalls);
    QStringList getAiClassNames();
    QStringList getAiToplevelClassNames();
    QString getAiModelVersion();
    QString getAiModelDate();
    std::vector<float> gaussian_filter1d(std::vector<float> src, float sigma);
    std::pair<std::vector<float>, std::vector<float>> nms_1d(std::vector<float> src, int win_size,
                                                             float detection_threshold);
    void calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                         QString window, double overlap, std::vector<float> *timedata, int sampleRate);
    bool isCanceled();

signals:
    void detectorFinished(QList<MyAiBatCall> detectedCalls);
    void detectorCanceled(QString errorString);
    void detectorStarted();
    void signalProgressBar(int value);
    void detectorBatchFinished();
    void detectorBatchUpdate(float maxProb);
    void postProcessCanceled(QString errorString);
    void postProcessFinished(QString filename, int channel, QDateTime date, int sampleRate, int bitsPerSample,
                             float length, QString species);
    // call: the recording's call count (0 none, 1 calls), failedEntry or noticeEntry.
    void postProcessWriteLog(QString logText, int call);
    // The first GUANO write that fails after one that worked (or since the start), for the
    // status bar: the recording and the reason.
    void guanoWriteFailed(QString message);
    // The recordings of runPostProcessLater are all done; count of them since the last report, and
    // how many of them failed (not analysed: unreadable, gone, canceled).
    void laterWorkedOff(int count, int failed);

private:
    struct Request
    {
        QString baseDirectory;
        QString filename;
        int channel = 0;
        bool runAi = false;
        float detectionThreshold = 0.8f;
        int minCallDist = 40;
        int step = 4;
        // Analyses of this recording before, each ended by a change of the file.
        int attempt = 0;
        // The one analysis after the recording kept changing through every retry.
        bool lastLook = false;
        // A recording that waited (runPostProcessLater).
        bool waited = false;
    };
    // How one run ended, as facts. The stages of a run build it; tell() is the one place that
    // turns it into the status, the tab line, the AI log row and the result (whose species the
    // hand-off publishes and its deletion mode acts on).
    struct Outcome
    {
        enum class Kind
        {
            Deferred,    // another analysis of the recording is scheduled and will tell
            NotAnalysed, // the detector is off: the file's facts only
            Canceled,
            Failed,
            Analysed,   // species (none: "No Call")
            TestSignal, // the microphone test
        };
        Kind kind = Kind::Failed;
        // Failed: the status text and what the line and the row say. A quiet failure (a file
        // that could not be read with the detector off) is told by its result alone.
        QString status;
        QString message;
        bool quiet = false;
        QDateTime date;
        int sampleRate = -1;
        int bitsPerSample = -1;
        float length = std::numeric_limits<float>::quiet_NaN();
        // Analysed and TestSignal: the file's call probability in percent, the file species and
        // the calls assigned to each class, what was analysed of a long recording, and why the
        // file does not carry the result.
        QString probability;
        QStringList species;
        std::vector<int> assignedCounts;
        QString cutNote;
        QString guanoError;
    };
    // What the reading stage knows of the recording and how the detector reads its samples.
    struct Reading;
    // What the detection stage found: the test signal, or the picked calls with their scores.
    struct Detection;
    struct GuanoWrite
    {
        QString error;        // empty when written
        bool changed = false; // the recording changed after it was read: nothing was replaced
    };
    void serve(const Request &request);
    void scheduleLater();
    void serveLater();
    void runOne(const Request &request);
    // The stages of a run: read, detect, decide, write GUANO; each failure ends the run with
    // its outcome.
    Outcome analyse(const Request &request);
    bool read(const Request &request, Reading &reading, Outcome &failed);
    bool detect(const Request &request, Reading &reading, Detection &found, Outcome &failed);
    bool decide(const Detection &found, Outcome &result, Outcome &failed);
    void tell(const Request &request, const Outcome &outcome);
    // A failure told on the tab and in the AI log with message; the result carries facts' facts.
    static Outcome failure(Outcome facts, const QString &status, const QString &message);
    // A recording that could not be read: with the detector off its result alone tells it.
    static Outcome readFailure(const Request &request, const QString &text);
    static Outcome analysisFailure(const Outcome &facts, const QString &reason);
    QString resultLogRow(const QString &filename, const QString &label, const Outcome &o) const;
    // The detector's settings and the species written into the recording in one rewrite (with the
    // reader's own metadata conversion), unless the recording is no longer the one that was read.
    GuanoWrite writeGuano(const QString &filename, const FileIdentity &readIdentity,
                          const QStringList &species, int step, int minCallDist, float threshold);
    // A recording that changed while it was analysed: analysed again once written, or, after its
    // retries, a failure, and one more analysis once it has been left alone.
    Outcome changedWhileAnalysed(const Request &request);
    void analyseAgainWhenWritten(const Request &request, bool lastLook);
    // A recording of another user that a rewrite could not give back and that its writer may
    // still append to: analysed later, told once per run. True when the request waits.
    bool waitForForeignWriter(const Request &request);
    QString failureLogRow(const QString &filename, const QString &message) const;
    // The detection image of imageWidth rows from rows on (cols values each) into out.
    void writeDetectionImage(const float *rows, quint64 cols, float *out) const;
    // The spectrogram's event points (every 20 ms) and progress.
    DetectorSpectrogram::Hooks spectrogramHooks();
    QString metadataValue(const QString &key) const;
    QString modelPath(const QString &file) const;

    QString modelDir;
    QStringList aiClassNames;
    QStringList aiToplevelClassNames;
    bool canceled = false;
    QString logHeader;
    // The AI log's last append failed: told once when it starts failing and once when it works
    // again, not with every row.
    bool aiLogFailing = false;
    // A recording that still changes after this long is given up.
    qint64 settleGiveUpMs = 10LL * 60 * 1000;
    bool foreignWaitTold = false;
    bool guanoFailing = false;
    static constexpr int ForeignRecheckMs = 5000;
    // Requests that arrived during a run (at its event points), oldest first.
    QQueue<Request> pending;
    // Requests of runPostProcessLater, oldest first, and how many came since the last report.
    QQueue<Request> later;
    int laterCount = 0;
    int laterFailed = 0;
    bool laterScheduled = false;
    bool running = false;
    // The current request has its outcome (told, or another analysis scheduled).
    bool resultSent = false;
    // The signal chain, the detection images and the pooled rows of a batch, kept for the next
    // recording.
    std::unique_ptr<DetectorChain> chain;
    std::vector<float> images;
    std::vector<float> pooledPairs;
    QElapsedTimer sinceEvents;
};
