/*
 * Takes recordings one after another, looks for bat calls with a two-stage model, names the
 * species and reports the outcome through signals, a log file and the GUANO metadata of WAV files.
 * Direct and bulk requests meet in serve(), whose queue and running flag matter because a run
 * handles events while it works, so a new request can arrive in the middle of it. From there
 * runOne() calls analyse(), which goes through read(), detect(), decide() and writeGuano(), and
 * hands the resulting Outcome to tell(). A recording that changes meanwhile is put off and comes
 * back through serve() later. The spectrogram chain, the image buffers and the failure flags
 * outlive a run and are shared by the following ones.
 */
#include "ai/aidetectorthread.h"

#include "ai/detectionmodel.h"
#include "ai/detectorchain.h"
#include "ai/detectorspectrogram.h"
#include "ai/rawaudiofile.h"
#include "ai/resampler.h"
#include "ai/signalfilters.h"
#include "ai/speciesdecision.h"
#include "ai/spectroimage.h"
#include "bookkeeping/filechecker.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/files/atomicrewrite.h"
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
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <string>

Q_LOGGING_CATEGORY(lcAiDetector, "vespera.ai.detector")

namespace {

// Fills the species list when no class was assigned; tell() compares the joined species with it to
// choose flag 0 instead of 1.
const QString noCall = QStringLiteral("No Call");
// Without an AM/PM marker Qt's hh counts 00 to 23, so log rows sort by time as plain text.
const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// The channel folder and the file name, or nothing for a name without "/"; on one line, as log
// rows and the tab show a name, so that no name adds rows or columns.
QString displayName(const QString &filename)
{
    // Empty parts are kept so that a leading slash still counts as a separator: "/a.wav" splits
    // into "" and "a.wav" and shows as "/a.wav".
    const QStringList parts = filename.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return QString();
    return outsidetext::oneLine(parts.at(parts.size() - 2) + QLatin1Char('/') + parts.last());
}

// A name without "/" gives lastIndexOf() -1, so mid(0) returns the whole name; unlike
// displayName() this does not come back empty for such a name.
QString lastPathPart(const QString &filename)
{
    return outsidetext::oneLine(filename.mid(filename.lastIndexOf(QLatin1Char('/')) + 1));
}

// Four float lanes in one value; + and * work lane by lane. Values are loaded and stored with
// memcpy because the float arrays need not be aligned to 16 bytes.
typedef float v4f __attribute__((vector_size(16)));
// Index vector for the GCC form of PICK_LANES, which wants the lane numbers as an integer vector
// of the same lane count.
typedef int v4i __attribute__((vector_size(16)));

// Lanes of a followed by b (0 .. 7), picked by constant indices.
#if defined(__clang__)
#define PICK_LANES(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define PICK_LANES(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, v4i{i0, i1, i2, i3})
#endif

// imageGeometry() passes a negative numerator when a recording is shorter than one image.
// ceilDiv(7, 2) is (7 + 1) / 2 = 4 and ceilDiv(-7, 2) is -(7 / 2) = -3.
long long ceilDiv(long long a, long long b)
{
    // b > 0; exact ceiling for negative a as well.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

} // namespace

// An empty modelDirectory falls back to the models folder beside the program. The log header is
// built here once, from the same name lists that later fill the rows.
AiDetectorThread::AiDetectorThread(const QString &modelDirectory) : modelDir(modelDirectory)
{
    if (modelDir.isEmpty())
        modelDir = QCoreApplication::applicationDirPath() + QStringLiteral("/models/");
    // modelPath() joins directory and file name as they stand, so the separator has to be here
    // already.
    if (!modelDir.endsWith(QLatin1Char('/')))
        modelDir += QLatin1Char('/');
    // The order matters: assignedCounts uses the same index as this list, and its length sets how
    // many outputs of stage 2 are kept per call. Inserting or moving a name shifts the log columns
    // and the scores with it.
    aiClassNames << QStringLiteral("Nyctaloid") << QStringLiteral("Nlei") << QStringLiteral("Nnoc")
                 << QStringLiteral("Eptesicus") << QStringLiteral("Enil") << QStringLiteral("Eser")
                 << QStringLiteral("Vmur") << QStringLiteral("Pipistrelloid") << QStringLiteral("Ppip")
                 << QStringLiteral("Pnat") << QStringLiteral("Ppyg") << QStringLiteral("Pkuh")
                 << QStringLiteral("Myotis") << QStringLiteral("Plecotus") << QStringLiteral("Bbar")
                 << QStringLiteral("Hsav") << QStringLiteral("Tten");
    // Group names without a log column of their own: of the 17 classes above, 14 are left as
    // species columns. Each name here must also stand in aiClassNames, as failureLogRow() gets the
    // column count by subtracting the two sizes.
    aiToplevelClassNames << QStringLiteral("Nyctaloid") << QStringLiteral("Eptesicus")
                         << QStringLiteral("Pipistrelloid");
    const QString rule(64, QLatin1Char('%'));
    // Five fixed columns, then one per species; resultLogRow() and failureLogRow() have to write
    // theirs in this order.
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

// Lays the images over the spectrogram rows. With rows 100, step 4, width 20 and batch size 8: h =
// 9, curve length 25, front padding 3, first row 3, 20 images, back padding 2, 3 batches. The last
// image starts at row 3 + 4 * 19 = 79 and ends before row 99, within the 100 rows.
AiDetectorThread::ImageGeometry AiDetectorThread::imageGeometry(long long rows, int step, int width,
                                                                unsigned batchSize)
{
    ImageGeometry g;
    // Keeps a zero or negative step out of the divisions below; the caller gets the geometry's
    // default values and has to check for itself.
    if (step < 1 || width < 1 || batchSize < 1)
        return g;
    // Rows in front of an image's centre: the image for curve position p starts at row step * p -
    // h.
    const long long h = (width - 1) / 2;
    g.curveLength = ceilDiv(rows, step);
    // Curve positions whose image would begin before row 0; they have no image and get a zero
    // instead of a probability.
    g.frontPadding = ceilDiv(h, step);
    // Start of the first image that fits, a value from 0 to step - 1.
    g.firstRow = step * g.frontPadding - h;
    // Counts the i for which firstRow + step * i + width still lies within the rows; the lower
    // bound of 0 catches recordings shorter than one image.
    g.imageCount = std::max(0LL, ceilDiv(rows - (width - 1) - g.firstRow, step));
    g.backPadding = g.curveLength - g.imageCount - g.frontPadding;
    g.batchCount = ceilDiv(g.imageCount, batchSize);
    return g;
}

// Grows out by one pooled image, half the width by half the columns. firstRow and the imageWidth -
// 1 rows after it must exist in spectro.
void AiDetectorThread::appendDetectionImage(const SpectroImage &spectro, quint64 firstRow,
                                            std::vector<float> &out) const
{
    // Kept as an offset, not a pointer, because resize() may move the buffer.
    const std::size_t at = out.size();
    out.resize(at + std::size_t(imageWidth / 2) * std::size_t(spectro.cols / 2));
    writeDetectionImage(spectro.data.data() + firstRow * spectro.cols, spectro.cols, out.data() + at);
}

// Turns imageWidth spectrogram rows into one model input in two steps, pooling and then turning.
// detect() takes this way for odd steps; for even steps it calls the two steps itself to share the
// pooled rows between images.
void AiDetectorThread::writeDetectionImage(const float *rows, quint64 cols, float *out) const
{
    const quint64 pooledRows = quint64(imageWidth) / 2;
    // Scratch space that keeps its capacity from image to image; being per thread, it lets this
    // const method run without shared state.
    thread_local std::vector<float> sums;
    sums.resize(std::size_t(pooledRows * (cols / 2)));
    poolRowPairs(rows, cols, pooledRows, sums.data());
    writePooledImage(sums.data(), cols / 2, out);
}

// Writes the mean of each 2 x 2 block: 1 2 above 3 6 gives 12 / 4 = 3. Reads 2 * pairs rows of
// cols values and writes pairs * (cols / 2); with an odd cols the last column is left out.
void AiDetectorThread::poolRowPairs(const float *rows, quint64 cols, quint64 pairs, float *sums)
{
    // Same sums in the same order as rowRange, pool(2) and flatten, without their copies: the
    // 2 x 2 sums of a row pair four at a time.
    const quint64 pooledCols = cols / 2;
    for (quint64 i = 0; i < pairs; ++i) {
        const float *top = rows + (2 * i) * cols;
        const float *bottom = top + cols;
        float *pooled = sums + i * pooledCols;
        quint64 c = 0;
        // c counts pooled columns, and one turn reads eight input columns. The bound keeps the
        // loads within the row when fewer than four pooled columns remain.
        for (; c + 4 <= pooledCols; c += 4) {
            v4f t0, t1, b0, b1;
            std::memcpy(&t0, top + 2 * c, sizeof t0);
            std::memcpy(&t1, top + 2 * c + 4, sizeof t1);
            std::memcpy(&b0, bottom + 2 * c, sizeof b0);
            std::memcpy(&b1, bottom + 2 * c + 4, sizeof b1);
            v4f sum = v4f{};
            // Even lanes of both rows come before the odd ones. Float addition depends on its
            // order, so this one must match the scalar loop below, or a column's value would
            // depend on which loop handled it.
            sum = sum + PICK_LANES(t0, t1, 0, 2, 4, 6);
            sum = sum + PICK_LANES(b0, b1, 0, 2, 4, 6);
            sum = sum + PICK_LANES(t0, t1, 1, 3, 5, 7);
            sum = sum + PICK_LANES(b0, b1, 1, 3, 5, 7);
            // sum / 4 is exact in double and rounds once into a float, as the product by 0.25 does.
            sum = sum * 0.25f;
            std::memcpy(pooled + c, &sum, sizeof sum);
        }
        // The up to three pooled columns that do not fill a vector, added in the same order as
        // above.
        for (; c < pooledCols; ++c) {
            float sum = 0.0f;
            sum += top[2 * c];
            sum += bottom[2 * c];
            sum += top[2 * c + 1];
            sum += bottom[2 * c + 1];
            pooled[c] = float(double(sum) / 4.0);
        }
    }
}

// Turns the pooled rows so that columns become rows, highest column first. Two pooled rows 1 2 3
// and 4 5 6 come out as 3 6 2 5 1 4. sums holds imageWidth / 2 rows of pooledCols values, and out
// must have room for as many and must not overlap it.
void AiDetectorThread::writePooledImage(const float *sums, quint64 pooledCols, float *out) const
{
    // Column c of the pooled rows goes to out from (pooledCols - 1 - c) * pooledRows on: four rows
    // by four columns at a time, turned on vectors.
    const quint64 pooledRows = quint64(imageWidth) / 2;
    // Address of pooled row i in column c's stretch of the output. Rows of one column lie side by
    // side there, so four of them can be stored as one vector.
    const auto at = [&](quint64 i, quint64 c) { return out + (pooledCols - 1 - c) * pooledRows + i; };
    quint64 i = 0;
    for (; i + 4 <= pooledRows; i += 4) {
        quint64 c = 0;
        for (; c + 4 <= pooledCols; c += 4) {
            v4f r0, r1, r2, r3;
            std::memcpy(&r0, sums + i * pooledCols + c, sizeof r0);
            std::memcpy(&r1, sums + (i + 1) * pooledCols + c, sizeof r1);
            std::memcpy(&r2, sums + (i + 2) * pooledCols + c, sizeof r2);
            std::memcpy(&r3, sums + (i + 3) * pooledCols + c, sizeof r3);
            // Interleaves two rows at a time: low01 becomes r0[0], r1[0], r0[1], r1[1], and the
            // high pairs do the same for lanes 2 and 3.
            const v4f low01 = PICK_LANES(r0, r1, 0, 4, 1, 5);
            const v4f low23 = PICK_LANES(r2, r3, 0, 4, 1, 5);
            const v4f high01 = PICK_LANES(r0, r1, 2, 6, 3, 7);
            const v4f high23 = PICK_LANES(r2, r3, 2, 6, 3, 7);
            // Joining the halves completes the 4 x 4 turn: c0 is r0[0], r1[0], r2[0], r3[0], which
            // is column c of four successive rows.
            const v4f c0 = PICK_LANES(low01, low23, 0, 1, 4, 5);
            const v4f c1 = PICK_LANES(low01, low23, 2, 3, 6, 7);
            const v4f c2 = PICK_LANES(high01, high23, 0, 1, 4, 5);
            const v4f c3 = PICK_LANES(high01, high23, 2, 3, 6, 7);
            std::memcpy(at(i, c), &c0, sizeof c0);
            std::memcpy(at(i, c + 1), &c1, sizeof c1);
            std::memcpy(at(i, c + 2), &c2, sizeof c2);
            std::memcpy(at(i, c + 3), &c3, sizeof c3);
        }
        // Columns left over when pooledCols is no multiple of four, still for the four rows of
        // this block.
        for (; c < pooledCols; ++c)
            for (quint64 k = 0; k < 4; ++k)
                at(i, c)[k] = sums[std::size_t((i + k) * pooledCols + c)];
    }
    // Rows left over when imageWidth / 2 is no multiple of four.
    for (; i < pooledRows; ++i)
        for (quint64 c = 0; c < pooledCols; ++c)
            *at(i, c) = sums[std::size_t(i * pooledCols + c)];
}

// Judges one batch by the mean of its images' test-signal outputs, so a single high image among
// low ones does not decide it.
bool AiDetectorThread::isTestSignal(const std::vector<float> &testValues) const
{
    // An empty batch would divide by zero below.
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
    // The 0 is the attempt count. waited keeps its default, while runPostProcessLater() sets it to
    // true so that tell() and serve() count failures of that batch.
    serve({baseDirectory, filename, channel, runAi, detectionThreshold, minCallDist, step, 0});
}

// Queues recordings that give way to direct requests. Names and channels are paired by index, and
// a surplus in the longer list is ignored. The recordings stay in later until serveLater() moves
// them on one by one.
void AiDetectorThread::runPostProcessLater(QString baseDirectory, QStringList filenames, QList<int> channels,
                                           bool runAi, float detectionThreshold, int minCallDist, int step)
{
    for (int i = 0; i < filenames.size() && i < channels.size(); ++i)
        later.enqueue({baseDirectory, filenames.at(i), channels.at(i), runAi, detectionThreshold, minCallDist,
                       step, 0, false, true});
    // Adds up over several calls until the batch is reported as worked off, and uses the same
    // bound as the loop above so that it matches what was queued.
    laterCount += std::min(filenames.size(), channels.size());
    scheduleLater();
}

// Keeps at most one serveLater() call on its way. During a run nothing is posted, as serve() calls
// this again when it ends.
void AiDetectorThread::scheduleLater()
{
    if (laterScheduled || running)
        return;
    laterScheduled = true;
    // Behind every request that is already on its way here: a new recording goes first.
    QMetaObject::invokeMethod(this, &AiDetectorThread::serveLater, Qt::QueuedConnection);
}

void AiDetectorThread::serveLater()
{
    // Cleared before serve() runs, because serve() ends with scheduleLater(); with the flag still
    // set that call would return at once and the remaining recordings would stay queued.
    laterScheduled = false;
    // Reached from an event point of a run; nothing is lost, since that run schedules the next
    // turn at its end.
    if (running)
        return;
    // Nothing is left to start. laterCount above 0 means that the end of the batch has not been
    // reported yet.
    if (later.isEmpty()) {
        if (laterCount > 0) {
            const int count = laterCount;
            // A recording put off for a retry keeps its waited mark and can fail after its batch
            // was reported, which adds to the next batch's failures; the bound keeps failed from
            // exceeding count.
            const int failed = std::min(laterFailed, count);
            // Both counters are reset before the signal, so a slot that queues new recordings
            // right away starts from zero.
            laterCount = 0;
            laterFailed = 0;
            emit laterWorkedOff(count, failed);
        }
        return;
    }
    // One recording per turn: after it the next turn is posted behind events already waiting,
    // which lets a direct request go in between.
    serve(later.dequeue());
}

// Entry for every request, new or repeated. It can be called again from within runOne() when
// events are handled there; the inner call only queues its request, and the loop of the outer call
// picks it up.
void AiDetectorThread::serve(const Request &request)
{
    pending.enqueue(request);
    // A request served at an event point of a run waits for that run to end.
    if (running)
        return;
    running = true;
    while (!pending.isEmpty()) {
        const Request next = pending.dequeue();
        // Tells the handler below whether this recording's outcome is already out. It must be
        // reset per request, or a failure would go unreported after an earlier success.
        resultSent = false;
        try {
            runOne(next);
        } catch (const std::exception &e) {
            // Out of memory, most likely: the worker lives on, the recording counts as not analysed.
            qCWarning(lcAiDetector) << "AI detector failed:" << e.what();
            // Sends the pair of signals that tell() would have sent, so that whoever waits for
            // postProcessFinished gets one for this recording too. -1, NaN and the invalid date
            // stand for facts that are not known here.
            if (!resultSent) {
                if (next.waited)
                    ++laterFailed;
                emit postProcessCanceled(QStringLiteral("Post Process Canceled - AI Detector failed: ") +
                                         QString::fromLocal8Bit(e.what()));
                emit postProcessFinished(next.filename, next.channel, QDateTime(), -1, -1,
                                         std::numeric_limits<float>::quiet_NaN(), QString());
            }
        }
    }
    // Must come before scheduleLater(), which does nothing while a run is marked as going on.
    running = false;
    // An empty later queue with laterCount above 0 needs one more turn as well: that turn reports
    // the batch as worked off.
    if (!later.isEmpty() || laterCount > 0)
        scheduleLater();
}

// Hands the recording to a FileChecker and serves it again once writing has ended. The raised
// attempt and lastLook travel with the copy, and changedWhileAnalysed() uses them to end the chain
// of retries.
void AiDetectorThread::analyseAgainWhenWritten(const Request &request, bool lastLook)
{
    Request again = request;
    ++again.attempt;
    again.lastLook = lastLook;
    auto *checker = new FileChecker(request.filename, request.channel, settleGiveUpMs);
    // A file that kept changing between the looks of a settle test must stay still for longer.
    if (lastLook)
        checker->requireStillFor(FileChecker::UnknownWriterQuietMs);
    // The lambda holds its own copy because request belongs to a run that is over by then. Having
    // this as context ends the connection with the object.
    connect(checker, &FileChecker::fileWritingFinished, this, [this, again] { serve(again); });
    // A deferred run has told nothing so far, so giving up has to report a failure itself or the
    // recording would end without an outcome.
    connect(checker, &FileChecker::fileCheckAbandoned, this, [this, again](QString, int, QString reason) {
        const QString message =
            QStringLiteral("Recording changed while analysed and ") + reason + QStringLiteral(", GUANO not written");
        tell(again, failure(Outcome(), QStringLiteral("Post Process Error - ") + message, message));
    });
}

// Decides what follows when the file is no longer the one that was read. Attempts 0 to
// MaxChangedRetries - 1 are put off silently; the next one reports a failure and still starts a
// last look with a longer quiet time; a change during that last look reports a failure and starts
// nothing more.
AiDetectorThread::Outcome AiDetectorThread::changedWhileAnalysed(const Request &r)
{
    if (r.attempt < MaxChangedRetries && !r.lastLook) {
        qCInfo(lcAiDetector).noquote() << r.filename
                                       << QStringLiteral("changed while analysed, analysed again once written "
                                                         "(retry %1 of %2)")
                                              .arg(r.attempt + 1)
                                              .arg(MaxChangedRetries);
        analyseAgainWhenWritten(r, false);
        // tell() stays silent for this kind, as the repeated run will report.
        Outcome deferred;
        deferred.kind = Outcome::Kind::Deferred;
        return deferred;
    }
    QString message = QStringLiteral("Recording kept changing while analysed, GUANO not written");
    if (!r.lastLook) {
        message += QStringLiteral("; analysed again once left alone");
        analyseAgainWhenWritten(r, true);
    }
    qCWarning(lcAiDetector).noquote() << r.filename << message;
    // No facts: what was read is not the recording that will be there.
    return failure(Outcome(), QStringLiteral("Post Process Error - ") + message, message);
}

// Marks a copy of facts as failed. status goes out as the status text, message into the tab line
// and the AI log; date, rate and length stay as given and reach postProcessFinished.
AiDetectorThread::Outcome AiDetectorThread::failure(Outcome facts, const QString &status,
                                                    const QString &message)
{
    facts.kind = Outcome::Kind::Failed;
    facts.status = status;
    facts.message = message;
    return facts;
}

// For recordings that could not be read, so no facts are passed on. The message is trimmed because
// some reader texts end in a newline, which would break the log row.
AiDetectorThread::Outcome AiDetectorThread::readFailure(const Request &r, const QString &text)
{
    const QString status = QStringLiteral("Post Process Error - ") + text;
    Outcome o = failure(Outcome(), status, status.trimmed());
    // With the detector off, the failure shows in the status text and the finished signal but adds
    // no tab line and no AI log row.
    o.quiet = !r.runAi;
    return o;
}

// Keeps the facts already read, unlike readFailure(), so the finished signal still carries date,
// rate and length.
AiDetectorThread::Outcome AiDetectorThread::analysisFailure(const Outcome &facts, const QString &reason)
{
    // Every failure of the analysis itself: red line, AI log row, no species.
    return failure(facts, QStringLiteral("Post Process Canceled - AI Detector failed: ") + reason,
                   QStringLiteral("AI Detector failed: ") + reason);
}

// Turns an outcome into its reports, in this order: status text, tab line, AI log row, finished
// signal. The status goes through postProcessCanceled for successful runs as well, so that signal
// alone does not mean a cancel. A deferred outcome sends nothing.
void AiDetectorThread::tell(const Request &r, const Outcome &o)
{
    QString status;
    QString line; // empty: no tab line
    // 1 for species found, 0 for a neutral result, -1 for a failure.
    int flag = 0;
    QString logRows; // empty: no AI log row
    QString species;
    switch (o.kind) {
    case Outcome::Kind::Deferred:
        return;
    case Outcome::Kind::NotAnalysed:
        status = QStringLiteral("Post Process Finished ");
        break;
    case Outcome::Kind::Canceled:
        status = QStringLiteral("Post Process Canceled");
        // A canceled recording of a batch counts among its failures.
        if (r.waited)
            ++laterFailed;
        break;
    case Outcome::Kind::Failed:
        status = o.status;
        if (r.waited)
            ++laterFailed;
        if (!o.quiet) {
            line = lastPathPart(r.filename) + QStringLiteral(" - ") + o.message;
            flag = -1;
            logRows = failureLogRow(r.filename, o.message);
        }
        break;
    case Outcome::Kind::Analysed:
    case Outcome::Kind::TestSignal: {
        const bool testSignal = o.kind == Outcome::Kind::TestSignal;
        // For a test signal analyse() has put "No Call" here: the finished signal carries that,
        // while the tab and the log show "Testsignal".
        species = o.species.join(QStringLiteral(", "));
        const QString label = testSignal ? QStringLiteral("Testsignal") : species;
        status = testSignal ? QStringLiteral("Post Process Finished - Testsignal detected")
                            : QStringLiteral("Post Process Finished ") + species;
        line = displayName(r.filename) + QStringLiteral(" - Result: ") + o.probability +
               QStringLiteral("% Call -> \"") + label + QLatin1Char('"');
        if (!o.cutNote.isEmpty())
            line += QStringLiteral(" - ") + o.cutNote;
        flag = testSignal || species == noCall ? 0 : 1;
        // The analysis stands; the file does not carry it, which is a failure of its own.
        if (!o.guanoError.isEmpty()) {
            status += QStringLiteral(" - ") + o.guanoError;
            line += QStringLiteral(" - ") + o.guanoError;
            flag = -1;
            // Signals the first of a row of failures only; analyse() clears the flag after a
            // successful write, and the next failure is signalled again.
            if (!guanoFailing) {
                guanoFailing = true;
                emit guanoWriteFailed(displayName(r.filename) + QStringLiteral(" - ") + o.guanoError);
            }
        }
        logRows = resultLogRow(r.filename, label, o);
        break;
    }
    }
    emit postProcessCanceled(status);
    if (!line.isEmpty())
        emit postProcessWriteLog(line, flag);
    if (!logRows.isEmpty()) {
        // Without a base directory the log would land in whatever folder the program runs in.
        if (r.baseDirectory.isEmpty()) {
            qCDebug(lcAiDetector) << "No base directory for the AI log";
        } else {
            const bool written =
                appendTextFile(drives::localPath(r.baseDirectory + aiLogFileName), logRows, logHeader);
            // True when the state turns: a write that fails while the flag is clear, or one that
            // succeeds while it is set. Repeated failures and repeated successes both pass without
            // a notice.
            if (written == aiLogFailing) {
                // Rows are lost from here on, or no more; say so where the user looks.
                aiLogFailing = !written;
                const QString text = written ? QStringLiteral(" - AI log written again")
                                             : QStringLiteral(" - AI log could not be written");
                qCWarning(lcAiDetector).noquote() << lastPathPart(r.filename) + text;
                emit postProcessWriteLog(lastPathPart(r.filename) + text, written ? noticeEntry : failedEntry);
            }
        }
    }
    // Comes last, after the log row was written, so a receiver that reads the log on this signal
    // finds the recording in it.
    emit postProcessFinished(r.filename, r.channel, o.date, o.sampleRate, o.bitsPerSample, o.length, species);
}

// The call total sums over all classes, also those without a column, so it can exceed the sum of
// the species columns. assignedCounts must have one entry per class, as at() throws otherwise;
// analyse() sets that size beforehand.
QString AiDetectorThread::resultLogRow(const QString &filename, const QString &label, const Outcome &o) const
{
    QString row = QDateTime::currentDateTime().toString(timeFormat) + QLatin1Char('\t') +
                  displayName(filename) + QLatin1Char('\t') + o.probability + QLatin1Char('\t') + label +
                  QLatin1Char('\t') +
                  QString::number(std::accumulate(o.assignedCounts.begin(), o.assignedCounts.end(), 0));
    // Same list, order and filter as in the constructor's header loop; a change to one needs the
    // other.
    for (int i = 0; i < aiClassNames.size(); ++i)
        if (!aiToplevelClassNames.contains(aiClassNames.at(i)))
            row += QLatin1Char('\t') + QString::number(o.assignedCounts.at(std::size_t(i)));
    // Notes follow as extra cells after the species columns, so those keep their places.
    if (!o.cutNote.isEmpty())
        row += QLatin1Char('\t') + o.cutNote;
    // One outcome, one row: the row says that the file does not carry the result.
    if (!o.guanoError.isEmpty())
        row += QLatin1Char('\t') + o.guanoError;
    return row + QLatin1Char('\n');
}

// Puts the message where the species would stand and fills the probability, the total and the
// species columns with zeros, so a failed recording has the same columns as an analysed one.
QString AiDetectorThread::failureLogRow(const QString &filename, const QString &message) const
{
    QString row = QDateTime::currentDateTime().toString(timeFormat) + QLatin1Char('\t') +
                  lastPathPart(filename) + QStringLiteral("\t0.0\t") + message + QStringLiteral("\t0");
    const int speciesColumns = aiClassNames.size() - aiToplevelClassNames.size();
    for (int i = 0; i < speciesColumns; ++i)
        row += QStringLiteral("\t0");
    // The recorder gives the recordings of one trigger the same name in every channel: the row
    // says whose it is after the columns that readers know.
    const QString own = displayName(filename);
    if (!own.isEmpty())
        row += QLatin1Char('\t') + own;
    return row + QLatin1Char('\n');
}

// Returns true when the request was put off, in which case the caller must not analyse it now.
// Runs with the detector off and files other than .wav go on at once.
bool AiDetectorThread::waitForForeignWriter(const Request &r)
{
    // Only a run that writes GUANO replaces the file.
    if (!r.runAi || !r.filename.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return false;
    const qint64 wait = AtomicRewrite::foreignWriterMayReturnMs(r.filename);
    if (wait <= 0)
        return false;
    // Explained once per object, since the wait can apply to many recordings and repeats for each
    // check.
    if (!foreignWaitTold) {
        foreignWaitTold = true;
        const QString message =
            lastPathPart(r.filename) +
            QStringLiteral(" - Recording of another user that this program may not give back to it: analysed once "
                           "left alone for %1 min, as every such recording")
                .arg(AtomicRewrite::ForeignWriterQuietMs / 60000);
        qCInfo(lcAiDetector).noquote() << message;
        emit postProcessWriteLog(message, 0);
    }
    // Serves the same request again, so the wait is checked afresh and may be prolonged. Long
    // waits are cut into pieces of at most ForeignRecheckMs, and the attempt count stays as it is,
    // because waiting is no retry.
    QTimer::singleShot(int(std::min<qint64>(wait, ForeignRecheckMs)), this, [this, r] { serve(r); });
    return true;
}

void AiDetectorThread::runOne(const Request &r)
{
    // Its writer could not reopen a rewritten file to go on writing: wait until it has finished.
    if (waitForForeignWriter(r)) {
        // Put off, not failed: the outcome is told by the run that the timer starts.
        resultSent = true;
        return;
    }
    // If this throws, resultSent is still false and serve() reports the failure.
    const Outcome outcome = analyse(r);
    // The run has its outcome: a failure while telling it must not add a second one.
    resultSent = true;
    tell(r, outcome);
}

namespace {

// What a recording whose header its writer never finished holds; empty for any other.
QString unfinishedRecording(const WavFile &wav)
{
    // A negative value stands for a header that was finished, so there is nothing to tell.
    const int64_t held = wav.unfinishedAudioBytes();
    if (held < 0)
        return QString();
    const int rate = wav.getSamplesPerSec();
    const int blockAlign = wav.getBlockAlign();
    QString holds = QString::number(held) + QStringLiteral(" bytes of audio");
    // Seconds are given only if the header has a usable rate and frame size: 1000000 bytes at 2
    // bytes per frame and 500000 Hz are 1.00 s. Otherwise the byte count stands alone.
    if (rate > 0 && blockAlign > 0)
        holds = QString::number(double(held / blockAlign) / double(rate), 'f', 2) + QStringLiteral(" s of audio (") +
                QString::number(held) + QStringLiteral(" bytes)");
    return QStringLiteral("Recording unfinished: its header gives %1 data bytes, the file holds %2\n")
        .arg(wav.getChunk("data")->getDeclaredSize())
        .arg(holds);
}

// A reader's refusal, unless the header was never finished: then that is what is told.
QString unfinishedOr(const QString &path, const QString &refusal)
{
    // Opens the file again just for its header. Whatever goes wrong here must not hide the first
    // refusal, so any exception falls back to that text.
    try {
        const WavFile header(path, true);
        const QString unfinished = unfinishedRecording(header);
        return unfinished.isEmpty() ? refusal : unfinished;
    } catch (...) {
        return refusal;
    }
}

} // namespace

// What read() leaves for the later steps. reader refers to the wav or raw member of the same
// object, so a Reading has to stay where it is, neither copied nor moved, for as long as the
// reader is in use.
struct AiDetectorThread::Reading
{
    // Taken from the file name's ending; decides whether GUANO is written at the end.
    bool isWav = false;
    // The recording as it was read (after the reader's own conversion of vendor metadata); its
    // GUANO is written only into that recording.
    FileIdentity readIdentity;
    WavFile wav;
    RawAudioFile raw;
    DetectorChain::Reader reader;
    long long inputCount = 0;
    // Seconds of the whole recording when only its beginning is analysed, else 0.
    double wholeSeconds = 0.0;
    // The file's facts, the outcome of a run with the detector off.
    Outcome facts;
};

// What detect() found. positions, probabilities and times have one entry per call in the same
// order; scores is flat, with 17 values per call for the present class list, so those of call 2
// (counted from 0) start at index 34.
struct AiDetectorThread::Detection
{
    bool testSignal = false;
    // Meaningful only with testSignal set; the lists then stay empty.
    float testSignalProbability = 0.0f;
    // Highest value of the smoothed call curve, which can be above 0 without any call picked.
    float fileProbability = 0.0f;
    std::vector<float> positions;
    std::vector<float> probabilities;
    std::vector<float> times;
    std::vector<float> scores;
};

// Runs the steps in order and returns at the first that fails, with the outcome that step put into
// failed. GUANO is written last, so a run that fails or is canceled earlier leaves its results out
// of the file.
AiDetectorThread::Outcome AiDetectorThread::analyse(const Request &r)
{
    qCDebug(lcAiDetector) << "step " << r.step;
    Outcome failed;
    Reading reading;
    if (!read(r, reading, failed))
        return failed;
    if (!r.runAi)
        return reading.facts;
    Detection found;
    if (!detect(r, reading, found, failed))
        return failed;

    Outcome result = reading.facts;
    // Gives the log row its zeros when decide() is skipped for a test signal or finds no calls to
    // count.
    result.assignedCounts.assign(std::size_t(aiClassNames.size()), 0);
    // result.length covers the analysed part, wholeSeconds all of the audio data; the note tells
    // readers that calls may follow later in the recording.
    if (reading.wholeSeconds > 0.0)
        result.cutNote = QStringLiteral("analysed: first %1 s of %2 s")
                             .arg(QString::number(double(result.length), 'f', 1),
                                  QString::number(reading.wholeSeconds, 'f', 1));
    if (found.testSignal) {
        // isCanceled() handles waiting events first, so a cancel that is still queued takes effect
        // before the file is rewritten.
        if (isCanceled()) {
            Outcome canceled = reading.facts;
            canceled.kind = Outcome::Kind::Canceled;
            return canceled;
        }
        result.kind = Outcome::Kind::TestSignal;
        // Reported as call probability, hence the complement: a test-signal probability of 0.75
        // gives "25.0".
        result.probability = QString::number(100.0 - double(found.testSignalProbability * 100.0f), 'f', 1);
        result.species = QStringList{noCall};
    } else if (!decide(found, result, failed)) {
        return failed;
    }

    if (reading.isWav) {
        const GuanoWrite guano = writeGuano(r.filename, reading.readIdentity, result.species, r.step,
                                            r.minCallDist, r.detectionThreshold);
        // Drops the whole analysis, since it describes audio that is no longer in the file.
        if (guano.changed)
            return changedWhileAnalysed(r);
        // A failed write does not undo the analysis: tell() reports the species together with this
        // error.
        result.guanoError = guano.error;
        if (guano.error.isEmpty())
            guanoFailing = false;
    }
    return result;
}

// Chooses the reader by the name's ending, fills reading and returns true, or fills failed and
// returns false. No samples are analysed here; detect() draws them through reading.reader. facts
// is set at the very end, so a refusal carries none.
bool AiDetectorThread::read(const Request &r, Reading &reading, Outcome &failed)
{
    // The file's facts; the analysis reads the samples of its first channel a block at a time.
    QDateTime date;
    int sampleRate = -1;
    int bitsPerSample = -1;
    long long sampleCount = 0;
    reading.isWav = r.filename.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
    if (reading.isWav) {
        WavFile &wav = reading.wav;
        try {
            wav.loadForBlocks(r.filename);
            reading.readIdentity = wav.fileIdentity();
            sampleCount = wav.getSampleCount();
            reading.inputCount = std::max(sampleCount, 0LL);
            bitsPerSample = wav.getBitsPerSample();
            sampleRate = wav.getSamplesPerSec();
            date = wav.getRecordingStart();
            const int blockAlign = wav.getBlockAlign();
            const int64_t dataSize = wav.getDataSize();
            // The data chunk holds more frames than will be read. With 4000000 bytes at 2 bytes
            // per frame, 1500000 samples to read and 500000 Hz, wholeSeconds is 4.0 while the
            // length below becomes 3.0.
            if (sampleRate > 0 && blockAlign > 0 && dataSize / blockAlign > sampleCount)
                reading.wholeSeconds = double(dataSize / blockAlign) / double(sampleRate);
            // A writer ended before it finished the header: what the header gives is not the
            // recording, and an analysis of it would tell of a recording that is not there.
            const QString unfinished = unfinishedRecording(wav);
            if (!unfinished.isEmpty()) {
                failed = readFailure(r, unfinished);
                return false;
            }
        } catch (const std::string &message) {
            // A thrown std::string is no std::exception: without this handler it would also pass
            // the one in serve().
            const QString text = QString::fromStdString(message);
            qCDebug(lcAiDetector).noquote() << text;
            failed = readFailure(r, unfinishedOr(r.filename, text));
            return false;
        } catch (const std::exception &e) {
            const QString text = QString::fromLocal8Bit(e.what()) + QLatin1Char('\n');
            qCDebug(lcAiDetector).noquote() << text;
            failed = readFailure(r, unfinishedOr(r.filename, text));
            return false;
        }
        // The reader counts channels from 1 and samples from 0, and holds a reference to
        // reading.wav.
        reading.reader = [&wav](long long first, long long count, float *out) {
            return wav.readChannelBlock(1, quint64(first), quint64(count), out);
        };
    } else if (r.filename.endsWith(QLatin1String(".raw"), Qt::CaseInsensitive)) {
        RawAudioFile &raw = reading.raw;
        // Taken before the file is opened, so a replacement from here on shows when detect()
        // compares identities after a failed pass.
        reading.readIdentity = FileIdentity::ofPath(r.filename);
        // Less than one 16-bit sample counts as unreadable too.
        if (!raw.openForBlocks(r.filename) || raw.byteCount / 2 == 0) {
            failed = readFailure(r, QStringLiteral("RAW File not readable"));
            return false;
        }
        reading.inputCount = raw.byteCount / 2;
        sampleCount = (long long)(uint32_t(raw.byteCount) / uint32_t(raw.bytesPerSample));
        bitsPerSample = 16;
        sampleRate = raw.sampleRate;
        date = raw.fileTime();
        reading.reader = [&raw](long long first, long long count, float *out) {
            return raw.readBlock(first, count, out);
        };
    } else {
        failed = readFailure(r, QStringLiteral("File Type not supported"));
        return false;
    }
    // A damaged header: nothing below can work with this rate.
    if (sampleRate <= 0) {
        failed = readFailure(r, QStringLiteral("Invalid sample rate ") + QString::number(sampleRate) +
                                    QStringLiteral(" Hz\n"));
        return false;
    }
    // The kind for a run that ends here because the detector is off; decide() or analyse()
    // replaces it otherwise.
    reading.facts.kind = Outcome::Kind::NotAnalysed;
    reading.facts.date = date;
    reading.facts.sampleRate = sampleRate;
    reading.facts.bitsPerSample = bitsPerSample;
    reading.facts.length = float(double(sampleCount) / double(sampleRate));
    return true;
}

// Works through the recording batch by batch to keep memory bounded: prepare spectrogram rows,
// pool them into images, run stage 1, feed the call probabilities to the picker and score new
// picks with stage 2. Returns true with found filled, also for a test signal, or false with failed
// filled.
bool AiDetectorThread::detect(const Request &r, Reading &reading, Detection &found, Outcome &failed)
{
    const int s = r.step;
    // Returns false so that a check can set the failure and leave detect() in one statement.
    const auto analysisFailed = [&](const QString &reason) {
        failed = analysisFailure(reading.facts, reason);
        return false;
    };

    // Resampling to the models' rate and the detector spectrogram, cropped to the models' band,
    // denoised and smoothed, a block at a time: a first pass for the denoising means, then the rows
    // as the images need them.
    if (!chain) {
        // Built on the first recording and kept for later ones, as these settings do not depend on
        // the recording; start() brings in what does.
        DetectorChain::Settings settings;
        settings.windowSize = windowSize;
        settings.frameSize = frameSize;
        settings.window = window;
        settings.overlap = double(overlap);
        settings.sampleRate = modelSampleRate;
        settings.bitsPerSample = modelBitsPerSample;
        settings.columns.first = (unsigned long long)cropStart;
        settings.columns.end = (unsigned long long)cropEnd;
        chain = std::make_unique<DetectorChain>(settings);
    }
    try {
        chain->start(reading.inputCount, reading.facts.sampleRate, reading.reader);
    } catch (const std::exception &e) {
        return analysisFailed(QStringLiteral("Resampling failed: ") + QString::fromLocal8Bit(e.what()));
    }
    const long long N = chain->sampleCount();
    const DetectorSpectrogram::Hooks hooks = spectrogramHooks();
    // A pass that stopped: canceled, or the samples could not be read (the recording was cut
    // while analysed, or the disk failed).
    const auto passStopped = [&](DetectorChain::Status status) {
        if (status == DetectorChain::Status::Canceled) {
            // The facts are kept, so the finished signal of a canceled run still has date, rate
            // and length.
            failed = reading.facts;
            failed.kind = Outcome::Kind::Canceled;
        } else if (reading.readIdentity.isValid() &&
                   FileIdentity::ofPath(r.filename) != reading.readIdentity) {
            // A read that fell short because the file was replaced is a reason to try again, not a
            // read error.
            failed = changedWhileAnalysed(r);
        } else {
            failed = readFailure(r, QStringLiteral("Recording could not be read to its end\n"));
        }
        return false;
    };
    // Has to run through the recording before prepare() is called, because denoising needs means
    // over all of it.
    const DetectorChain::Status measured = chain->measure(hooks);
    qCDebug(lcAiDetector) << "AI Spectrogram calculated (Width and Height)" << chain->rows()
                          << chain->columns();
    if (measured != DetectorChain::Status::Done)
        return passStopped(measured);
    const long long R = chain->rows();
    const ImageGeometry geo = imageGeometry(R, s, imageWidth, detectorBatchSize);
    if (s < 1 || geo.imageCount < 1) {
        return analysisFailed(
            s < 1 ? QStringLiteral("Invalid detector step ") + QString::number(s)
                  : QStringLiteral("Recording too short for one detector image (%1 spectrogram frames)")
                        .arg(R));
    }

    // Stage 1: call and test-signal probability per image.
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
    // Three values per image: index 1 is read below as the call probability and index 2 as the
    // test-signal probability.
    stage1.setOutputCount(3);

    const int W = imageWidth;
    // Same half width as in imageGeometry(); the way back from curve position to row relies on
    // both being equal.
    const long long h = (W - 1) / 2;
    const quint64 cols = chain->columns();
    const std::size_t imageSize = std::size_t(W / 2) * std::size_t(cols / 2);
    qCDebug(lcAiDetector) << "KI input image Shape (Width and Height)" << R << cols;
    qCDebug(lcAiDetector) << "numberOfImages_withoutPadding" << geo.imageCount << "numberOfBatches"
                          << geo.batchCount;

    // Smoothing and picking while the call curve grows: P zeros, the M call probabilities and B
    // zeros, smoothed by sigma = 5 ms in curve positions; a pick is made once no later value can
    // change it, so its image (curve position P + i is image i) is still at hand.
    const float tHop = float((1.0 - double(overlap) / 100.0) * windowSize / modelSampleRate);
    const float sigma = float(0.005 / double(tHop) / double(s));
    // Overlap in samples, 512 in the same example. A minimum call distance of 10 ms then gives
    // 0.01 / 0.002 / 2 = 2.5, cut to a suppression width of 2 positions.
    const int o = int(float(windowSize) / (100.0f / overlap));
    const int w =
        int((float(r.minCallDist) / 1000.0f) / (float(windowSize - o) / float(modelSampleRate)) / float(s));
    SignalFilters::CurvePicker picker(std::size_t(geo.curveLength), sigma, w, r.detectionThreshold);
    // These zeros stand for positions without an image and keep curve position p at spectrogram
    // row s * p.
    picker.append(std::vector<float>(std::size_t(geo.frontPadding), 0.0f).data(),
                  std::size_t(geo.frontPadding));
    // Images imagesFirst .. imagesFirst + imagesHeld - 1; the buffer only grows, between
    // recordings too, so it is not zeroed again.
    long long imagesFirst = 0;
    long long imagesHeld = 0;

    // Stage 2: species scores per call, as the calls are picked. Its failures are told once
    // stage 1 is through, in the order of the checks: a call in the padding, the model file, a run.
    std::vector<float> times;
    std::vector<float> scores;
    // The picker's list grows from call to call; this index marks the first pick not handled yet.
    std::size_t picksDone = 0;
    // Position of the first pick that has no image; negative means none, as curve positions start
    // at 0.
    float paddingPick = -1.0f;
    QString stage2Failure;
    std::unique_ptr<DetectionModel> stage2;
    // Handles the picks added since the last call. It must run before the next batch is loaded,
    // since images that the picker has decided on are dropped there.
    const auto scoreNewPicks = [&] {
        const std::vector<float> &positions = picker.positions();
        for (; picksDone < positions.size(); ++picksDone) {
            const float pos = positions[picksDone];
            // First row of the pick's image. For position P + i this is s * (P + i) - h, the same
            // as firstRow + s * i.
            const long long row = (long long)(float(s) * pos - float(h));
            if (row < 0 || row + W > R) {
                if (paddingPick < 0.0f)
                    paddingPick = pos;
                continue;
            }
            // Scales the position to the resampled length: position 50 of 200 in 256000 samples at
            // 256000 Hz lies at 0.25 s.
            times.push_back(pos / float(geo.curveLength) * float(N) / float(modelSampleRate));
            // After a failure the run cannot succeed any more, so stage 2 is spared while stage 1
            // goes on.
            if (paddingPick >= 0.0f || !stage2Failure.isEmpty())
                continue;
            // Loaded at the first pick, so a recording without calls does not need the stage 2
            // file at all.
            if (!stage2) {
                const QString stage2Path = modelPath(stage2ModelFile);
                QFile file(stage2Path);
                if (!file.open(QIODevice::ReadOnly)) {
                    qCDebug(lcAiDetector) << "Cannot open model file";
                    stage2Failure = QStringLiteral("Cannot open model file ") + stage2Path;
                    continue;
                }
                const QByteArray stage2Bytes = file.readAll();
                stage2 =
                    std::make_unique<DetectionModel>(stage2Bytes.constData(), int32_t(stage2Bytes.size()));
                if (!stage2->isLoaded()) {
                    stage2Failure = QStringLiteral("Cannot load model file ") + stage2Path;
                    continue;
                }
                stage2->resizeBatch(1);
                stage2->setOutputCount(int32_t(aiClassNames.size()));
            }
            qCDebug(lcAiDetector) << "Running AI Detector Species Detector" << picksDone + 1 << "...";
            // Number of the image within the recording; subtracting imagesFirst turns it into the
            // slot in the buffer.
            const long long image = (row - geo.firstRow) / s;
            const std::vector<float> out =
                stage2->invoke(images.data() + std::size_t(image - imagesFirst) * imageSize, imageSize);
            if (out.size() < std::size_t(aiClassNames.size())) {
                stage2Failure = QStringLiteral("Stage 2 model did not run");
                continue;
            }
            // Keeps exactly one block of class scores per pick, even if the model returns more.
            scores.insert(scores.end(), out.begin(), out.begin() + aiClassNames.size());
        }
    };

    for (long long b = 0; b < geo.batchCount; ++b) {
        const long long firstImage = b * detectorBatchSize;
        // The last batch may be smaller: 20 images in batches of 8 give 8, 8 and 4.
        const long long lastImage = std::min<long long>(firstImage + detectorBatchSize, geo.imageCount) - 1;
        const long long k = lastImage - firstImage + 1;
        // Rows grow with the image: its first and last image bound the batch.
        for (const long long i : {firstImage, lastImage}) {
            const long long row = geo.firstRow + s * i;
            if (row < 0 || row + W > R) {
                return analysisFailed(
                    QStringLiteral("Detector image rows %1 to %2 outside the spectrogram of %3 rows")
                        .arg(row)
                        .arg(row + W)
                        .arg(R));
            }
        }
        // Images that no pick can still need make room for this batch's.
        const long long keepFrom =
            std::min(firstImage, std::max(imagesFirst, picker.undecided() - geo.frontPadding));
        // undecided() is a curve position, so the front padding is taken off to get an image
        // number. With 16 images held from 0, a padding of 3 and undecided() at 12, images 0 to 8
        // go and 7 stay.
        const long long dropped = keepFrom - imagesFirst;
        // Source and target overlap when more images stay than go, which memmove allows and memcpy
        // does not.
        if (dropped > 0)
            std::memmove(images.data(), images.data() + std::size_t(dropped) * imageSize,
                         std::size_t(imagesHeld - dropped) * imageSize * sizeof(float));
        imagesFirst = keepFrom;
        imagesHeld -= dropped;
        // Asks for the rows from the first image's start to the last image's end, which have to be
        // ready before row() is used below.
        const DetectorChain::Status prepared =
            chain->prepare(geo.firstRow + s * firstImage, geo.firstRow + s * lastImage + W, hooks);
        if (prepared != DetectorChain::Status::Done)
            return passStopped(prepared);
        // The new images go right behind the kept ones, so that stage 1 gets its batch as one
        // piece and stage 2 can still reach older images.
        const std::size_t batchAt = std::size_t(imagesHeld) * imageSize;
        imagesHeld += k;
        if (images.size() < std::size_t(imagesHeld) * imageSize)
            images.resize(std::size_t(imagesHeld) * imageSize);
        if (s % 2 == 0) {
            // Images a step apart share all but s / 2 of their pooled row pairs: each pair is
            // pooled once for the batch.
            const quint64 pairs = quint64(s * (lastImage - firstImage) + W) / 2;
            // For a step of 4, width 20 and 8 images these are (28 + 20) / 2 = 24 row pairs, where
            // pooling every image by itself would take 80.
            pooledPairs.resize(std::size_t(pairs * (cols / 2)));
            poolRowPairs(chain->row(geo.firstRow + s * firstImage), cols, pairs, pooledPairs.data());
            for (long long i = firstImage; i <= lastImage; ++i)
                writePooledImage(pooledPairs.data() + std::size_t(s / 2 * (i - firstImage)) * (cols / 2),
                                 cols / 2, images.data() + batchAt + std::size_t(i - firstImage) * imageSize);
        } else {
            // With an odd step, neighbouring images start on rows of different parity, so their
            // pairs do not line up and each image is pooled alone.
            for (long long i = firstImage; i <= lastImage; ++i)
                writeDetectionImage(chain->row(geo.firstRow + s * i), cols,
                                    images.data() + batchAt + std::size_t(i - firstImage) * imageSize);
        }
        // Set for every batch because the last one may hold fewer images.
        stage1.resizeBatch(int32_t(k));
        qCDebug(lcAiDetector) << "Running AI Detector Batch" << b + 1 << "/" << geo.batchCount << "...";
        const std::vector<float> out = stage1.invoke(images.data() + batchAt, std::size_t(k) * imageSize);
        // Fewer values than three per image means that the model gave no usable result; reading on
        // would go past the end.
        if (out.size() < std::size_t(3 * k)) {
            return analysisFailed(QStringLiteral("Stage 1 model did not run"));
        }
        std::vector<float> testValues(static_cast<std::size_t>(k));
        for (long long i = 0; i < k; ++i)
            testValues[std::size_t(i)] = out[std::size_t(3 * i + 2)];
        // One batch is enough to end the analysis. Calls picked in earlier batches are dropped, as
        // found receives its lists only at the end.
        if (isTestSignal(testValues)) {
            double sum = 0.0;
            for (float v : testValues)
                sum += double(v);
            const float p = float(sum / double(k));
            qCDebug(lcAiDetector) << "Cancel AI detector - Testsignal detected - Testsignal probability: "
                                  << p;
            found.testSignal = true;
            found.testSignalProbability = p;
            return true;
        }
        std::vector<float> callValues(static_cast<std::size_t>(k));
        for (long long i = 0; i < k; ++i)
            callValues[std::size_t(i)] = out[std::size_t(3 * i + 1)];
        // Appending may settle picks of this or earlier batches, whose images are all still in the
        // buffer at this point.
        picker.append(callValues.data(), callValues.size());
        scoreNewPicks();
    }

    qCDebug(lcAiDetector) << "Padding...";
    qCDebug(lcAiDetector) << "outputSize" << geo.curveLength;
    qCDebug(lcAiDetector) << "Running Gaussian...";
    qCDebug(lcAiDetector) << "Running NMS...";
    // Settles the picks that were waiting for later values; the call after it scores them from the
    // images of the last batches.
    picker.finish();
    scoreNewPicks();
    // Taken from the smoothed curve, so a single high image counts for less than several in a row.
    for (float v : picker.smoothed())
        if (v > found.fileProbability)
            found.fileProbability = v;
    if (paddingPick >= 0.0f)
        return analysisFailed(
            QStringLiteral("Call picked in the padding of the call curve (position %1)").arg(paddingPick));
    if (!stage2Failure.isEmpty())
        return analysisFailed(stage2Failure);
    // Picks in the padding got no time and no scores. Having returned for those above, the lists
    // here are of equal length and match by index.
    found.positions = picker.positions();
    found.probabilities = picker.values();
    found.times = std::move(times);
    found.scores = std::move(scores);
    return true;
}

// Turns the calls and their scores into species. Without calls it skips the decision and the
// matrix file, leaves the counts at zero and reports "No Call". Returns false, with failed filled,
// when the matrix file cannot be opened.
bool AiDetectorThread::decide(const Detection &found, Outcome &result, Outcome &failed)
{
    // Species per call and per file.
    QList<MyAiBatCall> calls;
    if (!found.positions.empty()) {
        SpeciesDecision::Input in;
        in.scores = found.scores;
        in.probabilities = found.probabilities;
        in.times = found.times;
        in.classNames = aiClassNames;
        in.toplevelClassNames = aiToplevelClassNames;
        // Read anew for each recording, so a changed setting applies from the next one on.
        in.deactivated = SettingsStore().value(settingkeys::aiDeactivatedSpecies);
        in.confusionMatrixPath = modelPath(confusionMatrixFile);
        in.speciesPerCall = int(speciesPerCall);
        const SpeciesDecision::Result decided = SpeciesDecision::decide(in);
        if (decided.matrixMissing) {
            qCDebug(lcAiDetector) << "Cannot open confusion matrix file";
            failed = analysisFailure(result, QStringLiteral("Cannot open Confusion Matrix file ") +
                                                 in.confusionMatrixPath);
            return false;
        }
        calls = decided.calls;
        result.assignedCounts = decided.assignedCounts;
    }
    result.kind = Outcome::Kind::Analysed;
    result.species = getAiFileClasses(calls);
    // Calls can exist without a species for the file; the result then reads the same as one
    // without calls.
    if (result.species.isEmpty())
        result.species << noCall;
    result.probability = QString::number(double(found.fileProbability * 100.0f), 'f', 1);
    qCDebug(lcAiDetector) << "assignedCounts" << result.assignedCounts;
    return true;
}

// Loads the file afresh, checks that it is still the one analysed and rewrites it with the
// results. error is set for every failure; changed is set in addition when the recording is no
// longer the same, which makes analyse() try again instead of reporting the error.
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
        // Has to be set before load(), whose conversion would otherwise count as a change to write
        // at once.
        wav.setWriteOnChange(false);
        wav.load(filename, true);
        // The file that was analysed, still as it was: else its results would replace newer audio.
        if (!readIdentity.isValid() || wav.fileIdentity() != readIdentity) {
            // An identity that was not valid when read counts as changed too, since nothing then
            // shows that the file is the same.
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
        // The file can also change between the check above and the rewrite; write() reports that
        // by its message, and the run is then repeated like one stopped by the check.
        result.changed = WavFile::isChangedError(message);
        failed(result.changed ? QStringLiteral("Recording changed while analysed")
                              : QString::fromStdString(message).trimmed());
    } catch (const std::exception &e) {
        failed(QString::fromLocal8Bit(e.what()));
    }
    return result;
}

// Just raises a flag. A run stops when it next looks at it, through the hooks' eventPoint during
// spectrogram work or through isCanceled().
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

// Reads the file anew on every call. A missing or unreadable file, invalid JSON, an unknown key
// and a value that is no string all give an empty string.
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

// Also written into each recording's GUANO, where it is empty if the metadata file gives no
// version.
QString AiDetectorThread::getAiModelVersion()
{
    return metadataValue(QStringLiteral("Version"));
}

QString AiDetectorThread::getAiModelDate()
{
    return metadataValue(QStringLiteral("Date"));
}

// Smooths a complete array in one go; detect() uses SignalFilters::CurvePicker instead, as its
// curve grows batch by batch.
std::vector<float> AiDetectorThread::gaussian_filter1d(std::vector<float> src, float sigma)
{
    return SignalFilters::gaussian_filter1d(src, sigma);
}

std::pair<std::vector<float>, std::vector<float>>
AiDetectorThread::nms_1d(std::vector<float> src, int win_size, float detection_threshold)
{
    return SignalFilters::nms_1d(src, win_size, detection_threshold);
}

// Builds the callbacks through which spectrogram work reports progress and learns of a cancel.
// They hold this, so they must not outlive the object.
DetectorSpectrogram::Hooks AiDetectorThread::spectrogramHooks()
{
    DetectorSpectrogram::Hooks hooks;
    // Serving the thread's events costs more than a frame does; every 20 ms keeps a cancel
    // request prompt without slowing the spectrogram down.
    sinceEvents.start();
    hooks.eventPoint = [this] {
        // Handling events can bring in new requests, which serve() queues while a run is going on,
        // and cancel requests, which take effect with the return value below. Between two turns
        // the flag is still returned on every call.
        if (sinceEvents.elapsed() >= 20) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return canceled;
    };
    hooks.progress = [this](int value) { emit signalProgressBar(value); };
    return hooks;
}

// Computes a whole spectrogram at once from samples in memory. The parameters windowSize,
// frameSize, window and overlap hide the members of the same name that detect() uses; the band and
// the bit depth still come from the object.
void AiDetectorThread::calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                                       QString window, double overlap, std::vector<float> *timedata,
                                       int sampleRate)
{
    // Only the frequency band the models see is kept: half the memory of the whole spectrum.
    DetectorSpectrogram::Columns band;
    band.first = (unsigned long long)cropStart;
    band.end = (unsigned long long)cropEnd;
    DetectorSpectrogram::calcSpectrogram(spectro, sampleSize, windowSize, frameSize, window, overlap,
                                         timedata, sampleRate, modelBitsPerSample, spectrogramHooks(), band);
}

// Handles waiting events before looking at the flag, so a cancel still in the queue counts.
// Callers must expect other slots of this object to run during the call.
bool AiDetectorThread::isCanceled()
{
    QCoreApplication::processEvents();
    return canceled;
}
