// Operators handed to XNNPACK must give what our own kernels give: every model runs once with
// VESPERA_TFLITE_XNNPACK=0 and once with XNNPACK, over several batch sizes on one interpreter.

#include "platform/tflite/demomodels.h"
#include "platform/tflite/modelbuilder.h"
#include "platform/tflite/runtime.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace tflrt;

namespace {

std::vector<float> pseudoRandom(size_t n, uint32_t seed, float scale = 1.0f)
{
    std::vector<float> v(n);
    uint32_t s = seed;
    for (float &x : v) {
        s = s * 1664525u + 1013904223u;
        x = (float(s >> 8) / float(1u << 24) * 2.0f - 1.0f) * scale;
    }
    return v;
}

struct Outcome
{
    std::vector<std::vector<float>> outputs; // per batch size, all outputs one after the other
    std::vector<std::vector<int>> shapes;
    std::vector<int> delegated; // operators on XNNPACK per batch size
    std::vector<int> subgraphs;
};

// Runs the model for each batch size in turn on one interpreter; the input is positive when
// `positive` (spectrogram-like), else centred on zero.
bool runModel(const QByteArray &bytes, const std::vector<int> &batches, bool xnnpack, bool positive,
              Outcome &o)
{
    if (xnnpack)
        qunsetenv("VESPERA_TFLITE_XNNPACK");
    else
        qputenv("VESPERA_TFLITE_XNNPACK", "0");
    std::string error;
    auto model = Model::fromBuffer(bytes.constData(), size_t(bytes.size()), error);
    if (!model)
        return false;
    auto in = Interpreter::create(*model, nullptr, error);
    qunsetenv("VESPERA_TFLITE_XNNPACK");
    if (!in)
        return false;
    for (int n : batches) {
        std::vector<int> dims = in->input(0)->dims;
        dims[0] = n;
        if (!in->resizeInput(0, dims) || !in->allocate())
            return false;
        TfLiteTensor *x = in->input(0);
        auto values = pseudoRandom(x->bytes / sizeof(float), uint32_t(17 + n));
        if (positive) {
            for (float &v : values)
                v = v * v * 5.0f;
        }
        std::memcpy(x->data, values.data(), x->bytes);
        if (!in->invoke())
            return false;
        std::vector<float> all;
        std::vector<int> shape;
        for (int i = 0; i < in->outputCount(); ++i) {
            const TfLiteTensor *t = in->output(i);
            const auto *p = static_cast<const float *>(t->data);
            all.insert(all.end(), p, p + t->bytes / sizeof(float));
            shape.insert(shape.end(), t->dims.begin(), t->dims.end());
            shape.push_back(-1);
        }
        o.outputs.push_back(all);
        o.shapes.push_back(shape);
        o.delegated.push_back(in->delegatedOperators());
        o.subgraphs.push_back(in->delegatedSubgraphs());
    }
    return true;
}

OpOptions poolOptions(int padding, int fh, int fw, int sh, int sw, int activation = ActNone)
{
    OpOptions o;
    o.padding = padding;
    o.filterH = fh;
    o.filterW = fw;
    o.strideH = sh;
    o.strideW = sw;
    o.activation = activation;
    return o;
}

// [n,130,20,1] -> conv 3x3x16 relu -> max pool 2 -> conv 3x3x32 relu -> max pool 2 -> flatten
// -> dense 64 relu -> dense 3: the size of the detector's classifier.
QByteArray detectorSized()
{
    ModelBuilder m;
    const int in = m.addInput("image", {1, 130, 20, 1});
    OpOptions conv, relu;
    conv.activation = relu.activation = ActRelu;
    const OpOptions pool = poolOptions(PaddingValid, 2, 2, 2, 2);
    const int c1 = m.addTensor("c1"), p1 = m.addTensor("p1"), c2 = m.addTensor("c2"), p2 = m.addTensor("p2");
    m.addOperator(op::Conv2D,
                  {in, m.addConstant("w1", {16, 3, 3, 1}, pseudoRandom(16 * 9, 1, 0.3f)),
                   m.addConstant("b1", {16}, pseudoRandom(16, 2, 0.1f))},
                  {c1}, conv);
    m.addOperator(op::MaxPool2D, {c1}, {p1}, pool);
    m.addOperator(op::Conv2D,
                  {p1, m.addConstant("w2", {32, 3, 3, 16}, pseudoRandom(32 * 9 * 16, 3, 0.08f)),
                   m.addConstant("b2", {32}, pseudoRandom(32, 4, 0.1f))},
                  {c2}, conv);
    m.addOperator(op::MaxPool2D, {c2}, {p2}, pool);
    const int depth = 32 * 5 * 32;
    const int flat = m.addTensor("flat"), d1 = m.addTensor("d1"), d2 = m.addTensor("d2");
    m.addOperator(op::Reshape, {p2, m.addConstantInt32("target", {2}, {-1, depth})}, {flat});
    m.addOperator(op::FullyConnected,
                  {flat, m.addConstant("w3", {64, depth}, pseudoRandom(size_t(64) * depth, 5, 0.014f)),
                   m.addConstant("b3", {64}, pseudoRandom(64, 6, 0.1f))},
                  {d1}, relu);
    m.addOperator(op::FullyConnected,
                  {d1, m.addConstant("w4", {3, 64}, pseudoRandom(3 * 64, 7, 0.12f)),
                   m.addConstant("b4", {3}, pseudoRandom(3, 8, 0.1f))},
                  {d2});
    m.markOutput(d2);
    return m.finish();
}

// Odd sizes, SAME padding that is uneven, strides, dilation, a depth multiplier, broadcasting,
// padding and every element-wise operator XNNPACK takes: one subgraph.
QByteArray oddShapes()
{
    ModelBuilder m;
    const int in = m.addInput("x", {1, 7, 5, 3});
    OpOptions conv;
    conv.strideH = 2;
    conv.dilationW = 2;
    conv.activation = ActRelu6;
    const int c1 = m.addTensor("c1"); // [n,4,5,5]
    m.addOperator(op::Conv2D,
                  {in, m.addConstant("w1", {5, 3, 2, 3}, pseudoRandom(5 * 3 * 2 * 3, 21)),
                   m.addConstant("b1", {5}, pseudoRandom(5, 22))},
                  {c1}, conv);
    OpOptions dw;
    dw.depthMultiplier = 2;
    dw.strideW = 2;
    dw.activation = ActReluN1To1;
    const int d1 = m.addTensor("d1"); // [n,4,3,10]
    m.addOperator(op::DepthwiseConv2D,
                  {c1, m.addConstant("wd", {1, 3, 3, 10}, pseudoRandom(90, 23)),
                   m.addConstant("bd", {10}, pseudoRandom(10, 24))},
                  {d1}, dw);
    const int a1 = m.addTensor("a1"); // [n,2,2,10], the average counts only cells inside
    m.addOperator(op::AveragePool2D, {d1}, {a1}, poolOptions(PaddingSame, 3, 3, 2, 2));
    const int mp = m.addTensor("mp"); // [n,4,3,10]
    m.addOperator(op::MaxPool2D, {d1}, {mp}, poolOptions(PaddingSame, 2, 3, 1, 1, ActRelu));
    const int padded = m.addTensor("padded"); // [n,4,3,10] from a1
    m.addOperator(op::Pad, {a1, m.addConstantInt32("paddings", {4, 2}, {0, 0, 1, 1, 0, 1, 0, 0})}, {padded});
    const int sum = m.addTensor("sum");
    OpOptions add;
    add.activation = ActRelu;
    m.addOperator(op::Add, {padded, mp}, {sum}, add);
    const int scaled = m.addTensor("scaled");
    m.addOperator(op::Mul, {sum, m.addConstant("gain", {10}, pseudoRandom(10, 25))}, {scaled});
    const int shifted = m.addTensor("shifted");
    m.addOperator(op::Add, {scaled, m.addConstant("shift", {1, 1, 3, 1}, {0.5f, -0.25f, 1.0f})}, {shifted});
    const int logistic = m.addTensor("logistic"), relu = m.addTensor("relu"), relu6 = m.addTensor("relu6"),
              relun1 = m.addTensor("relun1");
    m.addOperator(op::Logistic, {shifted}, {logistic});
    m.addOperator(op::Relu, {shifted}, {relu});
    m.addOperator(op::Relu6, {relu}, {relu6});
    m.addOperator(op::ReluN1To1, {shifted}, {relun1});
    const int product = m.addTensor("product");
    m.addOperator(op::Mul, {logistic, relun1}, {product});
    // Dense over the channels only, keeping [n,4,3,4].
    OpOptions keep;
    keep.keepNumDims = true;
    keep.activation = ActRelu;
    const int dense = m.addTensor("dense");
    m.addOperator(op::FullyConnected,
                  {product, m.addConstant("wf", {4, 10}, pseudoRandom(40, 26)),
                   m.addConstant("bf", {4}, pseudoRandom(4, 27))},
                  {dense}, keep);
    const int squeezed = m.addTensor("flat");
    m.addOperator(op::Reshape, {dense, m.addConstantInt32("shape", {2}, {-1, 48})}, {squeezed});
    const int probabilities = m.addTensor("probabilities");
    m.addOperator(op::Softmax, {squeezed}, {probabilities});
    m.markOutput(probabilities);
    m.markOutput(relu6);
    return m.finish();
}

// Operators XNNPACK does not take (TANH, CONCATENATION, a dense layer with a TANH activation)
// split the graph; a tensor made inside a subgraph is read again by our kernels later on.
QByteArray mixed()
{
    ModelBuilder m;
    const int in = m.addInput("x", {1, 6, 6, 2});
    OpOptions conv;
    conv.activation = ActRelu;
    const int c1 = m.addTensor("c1"), p1 = m.addTensor("p1"), t1 = m.addTensor("t1"), c2 = m.addTensor("c2");
    m.addOperator(op::Conv2D, {in, m.addConstant("w1", {4, 3, 3, 2}, pseudoRandom(72, 31))}, {c1}, conv);
    m.addOperator(op::MaxPool2D, {c1}, {p1}, poolOptions(PaddingValid, 2, 2, 2, 2)); // [n,3,3,4]
    m.addOperator(op::Tanh, {p1}, {t1});
    m.addOperator(op::Conv2D, {t1, m.addConstant("w2", {4, 1, 1, 4}, pseudoRandom(16, 32))}, {c2}, conv);
    const int joined = m.addTensor("joined"); // [n,3,3,8]
    OpOptions concat;
    concat.axis = 3;
    m.addOperator(op::Concatenation, {c2, p1}, {joined}, concat);
    const int flat = m.addTensor("flat"), dense = m.addTensor("dense"), out = m.addTensor("out");
    m.addOperator(op::Reshape, {joined, m.addConstantInt32("shape", {2}, {-1, 72})}, {flat});
    OpOptions tanh;
    tanh.activation = ActTanh;
    m.addOperator(op::FullyConnected,
                  {flat, m.addConstant("wf", {5, 72}, pseudoRandom(360, 33, 0.2f)),
                   m.addConstant("bf", {5}, pseudoRandom(5, 34))},
                  {dense}, tanh);
    m.addOperator(op::Softmax, {dense}, {out});
    m.markOutput(out);
    return m.finish();
}

} // namespace

// A pooling window so wide that XNNPACK's table of one pointer per output pixel and tap would
// be larger than the delegate allows: the pool stays on our kernels, the RELU behind it goes.
QByteArray wideWindow()
{
    ModelBuilder m;
    const int in = m.addInput("image", {1, 72, 72, 1});
    const int pooled = m.addTensor("pooled"), out = m.addTensor("out");
    m.addOperator(op::AveragePool2D, {in}, {pooled}, poolOptions(PaddingSame, 72, 72, 1, 1));
    m.addOperator(op::Relu, {pooled}, {out});
    m.markOutput(out);
    return m.finish();
}

class TestTfliteXnnpack : public QObject
{
    Q_OBJECT

private slots:
    void sameOutputsAsOwnKernels_data();
    void sameOutputsAsOwnKernels();
};

void TestTfliteXnnpack::sameOutputsAsOwnKernels_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<bool>("positive");
    QTest::addColumn<int>("delegated"); // operators on XNNPACK
    QTest::addColumn<int>("subgraphs");
    QTest::addColumn<QByteArray>("sliceBytes");

    // Batches in one run, in slices of one image, and (detector-sized network, about 310 KB per
    // image) in slices of two with a rest of one.
    for (const QByteArray &slice : {QByteArray(), QByteArray("1"), QByteArray("700000")}) {
        const QByteArray suffix = slice.isEmpty() ? QByteArray() : " / slices of " + slice + " bytes";
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow((QByteArray(name) + suffix).constData());
        };
        row("detector-sized network") << detectorSized() << true << 7 << 1 << slice;
        // The flattening there is computed from SHAPE, STRIDED_SLICE and PACK at allocation time.
        row("classifier with a free batch")
            << ModelBuilder::classifier(24, 12, 6, 8, 10, 4, true, 5) << false << 8 << 1 << slice;
        row("odd shapes") << oddShapes() << false << 16 << 1 << slice;
        row("mixed with own kernels") << mixed() << false << 5 << 4 << slice;
        row("detector stage 1") << demomodels::stage1() << true << 8 << 2 << slice;
        row("detector stage 2") << demomodels::stage2() << true << 4 << 1 << slice;
        row("window too wide for XNNPACK") << wideWindow() << false << 1 << 1 << slice;
    }
}

void TestTfliteXnnpack::sameOutputsAsOwnKernels()
{
    QFETCH(QByteArray, model);
    QFETCH(bool, positive);
    QFETCH(int, delegated);
    QFETCH(int, subgraphs);
    QFETCH(QByteArray, sliceBytes);
    // Growing, shrinking and returning to a size: rebuilt and reused XNNPACK runtimes.
    const std::vector<int> batches{1, 5, 2, 5};
    Outcome own, xnn;
    QVERIFY(runModel(model, batches, false, positive, own));
    if (!sliceBytes.isEmpty())
        qputenv("VESPERA_TFLITE_SLICE_BYTES", sliceBytes);
    const bool ran = runModel(model, batches, true, positive, xnn);
    qunsetenv("VESPERA_TFLITE_SLICE_BYTES");
    QVERIFY(ran);
    for (size_t b = 0; b < batches.size(); ++b) {
        QCOMPARE(own.delegated[b], 0);
        QCOMPARE(xnn.delegated[b], delegated);
        QCOMPARE(xnn.subgraphs[b], subgraphs);
        QCOMPARE(xnn.shapes[b], own.shapes[b]);
        QCOMPARE(xnn.outputs[b].size(), own.outputs[b].size());
        QVERIFY(!own.outputs[b].empty());
        double worst = 0.0;
        bool varied = false;
        for (size_t i = 0; i < own.outputs[b].size(); ++i) {
            const double a = xnn.outputs[b][i], e = own.outputs[b][i];
            QVERIFY2(std::isfinite(a), qPrintable(QString("output %1 is %2").arg(i).arg(a)));
            worst = std::max(worst, std::fabs(a - e) / std::max(1.0, std::fabs(e)));
            varied = varied || e != own.outputs[b][0];
        }
        QVERIFY2(worst <= 1e-5,
                 qPrintable(QString("batch %1: largest difference %2").arg(batches[b]).arg(worst)));
        QVERIFY2(varied, "outputs are all equal: the comparison would prove little");
    }
}

QTEST_GUILESS_MAIN(TestTfliteXnnpack)
#include "test_tflite_xnnpack.moc"
