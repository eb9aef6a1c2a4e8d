/*
 * Exercises the recording detector from its separate steps up to whole runs that end in signals, a
 * log file and metadata written into the recording. The early tests call the geometry, pooling,
 * test-signal and species-decision code directly with small hand-made inputs. The later ones write
 * synthetic recordings into a folder created for each case, start runPostProcess, and compare the
 * emitted signals, the rows of aicalldetectorlog.txt, the GUANO fields and the untouched audio
 * bytes. Some runs are direct calls in the test's thread; others put the detector in a worker
 * thread, where requests and results travel as queued calls and the test must keep its event loop
 * turning.
 */
#include "ai/aidetectorthread.h"
#include "ai/speciesdecision.h"
#include "ai/spectroimage.h"
#include "app/settings/settingsstore.h"
#include "platform/tflite/demomodels.h"
#include "platform/tflite/modelbuilder.h"
#include "sim/synthaudio.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/leaseright.h"
#include "tests/platform/mountedfolder.h"
#include "tests/wav/wavbuilder.h"
#include "wav/wavfile.h"

#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Ends with a slash because file names are appended to it directly, both here and when the failure
// test copies the folder.
const QString demoModels = QStringLiteral(VESPERA_TEST_BIN_DIR "/models/");

// QVERIFY and QCOMPARE return from this helper only. A failed write marks the running test as
// failed, but the caller goes on with whatever is on disk.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The fixed default seed gives the same audio on every run, so the expected species and call
// counts can be exact or narrowly bounded. The result is 16-bit samples without a header: 1 s at
// 384000 Hz is 768000 bytes.
QByteArray synth(int rate, double seconds, SynthAudio::Content content, quint32 seed = 3)
{
    SynthAudio audio(rate, seed, content);
    return audio.nextSamples(qint64(rate * seconds));
}

// The header is given the size in bytes, not in samples. Tests that need a header that disagrees
// with its data build the two parts themselves.
QByteArray wav(int rate, double seconds, SynthAudio::Content content)
{
    const QByteArray samples = synth(rate, seconds, content);
    return SynthAudio::wavHeader(rate, quint32(samples.size())) + samples;
}

// Opens the file afresh, so it sees what is on disk and not what the detector holds in memory. An
// absent guan chunk and an absent field both give "<missing>", so that answer alone does not tell
// the two apart.
std::string guano(const QString &path, const std::string &key)
{
    WavFile w(path, true);
    const auto chunk = w.getChunk("guan");
    const auto field = chunk ? chunk->getField(key) : nullptr;
    return field ? field->value : std::string("<missing>");
}

// An absent or unreadable log gives an empty list, which a following check on the row count turns
// into a failure. Columns are kept even when empty, so the fixed column numbers used by the tests
// stay valid.
QList<QStringList> logRows(const QString &path)
{
    QFile f(path);
    QList<QStringList> rows;
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Rows begin at the fifth non-empty line; the four before it are the log's heading. Blank
    // lines are dropped before counting and do not shift the start.
    for (int i = 4; i < lines.size(); ++i)
        rows << lines.at(i).split(QLatin1Char('\t'));
    return rows;
}

// One whole run of the worker in the test's thread.
struct Run
{
    QString species;
    float length = 0;
    int sampleRate = 0;
    QString status;
    QString line;
    // Stays at -2 when no log line was emitted, a value apart from the -1, 0 and 1 the tests
    // expect for failure, no call and call.
    int flag = -2;
    int finished = 0;
};

// Calls the slot directly, so the run happens inside this function and the spies hold its signals
// when it returns. A run that is put off leaves finished at 0. Later signals, such as those of a
// repeated analysis, are not seen here; tests that care about them add a spy of their own.
Run run(AiDetectorThread &detector, const QString &base, const QString &file, bool runAi = true,
        float threshold = 0.8f, int minCallDist = 40, int step = 4)
{
    QSignalSpy finished(&detector, &AiDetectorThread::postProcessFinished);
    QSignalSpy status(&detector, &AiDetectorThread::postProcessCanceled);
    QSignalSpy lines(&detector, &AiDetectorThread::postProcessWriteLog);
    detector.runPostProcess(base, file, 2, runAi, threshold, minCallDist, step);
    Run r;
    r.finished = finished.size();
    if (!finished.isEmpty()) {
        // Argument positions follow the signal's signature: 3 is the sample rate, 5 the analysed
        // length in seconds, 6 the species.
        r.species = finished.first().at(6).toString();
        r.length = finished.first().at(5).toFloat();
        r.sampleRate = finished.first().at(3).toInt();
    }
    // The status changes during a run, so only the last text is the outcome.
    if (!status.isEmpty())
        r.status = status.last().first().toString();
    // Keeps the last line alone. Tests that must prove there was exactly one line count them with
    // a separate spy.
    if (!lines.isEmpty()) {
        r.line = lines.last().at(0).toString();
        r.flag = lines.last().at(1).toInt();
    }
    return r;
}

// The data chunk of a WAV file, found by walking its RIFF chunks.
QByteArray dataChunk(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = f.readAll();
    // The first chunk starts after "RIFF", the size field and "WAVE", 12 bytes in all.
    int at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data")
            return bytes.mid(at + 8, int(size));
        // Chunks are padded to an even length and the pad byte is not part of the size. A chunk of
        // 5 bytes therefore advances by 8 + 5 + 1 = 14. Without the last term the walk would lose
        // its place after any odd chunk.
        at += 8 + int(size) + int(size & 1u);
    }
    return QByteArray();
}

// Gives a call with one label and one score. The file-level count under test is expected to depend
// on the label, so the numbers are the same for all calls.
MyAiBatCall call(const QString &species)
{
    return MyAiBatCall(0.1f, 0.9f, AiSpeciesScores{QStringList{species}, {0.9f}});
}

} // namespace

// Slots ending in _data feed the slot of the same name, which runs once for each of their rows.
// The first group tests parts of the detector on their own, the second whole runs against files on
// disk.
class TestAiDetector : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void imageGeometry_data();
    void imageGeometry();
    void detectionImageIsPooledAndFlattened();
    void testSignalThreshold_data();
    void testSignalThreshold();
    void fileClasses_data();
    void fileClasses();
    void decisionWithoutRatioTest();
    void deactivatedSpecies();
    void ratioTestMovesAbsentClass_data();
    void ratioTestMovesAbsentClass();
    void missingMatrixFailsOnlyWithTwoLabels();

    void demoModelsAnswerSyntheticSignals_data();
    void demoModelsAnswerSyntheticSignals();
    void detectorOffReportsFileFacts();
    void readFailureWithDetectorOffIsNotLogged_data();
    void readFailureWithDetectorOffIsNotLogged();
    void vendorRecordingAnalysedOnce_data();
    void vendorRecordingAnalysedOnce();
    void firstChannelOnly_data();
    void firstChannelOnly();
    void failuresEndWithEmptySpecies_data();
    void failuresEndWithEmptySpecies();
    void guanoWriteFailureIsReported_data();
    void guanoWriteFailureIsReported();
    void foreignRecordingWaitsUntilFinished();
    void unwritableAiLogIsTold();
    void fullDiskAiLogToldOnceAndItsEnd();
    void guanoWrittenInOneRewrite();
    void recordingWithMarkersGetsItsSpecies();
    void recordingWrittenDuringAnalysisKeepsEveryByte();
    void recordingChangingPastTheRetriesFailsOnce();
    void longRecordingSaysWhatWasAnalysed();
    void queuedRequestsRunInOrder();
    void requestAtAnEventPointWaitsForTheRun();

private:
    // Shared by all tests of the object and removed with it. Separation between cases comes from
    // the subfolder chosen in init().
    QTemporaryDir dir;
    // The root handed to the detector: the log is written into it, and logged names such as
    // "ch1/rec.wav" are relative to it. Ends with a slash.
    QString base;
    // The folder under base that holds the recordings. Two tests mount a small file system, one of
    // them over this folder, so the log in base stays writable there.
    QString channel;
};

// Qt Test calls this before each test function and before each data row, so every row starts
// without a log or recordings from the row before.
void TestAiDetector::init()
{
    QVERIFY(dir.isValid());
    base = dir.path() + QStringLiteral("/run") + QString::number(QRandomGenerator::global()->generate()) +
           QLatin1Char('/');
    channel = base + QStringLiteral("ch1/");
    QVERIFY(QDir().mkpath(channel));
    // The deactivated species come from the settings store, which outlives a single test. A value
    // left there would change which species a run may report.
    SettingsStore().setValue(settingkeys::aiDeactivatedSpecies, QStringList());
}

// In each row P + M + B equals L, and L is 1168 / step rounded up: for step 6 that is 195 = 4 +
// 188 + 3. The first row f equals P * step - 19, so row 19 of the first 40-row image falls on
// curve position P. For step 6 this gives 4 * 6 - 19 = 5.
void TestAiDetector::imageGeometry_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<long long>("L");
    QTest::addColumn<long long>("P");
    QTest::addColumn<long long>("f");
    QTest::addColumn<long long>("M");
    QTest::addColumn<long long>("B");
    // 1 s at 300 kHz: 1168 frames.
    QTest::newRow("step 1") << 1 << 1168LL << 19LL << 0LL << 1129LL << 20LL;
    QTest::newRow("step 2") << 2 << 584LL << 10LL << 1LL << 564LL << 10LL;
    QTest::newRow("step 4") << 4 << 292LL << 5LL << 1LL << 282LL << 5LL;
    QTest::newRow("step 6") << 6 << 195LL << 4LL << 5LL << 188LL << 3LL;
    QTest::newRow("step 20") << 20 << 59LL << 1LL << 1LL << 57LL << 1LL;
}

// Checks how many 40-row images fit at a given step and how the ends of the probability curve are
// padded, where no whole image can be centred.
void TestAiDetector::imageGeometry()
{
    QFETCH(int, step);
    QFETCH(long long, L);
    QFETCH(long long, P);
    QFETCH(long long, f);
    QFETCH(long long, M);
    QFETCH(long long, B);
    const auto g = AiDetectorThread::imageGeometry(1168, step, 40, 500);
    QCOMPARE(g.curveLength, L);
    QCOMPARE(g.frontPadding, P);
    QCOMPARE(g.firstRow, f);
    QCOMPARE(g.imageCount, M);
    QCOMPARE(g.backPadding, B);
    // Rounds up to whole batches of 500: 1129 images need 3 batches, 564 need 2, and 282 fit into
    // 1.
    QCOMPARE(g.batchCount, (M + 499) / 500);
    // The last image ends inside the spectrogram, one more would not.
    QVERIFY(f + step * (M - 1) + 40 <= 1168);
    QVERIFY(f + step * M + 40 > 1168);
}

// Compares the direct paths that build model input with the plain route of cutting out 40 rows,
// pooling by 2 and flattening. The results must be identical to the bit, as std::equal allows no
// tolerance, so any change in the order of the additions may show up here.
void TestAiDetector::detectionImageIsPooledAndFlattened()
{
    SpectroImage s(50, 260);
    quint32 state = 1;
    for (float &v : s.data) {
        // A fixed generator fills the image, so a mismatch can be repeated. Unsigned overflow
        // wraps by definition and is part of the sequence.
        state = state * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly. Dividing by a power of two keeps
        // that exact and gives values from 0 to just under 16.
        v = float(state >> 8) / float(1u << 20);
    }
    AiDetectorThread detector(demoModels);
    for (quint64 first : {0ULL, 3ULL, 10ULL}) {
        SpectroImage image = s.rowRange(first, first + 40);
        image.pool(2);
        // One value is already in the vector to prove that the image is appended and not written
        // over it. 40 x 260 pooled by 2 is 20 x 130 = 2600 values, hence the expected size of
        // 2601. Start row 3 also covers an odd start.
        std::vector<float> fast{1.0f};
        detector.appendDetectionImage(s, first, fast);
        QCOMPARE(fast.size(), std::size_t(2601));
        QVERIFY(std::equal(fast.begin() + 1, fast.end(), image.flatten().begin()));
    }
    // A batch pools the 25 row pairs once; each image starts first / 2 pairs in.
    std::vector<float> pairs(25 * 130);
    // Pools neighbouring rows for the whole spectrogram in one pass, so overlapping images can
    // share the result.
    AiDetectorThread::poolRowPairs(s.data.data(), 260, 25, pairs.data());
    // Only even start rows appear, because the shared pairs are rows 0-1, 2-3 and so on. Image
    // start 10 begins at pair 5, offset 650; an image starting at row 3 would need pairs that are
    // not in the buffer.
    for (quint64 first : {0ULL, 4ULL, 10ULL}) {
        SpectroImage image = s.rowRange(first, first + 40);
        image.pool(2);
        std::vector<float> batched(2600);
        detector.writePooledImage(pairs.data() + first / 2 * 130, 130, batched.data());
        QVERIFY(std::equal(batched.begin(), batched.end(), image.flatten().begin()));
    }
}

// The limit is a mean of 0.75, itself included. 0.75 has an exact float value, so the first and
// third rows really sit on the limit. The last row has a mean of 0.25 although its highest value
// is 1, which rules out a test on the maximum.
void TestAiDetector::testSignalThreshold_data()
{
    QTest::addColumn<QVector<float>>("values");
    QTest::addColumn<bool>("testSignal");
    QTest::newRow("0.75 triggers") << QVector<float>(500, 0.75f) << true;
    QTest::newRow("0.7499 does not") << QVector<float>(500, 0.7499f) << false;
    QTest::newRow("mean of 0.5 and 1.0") << QVector<float>{0.5f, 1.0f} << true;
    QTest::newRow("one image of 1 among zeros") << QVector<float>{1.0f, 0.0f, 0.0f, 0.0f} << false;
}

void TestAiDetector::testSignalThreshold()
{
    QFETCH(QVector<float>, values);
    QFETCH(bool, testSignal);
    AiDetectorThread detector(demoModels);
    QCOMPARE(detector.isTestSignal(std::vector<float>(values.begin(), values.end())), testSignal);
}

// The expected lists fix three rules: rare labels are dropped, the rest are ordered by falling
// count with ties in text order, and at most four remain.
void TestAiDetector::fileClasses_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("expected");
    QStringList ppipPnatNnoc;
    for (int i = 0; i < 20; ++i)
        ppipPnatNnoc << QStringLiteral("Ppip");
    ppipPnatNnoc << QStringLiteral("Pnat") << QStringLiteral("Pnat") << QStringLiteral("Pnat")
                 << QStringLiteral("Nnoc");
    // Fits a cut at a tenth of the highest count: with 20 calls the cut is 2, so 3 Pnat calls stay
    // and the single Nnoc call goes. Ppip stands before Pnat here by count, against text order.
    QTest::newRow("Ppip 20, Pnat 3, Nnoc 1") << ppipPnatNnoc << QStringList{"Ppip", "Pnat"};
    QStringList tenOne;
    for (int i = 0; i < 10; ++i)
        tenOne << QStringLiteral("Eser");
    tenOne << QStringLiteral("Vmur");
    // The cut is 1.0 here, and a count equal to it stays. A change from "below" to "not above"
    // would drop Vmur.
    QTest::newRow("10 and 1: 1 is not below 1.0") << tenOne << QStringList{"Eser", "Vmur"};
    QStringList tie;
    for (int i = 0; i < 5; ++i)
        tie << QStringLiteral("Ppip") << QStringLiteral("Pnat");
    QTest::newRow("tie in text order") << tie << QStringList{"Pnat", "Ppip"};
    // Listed in reverse text order, so a result that merely kept the order of arrival would fail.
    const QStringList six{"Tten", "Pkuh", "Nlei", "Myotis", "Hsav", "Bbar"};
    QTest::newRow("six equal, four in text order") << six << QStringList{"Bbar", "Hsav", "Myotis", "Nlei"};
    QTest::newRow("no calls") << QStringList() << QStringList();
}

void TestAiDetector::fileClasses()
{
    QFETCH(QStringList, labels);
    QFETCH(QStringList, expected);
    QList<MyAiBatCall> calls;
    for (const QString &l : labels)
        calls << call(l);
    QCOMPARE(SpeciesDecision::fileClasses(calls), expected);
}

namespace {
// Builds the input of the decision from one (class index, score) pair per call. Scores lie one
// call after another, 17 per call, so class k of call n is at 17 * n + k.
SpeciesDecision::Input decisionInput(const QList<QPair<int, float>> &bestAndScore)
{
    AiDetectorThread detector(demoModels);
    SpeciesDecision::Input in;
    in.classNames = detector.getAiClassNames();
    in.toplevelClassNames = detector.getAiToplevelClassNames();
    for (const auto &c : bestAndScore) {
        // The other classes get a small non-zero score, so once the intended class is set to 0
        // another one can still win.
        std::vector<float> s(17, 0.01f);
        s[std::size_t(c.first)] = c.second;
        in.scores.insert(in.scores.end(), s.begin(), s.end());
        in.probabilities.push_back(0.9f);
        in.times.push_back(0.5f);
    }
    // Points to no file. Tests that need the confusion matrix replace the path; the others thereby
    // prove that it was not required.
    in.confusionMatrixPath = QStringLiteral("/nonexistent/confMatrix_c.dat");
    return in;
}
} // namespace

// Covers the short way through the decision: the labels are picked from the scores and nothing has
// to be weighed between species.
void TestAiDetector::decisionWithoutRatioTest()
{
    // One call: one label, so neither the matrix (missing here) nor the ratio test is needed.
    const auto r = SpeciesDecision::decide(decisionInput({{8, 0.7f}}));
    QVERIFY(!r.matrixMissing);
    QVERIFY(!r.ratioTestRun);
    QCOMPARE(r.calls.size(), 1);
    QCOMPARE(r.calls.first().speciesScores.species, QStringList{"Ppip"});
    QCOMPARE(r.calls.first().speciesScores.scores, std::vector<float>{0.7f});
    QCOMPARE(r.assignedCounts[8], 1);

    // A top-level class never names a call: its score is set to 0 first.
    const auto top = SpeciesDecision::decide(decisionInput({{7, 0.9f}}));
    // Index 7 is the top-level class Pipistrelloid. With its 0.9 set to 0, one of the classes at
    // 0.01 names the call instead.
    QVERIFY(top.calls.first().speciesScores.species.first() != QStringLiteral("Pipistrelloid"));
}

// Two calls whose best class is Ppip and whose second best is Pnat, so that deactivating Ppip must
// move both labels to Pnat.
void TestAiDetector::deactivatedSpecies()
{
    SpeciesDecision::Input in = decisionInput({{8, 0.7f}, {8, 0.6f}});
    in.scores[9] = 0.5f; // Pnat second best of call 0
    // The same class in call 1: its scores start at index 17.
    in.scores[17 + 9] = 0.5f;
    // Names are compared with their letter case, so "ppip" deactivates nothing and Ppip keeps the
    // call.
    in.deactivated = QStringList{"ppip"};
    QCOMPARE(SpeciesDecision::decide(in).calls.first().speciesScores.species, QStringList{"Ppip"});
    in.deactivated = QStringList{"Ppip"};
    const auto r = SpeciesDecision::decide(in);
    QCOMPARE(r.calls.first().speciesScores.species, QStringList{"Pnat"});
    // Both calls moved, so the counts must follow the labels: none left for index 8, two for index
    // 9. As all calls again share one label, the matrix is still not needed.
    QCOMPARE(r.assignedCounts[8], 0);
    QCOMPARE(r.assignedCounts[9], 2);

    // Every class deactivated: all scores 0, the first class that is no top-level class wins.
    AiDetectorThread detector(demoModels);
    // With equal scores everywhere the order of the class list decides. The call still receives a
    // label, with score 0, and is not dropped.
    in.deactivated = detector.getAiClassNames();
    const auto none = SpeciesDecision::decide(in);
    QCOMPARE(none.calls.first().speciesScores.species, QStringList{"Nlei"});
    QCOMPARE(none.calls.first().speciesScores.scores, std::vector<float>{0.0f});
}

void TestAiDetector::ratioTestMovesAbsentClass_data()
{
    QTest::addColumn<bool>("headerLine");
    QTest::addColumn<QStringList>("fileSpecies");
    QTest::addColumn<QString>("pkuhCallsBecome");
    QTest::newRow("matrix as written") << false << QStringList{"Ppip", "Pnat"} << "Pnat";
    // A header line becomes row 0 and moves every row one down: other classes are present.
    QTest::newRow("header line shifts rows") << true << QStringList{"Ppip", "Ppyg"} << "Ppyg";
}

// The ratio test asks whether a label can be explained by confusion from other species. Here 20
// true Ppip would give 16 Ppip and 4 Pkuh labels, and 10 true Pnat would give 7 Pnat and 3 Pkuh.
// That makes 16, 7 and 7, exactly the labels fed in, with no Pkuh present.
void TestAiDetector::ratioTestMovesAbsentClass()
{
    QFETCH(bool, headerLine);
    QFETCH(QStringList, fileSpecies);
    QFETCH(QString, pkuhCallsBecome);
    // Ppip calls are labelled Pkuh with weight 0.2, Pnat calls with 0.3; Pkuh's own calls would
    // always be labelled Pkuh. Labels 16 Ppip, 7 Pnat, 7 Pkuh are explained without Pkuh.
    QVector<QVector<double>> c(17, QVector<double>(17, 0.0));
    // Rows are the label given, columns the true class. Starting from the identity, each class is
    // recognised perfectly unless changed below, and the columns for Ppip and Pnat still sum to 1
    // afterwards.
    for (int j = 0; j < 17; ++j)
        c[j][j] = 1.0;
    c[8][8] = 0.8;
    c[11][8] = 0.2;
    c[9][9] = 0.7;
    c[11][9] = 0.3;
    // With this line in front, the row used for label 11 is the one written for class 10, whose
    // only weight is the 1.0 in column 10. Pkuh labels are then explained by that class, and not
    // by Ppip or Pnat.
    QByteArray text = headerLine ? QByteArray("confusion matrix of the species model\n") : QByteArray();
    for (const auto &row : c) {
        QStringList values;
        for (double v : row)
            values << QString::number(v);
        text += values.join(QLatin1Char(' ')).toUtf8() + '\n';
    }
    const QString path = channel + QStringLiteral("confMatrix_c.dat");
    writeFile(path, text);

    QList<QPair<int, float>> calls;
    for (int i = 0; i < 16; ++i)
        calls << qMakePair(8, 0.8f);
    // Pnat and Pkuh calls alternate after the 16 Ppip calls, so index 16 is Pnat and index 17 the
    // first Pkuh call, the one looked at below.
    for (int i = 0; i < 7; ++i)
        calls << qMakePair(9, 0.8f) << qMakePair(11, 0.6f);
    SpeciesDecision::Input in = decisionInput(calls);
    in.confusionMatrixPath = path;
    const auto r = SpeciesDecision::decide(in);
    QVERIFY(r.ratioTestRun);
    QCOMPARE(SpeciesDecision::fileClasses(r.calls), fileSpecies);
    const MyAiBatCall &pkuhCall = r.calls.at(17);
    QCOMPARE(pkuhCall.speciesScores.species, QStringList{pkuhCallsBecome});
    // A moved call carries the score -1, since its new species was not picked by the model's own
    // score.
    QCOMPARE(pkuhCall.speciesScores.scores, std::vector<float>{-1.0f});
    // Ppip calls stay with their own score.
    QCOMPARE(r.calls.first().speciesScores.scores, std::vector<float>{0.8f});
    // Moving calls must neither lose nor duplicate any: 16 + 7 + 7 = 30.
    QCOMPARE(std::accumulate(r.assignedCounts.begin(), r.assignedCounts.end(), 0), 30);
}

// The counterpart of decisionWithoutRatioTest: two different labels make the matrix necessary, and
// when it cannot be read the result carries no calls at all instead of unweighed ones.
void TestAiDetector::missingMatrixFailsOnlyWithTwoLabels()
{
    const auto r = SpeciesDecision::decide(decisionInput({{8, 0.7f}, {9, 0.7f}}));
    QVERIFY(r.matrixMissing);
    QVERIFY(r.calls.isEmpty());
}

// The content is stored as an int, so the enum does not have to be registered as a test data type;
// the test casts it back. The flag is the one sent with the log line, 1 for a call and 0 for none.
void TestAiDetector::demoModelsAnswerSyntheticSignals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("content");
    QTest::addColumn<QString>("species");
    QTest::addColumn<int>("flag");
    QTest::newRow("sweeps at 384 kHz") << "wav" << 384000 << int(SynthAudio::Content::Calls) << "Myotis" << 1;
    QTest::newRow("sweeps at 250 kHz") << "wav" << 250000 << int(SynthAudio::Content::Calls) << "Myotis" << 1;
    QTest::newRow("sweeps at 300 kHz") << "wav" << 300000 << int(SynthAudio::Content::Calls) << "Myotis" << 1;
    // The watcher hands on every letter case of the name.
    QTest::newRow("upper-case name") << "WAV" << 300000 << int(SynthAudio::Content::Calls) << "Myotis" << 1;
    QTest::newRow("mixed-case name") << "Wav" << 300000 << int(SynthAudio::Content::Calls) << "Myotis" << 1;
    // Raw files here are bare samples without a header, so the 500 kHz expected in the result
    // cannot come from the file's content.
    QTest::newRow("sweeps, raw at 500 kHz")
        << "raw" << 500000 << int(SynthAudio::Content::Calls) << "Myotis" << 1;
    QTest::newRow("noise") << "wav" << 384000 << int(SynthAudio::Content::NoiseOnly) << "No Call" << 0;
    QTest::newRow("microphone test") << "wav" << 384000 << int(SynthAudio::Content::TestSignal)
                                     << "Testsignal" << 0;
}

// Follows one recording through every place its result reaches: the finished signal, the log line,
// the log row and the GUANO fields.
void TestAiDetector::demoModelsAnswerSyntheticSignals()
{
    QFETCH(QString, kind);
    QFETCH(int, rate);
    QFETCH(int, content);
    QFETCH(QString, species);
    QFETCH(int, flag);
    const auto c = SynthAudio::Content(content);
    const QString file = channel + QStringLiteral("rec.") + kind;
    writeFile(file, kind == QLatin1String("raw") ? synth(rate, 1.0, c) : wav(rate, 1.0, c));

    AiDetectorThread detector(demoModels);
    const Run r = run(detector, base, file);
    QCOMPARE(r.finished, 1);
    // A microphone test is reported as "No Call" in the signal and in GUANO, while the log line
    // and the log row keep "Testsignal".
    const QString expected = species == QLatin1String("Testsignal") ? QStringLiteral("No Call") : species;
    QCOMPARE(r.species, expected);
    QCOMPARE(r.flag, flag);
    QCOMPARE(r.sampleRate, rate);
    QCOMPARE(r.length, 1.0f);
    QVERIFY2(r.line.startsWith(QStringLiteral("ch1/rec.") + kind + QStringLiteral(" - Result: ")),
             qPrintable(r.line));
    QVERIFY2(r.line.endsWith(QStringLiteral("% Call -> \"") + species + QLatin1Char('"')),
             qPrintable(r.line));

    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    // A plain result has 19 columns. Failures and runs with a remark have a twentieth, as other
    // tests check.
    QCOMPARE(rows.first().size(), 19);
    QCOMPARE(rows.first().at(1), QStringLiteral("ch1/rec.") + kind);
    QCOMPARE(rows.first().at(3), species);
    if (flag == 1) {
        // The synthetic sweeps come every 60 ms: about 16 in one second, all Myotis.
        const int calls = rows.first().at(4).toInt();
        // 1 s / 60 ms gives 16.7 sweeps. The range of 14 to 18 leaves room for those cut off at
        // the ends.
        QVERIFY2(calls >= 14 && calls <= 18, qPrintable(rows.first().join(QLatin1Char(' '))));
        // The species columns start at index 5. This one must hold all the calls, so none of them
        // was given to another species.
        QCOMPARE(rows.first().at(5 + 9).toInt(), calls); // Myotis column
        QVERIFY(rows.first().at(2).toDouble() > 80.0);
    } else {
        QCOMPARE(rows.first().at(4), QStringLiteral("0"));
    }
    // A raw file has no chunks and so no place for GUANO; its result lives in the signal and the
    // log alone.
    if (kind == QLatin1String("wav")) {
        QCOMPARE(guano(file, "Species Auto ID"), expected.toStdString());
        QCOMPARE(guano(file, "NOX|AI Settings|Step"), std::string("4"));
        QCOMPARE(guano(file, "NOX|AI Settings|MinimumCallDistance"), std::string("40"));
        QCOMPARE(guano(file, "NOX|AI Settings|Version"), std::string("Demonstration 1.0"));
        QCOMPARE(guano(file, "NOX|AI Settings|Threshold"), std::string("0.8"));
    }
}

// With the detector off, a run still reads the recording and reports its rate and length, but
// leaves neither a species nor a log nor anything in the file.
void TestAiDetector::detectorOffReportsFileFacts()
{
    const QString file = channel + QStringLiteral("rec.wav");
    writeFile(file, wav(384000, 0.5, SynthAudio::Content::Calls));
    AiDetectorThread detector(demoModels);
    const Run r = run(detector, base, file, false);
    QCOMPARE(r.finished, 1);
    QVERIFY(r.species.isEmpty());
    QCOMPARE(r.sampleRate, 384000);
    QCOMPARE(r.length, 0.5f);
    // The trailing space is part of the text and of this exact comparison.
    QCOMPARE(r.status, QStringLiteral("Post Process Finished "));
    QVERIFY(!QFile::exists(base + QStringLiteral("aicalldetectorlog.txt")));
    QCOMPARE(guano(file, "Species Auto ID"), std::string("<missing>"));
}

// Three ways for reading to fail: wrong content, no content, and a file type that is not
// supported.
void TestAiDetector::readFailureWithDetectorOffIsNotLogged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a RIFF file") << "rec.wav" << QByteArray(1000, 'z');
    QTest::newRow("empty raw file") << "rec.raw" << QByteArray();
    QTest::newRow("other file type") << "rec.txt" << QByteArray("text");
}

// With the detector off a recording that cannot be read still ends its run, but neither the
// tab nor the AI log hears of it.
void TestAiDetector::readFailureWithDetectorOffIsNotLogged()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString file = channel + name;
    writeFile(file, content);
    AiDetectorThread detector(demoModels);
    const Run r = run(detector, base, file, false);
    QCOMPARE(r.finished, 1);
    // NaN stands for "no length known". It is unequal to itself, so it has to be tested with isnan
    // and not with QCOMPARE.
    QVERIFY(std::isnan(r.length));
    QVERIFY2(r.status.startsWith(QStringLiteral("Post Process Error - ")), qPrintable(r.status));
    QCOMPARE(r.flag, -2); // no line
    QVERIFY(!QFile::exists(base + QStringLiteral("aicalldetectorlog.txt")));
}

// Each row puts a different vendor chunk between the fmt and data chunks. One bext row and the
// AudioMoth row also carry text, which the conversion has to cope with.
void TestAiDetector::vendorRecordingAnalysedOnce_data()
{
    QTest::addColumn<QByteArray>("vendorChunk");
    QTest::newRow("bext") << wavbuild::bext("", "USGH");
    QTest::newRow("bext with a description") << wavbuild::bext("Myotis daubentonii", "USGH");
    QTest::newRow("AudioMoth")
        << wavbuild::info({{"IART", "AudioMoth 24F3190361DA5CF1"},
                           {"ICMT", "Recorded at 22:10:05 06/05/2024 (UTC) by AudioMoth 24F3190361DA5CF1"}});
    QTest::newRow("WAMD") << wavbuild::chunk("wamd", wavbuild::wamdRecord(1, "EMTouch") +
                                                         wavbuild::wamdRecord(5, "2024-05-06 22:10:05-05:00"));
}

// A recording whose vendor header the reader turns into GUANO on loading: that conversion is
// the reader's own rewrite, not a change of the recording, so it is analysed once.
void TestAiDetector::vendorRecordingAnalysedOnce()
{
    QFETCH(QByteArray, vendorChunk);
    const int rate = 384000;
    const QByteArray samples = synth(rate, 1.0, SynthAudio::Content::Calls);
    const QString file = channel + QStringLiteral("vendor.wav");
    writeFile(file, wavbuild::riff(wavbuild::fmt(1, 1, rate, 16) + vendorChunk +
                                   wavbuild::chunk("data", samples)));
    AiDetectorThread detector(demoModels);
    // The Run struct keeps only the last line, so this spy does the counting.
    QSignalSpy lines(&detector, &AiDetectorThread::postProcessWriteLog);
    const Run r = run(detector, base, file);
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.species, QStringLiteral("Myotis"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(r.flag, 1);
    QVERIFY2(r.line.endsWith(QStringLiteral("% Call -> \"Myotis\"")), qPrintable(r.line));
    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(3), QStringLiteral("Myotis"));
    QCOMPARE(guano(file, "Species Auto ID"), std::string("Myotis"));
    // Two rewrites have passed over the file by now, the reader's conversion and the writing of
    // the species. The samples must have survived both.
    QCOMPARE(dataChunk(file), samples);
    // Nothing waits to analyse it again.
    QSignalSpy again(&detector, &AiDetectorThread::postProcessFinished);
    // The detector lives in this thread, so a repeated analysis that was queued or put on a timer
    // could only start while the event loop runs.
    QTest::qWait(1000);
    QCOMPARE(again.size(), 0);
}

void TestAiDetector::firstChannelOnly_data()
{
    QTest::addColumn<bool>("callsFirst");
    QTest::addColumn<QString>("species");
    QTest::newRow("sweeps on channel 1") << true << "Myotis";
    QTest::newRow("sweeps on channel 2") << false << "No Call";
}

// Sweeps on one channel and noise on the other: a detector that mixed the channels, or took the
// second, would report a call in the wrong row.
void TestAiDetector::firstChannelOnly()
{
    QFETCH(bool, callsFirst);
    QFETCH(QString, species);
    const int rate = 384000;
    const QByteArray calls = synth(rate, 1.0, SynthAudio::Content::Calls);
    const QByteArray noise = synth(rate, 1.0, SynthAudio::Content::NoiseOnly);
    const QByteArray &first = callsFirst ? calls : noise;
    const QByteArray &second = callsFirst ? noise : calls;
    QByteArray data;
    // Interleaves the channels one 16-bit sample at a time: two bytes of the first, then two of
    // the second.
    for (int i = 0; i < calls.size(); i += 2)
        data += first.mid(i, 2) + second.mid(i, 2);
    QByteArray header = SynthAudio::wavHeader(rate, quint32(data.size()));
    // Overwrites header fields byte by byte, lowest byte first as WAV requires, whatever the byte
    // order of the machine.
    const auto put = [&header](int at, quint32 value, int bytes) {
        for (int b = 0; b < bytes; ++b)
            header[at + b] = char((value >> (8 * b)) & 0xffu);
    };
    // The header was made for one channel. All three fields must agree: 2 channels of 2 bytes give
    // blocks of 4 and 384000 * 4 = 1536000 bytes per second.
    put(22, 2, 2);                 // channels
    put(28, quint32(rate) * 4, 4); // bytes per second
    put(32, 4, 2);                 // block align
    const QString file = channel + QStringLiteral("stereo.wav");
    writeFile(file, header + data);

    AiDetectorThread detector(demoModels);
    QSignalSpy finished(&detector, &AiDetectorThread::postProcessFinished);
    detector.runPostProcess(base, file, 3, true, 0.8f, 40, 4);
    QCOMPARE(finished.size(), 1);
    // The number passed with the request comes back unchanged in the result.
    QCOMPARE(finished.first().at(1).toInt(), 3);
    // The data holds twice as many samples as a mono second. A length of 1.0 shows that they were
    // counted per channel.
    QCOMPARE(finished.first().at(5).toFloat(), 1.0f);
    QCOMPARE(finished.first().at(6).toString(), species);
}

// The setup column is a key that the test turns into a spoilt model folder, recording or name.
// Model and detector failures come after reading, so their rows still expect file facts; header
// and file type failures do not.
void TestAiDetector::failuresEndWithEmptySpecies_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("status");
    // Whether the file was read: a failure to read reports no file facts.
    QTest::addColumn<bool>("read");
    QTest::newRow("stage 1 missing") << "no-stage1"
                                     << "AI Detector failed: Cannot open model file " << true;
    QTest::newRow("stage 1 broken") << "garbage-stage1"
                                    << "AI Detector failed: Cannot load model file " << true;
    // This model loads, so its fault appears only when it is used, one step later than in the two
    // rows above.
    QTest::newRow("stage 1 with two outputs") << "two-outputs"
                                              << "AI Detector failed: Stage 1 model did not run" << true;
    QTest::newRow("stage 2 missing, calls found") << "no-stage2"
                                                  << "AI Detector failed: Cannot open model file " << true;
    QTest::newRow("stage 2 broken") << "garbage-stage2"
                                    << "AI Detector failed: Cannot load model file " << true;
    QTest::newRow("shorter than one image") << "short"
                                            << "AI Detector failed: Recording too short" << true;
    QTest::newRow("no samples at all") << "empty-data"
                                       << "AI Detector failed: Recording too short" << true;
    QTest::newRow("pick in the padding") << "zero-model"
                                         << "AI Detector failed: Call picked in the padding" << true;
    QTest::newRow("sample rate 0") << "rate-0"
                                   << "Post Process Error - Invalid sample rate 0 Hz" << false;
    QTest::newRow("resampler refuses the rate")
        << "rate-huge"
        << "AI Detector failed: Resampling failed: resampling factor too large" << true;
    QTest::newRow("file type") << "txt"
                               << "Post Process Error - File Type not supported" << false;
    QTest::newRow("unreadable wav") << "not-riff"
                                    << "Post Process Error - Not a RIFF" << false;
    QTest::newRow("zero-length wav") << "zero-length" << "Post Process Error - " << false;
    // A name that would start log rows of its own.
    QTest::newRow("line breaks in the file name") << "forging-name"
                                                  << "Post Process Error - Not a RIFF" << false;
    QTest::newRow("missing wav") << "missing" << "Post Process Error - Cannot open wav file" << false;
    // A header its writer never finished (a recorder ended hard) is told as that, with what the
    // file holds, whatever its sizes would read as.
    QTest::newRow("header claims more data than the file holds")
        << "cut"
        << "Post Process Error - Recording unfinished: its header gives 768000 data bytes, the file holds "
           "0.50 s of audio (384000 bytes)"
        << false;
    // 0.8 s at 384000 Hz is 307200 samples, or 614400 bytes. The size comes from the file itself,
    // as the header says 0.
    QTest::newRow("header never given the data size")
        << "unfinished"
        << "Post Process Error - Recording unfinished: its header gives 0 data bytes, the file holds 0.80 s "
           "of audio (614400 bytes)"
        << false;
    QTest::newRow("empty raw") << "empty-raw"
                               << "Post Process Error - RAW File not readable" << false;
}

// Whatever goes wrong, a run must end with exactly one finished signal and an empty species, so
// that whoever waits for the result is not left waiting.
void TestAiDetector::failuresEndWithEmptySpecies()
{
    QFETCH(QString, setup);
    QFETCH(QString, status);
    QFETCH(bool, read);

    // A model folder of the test's own, filled from the demonstration models and then spoilt.
    const QString models = base + QStringLiteral("models/");
    QVERIFY(QDir().mkpath(models));
    // Works on a copy, because the demonstration models are shared with the other tests.
    for (const QString &f : QDir(demoModels).entryList(QDir::Files))
        QVERIFY(QFile::copy(demoModels + f, models + f));
    QString file = channel + QStringLiteral("rec.wav");
    QByteArray content = wav(384000, 1.0, SynthAudio::Content::Calls);
    float threshold = 0.8f;
    if (setup == QLatin1String("no-stage1")) {
        QVERIFY(QFile::remove(models + QStringLiteral("model_stage1.tflite")));
    } else if (setup == QLatin1String("garbage-stage1")) {
        QFile::remove(models + QStringLiteral("model_stage1.tflite"));
        writeFile(models + QStringLiteral("model_stage1.tflite"), QByteArray(4000, 'x'));
    } else if (setup == QLatin1String("two-outputs")) {
        QFile::remove(models + QStringLiteral("model_stage1.tflite"));
        writeFile(models + QStringLiteral("model_stage1.tflite"),
                  tflrt::ModelBuilder::classifier(130, 20, 2, 2, 4, 2, true, 5));
    } else if (setup == QLatin1String("no-stage2")) {
        QVERIFY(QFile::remove(models + QStringLiteral("model_stage2.tflite")));
    } else if (setup == QLatin1String("garbage-stage2")) {
        QFile::remove(models + QStringLiteral("model_stage2.tflite"));
        writeFile(models + QStringLiteral("model_stage2.tflite"), QByteArray("TFL3 but nothing more"));
    } else if (setup == QLatin1String("short")) {
        // At 1168 spectrogram rows per second, 0.03 s gives about 35 rows at most, fewer than the
        // 40 of one image.
        content = wav(384000, 0.03, SynthAudio::Content::Calls);
    } else if (setup == QLatin1String("empty-data")) {
        content = SynthAudio::wavHeader(384000, 0);
    } else if (setup == QLatin1String("zero-model")) {
        // A call probability of exactly 0 everywhere: with threshold 0 the first padding
        // position is a peak.
        demomodels::Stage1Weights w;
        w.c[1] = -200.0f;
        w.a[1] = 0.0f;
        w.b[1] = 0.0f;
        QFile::remove(models + QStringLiteral("model_stage1.tflite"));
        writeFile(models + QStringLiteral("model_stage1.tflite"), demomodels::stage1(w));
        threshold = 0.0f;
    } else if (setup == QLatin1String("rate-0")) {
        content = SynthAudio::wavHeader(0, 2000) + QByteArray(2000, '\0');
    } else if (setup == QLatin1String("rate-huge")) {
        // A prime rate shares no factor with the target rate, so the resampling ratio cannot be
        // reduced to small numbers.
        const QByteArray samples = synth(384000, 0.2, SynthAudio::Content::Calls);
        content = SynthAudio::wavHeader(1000003, quint32(samples.size())) + samples; // a prime
    } else if (setup == QLatin1String("txt")) {
        file = channel + QStringLiteral("rec.txt");
    } else if (setup == QLatin1String("not-riff")) {
        content = QByteArray(1000, 'z');
    } else if (setup == QLatin1String("forging-name")) {
        // Contains a line feed, a tab, the Unicode line separator and a carriage return. Each must
        // become a single space in the log line and the row, or one recording would spread over
        // several rows and columns.
        file = channel + QStringLiteral("rec\n2026-01-01 00:00:00\tforged\u2028x\r.wav");
        content = QByteArray(1000, 'z');
    } else if (setup == QLatin1String("empty-raw")) {
        file = channel + QStringLiteral("rec.raw");
        content.clear();
    } else if (setup == QLatin1String("zero-length")) {
        content.clear();
    } else if (setup == QLatin1String("unfinished")) {
        // Samples behind a header that still gives 0 data bytes, as when the sizes were never
        // filled in. The row "empty-data" has the same header but no samples, and is told as too
        // short.
        content = SynthAudio::wavHeader(384000, 0) + synth(384000, 0.8, SynthAudio::Content::Calls);
    } else if (setup == QLatin1String("cut")) {
        // The header of a 1 s recording over half a second of samples.
        content.truncate(44 + 384000);
    }
    if (setup != QLatin1String("missing"))
        writeFile(file, content);

    AiDetectorThread detector(models);
    const Run r = run(detector, base, file, true, threshold);
    QCOMPARE(r.finished, 1);
    QVERIFY2(r.species.isEmpty(), qPrintable(r.species));
    QVERIFY2(r.status.contains(status), qPrintable(r.status));
    // Every failure shows on the tab and in the AI log, with its reason.
    const QString name = setup == QLatin1String("forging-name")
                             ? QStringLiteral("rec 2026-01-01 00:00:00 forged x .wav")
                             : file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    // Failures of the detector itself arrive with the prefix "Post Process Canceled - ", which the
    // log leaves out. Reading failures begin with "Post Process Error - " and are logged with that
    // text, only trimmed.
    const QString reason = r.status.startsWith(QStringLiteral("Post Process Canceled - "))
                               ? r.status.mid(int(qstrlen("Post Process Canceled - ")))
                               : r.status.trimmed();
    QCOMPARE(r.flag, -1);
    QCOMPARE(r.line, name + QStringLiteral(" - ") + reason);
    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    // After the known columns, whose recording it is: the recorder names a trigger's recordings
    // alike in every channel.
    QCOMPARE(rows.first().size(), 20);
    // Failure rows hold the bare file name in the usual column and the reason in place of the
    // species. The name with its channel folder is in the twentieth column.
    QCOMPARE(rows.first().at(1), name);
    QCOMPARE(rows.first().at(19), QStringLiteral("ch1/") + name);
    QCOMPARE(rows.first().at(2), QStringLiteral("0.0"));
    QCOMPARE(rows.first().at(3), reason);
    // Without a readable file the rate is -1 and the length NaN, so neither can be taken for a
    // measured value.
    if (!read) {
        QVERIFY(std::isnan(r.length));
        QCOMPARE(r.sampleRate, -1);
    }
    // Nothing was written into a recording that was not analysed.
    if (file.endsWith(QLatin1String(".wav")) && content.startsWith("RIFF") && QFile::exists(file))
        QCOMPARE(guano(file, "Species Auto ID"), std::string("<missing>"));
}

// A GUANO rewrite refused by a full disk: the analysis stands and is told once, with the reason,
// in one AI log row; the recording is left as it was.
void TestAiDetector::guanoWriteFailureIsReported_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("species");
    QTest::newRow("calls") << int(SynthAudio::Content::Calls) << "Myotis"
                           << "Myotis";
    QTest::newRow("microphone test") << int(SynthAudio::Content::TestSignal) << "Testsignal"
                                     << "No Call";
}

// One outcome: one red line and one AI log row that carry the reason, and the failure said once
// for the status bar while the disk stays full.
void TestAiDetector::guanoWriteFailureIsReported()
{
    // Needs a file system that can really be filled. It is mounted over the channel folder alone,
    // so the AI log in base can still be written and can carry the reason.
    QFETCH(int, content);
    QFETCH(QString, label);
    QFETCH(QString, species);
    MountedFolder disk = MountedFolder::tmpfs(channel, 2048);
    if (!disk.active())
        QSKIP("cannot mount a small file system here (needs root)");
    const QString file = channel + QStringLiteral("rec.wav");
    const QString second = channel + QStringLiteral("rec2.wav");
    // Both recordings must be in place before the disk is filled, as neither would fit afterwards.
    writeFile(file, wav(384000, 1.0, SynthAudio::Content(content)));
    writeFile(second, wav(384000, 1.0, SynthAudio::Content(content)));
    const QByteArray audio = dataChunk(file);
    // Fill the disk: the rewrite's new file finds no room.
    {
        QFile filler(channel + QStringLiteral("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // QFile buffers its writes, so a write alone may succeed on a full disk. Flushing after
        // each block makes the lack of room show and ends the loop.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    AiDetectorThread detector(demoModels);
    QSignalSpy lines(&detector, &AiDetectorThread::postProcessWriteLog);
    QSignalSpy told(&detector, &AiDetectorThread::guanoWriteFailed);
    const Run r = run(detector, base, file);

    QCOMPARE(r.finished, 1);
    QCOMPARE(r.species, species);
    QCOMPARE(r.flag, -1);
    QCOMPARE(lines.size(), 1);
    const int at = r.line.indexOf(QStringLiteral(" - GUANO write failed: "));
    QVERIFY2(r.line.startsWith(QStringLiteral("ch1/rec.wav - Result: ")), qPrintable(r.line));
    QVERIFY2(r.line.contains(QLatin1Char('"') + label + QStringLiteral("\" - GUANO write failed: ")),
             qPrintable(r.line));
    // Skips the separator " - ", leaving the reason that must appear word for word in the log row,
    // in the status and in the message for the status bar.
    const QString failure = r.line.mid(at + 3);
    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(1), QStringLiteral("ch1/rec.wav"));
    QCOMPARE(rows.at(0).at(3), label);
    QCOMPARE(rows.at(0).last(), failure);
    QVERIFY2(r.status.endsWith(QStringLiteral(" - ") + failure), qPrintable(r.status));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().first().toString().contains(QStringLiteral("rec.wav")) &&
                 told.first().first().toString().contains(failure),
             qPrintable(told.first().first().toString()));
    // The rewrite goes to a new file first, so its failure leaves neither a species nor damaged
    // audio in the recording.
    QCOMPARE(guano(file, "Species Auto ID"), std::string("<missing>"));
    QCOMPARE(dataChunk(file), audio);

    // The next failure of the same episode has its line and row, but is not said again.
    const Run next = run(detector, base, second);
    QCOMPARE(next.flag, -1);
    QCOMPARE(logRows(base + QStringLiteral("aicalldetectorlog.txt")).size(), 2);
    QCOMPARE(told.size(), 1);
}

// A recording of another user that this process may not give back after a rewrite: its writer
// could not reopen it to append, so it is analysed only once it has plainly been left alone.
void TestAiDetector::foreignRecordingWaitsUntilFinished()
{
    if (::geteuid() != 0)
        QSKIP("making a file of another user needs root");
    const QString file = channel + QStringLiteral("rec.wav");
    const QString second = channel + QStringLiteral("rec2.wav");
    // Ownership has to change before the right to do so is dropped below. 65534 is the usual id of
    // the unprivileged user nobody.
    for (const QString &f : {file, second}) {
        writeFile(f, wav(384000, 1.0, SynthAudio::Content::Calls));
        QCOMPARE(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
    }
    WithoutChownRight ordinaryUser;
    if (!ordinaryUser.active())
        QSKIP("cannot drop the right to give files away");
    AiDetectorThread detector(demoModels);
    QSignalSpy finished(&detector, &AiDetectorThread::postProcessFinished);
    QSignalSpy lines(&detector, &AiDetectorThread::postProcessWriteLog);
    // Both requests return without a result: the recordings have just been written and their
    // writer might still come back.
    detector.runPostProcess(base, file, 2, true, 0.8f, 40, 4);
    detector.runPostProcess(base, second, 2, true, 0.8f, 40, 4);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(lines.size(), 1); // said once for both
    QVERIFY2(lines.first().first().toString().contains(QStringLiteral("another user")),
             qPrintable(lines.first().first().toString()));
    QVERIFY(!QFile::exists(base + QStringLiteral("aicalldetectorlog.txt")));

    // Left alone for an hour: analysed, and still its owner's file.
    const struct timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    // Setting the modification time back makes the file look long finished without a real wait.
    // Only the first file is changed, so the second has to go on waiting.
    QCOMPARE(::utimes(QFile::encodeName(file).constData(), hourAgo), 0);
    // The waiting recording is looked at again from the event loop, which this macro keeps
    // running.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first().at(0).toString(), file);
    QCOMPARE(finished.first().at(6).toString(), QStringLiteral("Myotis"));
    QCOMPARE(guano(file, "Species Auto ID"), std::string("Myotis"));
    QCOMPARE(guano(second, "Species Auto ID"), std::string("<missing>"));
    // Gives a wrongly released second recording the time to show up.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
}

// A log row that cannot be written is told on the tab, after the result it belongs to.
void TestAiDetector::unwritableAiLogIsTold()
{
    const QString file = channel + QStringLiteral("rec.wav");
    writeFile(file, wav(384000, 1.0, SynthAudio::Content::Calls));
    // A folder in the log's place refuses every append, also for root.
    QVERIFY(QDir().mkpath(base + QStringLiteral("aicalldetectorlog.txt")));
    AiDetectorThread detector(demoModels);
    QSignalSpy lines(&detector, &AiDetectorThread::postProcessWriteLog);
    const Run r = run(detector, base, file);
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.species, QStringLiteral("Myotis"));
    // The result comes first and the complaint about the log second. Failing to log does not turn
    // the analysis into a failure, so the species is still reported.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).at(0).toString().contains(QStringLiteral("Myotis")), qPrintable(lines.at(0).at(0).toString()));
    QCOMPARE(lines.at(1).at(0).toString(), QStringLiteral("rec.wav - AI log could not be written"));
    QCOMPARE(lines.at(1).at(1).toInt(), -1);
}

// An AI log on a full disk: its failure is told once, not with every recording, and so is its end.
void TestAiDetector::fullDiskAiLogToldOnceAndItsEnd()
{
    // The log folder gets a small disk of its own and is passed as the base. The recordings stay
    // in the channel folder, outside it, so only the log runs out of room.
    const QString logs = base + QStringLiteral("logs/");
    QVERIFY(QDir().mkpath(logs));
    MountedFolder disk = MountedFolder::tmpfs(logs, 64);
    if (!disk.active())
        QSKIP("cannot mount a small file system here (needs root)");
    QVERIFY(fillDisk(logs));
    AiDetectorThread detector(demoModels);
    QSignalSpy lines(&detector, &AiDetectorThread::postProcessWriteLog);
    // A failing check inside this lambda returns from the lambda alone; the test is marked as
    // failed but carries on with the next recording.
    const auto analyse = [&](const QString &name) {
        const QString file = channel + name;
        writeFile(file, wav(384000, 1.0, SynthAudio::Content::Calls));
        QCOMPARE(run(detector, logs, file).finished, 1);
    };
    // Collects the lines with a given ending, so the tests can count the notices among the
    // ordinary result lines.
    const auto told = [&lines](const QString &text) {
        QStringList found;
        for (const QList<QVariant> &l : lines) {
            if (l.at(0).toString().endsWith(text))
                found << l.at(0).toString();
        }
        return found;
    };
    analyse(QStringLiteral("a.wav"));
    analyse(QStringLiteral("b.wav"));
    QCOMPARE(told(QStringLiteral("AI log could not be written")),
             QStringList{"a.wav - AI log could not be written"});
    // Frees the space, so the next row can be written. That first success, with c.wav, is what
    // ends the episode and is told; d.wav then adds nothing.
    QVERIFY(QFile::remove(logs + QStringLiteral("filler")));
    analyse(QStringLiteral("c.wav"));
    analyse(QStringLiteral("d.wav"));
    QCOMPARE(told(QStringLiteral("AI log written again")), QStringList{"c.wav - AI log written again"});
    QCOMPARE(told(QStringLiteral("could not be written")).size(), 1);
    // The failure in the failure's colour, its end as a plain notice.
    for (const QList<QVariant> &l : lines) {
        if (l.at(0).toString().endsWith(QStringLiteral("AI log written again")))
            QCOMPARE(l.at(1).toInt(), int(AiDetectorThread::noticeEntry));
        else if (l.at(0).toString().endsWith(QStringLiteral("AI log could not be written")))
            QCOMPARE(l.at(1).toInt(), int(AiDetectorThread::failedEntry));
    }
    const QList<QStringList> rows = logRows(logs + QStringLiteral("aicalldetectorlog.txt"));
    // The rows for a.wav and b.wav were lost while the disk was full and are not added later.
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows.at(0).at(1).endsWith(QStringLiteral("c.wav")),
             qPrintable(rows.at(0).join(QLatin1Char('\t'))));
}

// The detector's settings and the species reach the recording in one rewrite: one new file
// renamed over it.
void TestAiDetector::guanoWrittenInOneRewrite()
{
    const QString file = channel + QStringLiteral("rec.wav");
    writeFile(file, wav(384000, 1.0, SynthAudio::Content::Calls));
    const QByteArray audio = dataChunk(file);
    // The user's inotify instances are shared by every program of the machine: on a busy one they
    // may all be taken for a while.
    int watch = -1;
    // Polls for up to 20 s and runs the event loop meanwhile. If no instance comes free, the rest
    // of the test still runs and only the count of renames is skipped.
    if (!QTest::qWaitFor([&] { return (watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) >= 0; }, 20000))
        watch = -1;
    // Copies the descriptor by value, so it has to be created after the wait above has settled it.
    const auto closeWatch = qScopeGuard([watch] {
        if (watch >= 0)
            ::close(watch);
    });
    // Creations between the renames keep the kernel from merging the rename events.
    QVERIFY(watch < 0 || inotify_add_watch(watch, QFile::encodeName(channel).constData(), IN_MOVED_TO | IN_CREATE) >= 0);

    AiDetectorThread detector(demoModels);
    const Run r = run(detector, base, file);
    QCOMPARE(r.species, QStringLiteral("Myotis"));
    int renamesOntoRecording = 0;
    alignas(inotify_event) char buffer[16384];
    ssize_t n;
    // The descriptor does not block, so read returns -1 once the queue is empty and ends the loop.
    // The events were queued by the kernel during the run and can be counted afterwards.
    while (watch >= 0 && (n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + n;) {
            // The name field is padded with zero bytes, and building a QByteArray from it stops at
            // the first one. The buffer is aligned for this cast.
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && QByteArray(event->name) == "rec.wav")
                ++renamesOntoRecording;
            // Events vary in size: the fixed part plus the padded name. Stepping by the fixed part
            // alone would land inside a name.
            p += sizeof(inotify_event) + event->len;
        }
    }
    QCOMPARE(guano(file, "Species Auto ID"), std::string("Myotis"));
    QCOMPARE(guano(file, "NOX|AI Settings|Step"), std::string("4"));
    QCOMPARE(guano(file, "NOX|AI Settings|MinimumCallDistance"), std::string("40"));
    QCOMPARE(guano(file, "NOX|AI Settings|Version"), std::string("Demonstration 1.0"));
    QCOMPARE(guano(file, "NOX|AI Settings|Threshold"), std::string("0.8"));
    QCOMPARE(dataChunk(file), audio);
    // Comes after the content checks, so those count even where the renames could not be watched.
    if (watch < 0)
        QSKIP("no inotify instance came free in 20 s: the renames could not be counted");
    QCOMPARE(renamesOntoRecording, 1);
}

// Recorders that keep markers add an INFO list and, after the audio, a cue chunk and a list of
// the markers' labels: the species still reaches the file, and those chunks stay byte for byte.
void TestAiDetector::recordingWithMarkersGetsItsSpecies()
{
    // Builds one RIFF chunk: id, little-endian size, content and a pad byte if the content is odd.
    // "night 3" has 7 bytes, so its size field says 7 while the content takes up 8.
    auto chunk = [](const QByteArray &id, const QByteArray &content) {
        QByteArray c = id;
        c.resize(8);
        qToLittleEndian<quint32>(quint32(content.size()), c.data() + 4);
        return c + content + QByteArray(content.size() % 2, '\0');
    };
    auto word = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    const QByteArray plain = wav(384000, 1.0, SynthAudio::Content::Calls);
    const QByteArray info = chunk("LIST", "INFO" + chunk("INAM", "night 3") + chunk("ICMT", "station 4, odd"));
    // One cue point: the count 1, then id 1, position 0, the chunk it refers to, two zero offsets
    // and sample 9600, which is 25 ms at 384 kHz.
    const QByteArray cue = chunk("cue ", word(1) + word(1) + word(0) + "data" + word(0) + word(0) + word(9600));
    const QByteArray adtl = chunk("LIST", "adtl" + chunk("labl", word(1) + "call") + chunk("note", word(1) + "hand"));
    // Takes the plain file apart: bytes 12 to 35 are the fmt chunk, and from 36 on comes the data
    // chunk. The INFO list and the cue chunk go between them, the label list goes after the audio.
    QByteArray body = plain.mid(12, 24) + info + cue + plain.mid(36) + adtl;
    // The RIFF size counts everything after its own field, so the 4 bytes of "WAVE" are added to
    // the body.
    QByteArray bytes = "RIFF" + word(quint32(body.size() + 4)) + "WAVE" + body;
    const QString file = channel + QStringLiteral("markers.wav");
    writeFile(file, bytes);

    AiDetectorThread detector(demoModels);
    const Run r = run(detector, base, file);
    QCOMPARE(r.species, QStringLiteral("Myotis"));
    QVERIFY2(!r.line.contains(QStringLiteral("GUANO write failed")), qPrintable(r.line));
    QCOMPARE(guano(file, "Species Auto ID"), std::string("Myotis"));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray after = written.readAll();
    // What the rewrite added is the GUANO chunk before "fmt "; everything else is as it was.
    const int guan = after.indexOf("guan");
    QCOMPARE(guan, 12);
    // The end of the chunk is its start, the 8 header bytes and its stored size. As it starts at
    // the even offset 12, an odd end means that a pad byte follows, which the next line skips.
    const int guanEnd = guan + 8 + int(qFromLittleEndian<quint32>(after.constData() + guan + 4));
    QCOMPARE(after.mid(guanEnd + (guanEnd & 1)), body);
}

// A writer still appends while the recording is analysed (as when a recording is handed on
// too early): the result never replaces the newer audio; the recording is analysed again once
// its writer has closed it, and the result lands in the complete file.
void TestAiDetector::recordingWrittenDuringAnalysisKeepsEveryByte()
{
    const int rate = 384000;
    const QString file = channel + QStringLiteral("growing.wav");
    // One generator supplies both the first half second and the later pieces, so the sweeps run on
    // without a break.
    SynthAudio source(rate, 11, SynthAudio::Content::Calls);
    QByteArray written = source.nextSamples(rate / 2);
    QFile writer(file);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    // Sizes not known yet: the placeholder that makes readers take the samples to the file's end.
    QByteArray header = SynthAudio::wavHeader(rate, 0);
    // Offsets 4 and 40 are the RIFF size and the data size.
    header.replace(4, 4, QByteArray(4, char(0xff)));
    header.replace(40, 4, QByteArray(4, char(0xff)));
    QVERIFY(writer.write(header + written) > 0);
    QVERIFY(writer.flush());

    QThread thread;
    auto *detector = new AiDetectorThread(demoModels);
    detector->moveToThread(&thread);
    // The detector belongs to the worker thread and must be destroyed there, which deleteLater
    // sees to when the thread ends.
    connect(&thread, &QThread::finished, detector, &QObject::deleteLater);
    QList<QVariantList> results;
    QStringList lines;
    // With this object as context the lambdas run in the test's thread, so the lists need no lock.
    // They fill only while the test runs its event loop, in qWait and the QTRY macros.
    connect(detector, &AiDetectorThread::postProcessFinished, this,
            [&](QString, int, QDateTime, int, int, float length, QString species) {
                results.append({length, species});
            });
    connect(detector, &AiDetectorThread::postProcessWriteLog, this, [&](QString line) { lines << line; });
    thread.start();
    // Queued by name, so the slot runs in the worker thread. The Q_ARG types must match the slot's
    // parameters, as they are checked only at run time.
    QMetaObject::invokeMethod(detector, "runPostProcess", Qt::QueuedConnection, Q_ARG(QString, base),
                              Q_ARG(QString, file), Q_ARG(int, 1), Q_ARG(bool, true), Q_ARG(float, 0.8f),
                              Q_ARG(int, 40), Q_ARG(int, 4));
    // Keeps writing for a while, then finalises the header and closes, as the recorder does.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        // 1/50 s of audio every 20 ms is about the pace of a live recording. For 1.5 s the file
        // keeps growing under the analysis.
        const QByteArray more = source.nextSamples(rate / 50);
        QCOMPARE(writer.write(more), qint64(more.size()));
        QVERIFY(writer.flush());
        written += more;
        QTest::qWait(20);
    }
    QVERIFY(writer.seek(0));
    // The final header replaces the placeholder sizes in place and must again be 44 bytes, or it
    // would shift or overwrite samples.
    QVERIFY(writer.write(SynthAudio::wavHeader(rate, quint32(written.size()))) == 44);
    writer.close();

    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
    QTest::qWait(200); // no second result
    thread.quit();
    QVERIFY(thread.wait(10000));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().at(1).toString(), QStringLiteral("Myotis"));
    // Two bytes per sample: the length has to cover everything written, not just the half second
    // that was there when the request came.
    QCOMPARE(results.first().at(0).toFloat(), float(double(written.size() / 2) / rate));
    // The retry is no outcome of its own: the one line is the result.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.last().startsWith(QStringLiteral("ch1/growing.wav - Result: ")), qPrintable(lines.last()));
    QCOMPARE(dataChunk(file), written);
    QCOMPARE(guano(file, "Species Auto ID"), std::string("Myotis"));
    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(3), QStringLiteral("Myotis"));
}

// Something keeps changing the recording (here: rewriting its samples in place, opened and
// closed each time) through every analysis and retry: the run ends as one failure, told once,
// without a result that could pass for an analysis; once the changes have stopped the recording
// is analysed once more, and that result lands in the file.
void TestAiDetector::recordingChangingPastTheRetriesFailsOnce()
{
    const int rate = 384000;
    const QString file = channel + QStringLiteral("busy.wav");
    writeFile(file, wav(rate, 1.0, SynthAudio::Content::Calls));
    const QByteArray audio = dataChunk(file);

    QThread thread;
    auto *detector = new AiDetectorThread(demoModels);
    detector->moveToThread(&thread);
    connect(&thread, &QThread::finished, detector, &QObject::deleteLater);
    QList<QVariantList> results;
    QList<QPair<QString, int>> lines;
    connect(detector, &AiDetectorThread::postProcessFinished, this,
            [&](QString, int, QDateTime, int sampleRate, int, float length, QString species) {
                results.append({sampleRate, length, species});
            });
    connect(detector, &AiDetectorThread::postProcessWriteLog, this,
            [&](QString line, int flag) { lines.append({line, flag}); });
    thread.start();
    QMetaObject::invokeMethod(detector, "runPostProcess", Qt::QueuedConnection, Q_ARG(QString, base),
                              Q_ARG(QString, file), Q_ARG(int, 1), Q_ARG(bool, true), Q_ARG(float, 0.8f),
                              Q_ARG(int, 40), Q_ARG(int, 4));
    // The same samples written over themselves every few milliseconds, in a thread of their own:
    // the size stays, the file changes during every analysis.
    std::atomic<bool> touching{true};
    // The first 4096 bytes of the samples, written back to offset 44 where they came from. The
    // content stays equal, so the final comparison of the audio still holds.
    const QByteArray samples = audio.left(4096);
    std::thread toucher([&] {
        const QByteArray name = QFile::encodeName(file);
        while (touching) {
            // Opens the file by name in each round, so every round also ends with a writer closing
            // it, and a file renamed into its place would be the one written to.
            const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const auto n = ::pwrite(fd, samples.constData(), size_t(samples.size()), 44);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Covers early returns from failed checks: destroying a std::thread that is still joinable
    // ends the program. The guard is declared after the thread and therefore runs before its
    // destructor.
    const auto stop = qScopeGuard([&] {
        touching = false;
        if (toucher.joinable())
            toucher.join();
        thread.quit();
        thread.wait();
    });
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
    QTest::qWait(1000); // the file still changes: nothing more is told
    touching = false;
    // From here on nothing changes the file any more. The guard's joinable() check keeps it from
    // joining a second time.
    toucher.join();
    QCOMPARE(results.size(), 1);
    // The failure carries the same values as an unreadable recording: rate -1, length NaN, no
    // species.
    QCOMPARE(results.first().at(0).toInt(), -1);
    QVERIFY(std::isnan(results.first().at(1).toFloat()));
    QVERIFY(results.first().at(2).toString().isEmpty());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().second, -1);
    QVERIFY2(lines.first().first.startsWith(QStringLiteral("busy.wav - ")), qPrintable(lines.first().first));
    QVERIFY2(lines.first().first.contains(QStringLiteral("kept changing")), qPrintable(lines.first().first));
    QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(2), QStringLiteral("0.0"));
    QVERIFY(rows.first().at(3).contains(QStringLiteral("kept changing")));
    QCOMPARE(guano(file, "Species Auto ID"), std::string("<missing>"));

    // Left alone, it is analysed once more.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 60000);
    QTest::qWait(500);
    thread.quit();
    QVERIFY(thread.wait(10000));
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(1).at(2).toString(), QStringLiteral("Myotis"));
    QCOMPARE(results.at(1).at(1).toFloat(), 1.0f);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).second, 1);
    rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).at(3), QStringLiteral("Myotis"));
    QCOMPARE(guano(file, "Species Auto ID"), std::string("Myotis"));
    QCOMPARE(dataChunk(file), audio);
}

// Only the first 120 s of a recording are analysed; its row and its line say so.
void TestAiDetector::longRecordingSaysWhatWasAnalysed()
{
    const int rate = 300000;
    const QString file = channel + QStringLiteral("long.wav");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One second more than the limit, so the cut has to happen. The 36300000 samples are
        // written one second at a time, which keeps each piece at 600000 bytes.
        const qint64 samples = qint64(rate) * 121;
        QVERIFY(f.write(SynthAudio::wavHeader(rate, quint32(samples * 2))) == 44);
        SynthAudio audio(rate, 5, SynthAudio::Content::NoiseOnly);
        for (qint64 left = samples; left > 0; left -= rate)
            QVERIFY(f.write(audio.nextSamples(qMin<qint64>(left, rate))) > 0);
    }
    AiDetectorThread detector(demoModels);
    const Run r = run(detector, base, file);
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.species, QStringLiteral("No Call"));
    // The reported length is the analysed part, not the 121 s of the file.
    QCOMPARE(r.length, 120.0f);
    const QString note = QStringLiteral("analysed: first 120.0 s of 121.0 s");
    QVERIFY2(r.line.endsWith(QStringLiteral("\"No Call\" - ") + note), qPrintable(r.line));
    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 1);
    // The remark takes a twentieth column, so the known columns keep their places.
    QCOMPARE(rows.first().size(), 20);
    QCOMPARE(rows.first().at(3), QStringLiteral("No Call"));
    QCOMPARE(rows.first().last(), note);
}

// The log rows must follow the same order as the results, which shows that each run had finished
// its log entry before the next one began.
void TestAiDetector::queuedRequestsRunInOrder()
{
    // A long recording first, then short ones that arrive while it is analysed: they wait for it
    // and run in the order they came, none nested inside another.
    QStringList files;
    const double seconds[] = {6.0, 0.5, 0.5, 0.5};
    for (int i = 0; i < 4; ++i) {
        files << channel + QStringLiteral("rec%1.wav").arg(i);
        writeFile(files.last(), wav(384000, seconds[i], SynthAudio::Content::Calls));
    }
    QThread thread;
    auto *detector = new AiDetectorThread(demoModels);
    detector->moveToThread(&thread);
    connect(&thread, &QThread::finished, detector, &QObject::deleteLater);
    QStringList order;
    connect(detector, &AiDetectorThread::postProcessFinished, this,
            [&](QString filename) { order << filename; });
    thread.start();
    // Posts all requests at once. The first recording is 6 s long, so the others are waiting while
    // it is worked on.
    for (const QString &f : qAsConst(files))
        QMetaObject::invokeMethod(detector, "runPostProcess", Qt::QueuedConnection, Q_ARG(QString, base),
                                  Q_ARG(QString, f), Q_ARG(int, 1), Q_ARG(bool, true), Q_ARG(float, 0.8f),
                                  Q_ARG(int, 40), Q_ARG(int, 4));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 40000);
    thread.quit();
    QVERIFY(thread.wait(10000));
    QCOMPARE(order, files);
    const QList<QStringList> rows = logRows(base + QStringLiteral("aicalldetectorlog.txt"));
    QCOMPARE(rows.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rows.at(i).at(1), QStringLiteral("ch1/rec%1.wav").arg(i));
}

// Reproduces the nesting in a single thread: the progress signal is connected directly, so the
// lambda calls runPostProcess from inside the first run.
void TestAiDetector::requestAtAnEventPointWaitsForTheRun()
{
    const QString first = channel + QStringLiteral("first.wav");
    const QString second = channel + QStringLiteral("second.wav");
    writeFile(first, wav(384000, 1.0, SynthAudio::Content::Calls));
    writeFile(second, wav(384000, 0.5, SynthAudio::Content::NoiseOnly));
    AiDetectorThread detector(demoModels);
    // A request delivered while the first file's spectrogram is computed, as the worker's event
    // dispatcher would deliver it there.
    bool injected = false;
    // Progress is signalled more than once, so the flag lets only the first signal send the second
    // request.
    connect(&detector, &AiDetectorThread::signalProgressBar, this, [&] {
        if (injected)
            return;
        injected = true;
        detector.runPostProcess(base, second, 1, true, 0.8f, 40, 4);
    });
    QStringList order;
    connect(&detector, &AiDetectorThread::postProcessFinished, this,
            [&](QString filename) { order << filename; });
    detector.runPostProcess(base, first, 1, true, 0.8f, 40, 4);
    QVERIFY(injected);
    // No event loop runs between the call and this check. The second recording must therefore be
    // finished, after the first, before the outer call returns.
    QCOMPARE(order, (QStringList{first, second}));
}

// Runs the tests with a QCoreApplication: event loop, timers and queued signals work, and no
// display is needed.
QTEST_GUILESS_MAIN(TestAiDetector)
#include "test_aidetector.moc"
