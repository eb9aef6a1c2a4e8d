/*
 * Checks DetectionModel and RawAudioFile against values worked out on the spot. The model tests
 * assemble a small TFLite model in memory, hand its bytes and length to DetectionModel, set output
 * count and batch size, and compare what invoke returns with plain dot products or with a run on a
 * single image. The raw tests write a few bytes to a shared temporary directory, load them and
 * look at the public fields. An expected warning is announced just before the call that gives it,
 * because Qt Test fails a test whose announced message does not come.
 */
#include "ai/detectionmodel.h"
#include "ai/rawaudiofile.h"
#include "platform/tflite/modelbuilder.h"

#include <QtTest>

using namespace tflrt;

namespace {

// One image of 130 by 20 values with a single channel is 2600 floats, so a batch of n images needs
// n * 2600.
constexpr int ImageValues = 130 * 20;

// A linear congruential generator gives the same weights and images for a seed on any platform,
// which the standard distributions do not promise. The multiplication wraps in 32 bits, which is
// defined for unsigned values.
std::vector<float> pseudoRandom(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    uint32_t s = seed;
    for (float &x : v) {
        s = s * 1103515245u + 12345u;
        // Sixteen bits of the state, 0 to 65535, are mapped to [-1, 1): 0 gives -1, 32768 gives 0
        // and 65535 gives 32767/32768.
        x = float((s >> 9) & 0xffff) / 32768.0f - 1.0f;
    }
    return v;
}

// Input straight into one dense layer: every output is a plain dot product the test can compute.
QByteArray denseModel(const std::vector<float> &weights, int units, const std::vector<int> &inputShape = {1, 130, 20, 1},
                      int inputType = tensortype::Float32, int outputs = 1, int inputs = 1)
{
    ModelBuilder m;
    int x = m.addInput("image", inputShape, inputType);
    // Dequantize turns the int8 image into floats before the dense layer, so the rest of the graph
    // stays an ordinary float model and only the input type differs.
    if (inputType == tensortype::Int8) {
        m.setQuantization(x, {0.5f}, {0});
        const int f = m.addTensor("image/float");
        m.addOperator(op::Dequantize, {x}, {f});
        x = f;
    }
    for (int i = 1; i < inputs; ++i)
        m.addInput("extra" + std::to_string(i), {1, 4});
    // Values per unit: 3 * 2600 weights and 3 units give 2600, one whole image. The image's shape
    // is not consulted, so a caller can pass weights that do not fit it.
    const int depth = int(weights.size()) / units;
    const int w = m.addConstant("w", {units, depth}, weights);
    for (int o = 0; o < outputs; ++o) {
        const int y = m.addTensor("y" + std::to_string(o));
        m.addOperator(op::FullyConnected, {x, w}, {y});
        m.markOutput(y);
    }
    return m.finish();
}

// The layer's answer by hand. The input is taken as consecutive rows of depth values, one per
// image, and the result holds the units of row 0, then those of row 1, which is the order invoke
// must use for a batch.
std::vector<float> denseReference(const std::vector<float> &input, const std::vector<float> &weights, int units)
{
    const size_t depth = weights.size() / size_t(units);
    std::vector<float> out;
    for (size_t r = 0; r < input.size() / depth; ++r)
        for (int u = 0; u < units; ++u) {
            double s = 0;
            for (size_t k = 0; k < depth; ++k)
                s += double(input[r * depth + k]) * weights[size_t(u) * depth + k];
            out.push_back(float(s));
        }
    return out;
}

// The checks return from this helper only: after a failure the test is marked as failed but its
// caller goes on. The file is closed on return, so the bytes are there for the load that follows.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestDetectionModel : public QObject
{
    Q_OBJECT

private slots:
    void emptyBufferLeavesModelUnloaded();
    void refusedModels_data();
    void refusedModels();
    void batchesGiveOutputCountValuesPerImage();
    void largeBatchOfClassifier();
    void wrongInputLengthGivesEmptyResult();

    void rawSamples_data();
    void rawSamples();
    void rawFailures_data();
    void rawFailures();
    void rawLimitsToTwoMinutes();
    void rawHeaderOnlyAndClear();
    void rawFileTime();

private:
    QTemporaryDir m_dir;
};

void TestDetectionModel::emptyBufferLeavesModelUnloaded()
{
    // The bytes are a valid model, so only the length of 0 can be the reason for the refusal.
    const QByteArray bytes = denseModel(pseudoRandom(3 * ImageValues, 1), 3);
    DetectionModel model(bytes.constData(), 0);
    QVERIFY(!model.isLoaded());
    QCOMPARE(model.getBatchSize(), 1);
    QCOMPARE(model.getOutputCount(), 1);
    model.resizeBatch(4);
    QCOMPARE(model.getBatchSize(), 1); // not loaded: nothing happens
    QVERIFY(model.invoke(std::vector<float>(ImageValues)).empty());
}

void TestDetectionModel::refusedModels_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // Weights for the usual 130 by 20 image. Rows with more values per image bring weights of
    // matching depth, such as 3 * 2730 for the 21 wide one, so that the shape check refuses them
    // and not the dense layer.
    const auto w3 = pseudoRandom(3 * ImageValues, 2);
    QTest::newRow("three channels") << denseModel(pseudoRandom(3 * ImageValues * 3, 3), 3, {1, 130, 20, 3})
                                    << "Detection model must have input dims of  1 130 20 1";
    QTest::newRow("wide image") << denseModel(pseudoRandom(3 * 130 * 21, 3), 3, {1, 130, 21, 1})
                                << "Detection model must have input dims of  1 130 20 1";
    QTest::newRow("two dimensions") << denseModel(w3, 3, {1, ImageValues})
                                    << "Detection model must have input dims of  1 130 20 1";
    QTest::newRow("int8 input") << denseModel(w3, 3, {1, 130, 20, 1}, tensortype::Int8)
                                << "Detection model input should be kTfLiteFloat32!";
    QTest::newRow("two outputs") << denseModel(w3, 3, {1, 130, 20, 1}, tensortype::Float32, 2)
                                 << "Detection model graph needs to have 1 and only 1 outputs!";
    QTest::newRow("two inputs") << denseModel(w3, 3, {1, 130, 20, 1}, tensortype::Float32, 1, 2)
                                << "Detection model graph needs to have 1 and only 1 input!";
    QTest::newRow("truncated") << denseModel(w3, 3).left(900) << "Failed to load model";
    QTest::newRow("not a model") << QByteArray(2000, 'x') << "Failed to load model";
    ModelBuilder unsupported;
    const int x = unsupported.addInput("x", {1, 130, 20, 1}), y = unsupported.addTensor("y");
    unsupported.addOperator(23, {x}, {y});
    unsupported.markOutput(y);
    QTest::newRow("unsupported operator") << unsupported.finish() << "Failed to create interpreter";
    // 21 weights for 3 units make a depth of 7, and 2600 is not a multiple of 7. The mismatch
    // shows only when tensors are allocated, after the model has loaded and the interpreter
    // exists.
    QTest::newRow("weights do not fit") << denseModel(pseudoRandom(3 * 7, 4), 3) << "Failed to allocate tensors!";
}

void TestDetectionModel::refusedModels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    DetectionModel model(bytes.constData(), int32_t(bytes.size()));
    QVERIFY(!model.isLoaded());
    // A refused model has to tolerate the usual sequence of calls. The input has the length two
    // images need, so an empty result is due to the refusal.
    model.setOutputCount(3);
    model.resizeBatch(2);
    QVERIFY(model.invoke(std::vector<float>(2 * ImageValues)).empty());
}

void TestDetectionModel::batchesGiveOutputCountValuesPerImage()
{
    const auto weights = pseudoRandom(3 * ImageValues, 5);
    QByteArray bytes = denseModel(weights, 3);
    DetectionModel model(bytes.constData(), int32_t(bytes.size()));
    bytes.fill('\0'); // the model keeps its own copy
    QVERIFY(model.isLoaded());
    model.setOutputCount(3);
    for (int batch : {7, 1, 3}) {
        model.resizeBatch(batch);
        const auto input = pseudoRandom(size_t(batch) * ImageValues, uint32_t(batch));
        const auto out = model.invoke(input);
        QCOMPARE(out.size(), size_t(3 * batch));
        const auto expected = denseReference(input, weights, 3);
        for (size_t i = 0; i < out.size(); ++i)
            QVERIFY2(std::fabs(out[i] - expected[i]) < 1e-4f, qPrintable(QString::number(i)));
    }
    // Fewer outputs per image than the model gives: the first values of the buffer.
    model.setOutputCount(2);
    // Two images at two outputs ask for 4 values from a buffer of 6. They are read without gaps:
    // the three outputs of image 0 and then the first of image 1, not two from each image.
    model.resizeBatch(2);
    const auto input = pseudoRandom(2 * ImageValues, 9);
    const auto out = model.invoke(input);
    const auto expected = denseReference(input, weights, 3);
    QCOMPARE(out.size(), size_t(4));
    for (size_t i = 0; i < 4; ++i)
        QVERIFY(std::fabs(out[i] - expected[i]) < 1e-4f);
}

void TestDetectionModel::largeBatchOfClassifier()
{
    const QByteArray bytes = ModelBuilder::classifier(130, 20, 4, 4, 8, 3, true, 11);
    DetectionModel model(bytes.constData(), int32_t(bytes.size()));
    QVERIFY(model.isLoaded());
    model.setOutputCount(3);
    model.resizeBatch(500);
    const auto input = pseudoRandom(500 * size_t(ImageValues), 12);
    const auto out = model.invoke(input);
    QCOMPARE(out.size(), size_t(1500));

    // Image 321 of the batch alone gives the same three values.
    DetectionModel single(bytes.constData(), int32_t(bytes.size()));
    single.setOutputCount(3);
    // Image 321 begins at value 321 * 2600 = 834600; its results in the batch are at 963 to 965.
    const auto one = single.invoke(std::vector<float>(input.begin() + 321 * ImageValues,
                                                      input.begin() + 322 * ImageValues));
    QCOMPARE(one.size(), size_t(3));
    for (size_t j = 0; j < 3; ++j)
        QVERIFY(std::fabs(one[j] - out[321 * 3 + j]) < 1e-6f);
    QVERIFY(std::fabs(one[0] + one[1] + one[2] - 1.0f) < 1e-5f);

    model.resizeBatch(7);
    QCOMPARE(model.invoke(std::vector<float>(input.begin(), input.begin() + 7 * ImageValues)).size(), size_t(21));
}

void TestDetectionModel::wrongInputLengthGivesEmptyResult()
{
    const QByteArray bytes = denseModel(pseudoRandom(3 * ImageValues, 13), 3);
    DetectionModel model(bytes.constData(), int32_t(bytes.size()));
    model.setOutputCount(3);
    model.resizeBatch(2);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("input holds 2600 values, expected 5200"));
    QVERIFY(model.invoke(std::vector<float>(ImageValues)).empty());
    // More outputs per image than the model gives would read past its buffer.
    model.setOutputCount(4);
    // The input length is right this time. The request is for 2 * 4 = 8 values, while the model
    // yields 2 * 3 = 6.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("output holds fewer than 8 values"));
    QVERIFY(model.invoke(std::vector<float>(2 * ImageValues)).empty());
}

void TestDetectionModel::rawSamples_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVector<float>>("expected");
    // Samples are 16-bit little-endian and divided by 32768: 0080 is 0x8000 or -32768 and gives
    // -1, ff7f is 32767 and ends just under 1.
    QTest::newRow("sign and range") << QByteArray::fromHex("0080ff7f0100")
                                    << QVector<float>{-1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f};
    QTest::newRow("odd byte ignored") << QByteArray::fromHex("00c0004012")
                                      << QVector<float>{-0.5f, 0.5f};
}

void TestDetectionModel::rawSamples()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVector<float>, expected);
    const QString path = m_dir.filePath("samples.raw");
    writeFile(path, bytes);
    RawAudioFile raw;
    raw.load(path, false);
    QVERIFY(raw.errorText.isEmpty());
    // The stray odd byte is counted too: 5 in the second row, though only two samples come out.
    QCOMPARE(raw.byteCount, int32_t(bytes.size()));
    QCOMPARE(raw.samples, std::vector<float>(expected.begin(), expected.end()));
}

void TestDetectionModel::rawFailures_data()
{
    QTest::addColumn<int>("size"); // -1: the file does not exist
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << -1 << "Unable to open file." << "Cannot open file '%1'";
    QTest::newRow("empty") << 0 << "Read error" << "Cannot read data from '%1'";
    QTest::newRow("one byte") << 1 << "Read error" << "Cannot read data from '%1'";
}

void TestDetectionModel::rawFailures()
{
    QFETCH(int, size);
    QFETCH(QString, debug);
    QFETCH(QString, error);
    // The size makes the name distinct per row; short-1.raw is never written, which is what makes
    // the open fail.
    const QString path = m_dir.filePath(QStringLiteral("short%1.raw").arg(size));
    if (size >= 0)
        writeFile(path, QByteArray(size, '\x7f'));
    RawAudioFile raw;
    QTest::ignoreMessage(QtWarningMsg, qPrintable(debug));
    raw.load(path, false);
    QCOMPARE(raw.errorText, error.arg(path));
    QVERIFY(raw.samples.empty());
    QCOMPARE(raw.fileName, path);

    // A failed load keeps what an earlier load decoded.
    const QString good = m_dir.filePath("good.raw");
    writeFile(good, QByteArray::fromHex("00400040"));
    raw.load(good, false);
    QCOMPARE(raw.samples.size(), size_t(2));
    if (size < 0) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(debug));
        raw.load(path, false);
        QCOMPARE(raw.samples, (std::vector<float>{0.5f, 0.5f}));
    }
}

void TestDetectionModel::rawLimitsToTwoMinutes()
{
    const QString path = m_dir.filePath("long.raw");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray::fromHex("0100")) == 2);
        QVERIFY(f.resize(200000000)); // sparse: no disk space used
        // Byte 119999998 starts sample 59999999, the last below the limit of 120000000 bytes,
        // which is 120 s of 2-byte samples at 500000 per second. The 0x8000 written after it lies
        // just beyond.
        QVERIFY(f.seek(119999998));
        QVERIFY(f.write(QByteArray::fromHex("ff7f0080")) == 4); // last sample kept, next one not
    }
    RawAudioFile raw;
    raw.load(path, false);
    QCOMPARE(raw.byteCount, int32_t(120000000));
    QCOMPARE(raw.samples.size(), size_t(60000000));
    QCOMPARE(raw.samples.front(), 1.0f / 32768.0f);
    QCOMPARE(raw.samples.back(), 32767.0f / 32768.0f);
    QFile::remove(path);
}

void TestDetectionModel::rawHeaderOnlyAndClear()
{
    const QString path = m_dir.filePath("header.raw");
    writeFile(path, QByteArray::fromHex("00400040ffff"));
    RawAudioFile raw;
    raw.load(path, true);
    QCOMPARE(raw.byteCount, int32_t(6));
    QVERIFY(raw.samples.empty());
    raw.load(path, false);
    QCOMPARE(raw.samples.size(), size_t(3));
    // Clearing resets the error text and file name; samples and byte count of the last load stay.
    raw.clear();
    QVERIFY(raw.errorText.isEmpty());
    QVERIFY(raw.fileName.isEmpty());
    QCOMPARE(raw.samples.size(), size_t(3));
    QCOMPARE(raw.byteCount, int32_t(6));
    QCOMPARE(raw.bytesPerSample, 2);
    QCOMPARE(raw.sampleRate, 500000);
}

void TestDetectionModel::rawFileTime()
{
    const QString path = m_dir.filePath("time.raw");
    writeFile(path, QByteArray(4, '\0'));
    const QDateTime when(QDate(2024, 6, 3), QTime(22, 15, 7));
    {
        QFile f(path);
        // ReadWrite keeps the four bytes; WriteOnly alone would truncate the file, and an empty
        // one fails to load.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    RawAudioFile raw;
    raw.load(path, false);
    QCOMPARE(raw.fileTime(), when);
    // QDateTime compares moments, so the equality above would hold for a UTC value too; the kind
    // of time needs its own check.
    QCOMPARE(raw.fileTime().timeSpec(), Qt::LocalTime);
}

QTEST_GUILESS_MAIN(TestDetectionModel)
#include "test_detectionmodel.moc"
