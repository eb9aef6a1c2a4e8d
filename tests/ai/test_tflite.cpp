/*
 * Builds small model files in memory, runs them through the TensorFlow Lite C interface and
 * compares the floats that come out with hand-computed values, with plain reference loops, or with
 * XNNPACK's operators. On the usual path a ModelBuilder collects constants, singleOp adds one
 * operator and finishes the bytes, runOnce takes them through a Run, and compareClose or QCOMPARE
 * judges the result. Tests that resize, read several outputs or expect refusals hold a Run or the
 * raw handles themselves. The calls have a fixed order: create, allocate, fill the inputs, invoke,
 * read, with a new allocation after each resize. Image data is laid out batch, height, width,
 * channel throughout.
 */
#include "platform/tflite/c_api.h"
#include "platform/tflite/modelbuilder.h"

#include <QtTest>
#include <xnnpack.h>

#include <cmath>
#include <cstring>

using namespace tflrt;

namespace {

// Gives the same values for the same seed on each run, so a failure can be repeated. The values
// are multiples of 1/32768 from -1 up to just below 1: a 16-bit field of 0 gives -1, 32768 gives 0
// and 65535 gives about 0.99997. Callers use different seeds for filter, bias and input, so that
// these are not the same sequence.
std::vector<float> pseudoRandom(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    uint32_t s = seed;
    for (float &x : v) {
        // The unsigned arithmetic wraps modulo 2^32, which is well defined. The low bits of such a
        // generator repeat after short periods, so the next line takes bits 9 to 24.
        s = s * 1103515245u + 12345u;
        x = float((s >> 9) & 0xffff) / 32768.0f - 1.0f;
    }
    return v;
}

// Owns model and interpreter for one set of model bytes.
struct Run
{
    // The create call receives only a pointer into these bytes. Holding them as a member keeps
    // that pointer valid until the destructor has deleted the model, even if the caller passed a
    // temporary.
    QByteArray bytes;
    TfLiteModel *model = nullptr;
    TfLiteInterpreter *interpreter = nullptr;

    explicit Run(const QByteArray &b) : bytes(b)
    {
        model = TfLiteModelCreate(bytes.constData(), size_t(bytes.size()));
        // A refused model leaves the interpreter null, and allocate() then returns false without
        // calling the runtime. The other methods do not look at the pointer, so callers check
        // allocate() first.
        if (model)
            interpreter = TfLiteInterpreterCreate(model, nullptr);
    }
    ~Run()
    {
        // The interpreter was built from the model, so it goes first, in the reverse order of
        // creation. Both calls also run with null handles when the bytes were refused.
        TfLiteInterpreterDelete(interpreter);
        TfLiteModelDelete(model);
    }
    bool allocate() { return interpreter && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk; }
    // Asks for a new shape of one input. The new shape can be used only after another allocate();
    // allocateInvokeOrder holds the runtime to that.
    bool resize(int input, const std::vector<int> &dims)
    {
        return TfLiteInterpreterResizeInputTensor(interpreter, input, dims.data(), int(dims.size())) == kTfLiteOk;
    }
    // Fills input i from inputs[i] and then runs the graph; allocate() must have succeeded before.
    bool invoke(const std::vector<std::vector<float>> &inputs)
    {
        for (size_t i = 0; i < inputs.size(); ++i) {
            TfLiteTensor *t = TfLiteInterpreterGetInputTensor(interpreter, int(i));
            // The byte count has to match the tensor exactly: 3 floats offered to a [3,4] input
            // are refused. The first mismatch returns false and the graph is not run.
            if (TfLiteTensorCopyFromBuffer(t, inputs[i].data(), inputs[i].size() * sizeof(float)) != kTfLiteOk)
                return false;
        }
        return TfLiteInterpreterInvoke(interpreter) == kTfLiteOk;
    }
    // Copies the values out, so the result outlives the interpreter, as runOnce needs. The count
    // comes from the byte size: a [1,2,2,1] output has 16 bytes and gives 4 floats. The element
    // type is not looked at, so an int32 output has to be read through the raw tensor instead.
    std::vector<float> output(int i = 0) const
    {
        const TfLiteTensor *t = TfLiteInterpreterGetOutputTensor(interpreter, i);
        const auto *p = static_cast<const float *>(TfLiteTensorData(t));
        return std::vector<float>(p, p + TfLiteTensorByteSize(t) / sizeof(float));
    }
    // Collects the dimensions outermost first; a scalar output gives an empty vector.
    std::vector<int> outputShape(int i = 0) const
    {
        const TfLiteTensor *t = TfLiteInterpreterGetOutputTensor(interpreter, i);
        std::vector<int> dims;
        for (int d = 0; d < TfLiteTensorNumDims(t); ++d)
            dims.push_back(TfLiteTensorDim(t, d));
        return dims;
    }
};

// Runs a model with one float input through create, allocate and invoke.
std::vector<float> runOnce(const QByteArray &bytes, const std::vector<float> &input, std::vector<int> *shape = nullptr)
{
    // A failure to create, allocate or invoke returns an empty vector and leaves *shape untouched.
    // Tests that expect values then fail on the size; one that expects an empty result must
    // compare the shape as well to tell the two apart.
    Run r(bytes);
    if (!r.allocate() || !r.invoke({input}))
        return {};
    if (shape)
        *shape = r.outputShape();
    return r.output();
}

// The tolerance is absolute for expected values up to 1 in magnitude and relative above that: with
// 1e-5, an expected 0.01 may be off by 0.00001 and an expected 100 by 0.001. QCOMPARE and QFAIL
// return from this function only, so the calling test records the failure and goes on.
void compareClose(const std::vector<float> &actual, const std::vector<float> &expected, float tolerance = 1e-5f)
{
    // Has to come first, because the loop indexes expected by the length of actual.
    QCOMPARE(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::fabs(actual[i] - expected[i]) > tolerance * std::max(1.0f, std::fabs(expected[i])))
            QFAIL(qPrintable(QStringLiteral("value %1: %2, expected %3").arg(i).arg(actual[i]).arg(expected[i])));
    }
}

// Reference for the activation fused into an operator. Codes without a case, ActNone among them,
// pass the value through; for example -3 becomes 0 with ActRelu, -1 with ActReluN1To1 and stays -3
// with ActNone.
float activateRef(float v, int a)
{
    switch (a) {
    case ActRelu: return v < 0 ? 0 : v;
    case ActRelu6: return v < 0 ? 0 : (v > 6 ? 6 : v);
    case ActReluN1To1: return v < -1 ? -1 : (v > 1 ? 1 : v);
    case ActTanh: return std::tanh(v);
    default: return v;
    }
}

// Number of window positions along one dimension. SAME gives the input size divided by the stride,
// rounded up, whatever the kernel: 8 cells at stride 2 give 4, and 9 give 5. VALID counts only
// windows that lie fully inside: 13 cells, kernel 5 and stride 3 give (13 - 5) / 3 + 1 = 3. VALID
// needs an input at least as long as the dilated kernel.
int outSize(int in, int k, int stride, int dilation, int padding)
{
    // Cells from the first to the last tap, gaps included: 3 taps with dilation 2 reach over 5
    // cells.
    const int eff = (k - 1) * dilation + 1;
    return padding == PaddingSame ? (in + stride - 1) / stride : (in - eff) / stride + 1;
}

// Padding cells in front of the first input cell. SAME pads just enough for the last window to
// fit, and an odd cell goes to the end: 8 cells, kernel 3 and stride 2 need (4 - 1) * 2 + 3 - 8 =
// 1 cell, so 0 in front and 1 behind.
int padBefore(int in, int k, int stride, int dilation, int padding)
{
    if (padding == PaddingValid)
        return 0;
    const int eff = (k - 1) * dilation + 1;
    // The sum is negative when the stride is wider than the window, as with 4 cells, kernel 1 and
    // stride 2, where it is -1; max turns that into no padding.
    return std::max(0, (outSize(in, k, stride, dilation, padding) - 1) * stride + eff - in) / 2;
}

// Direct sums in double precision over the four-dimensional definition.
std::vector<float> convRef(const std::vector<float> &in, int n, int h, int w, int ic, const std::vector<float> &filter,
                           int oc, int kh, int kw, const std::vector<float> &bias, const OpOptions &o, bool depthwise)
{
    // The ordinary filter is laid out [oc, kh, kw, ic] and the depthwise one [1, kh, kw, oc]. The
    // loops push results by batch, row, column and channel, which is already the layout of the
    // runtime's output, so no output index is needed.
    const int oh = outSize(h, kh, o.strideH, o.dilationH, o.padding);
    const int ow = outSize(w, kw, o.strideW, o.dilationW, o.padding);
    const int pt = padBefore(h, kh, o.strideH, o.dilationH, o.padding);
    const int pl = padBefore(w, kw, o.strideW, o.dilationW, o.padding);
    std::vector<float> out;
    for (int b = 0; b < n; ++b)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int c = 0; c < oc; ++c) {
                    double sum = bias.empty() ? 0.0 : bias[size_t(c)];
                    for (int ky = 0; ky < kh; ++ky)
                        for (int kx = 0; kx < kw; ++kx) {
                            // Input row under tap ky, which can lie outside the image. With 9
                            // rows, 3 taps, dilation 2 and SAME padding pt is 2, so the first
                            // output row looks at rows -2, 0 and 2.
                            const int iy = y * o.strideH - pt + ky * o.dilationH;
                            const int ix = x * o.strideW - pl + kx * o.dilationW;
                            // Taps over the padding add nothing, which equals padding with zeros.
                            if (iy < 0 || iy >= h || ix < 0 || ix >= w)
                                continue;
                            if (depthwise) {
                                // Each input channel feeds oc / ic neighbouring output channels,
                                // so oc must be a multiple of ic. With ic 3 and oc 6, outputs 0
                                // and 1 read channel 0, and outputs 4 and 5 read channel 2.
                                const int src = c / (oc / ic);
                                sum += double(in[size_t(((b * h + iy) * w + ix) * ic + src)]) *
                                       filter[size_t((ky * kw + kx) * oc + c)];
                            } else {
                                // An ordinary convolution sums over all input channels for each
                                // output channel, so the output channel is the outermost filter
                                // index here, while it is the innermost one in the depthwise case.
                                for (int k = 0; k < ic; ++k)
                                    sum += double(in[size_t(((b * h + iy) * w + ix) * ic + k)]) *
                                           filter[size_t(((c * kh + ky) * kw + kx) * ic + k)];
                            }
                        }
                    // The sum is rounded to float only once, after the bias and all taps are in,
                    // and the activation comes last.
                    out.push_back(activateRef(float(sum), o.activation));
                }
    return out;
}

// Pools each channel by itself and uses the same size and padding rules as convRef, with a
// dilation of 1. Applies to both kinds: a maximum over the cells, or their sum divided by their
// number.
std::vector<float> poolRef(const std::vector<float> &in, int n, int h, int w, int c, const OpOptions &o, bool isMax)
{
    const int oh = outSize(h, o.filterH, o.strideH, 1, o.padding);
    const int ow = outSize(w, o.filterW, o.strideW, 1, o.padding);
    const int pt = padBefore(h, o.filterH, o.strideH, 1, o.padding);
    const int pl = padBefore(w, o.filterW, o.strideW, 1, o.padding);
    std::vector<float> out;
    for (int b = 0; b < n; ++b)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int k = 0; k < c; ++k) {
                    // The start value for a maximum lies far below the values fed here. Starting
                    // at 0 would hide windows that hold only negative values.
                    double acc = isMax ? -1e30 : 0.0;
                    int cells = 0;
                    for (int fy = 0; fy < o.filterH; ++fy)
                        for (int fx = 0; fx < o.filterW; ++fx) {
                            const int iy = y * o.strideH - pt + fy, ix = x * o.strideW - pl + fx;
                            // Cells over the edge are left out, not taken as 0: they neither raise
                            // a negative maximum nor count in the average.
                            if (iy < 0 || iy >= h || ix < 0 || ix >= w)
                                continue;
                            const double v = in[size_t(((b * h + iy) * w + ix) * c + k)];
                            acc = isMax ? std::max(acc, v) : acc + v;
                            ++cells;
                        }
                    // With these padding rules each window covers at least one cell of the image,
                    // so cells is not 0 here.
                    out.push_back(activateRef(float(isMax ? acc : acc / cells), o.activation));
                }
    return out;
}

// Reads the input as rows of depth values and the weights as one row of depth values per unit. The
// result holds units values for each input row, with the bias added before the activation.
std::vector<float> denseRef(const std::vector<float> &in, int rows, int depth, const std::vector<float> &w, int units,
                            const std::vector<float> &bias, int activation)
{
    std::vector<float> out;
    for (int r = 0; r < rows; ++r)
        for (int u = 0; u < units; ++u) {
            double s = bias.empty() ? 0.0 : bias[size_t(u)];
            for (int k = 0; k < depth; ++k)
                s += double(in[size_t(r * depth + k)]) * w[size_t(u * depth + k)];
            out.push_back(activateRef(float(s), activation));
        }
    return out;
}

// A graph of one operator with one float input and constant further inputs.
QByteArray singleOp(int code, const std::vector<int> &inShape, const std::vector<int> &constants,
                    const OpOptions &o, ModelBuilder &m)
{
    // The operator's inputs are the float input first and then the constants in the order given,
    // for instance filter and bias. The constants must already have been added to the same
    // builder, as only their indices are passed. The output tensor gets no shape, so the runtime
    // has to work it out.
    const int in = m.addInput("x", inShape);
    std::vector<int> inputs{in};
    inputs.insert(inputs.end(), constants.begin(), constants.end());
    const int out = m.addTensor("y");
    m.addOperator(code, inputs, {out}, o);
    m.markOutput(out);
    return m.finish();
}

// Messages of the interpreter under test, oldest first. The list is global and outlasts a test
// row, so refusedGraphs clears it before each use.
QStringList g_reported;
// Has the signature the error reporter option asks for; the user data pointer is not needed
// because the list is global.
void collectReport(void *, const char *format, va_list args)
{
    char text[1024];
    // Writes at most 1023 characters and a terminator, so a longer message is cut and not written
    // past the buffer.
    vsnprintf(text, sizeof text, format, args);
    g_reported << QString::fromUtf8(text);
}

} // namespace

// Qt Test runs each private slot, and one with a _data twin once for each row of its table. The
// slots build their own models and need nothing from one another, so they can be run singly or in
// a different order.
class TestTflite : public QObject
{
    Q_OBJECT

private slots:
    void conv2dKnownValues();
    void conv2d_data();
    void conv2d();
    void depthwiseConv2d_data();
    void depthwiseConv2d();
    void pool_data();
    void pool();
    void averagePoolCountsOnlyCellsInside();
    void fullyConnected();
    void elementwise_data();
    void elementwise();
    void broadcast_data();
    void broadcast();
    void meanPadConcatenation();
    void reshapeVariants_data();
    void reshapeVariants();
    void stridedSlice_data();
    void stridedSlice();
    void packAlongInnerAxis();
    void classifierFollowsBatchResize();
    void wholeModelMatchesXnnpack();
    void dequantizedWeights();
    void operatorCodeStyles_data();
    void operatorCodeStyles();
    void allocateInvokeOrder();
    void refusedGraphs_data();
    void refusedGraphs();
    void damagedFilesFailCleanly();
};

void TestTflite::conv2dKnownValues()
{
    // 3x3 image 1..9, 2x2 filter of ones plus bias 1, VALID: sums of each 2x2 block plus 1.
    ModelBuilder m;
    const int f = m.addConstant("f", {1, 2, 2, 1}, {1, 1, 1, 1});
    const int b = m.addConstant("b", {1}, {1});
    OpOptions o;
    o.padding = PaddingValid;
    std::vector<int> shape;
    const auto out = runOnce(singleOp(op::Conv2D, {1, 3, 3, 1}, {f, b}, o, m), {1, 2, 3, 4, 5, 6, 7, 8, 9}, &shape);
    QCOMPARE(shape, (std::vector<int>{1, 2, 2, 1}));
    // The first block is 1 + 2 + 4 + 5 = 12 and becomes 13 with the bias; the last is 5 + 6 + 8 +
    // 9 = 28 and becomes 29.
    compareClose(out, {13, 17, 25, 29});
}

void TestTflite::conv2d_data()
{
    QTest::addColumn<QVector<int>>("geometry"); // n h w ic oc kh kw stride dilation
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("activation");
    QTest::newRow("valid 3x3") << QVector<int>{1, 7, 6, 1, 16, 3, 3, 1, 1} << int(PaddingValid) << int(ActNone);
    QTest::newRow("same 3x3 relu") << QVector<int>{2, 9, 5, 3, 20, 3, 3, 1, 1} << int(PaddingSame) << int(ActRelu);
    // In both directions 8 cells with stride 2 need a single padding cell, and it belongs after
    // the image. A runtime that padded in front would read shifted windows and fail here.
    QTest::newRow("same stride 2 even size") << QVector<int>{1, 8, 8, 2, 5, 3, 3, 2, 1} << int(PaddingSame)
                                             << int(ActRelu6);
    // The 3 taps reach over 5 cells, so SAME padding adds 2 cells on every side.
    QTest::newRow("same dilation 2") << QVector<int>{1, 9, 7, 2, 4, 3, 3, 1, 2} << int(PaddingSame) << int(ActNone);
    // Gives 3 rows and 4 columns: (13 - 5) / 3 + 1 and (11 - 2) / 3 + 1. The last window ends at
    // row 10, so rows 11 and 12 are not read at all.
    QTest::newRow("valid 5x2 stride 3") << QVector<int>{1, 13, 11, 4, 33, 5, 2, 3, 1} << int(PaddingValid)
                                        << int(ActTanh);
    QTest::newRow("1x1") << QVector<int>{3, 4, 4, 8, 7, 1, 1, 1, 1} << int(PaddingSame) << int(ActReluN1To1);
}

void TestTflite::conv2d()
{
    QFETCH(QVector<int>, geometry);
    QFETCH(int, padding);
    QFETCH(int, activation);
    const int n = geometry[0], h = geometry[1], w = geometry[2], ic = geometry[3], oc = geometry[4];
    const int kh = geometry[5], kw = geometry[6];
    OpOptions o;
    o.padding = padding;
    o.activation = activation;
    o.strideW = o.strideH = geometry[7];
    o.dilationW = o.dilationH = geometry[8];
    // The number of values must equal the product of the filter's dimensions, since a constant
    // whose data does not fit its shape makes the whole model invalid.
    const auto filter = pseudoRandom(size_t(oc * kh * kw * ic), 11);
    const auto bias = pseudoRandom(size_t(oc), 12);
    const auto input = pseudoRandom(size_t(n * h * w * ic), 13);
    ModelBuilder m;
    const int f = m.addConstant("f", {oc, kh, kw, ic}, filter);
    const int b = m.addConstant("b", {oc}, bias);
    const auto out = runOnce(singleOp(op::Conv2D, {n, h, w, ic}, {f, b}, o, m), input);
    // The same options object went into the model, so padding, stride, dilation and activation
    // cannot differ between the two sides. Only the number of values is checked here, not the
    // shape.
    compareClose(out, convRef(input, n, h, w, ic, filter, oc, kh, kw, bias, o, false));
}

void TestTflite::depthwiseConv2d_data()
{
    QTest::addColumn<QVector<int>>("geometry"); // h w ic multiplier k stride
    QTest::addColumn<int>("padding");
    QTest::newRow("same multiplier 1") << QVector<int>{6, 5, 8, 1, 3, 1} << int(PaddingSame);
    // Input 7x9 with kernel 3 and stride 2 gives 3x4 positions, and 3 channels times multiplier 2
    // give 6 output channels.
    QTest::newRow("valid multiplier 2 stride 2") << QVector<int>{7, 9, 3, 2, 3, 2} << int(PaddingValid);
}

void TestTflite::depthwiseConv2d()
{
    QFETCH(QVector<int>, geometry);
    QFETCH(int, padding);
    const int h = geometry[0], w = geometry[1], ic = geometry[2], mult = geometry[3], k = geometry[4];
    // The filter and the bias are sized by output channels, not by input channels.
    const int oc = ic * mult;
    OpOptions o;
    o.padding = padding;
    o.depthMultiplier = mult;
    o.strideH = o.strideW = geometry[5];
    o.activation = ActRelu;
    const auto filter = pseudoRandom(size_t(k * k * oc), 21);
    const auto bias = pseudoRandom(size_t(oc), 22);
    const auto input = pseudoRandom(size_t(2 * h * w * ic), 23);
    ModelBuilder m;
    // The leading 1 and the output channels in the last place are the depthwise layout, which
    // convRef reads when its last argument is true.
    const int f = m.addConstant("f", {1, k, k, oc}, filter);
    const int b = m.addConstant("b", {oc}, bias);
    // The batch of 2 also checks that the second image is read from its own offset.
    const auto out = runOnce(singleOp(op::DepthwiseConv2D, {2, h, w, ic}, {f, b}, o, m), input);
    compareClose(out, convRef(input, 2, h, w, ic, filter, oc, k, k, bias, o, true));
}

void TestTflite::pool_data()
{
    QTest::addColumn<bool>("isMax");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("stride");
    // On the 9x7 image used below, windows of 2 with stride 2 give 4x3 positions, and the last row
    // and column are left out.
    QTest::newRow("max 2 valid") << true << int(PaddingValid) << 2 << 2;
    // Gives 5x4 positions with one padding cell on each side, so the outer windows hang over the
    // edge.
    QTest::newRow("max 3 same stride 2") << true << int(PaddingSame) << 3 << 2;
    QTest::newRow("average 2 valid") << false << int(PaddingValid) << 2 << 2;
    // A corner window has 4 of its 9 cells inside the image, and its sum is divided by 4.
    QTest::newRow("average 3 same stride 1") << false << int(PaddingSame) << 3 << 1;
}

void TestTflite::pool()
{
    QFETCH(bool, isMax);
    QFETCH(int, padding);
    QFETCH(int, filter);
    QFETCH(int, stride);
    OpOptions o;
    o.padding = padding;
    o.filterH = o.filterW = filter;
    o.strideH = o.strideW = stride;
    const auto input = pseudoRandom(size_t(2 * 9 * 7 * 5), 31);
    ModelBuilder m;
    const auto out = runOnce(singleOp(isMax ? op::MaxPool2D : op::AveragePool2D, {2, 9, 7, 5}, {}, o, m), input);
    // Batch 2, 9 rows, 7 columns and 5 channels must be the same here as in the input's size and
    // the model's shape.
    compareClose(out, poolRef(input, 2, 9, 7, 5, o, isMax));
}

void TestTflite::averagePoolCountsOnlyCellsInside()
{
    // 3x3 image 1..9, 2x2 windows with stride 2 and SAME padding: the right and bottom windows
    // hang over the edge and average only the cells inside.
    OpOptions o;
    o.padding = PaddingSame;
    o.filterH = o.filterW = o.strideH = o.strideW = 2;
    ModelBuilder m;
    std::vector<int> shape;
    const auto out = runOnce(singleOp(op::AveragePool2D, {1, 3, 3, 1}, {}, o, m), {1, 2, 3, 4, 5, 6, 7, 8, 9}, &shape);
    QCOMPARE(shape, (std::vector<int>{1, 2, 2, 1}));
    // The windows hold {1, 2, 4, 5}, {3, 6}, {7, 8} and {9}. Dividing by the full window size of 4
    // would turn the last value into 2.25.
    compareClose(out, {3.0f, 4.5f, 7.5f, 9.0f});
}

void TestTflite::fullyConnected()
{
    {
        // Two rows of [1 2 3]·weights: hand-computed.
        ModelBuilder m;
        // The weights have one row per output unit: the first unit takes x0 - x2, the second half
        // the sum of the three values.
        const int w = m.addConstant("w", {2, 3}, {1, 0, -1, 0.5f, 0.5f, 0.5f});
        const int b = m.addConstant("b", {2}, {10, -10});
        OpOptions o;
        o.activation = ActRelu;
        std::vector<int> shape;
        const auto out = runOnce(singleOp(op::FullyConnected, {2, 3}, {w, b}, o, m), {1, 2, 3, 4, 5, 6}, &shape);
        QCOMPARE(shape, (std::vector<int>{2, 2}));
        // Row [1 2 3] gives 1 - 3 + 10 = 8 and 3 - 10 = -7, which ReLU turns into 0. Row [4 5 6]
        // gives 4 - 6 + 10 = 8 and 7.5 - 10 = -2.5, again 0.
        compareClose(out, {8, 0, 8, 0});
    }
    {
        // Input [2,3,40] is read as 6 rows; keep_num_dims keeps the leading dimensions.
        const auto weights = pseudoRandom(40 * 70, 41), bias = pseudoRandom(70, 42), input = pseudoRandom(240, 43);
        for (bool keep : {false, true}) {
            ModelBuilder m;
            const int w = m.addConstant("w", {70, 40}, weights);
            const int b = m.addConstant("b", {70}, bias);
            OpOptions o;
            o.keepNumDims = keep;
            std::vector<int> shape;
            const auto out = runOnce(singleOp(op::FullyConnected, {2, 3, 40}, {w, b}, o, m), input, &shape);
            // Without the flag the leading dimensions 2 and 3 are merged into 6.
            QCOMPARE(shape, keep ? (std::vector<int>{2, 3, 70}) : (std::vector<int>{6, 70}));
            // The flag changes only the shape. The 420 values are the same both times, so one
            // reference serves both passes.
            compareClose(out, denseRef(input, 6, 40, weights, 70, bias, ActNone));
        }
    }
}

void TestTflite::elementwise_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<float>("beta");
    QTest::addColumn<QVector<float>>("expected");
    // Softmax is taken over each row separately. The second row's expected values are divided
    // through by the value's own exponential: exp(-7) / (exp(-7) + 1 + exp(7)) is written as 1 /
    // (1 + exp(7) + exp(14)).
    const float e1 = std::exp(1.0f), e2 = std::exp(2.0f), e3 = std::exp(3.0f);
    // Input rows: [1 2 3] and [-7 0 7].
    QTest::newRow("softmax") << int(op::Softmax) << 1.0f
                             << QVector<float>{e1 / (e1 + e2 + e3), e2 / (e1 + e2 + e3), e3 / (e1 + e2 + e3),
                                               float(1 / (1 + std::exp(7.0) + std::exp(14.0))),
                                               float(1 / (std::exp(-7.0) + 1 + std::exp(7.0))),
                                               float(1 / (std::exp(-14.0) + std::exp(-7.0) + 1))};
    // Beta multiplies the inputs before the exponential, so 0 makes all exponents equal and each
    // of the three values gets a third.
    QTest::newRow("softmax beta 0") << int(op::Softmax) << 0.0f
                                    << QVector<float>{1 / 3.f, 1 / 3.f, 1 / 3.f, 1 / 3.f, 1 / 3.f, 1 / 3.f};
    // Beta is only a filler from this row on; the expected values do not depend on it.
    QTest::newRow("logistic") << int(op::Logistic) << 1.0f
                              << QVector<float>{1 / (1 + 1 / e1), 1 / (1 + 1 / e2), 1 / (1 + 1 / e3),
                                                1 / (1 + std::exp(7.0f)), 0.5f, 1 / (1 + std::exp(-7.0f))};
    QTest::newRow("tanh") << int(op::Tanh) << 1.0f
                          << QVector<float>{std::tanh(1.f), std::tanh(2.f), std::tanh(3.f), std::tanh(-7.f), 0,
                                            std::tanh(7.f)};
    QTest::newRow("relu") << int(op::Relu) << 1.0f << QVector<float>{1, 2, 3, 0, 0, 7};
    // Differs from the ReLU row only in the last value, where 7 is cut to 6.
    QTest::newRow("relu6") << int(op::Relu6) << 1.0f << QVector<float>{1, 2, 3, 0, 0, 6};
}

void TestTflite::elementwise()
{
    QFETCH(int, code);
    QFETCH(float, beta);
    QFETCH(QVector<float>, expected);
    OpOptions o;
    o.beta = beta;
    ModelBuilder m;
    const auto out = runOnce(singleOp(code, {2, 3}, {}, o, m), {1, 2, 3, -7, 0, 7});
    compareClose(out, std::vector<float>(expected.begin(), expected.end()));
}

void TestTflite::broadcast_data()
{
    QTest::addColumn<bool>("mul");
    QTest::addColumn<QVector<int>>("shapeB");
    QTest::addColumn<QVector<float>>("b");
    QTest::addColumn<int>("activation");
    QTest::addColumn<QVector<float>>("expected");
    // a is [2,3] = [[1 2 3] [4 5 6]].
    QTest::newRow("add same shape") << false << QVector<int>{2, 3} << QVector<float>{1, 1, 1, -1, -1, -1}
                                    << int(ActNone) << QVector<float>{2, 3, 4, 3, 4, 5};
    // Shapes are matched from the last dimension, so [3] acts as one row that is added to both
    // rows of a.
    QTest::newRow("add row") << false << QVector<int>{3} << QVector<float>{10, 20, 30} << int(ActNone)
                             << QVector<float>{11, 22, 33, 14, 25, 36};
    // Each row of a gets its own factor: [1 2 3] times -1 is negative and ReLU makes it 0, while
    // [4 5 6] times 2 gives 8, 10 and 12.
    QTest::newRow("mul column relu") << true << QVector<int>{2, 1} << QVector<float>{-1, 2} << int(ActRelu)
                                     << QVector<float>{0, 0, 0, 8, 10, 12};
    // An empty shape is a scalar that holds one value. The second row would be 8, 10 and 12, and
    // ReLU6 cuts each to 6.
    QTest::newRow("mul scalar relu6") << true << QVector<int>{} << QVector<float>{2} << int(ActRelu6)
                                      << QVector<float>{2, 4, 6, 6, 6, 6};
    // Here b has the higher rank, so a is used twice, once with 0 and once with 100 added, and 6
    // input values become 12.
    QTest::newRow("add to rank 3") << false << QVector<int>{2, 1, 1} << QVector<float>{0, 100} << int(ActNone)
                                   << QVector<float>{1, 2, 3, 4, 5, 6, 101, 102, 103, 104, 105, 106};
}

void TestTflite::broadcast()
{
    QFETCH(bool, mul);
    QFETCH(QVector<int>, shapeB);
    QFETCH(QVector<float>, b);
    QFETCH(int, activation);
    QFETCH(QVector<float>, expected);
    ModelBuilder m;
    // The constant is the second operand. The QVectors of the table are copied because the builder
    // calls here are given std::vector.
    const int bt = m.addConstant("b", std::vector<int>(shapeB.begin(), shapeB.end()), std::vector<float>(b.begin(), b.end()));
    OpOptions o;
    o.activation = activation;
    const auto out = runOnce(singleOp(mul ? op::Mul : op::Add, {2, 3}, {bt}, o, m), {1, 2, 3, 4, 5, 6});
    compareClose(out, std::vector<float>(expected.begin(), expected.end()));
}

void TestTflite::meanPadConcatenation()
{
    const std::vector<float> image{1, 2, 3, 4, 5, 6, 7, 8}; // [1,2,2,2]: pixels (1,2) (3,4) (5,6) (7,8)
    {
        // Global average over height and width, as a classifier head uses it.
        ModelBuilder m;
        // The reduced axes are a constant int32 tensor and the operator's second input; 1 and 2
        // are height and width.
        const int axes = m.addConstantInt32("axes", {2}, {1, 2});
        OpOptions o;
        // Keeps the averaged axes with size 1, which gives [1,1,1,2] and not [1,2].
        o.keepDims = true;
        std::vector<int> shape;
        const auto out = runOnce(singleOp(op::Mean, {1, 2, 2, 2}, {axes}, o, m), image, &shape);
        QCOMPARE(shape, (std::vector<int>{1, 1, 1, 2}));
        // First channel (1 + 3 + 5 + 7) / 4 = 4, second channel (2 + 4 + 6 + 8) / 4 = 5.
        compareClose(out, {4, 5});
    }
    {
        // One zero column on the left of each row, one zero row below.
        ModelBuilder m;
        // One pair per dimension, cells before and cells after: batch 0 0, height 0 1, width 1 0,
        // channels 0 0.
        const int pads = m.addConstantInt32("pads", {4, 2}, {0, 0, 0, 1, 1, 0, 0, 0});
        std::vector<int> shape;
        const auto out = runOnce(singleOp(op::Pad, {1, 2, 2, 2}, {pads}, OpOptions(), m), image, &shape);
        QCOMPARE(shape, (std::vector<int>{1, 3, 3, 2}));
        compareClose(out, {0, 0, 1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0});
    }
    {
        // Channels of the input followed by a constant channel, with a fused ReLU.
        ModelBuilder m;
        const int extra = m.addConstant("extra", {1, 2, 2, 1}, {-1, 9, -3, 10});
        OpOptions o;
        // Counts from the end, so on this rank 4 input it means axis 3, the channels.
        o.axis = -1;
        o.activation = ActRelu;
        std::vector<int> shape;
        const auto out = runOnce(singleOp(op::Concatenation, {1, 2, 2, 2}, {extra}, o, m), image, &shape);
        QCOMPARE(shape, (std::vector<int>{1, 2, 2, 3}));
        // Every third value comes from the constant. Its -1 and -3 become 0, because the
        // activation works on the joined result.
        compareClose(out, {1, 2, 0, 3, 4, 9, 5, 6, 0, 7, 8, 10});
    }
}

void TestTflite::reshapeVariants_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QVector<int>>("expected");
    // The new shape is stored in the operator's options, and there is no second input.
    QTest::newRow("options") << 0 << QVector<int>{4, 3};
    // The -1 is worked out from the number of elements: 12 / 2 = 6.
    QTest::newRow("shape tensor with -1") << 1 << QVector<int>{2, 6};
    // Squeeze with default options drops the dimension of size 1 from [2,1,6].
    QTest::newRow("squeeze") << 2 << QVector<int>{2, 6};
}

void TestTflite::reshapeVariants()
{
    QFETCH(int, variant);
    QFETCH(QVector<int>, expected);
    ModelBuilder m;
    QByteArray bytes;
    if (variant == 0) {
        OpOptions o;
        o.hasNewShape = true;
        o.newShape = {4, 3};
        bytes = singleOp(op::Reshape, {2, 1, 6}, {}, o, m);
    } else if (variant == 1) {
        const int target = m.addConstantInt32("target", {2}, {2, -1});
        bytes = singleOp(op::Reshape, {2, 1, 6}, {target}, OpOptions(), m);
    } else {
        bytes = singleOp(op::Squeeze, {2, 1, 6}, {}, OpOptions(), m);
    }
    const auto input = pseudoRandom(12, 51);
    std::vector<int> shape;
    const auto out = runOnce(bytes, input, &shape);
    QCOMPARE(shape, std::vector<int>(expected.begin(), expected.end()));
    // Compared exactly, because a reshape does no arithmetic and must keep both the values and
    // their order.
    QCOMPARE(out, input);
}

void TestTflite::stridedSlice_data()
{
    // Input [3,4] = [[0 1 2 3] [4 5 6 7] [8 9 10 11]].
    QTest::addColumn<QVector<int>>("begin");
    QTest::addColumn<QVector<int>>("end");
    QTest::addColumn<QVector<int>>("strides");
    // In each mask, bit i stands for dimension i, so a 1 here concerns the rows only.
    QTest::addColumn<QVector<int>>("masks"); // begin, end, shrink
    QTest::addColumn<QVector<int>>("shape");
    QTest::addColumn<QVector<float>>("expected");
    QTest::newRow("inner block") << QVector<int>{1, 1} << QVector<int>{3, 3} << QVector<int>{1, 1}
                                 << QVector<int>{0, 0, 0} << QVector<int>{2, 2} << QVector<float>{5, 6, 9, 10};
    // Negative indices count from the end: with 3 rows, -3 is row 0 and -1 is row 2, so rows 0 and
    // 1 are taken. Step 2 takes columns 0 and 2.
    QTest::newRow("negative indices, step 2") << QVector<int>{-3, 0} << QVector<int>{-1, 4} << QVector<int>{1, 2}
                                              << QVector<int>{0, 0, 0} << QVector<int>{2, 2}
                                              << QVector<float>{0, 2, 4, 6};
    // The masks make the row bounds 99 and 0 be ignored, so with stride -1 the slice runs from the
    // last row through row 0. The column end 99 is not masked and has to be clamped to 4.
    QTest::newRow("reversed rows, masks") << QVector<int>{99, 0} << QVector<int>{0, 99} << QVector<int>{-1, 1}
                                          << QVector<int>{1, 1, 0} << QVector<int>{3, 4}
                                          << QVector<float>{8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
    // The shrink bit takes row 1 as a single index and removes that dimension, so the result is
    // [2] and not [1,2].
    QTest::newRow("shrink row 1") << QVector<int>{1, 1} << QVector<int>{2, 3} << QVector<int>{1, 1}
                                  << QVector<int>{0, 0, 1} << QVector<int>{2} << QVector<float>{5, 6};
    // With a positive stride, a begin behind the end selects no rows. That is a valid result with
    // shape [0,4], not an error.
    QTest::newRow("empty") << QVector<int>{2, 0} << QVector<int>{1, 4} << QVector<int>{1, 1} << QVector<int>{0, 0, 0}
                           << QVector<int>{0, 4} << QVector<float>{};
}

void TestTflite::stridedSlice()
{
    QFETCH(QVector<int>, begin);
    QFETCH(QVector<int>, end);
    QFETCH(QVector<int>, strides);
    QFETCH(QVector<int>, masks);
    QFETCH(QVector<int>, shape);
    QFETCH(QVector<float>, expected);
    ModelBuilder m;
    OpOptions o;
    o.beginMask = masks[0];
    o.endMask = masks[1];
    o.shrinkAxisMask = masks[2];
    // The three constants are int32 tensors and must follow the input in the order begin, end,
    // strides.
    const int b = m.addConstantInt32("begin", {2}, std::vector<int32_t>(begin.begin(), begin.end()));
    const int e = m.addConstantInt32("end", {2}, std::vector<int32_t>(end.begin(), end.end()));
    const int st = m.addConstantInt32("strides", {2}, std::vector<int32_t>(strides.begin(), strides.end()));
    std::vector<int> outShape;
    const auto out = runOnce(singleOp(op::StridedSlice, {3, 4}, {b, e, st}, o, m),
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, &outShape);
    // For the empty slice this is the check that counts: a failed run also gives no values, but it
    // leaves outShape empty instead of [0,4].
    QCOMPARE(outShape, std::vector<int>(shape.begin(), shape.end()));
    QCOMPARE(out, std::vector<float>(expected.begin(), expected.end()));
}

void TestTflite::packAlongInnerAxis()
{
    // Stacking [2,2] inputs along axis 1 interleaves their rows.
    ModelBuilder m;
    OpOptions o;
    // Has to agree with the number of inputs, here x and the constant.
    o.valuesCount = 2;
    o.axis = 1;
    const int other = m.addConstant("other", {2, 2}, {10, 20, 30, 40});
    std::vector<int> shape;
    const auto out = runOnce(singleOp(op::Pack, {2, 2}, {other}, o, m), {1, 2, 3, 4}, &shape);
    QCOMPARE(shape, (std::vector<int>{2, 2, 2}));
    QCOMPARE(out, (std::vector<float>{1, 2, 10, 20, 3, 4, 30, 40}));
}

void TestTflite::classifierFollowsBatchResize()
{
    // conv, pool, conv, pool, flatten with a free batch (shape, strided slice, pack, reshape),
    // dense, dense, softmax, against the reference computed layer by layer.
    const int h = 12, w = 8;
    const auto w1 = pseudoRandom(4 * 9, 61), b1 = pseudoRandom(4, 62);
    const auto w2 = pseudoRandom(6 * 9 * 4, 63), b2 = pseudoRandom(6, 64);
    // Two poolings by 2 turn 12x8 into 3x2, and the second convolution has 6 channels, so the
    // first dense layer sees 36 values per image.
    const int depth = 3 * 2 * 6;
    const auto w3 = pseudoRandom(size_t(10 * depth), 65), b3 = pseudoRandom(10, 66);
    const auto w4 = pseudoRandom(3 * 10, 67), b4 = pseudoRandom(3, 68);
    ModelBuilder m;
    const int in = m.addInput("image", {1, h, w, 1});
    OpOptions conv, pool;
    // The padding stays at the default, which must keep the image's size, because the reference
    // goes on with h / 2 and w / 2 after the first pool.
    conv.activation = ActRelu;
    pool.padding = PaddingValid;
    pool.filterH = pool.filterW = pool.strideH = pool.strideW = 2;
    const int c1 = m.addTensor("c1"), p1 = m.addTensor("p1"), c2 = m.addTensor("c2"), p2 = m.addTensor("p2");
    m.addOperator(op::Conv2D, {in, m.addConstant("w1", {4, 3, 3, 1}, w1), m.addConstant("b1", {4}, b1)}, {c1}, conv);
    m.addOperator(op::MaxPool2D, {c1}, {p1}, pool);
    m.addOperator(op::Conv2D, {p1, m.addConstant("w2", {6, 3, 3, 4}, w2), m.addConstant("b2", {6}, b2)}, {c2}, conv);
    m.addOperator(op::MaxPool2D, {c2}, {p2}, pool);
    // The tensors that carry the shape are int32, and batch has no dimensions because it holds a
    // single number.
    const int shape = m.addTensor("shape", {4}, tensortype::Int32), batch = m.addTensor("batch", {}, tensortype::Int32);
    const int target = m.addTensor("target", {2}, tensortype::Int32), flat = m.addTensor("flat");
    m.addOperator(op::Shape, {p2}, {shape});
    OpOptions slice;
    // Turns the slice [0, 1) of the shape, a vector of one element, into a scalar. Pack can then
    // join it with the scalar -1 into a vector of two.
    slice.shrinkAxisMask = 1;
    m.addOperator(op::StridedSlice,
                  {shape, m.addConstantInt32("begin", {1}, {0}), m.addConstantInt32("end", {1}, {1}),
                   m.addConstantInt32("step", {1}, {1})},
                  {batch}, slice);
    OpOptions pack;
    // The target becomes {batch, -1}. With a batch of 5, {5,3,2,6} is reshaped to {5,36}; a
    // constant target made for one image would not follow the resize below.
    pack.valuesCount = 2;
    m.addOperator(op::Pack, {batch, m.addConstantInt32("rest", {}, {-1})}, {target}, pack);
    m.addOperator(op::Reshape, {p2, target}, {flat});
    const int d1 = m.addTensor("d1"), d2 = m.addTensor("d2"), sm = m.addTensor("probabilities");
    OpOptions relu;
    relu.activation = ActRelu;
    m.addOperator(op::FullyConnected, {flat, m.addConstant("w3", {10, depth}, w3), m.addConstant("b3", {10}, b3)}, {d1},
                  relu);
    // No options are passed: the values before the softmax have no activation, which matches
    // ActNone in the reference.
    m.addOperator(op::FullyConnected, {d1, m.addConstant("w4", {3, 10}, w4), m.addConstant("b4", {3}, b4)}, {d2});
    m.addOperator(op::Softmax, {d2}, {sm});
    m.markOutput(sm);

    // Repeats the graph layer by layer for n images, reusing the same weights and option objects.
    // The shape operators have no step of their own, since the data already lies as n rows of
    // depth values.
    auto reference = [&](const std::vector<float> &x, int n) {
        // A plain copy of conv, so the second convolution has the same padding and ReLU as the
        // first.
        OpOptions valid = conv;
        auto a = convRef(x, n, h, w, 1, w1, 4, 3, 3, b1, conv, false);
        a = poolRef(a, n, h, w, 4, pool, true);
        a = convRef(a, n, h / 2, w / 2, 4, w2, 6, 3, 3, b2, valid, false);
        a = poolRef(a, n, h / 2, w / 2, 6, pool, true);
        a = denseRef(a, n, depth, w3, 10, b3, ActRelu);
        a = denseRef(a, n, 10, w4, 3, b4, ActNone);
        for (int r = 0; r < n; ++r) {
            // The largest value of the row is subtracted before the exponential. This leaves the
            // ratios unchanged and keeps the exponents at or below 0, so nothing can overflow:
            // 1000, 999 and 998 become 0, -1 and -2. The sum must be complete before the last loop
            // overwrites the row.
            double top = -1e30, sum = 0;
            for (int k = 0; k < 3; ++k)
                top = std::max(top, double(a[size_t(r * 3 + k)]));
            for (int k = 0; k < 3; ++k)
                sum += std::exp(a[size_t(r * 3 + k)] - top);
            for (int k = 0; k < 3; ++k)
                a[size_t(r * 3 + k)] = float(std::exp(a[size_t(r * 3 + k)] - top) / sum);
        }
        return a;
    };

    // This Run is kept for the three batch sizes, so memory and shapes left from one size are what
    // the next one meets.
    Run r(m.finish());
    QVERIFY(r.allocate());
    const auto one = pseudoRandom(size_t(h * w), 69);
    QVERIFY(r.invoke({one}));
    QCOMPARE(r.outputShape(), (std::vector<int>{1, 3}));
    compareClose(r.output(), reference(one, 1));

    // Larger and then smaller batches reuse the same interpreter.
    for (int n : {5, 2}) {
        // The order is needed: the resize changes the input's shape, the allocation carries it
        // through the shape, slice, pack and reshape operators, and only then does the input take
        // n images.
        QVERIFY(r.resize(0, {n, h, w, 1}));
        QVERIFY(r.allocate());
        const auto x = pseudoRandom(size_t(n * h * w), uint32_t(70 + n));
        QVERIFY(r.invoke({x}));
        QCOMPARE(r.outputShape(), (std::vector<int>{n, 3}));
        compareClose(r.output(), reference(x, n));
    }
}

void TestTflite::wholeModelMatchesXnnpack()
{
    // The same small network through XNNPACK's operators, an independent implementation:
    // conv 3x3 SAME relu, max pool 2, depthwise 3x3 SAME relu6, average pool 2, dense, softmax.
    const int n = 3, h = 10, w = 6, c1 = 5;
    const auto w1 = pseudoRandom(c1 * 9 * 2, 101), b1 = pseudoRandom(c1, 102);
    const auto wd = pseudoRandom(9 * c1, 103), bd = pseudoRandom(c1, 104);
    // The poolings give 10, 5, 2 rows and 6, 3, 1 columns, so depth is 2 * 1 * 5 = 10. The second
    // pooling drops the odd row and column.
    const int depth = (h / 4) * (w / 4) * c1;
    const auto w3 = pseudoRandom(size_t(4 * depth), 105), b3 = pseudoRandom(4, 106);
    const auto input = pseudoRandom(size_t(n * h * w * 2), 107);

    ModelBuilder m;
    const int x = m.addInput("x", {n, h, w, 2});
    OpOptions conv, depthwise, pool, none;
    conv.activation = ActRelu;
    depthwise.activation = ActRelu6;
    pool.padding = PaddingValid;
    pool.filterH = pool.filterW = pool.strideH = pool.strideW = 2;
    const int a = m.addTensor("a"), b = m.addTensor("b"), c = m.addTensor("c"), d = m.addTensor("d");
    const int e = m.addTensor("e"), f = m.addTensor("f");
    m.addOperator(op::Conv2D, {x, m.addConstant("w1", {c1, 3, 3, 2}, w1), m.addConstant("b1", {c1}, b1)}, {a}, conv);
    m.addOperator(op::MaxPool2D, {a}, {b}, pool);
    m.addOperator(op::DepthwiseConv2D, {b, m.addConstant("wd", {1, 3, 3, c1}, wd), m.addConstant("bd", {c1}, bd)}, {c},
                  depthwise);
    m.addOperator(op::AveragePool2D, {c}, {d}, pool);
    m.addOperator(op::FullyConnected, {d, m.addConstant("w3", {4, depth}, w3), m.addConstant("b3", {4}, b3)}, {e}, none);
    m.addOperator(op::Softmax, {e}, {f});
    m.markOutput(f);
    const auto ours = runOnce(m.finish(), input);

    // XNNPACK must be initialized before any of its operators is created.
    QCOMPARE(xnn_initialize(nullptr), xnn_status_success);
    std::vector<xnn_operator_t> ops(6, nullptr);
    const float inf = INFINITY;
    // A padding of 1 on each side equals SAME for a 3x3 kernel with stride 1, and the output range
    // from 0 to infinity stands in for ReLU.
    QCOMPARE(xnn_create_convolution2d_nhwc_f32(1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 2, c1, 2, c1, w1.data(), b1.data(), 0,
                                               inf, 0, &ops[0]),
             xnn_status_success);
    // The range from minus to plus infinity means no clamping, as the pooling in the model has no
    // activation.
    QCOMPARE(xnn_create_max_pooling2d_nhwc_f32(0, 0, 0, 0, 2, 2, 2, 2, 1, 1, c1, c1, c1, -inf, inf, 0, &ops[1]),
             xnn_status_success);
    // Depthwise as a grouped convolution: one group per channel, weights [1,3,3,c] in the
    // depthwise layout that XNNPACK takes with this flag.
    QCOMPARE(xnn_create_convolution2d_nhwc_f32(1, 1, 1, 1, 3, 3, 1, 1, 1, 1, c1, 1, 1, c1, c1, wd.data(), bd.data(), 0,
                                               6, XNN_FLAG_DEPTHWISE_CONVOLUTION, &ops[2]),
             xnn_status_success);
    // The windows have no padding, so the question of which cells to count does not arise here.
    QCOMPARE(xnn_create_average_pooling2d_nhwc_f32(0, 0, 0, 0, 2, 2, 2, 2, c1, c1, c1, -inf, inf, 0, &ops[3]),
             xnn_status_success);
    // The weights are passed in the same [units, depth] order as in the model, without
    // transposing.
    QCOMPARE(xnn_create_fully_connected_nc_f32(depth, 4, depth, 4, w3.data(), b3.data(), -inf, inf, 0, &ops[4]),
             xnn_status_success);
    QCOMPARE(xnn_create_softmax_nc_f32(4, 4, 4, 0, &ops[5]), xnn_status_success);
    // The buffers between the operators. Both sides of the image are even, so the first pooling
    // leaves exactly a quarter: 900 values become 225, which is 3 * 5 * 3 * 5.
    std::vector<float> ta(size_t(n * h * w * c1)), tb(size_t(n * h * w * c1 / 4)), tc(tb.size()),
        td(size_t(n * depth)), te(size_t(n * 4)), tf(te.size());
    // Each setup stores the addresses of its input and output buffers, the output of one being the
    // input of the next. None of the vectors may be resized before the operators have run.
    QCOMPARE(xnn_setup_convolution2d_nhwc_f32(ops[0], n, h, w, input.data(), ta.data(), nullptr), xnn_status_success);
    QCOMPARE(xnn_setup_max_pooling2d_nhwc_f32(ops[1], n, h, w, ta.data(), tb.data(), nullptr), xnn_status_success);
    QCOMPARE(xnn_setup_convolution2d_nhwc_f32(ops[2], n, h / 2, w / 2, tb.data(), tc.data(), nullptr),
             xnn_status_success);
    QCOMPARE(xnn_setup_average_pooling2d_nhwc_f32(ops[3], n, h / 2, w / 2, tc.data(), td.data(), nullptr),
             xnn_status_success);
    QCOMPARE(xnn_setup_fully_connected_nc_f32(ops[4], n, td.data(), te.data(), nullptr), xnn_status_success);
    QCOMPARE(xnn_setup_softmax_nc_f32(ops[5], n, te.data(), tf.data(), nullptr), xnn_status_success);
    for (xnn_operator_t op : ops) {
        // The operators run in the order of the graph, because each reads what the one before has
        // written. Without a thread pool the work is done on the calling thread.
        QCOMPARE(xnn_run_operator(op, nullptr), xnn_status_success);
        xnn_delete_operator(op);
    }
    // Compared with a tolerance, since the two implementations may add in a different order and so
    // round differently.
    compareClose(ours, tf);
}

void TestTflite::dequantizedWeights()
{
    // The same convolution with float16 weights and with int8 per-channel weights, each turned
    // into float32 by DEQUANTIZE, against the float weights they stand for.
    const int oc = 3;
    const auto input = pseudoRandom(5 * 5 * 2, 81);
    const std::vector<float> bias{0.5f, -0.25f, 0};
    OpOptions o;
    o.padding = PaddingSame;

    // Multiples of 1/1024 below 1 in magnitude, which float16 holds exactly.
    std::vector<float> original = pseudoRandom(size_t(oc * 3 * 3 * 2), 82);
    QByteArray halves;
    for (float &v : original) {
        // The rounded value is written back to original, so the reference uses exactly the number
        // the half stands for: 0.3 becomes 307/1024 on both sides.
        v = std::round(v * 1024.0f) / 1024.0f;
        const uint16_t hbits = floatToHalf(v);
        halves.append(reinterpret_cast<const char *>(&hbits), 2);
    }

    const std::vector<float> scales{0.5f, 0.25f, 0.125f};
    QByteArray quantized;
    std::vector<float> fromInt8;
    for (int c = 0; c < oc; ++c)
        for (int k = 0; k < 18; ++k) {
            // Each output channel has 3 * 3 * 2 = 18 weights in a row. The running index goes
            // through -10 to 10 and starts again at -10 after 21 values.
            const int q = (c * 18 + k) % 21 - 10; // -10..10
            quantized.append(char(int8_t(q)));
            // A quantized value stands for (q - zero point) * scale, with a zero point of 1 and
            // the scale of its output channel. So -10 means -5.5 in channel 0 but -1.375 in
            // channel 2.
            fromInt8.push_back(float(q - 1) * scales[size_t(c)]);
        }

    for (int variant = 0; variant < 2; ++variant) {
        ModelBuilder m;
        const int x = m.addInput("x", {1, 5, 5, 2});
        int raw;
        if (variant == 0) {
            raw = m.addConstantRaw("w16", {oc, 3, 3, 2}, tensortype::Float16, halves);
        } else {
            raw = m.addConstantRaw("w8", {oc, 3, 3, 2}, tensortype::Int8, quantized);
            // One scale and one zero point for each output channel; the final 0 names the filter
            // dimension they belong to.
            m.setQuantization(raw, scales, {1, 1, 1}, 0);
        }
        const int wf = m.addTensor("w");
        // The convolution gets its filter from this operator's output and not from a constant, so
        // the weights exist as floats only once this operator has done its work.
        m.addOperator(op::Dequantize, {raw}, {wf});
        const int y = m.addTensor("y");
        m.addOperator(op::Conv2D, {x, wf, m.addConstant("b", {oc}, bias)}, {y}, o);
        m.markOutput(y);
        const auto &weights = variant == 0 ? original : fromInt8;
        const QByteArray bytes = m.finish();
        const std::vector<float> expected = convRef(input, 1, 5, 5, 2, weights, oc, 3, 3, bias, o, false);
        compareClose(runOnce(bytes, input), expected);
        // A model buffer 4 bytes off an 8-byte boundary: the 64-bit zero points then lie
        // misaligned in memory and must still be read whole.
        std::vector<uint64_t> storage(size_t(bytes.size()) / 8 + 2);
        // The vector's memory is aligned for uint64_t, so 4 bytes further on is certain to be off
        // an 8-byte boundary. The two spare words make room for the shift: 100 bytes need 104 and
        // get 112.
        char *shifted = reinterpret_cast<char *>(storage.data()) + 4;
        std::memcpy(shifted, bytes.constData(), size_t(bytes.size()));
        // Raw handles are used because Run would take the model from its own QByteArray and lose
        // the shifted address. The storage must stay in place until the model is deleted.
        TfLiteModel *model = TfLiteModelCreate(shifted, size_t(bytes.size()));
        QVERIFY(model);
        TfLiteInterpreter *interpreter = TfLiteInterpreterCreate(model, nullptr);
        QVERIFY(interpreter);
        QCOMPARE(TfLiteInterpreterAllocateTensors(interpreter), kTfLiteOk);
        QCOMPARE(TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(interpreter, 0), input.data(),
                                            input.size() * sizeof(float)),
                 kTfLiteOk);
        QCOMPARE(TfLiteInterpreterInvoke(interpreter), kTfLiteOk);
        const TfLiteTensor *out = TfLiteInterpreterGetOutputTensor(interpreter, 0);
        const auto *values = static_cast<const float *>(TfLiteTensorData(out));
        compareClose(std::vector<float>(values, values + expected.size()), expected);
        TfLiteInterpreterDelete(interpreter);
        TfLiteModelDelete(model);
    }
    // 1.0 has the biased exponent 15 and no fraction, and 15 << 10 is 0x3c00.
    QCOMPARE(floatToHalf(1.0f), uint16_t(0x3c00));
    // -2.5 is -1.25 * 2: sign 0x8000, exponent 16 as 0x4000 and a quarter of 1024 as 0x0100,
    // together 0xc100.
    QCOMPARE(floatToHalf(-2.5f), uint16_t(0xc100));
}

void TestTflite::operatorCodeStyles_data()
{
    QTest::addColumn<int>("style");
    QTest::newRow("both fields") << int(ModelBuilder::CodeStyle::Both);
    QTest::newRow("byte field only") << int(ModelBuilder::CodeStyle::ByteOnly);
    QTest::newRow("integer field only") << int(ModelBuilder::CodeStyle::IntOnly);
}

void TestTflite::operatorCodeStyles()
{
    QFETCH(int, style);
    // PACK (83) and SHAPE (77) would not fit old writers' byte only in theory; they do, but
    // the reader has to take the larger of the two fields.
    ModelBuilder m;
    // Set before any operator is added, so that it covers both of them.
    m.setCodeStyle(ModelBuilder::CodeStyle(style));
    const int x = m.addInput("x", {2, 3});
    const int s = m.addTensor("s", {2}, tensortype::Int32);
    m.addOperator(op::Shape, {x}, {s});
    const int y = m.addTensor("y");
    OpOptions relu;
    m.addOperator(op::Relu, {x}, {y}, relu);
    // The order of these two calls numbers the outputs: y is 0 and s is 1, although the Shape
    // operator was added first.
    m.markOutput(y);
    m.markOutput(s);
    Run r(m.finish());
    QVERIFY(r.allocate());
    QVERIFY(r.invoke({{-1, 2, -3, 4, -5, 6}}));
    QCOMPARE(r.output(0), (std::vector<float>{0, 2, 0, 4, 0, 6}));
    // Read through the raw tensor, because Run::output would take the int32 bytes for floats.
    const auto *shape = static_cast<const int32_t *>(TfLiteTensorData(TfLiteInterpreterGetOutputTensor(r.interpreter, 1)));
    QCOMPARE(TfLiteTensorType(TfLiteInterpreterGetOutputTensor(r.interpreter, 1)), kTfLiteInt32);
    QCOMPARE(shape[0], 2);
    QCOMPARE(shape[1], 3);
}

void TestTflite::allocateInvokeOrder()
{
    ModelBuilder m;
    OpOptions o;
    o.activation = ActNone;
    Run r(singleOp(op::Relu, {1, 4}, {}, o, m));
    QVERIFY(r.interpreter);
    // This handle is fetched once and used through the resize and the second allocation, so the
    // test also relies on it staying valid and showing the current state.
    TfLiteTensor *in = TfLiteInterpreterGetInputTensor(r.interpreter, 0);
    QCOMPARE(TfLiteTensorData(in), nullptr);
    QCOMPARE(TfLiteInterpreterInvoke(r.interpreter), kTfLiteError); // nothing allocated yet
    QVERIFY(r.allocate());
    QVERIFY(r.invoke({{-1, 1, -2, 2}}));
    QCOMPARE(r.output(), (std::vector<float>{0, 1, 0, 2}));

    // A resize takes effect only with the next allocation; invoking before that is refused.
    QVERIFY(r.resize(0, {3, 4}));
    // The tensor reports the new shape at once, while its memory follows only with the allocation
    // below.
    QCOMPARE(TfLiteTensorDim(in, 0), 3);
    QCOMPARE(TfLiteInterpreterInvoke(r.interpreter), kTfLiteError);
    QVERIFY(r.allocate());
    QCOMPARE(TfLiteTensorByteSize(in), size_t(12 * sizeof(float)));
    QVERIFY(r.invoke({pseudoRandom(12, 91)}));
    QCOMPARE(r.outputShape(), (std::vector<int>{3, 4}));

    // The graph has a single input, so index 1 is out of range here and in the lookup further
    // down.
    QCOMPARE(TfLiteInterpreterResizeInputTensor(r.interpreter, 1, nullptr, 0), kTfLiteError);
    const int negative[2] = {-1, 4};
    QCOMPARE(TfLiteInterpreterResizeInputTensor(r.interpreter, 0, negative, 2), kTfLiteError);
    QCOMPARE(TfLiteInterpreterGetInputTensor(r.interpreter, 1), nullptr);
    const float wrongSize[3] = {0, 0, 0};
    // The input holds 12 floats since the last allocation, and 3 are offered.
    QCOMPARE(TfLiteTensorCopyFromBuffer(in, wrongSize, sizeof wrongSize), kTfLiteError);
}

void TestTflite::refusedGraphs_data()
{
    QTest::addColumn<int>("variant");
    // When false, the interpreter itself must be refused; when true, it is created and the
    // allocation must fail.
    QTest::addColumn<bool>("creates"); // interpreter created, refused at allocation
    QTest::addColumn<QString>("message");
    QTest::newRow("unsupported builtin") << 0 << false << "RESIZE_BILINEAR";
    QTest::newRow("custom operator") << 1 << false << "custom operator 'MyOp' is not supported";
    QTest::newRow("filter does not fit input") << 2 << true << "does not fit input";
    QTest::newRow("shapes do not broadcast") << 3 << true << "do not broadcast";
    QTest::newRow("reshape to a different size") << 4 << true << "cannot reshape";
    QTest::newRow("read before written") << 5 << false << "before anything writes it";
    QTest::newRow("int8 into a float kernel") << 6 << true << "only float32 is supported";
    // Refused already as a model, so neither the flag nor the message of this row is looked at.
    QTest::newRow("constant data of wrong size") << 7 << false << "";
    // (32768 - 1) * 65536 does not fit an int.
    QTest::newRow("dilated filter beyond int") << 8 << true << "wider than any tensor";
}

void TestTflite::refusedGraphs()
{
    QFETCH(int, variant);
    QFETCH(bool, creates);
    QFETCH(QString, message);
    ModelBuilder m;
    const int x = m.addInput("x", {1, 4, 4, 2}, variant == 6 ? tensortype::Int8 : tensortype::Float32);
    const int y = m.addTensor("y");
    switch (variant) {
    case 0: m.addOperator(23, {x}, {y}); break;
    case 1: m.addCustomOperator("MyOp", {x}, {y}); break;
    // The filter's last dimension asks for 3 input channels, and x has 2.
    case 2: m.addOperator(op::Conv2D, {x, m.addConstant("f", {1, 1, 1, 3}, {1, 1, 1})}, {y}); break;
    // The last dimensions are 2 and 3; neither is 1, so they cannot be matched.
    case 3: m.addOperator(op::Add, {x, m.addConstant("b", {3}, {1, 1, 1})}, {y}); break;
    case 4: {
        OpOptions o;
        o.hasNewShape = true;
        // 5 * 7 is 35 elements, while x has 1 * 4 * 4 * 2 = 32.
        o.newShape = {5, 7};
        m.addOperator(op::Reshape, {x}, {y}, o);
        break;
    }
    case 5: {
        // The first operator reads z and only the second one writes it. Operators are taken in the
        // order they were added, so z has no value yet.
        const int z = m.addTensor("z");
        m.addOperator(op::Relu, {z}, {y});
        m.addOperator(op::Relu, {x}, {z});
        break;
    }
    case 6: m.addOperator(op::Relu, {x}, {y}); break;
    // The shape promises 2 values and the buffer holds 3.
    case 7: m.addOperator(op::Add, {x, m.addConstant("b", {2}, {1, 1, 1})}, {y}); break;
    case 8: {
        OpOptions o;
        o.strideW = o.strideH = 1;
        o.dilationW = 1;
        o.dilationH = 65536;
        o.padding = PaddingSame;
        const int taps = 32768;
        m.addOperator(op::Conv2D, {x, m.addConstant("f", {1, taps, 1, 2}, std::vector<float>(2 * taps, 0.5f))}, {y}, o);
        break;
    }
    }
    m.markOutput(y);
    const QByteArray bytes = m.finish();

    g_reported.clear();
    TfLiteModel *model = TfLiteModelCreate(bytes.constData(), size_t(bytes.size()));
    if (variant == 7) {
        // No interpreter exists at this point, so no reporter is attached, and the null pointer is
        // all that can be checked.
        QCOMPARE(model, nullptr);
        return;
    }
    QVERIFY(model);
    TfLiteInterpreterOptions *options = TfLiteInterpreterOptionsCreate();
    // Attached before the interpreter is created, so that the messages of a refused creation are
    // collected as well.
    TfLiteInterpreterOptionsSetErrorReporter(options, collectReport, nullptr);
    TfLiteInterpreter *interpreter = TfLiteInterpreterCreate(model, options);
    // The options serve only the create call. The reporter has to go on working without them,
    // since the allocation below reports through it.
    TfLiteInterpreterOptionsDelete(options);
    QCOMPARE(interpreter != nullptr, creates);
    if (interpreter)
        QCOMPARE(TfLiteInterpreterAllocateTensors(interpreter), kTfLiteError);
    // The last message counts, and it only has to contain the given part. On failure all collected
    // messages are printed.
    QVERIFY2(!g_reported.isEmpty() && g_reported.last().contains(message), qPrintable(g_reported.join('\n')));
    TfLiteInterpreterDelete(interpreter);
    TfLiteModelDelete(model);
}

void TestTflite::damagedFilesFailCleanly()
{
    const QByteArray good = ModelBuilder::classifier(12, 8, 4, 6, 10, 3, true, 7);
    // Shows that the undamaged file works; otherwise the refusals below would prove nothing.
    QVERIFY(Run(good).allocate());
    QCOMPARE(TfLiteModelCreate(nullptr, 0), nullptr);
    QCOMPARE(TfLiteModelCreate(good.constData(), 0), nullptr);
    QByteArray wrongId = good;
    // In a FlatBuffers file, bytes 4 to 7 hold the file identifier, which tells a model from other
    // data.
    wrongId[4] = 'X';
    QCOMPARE(TfLiteModelCreate(wrongId.constData(), size_t(wrongId.size())), nullptr);
    const QByteArray noise(QByteArray::fromHex("00112233445566778899aabbccddeeff").repeated(40));
    QCOMPARE(TfLiteModelCreate(noise.constData(), size_t(noise.size())), nullptr);

    // Thousands of refusals below; their log lines would drown the test output.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.tflite.warning=false"));
    // Every truncation is refused by the verifier.
    for (int length = 1; length < good.size(); ++length) {
        // A separate copy of exactly this many bytes, so nothing of the full file follows the cut.
        const QByteArray cut = good.left(length);
        TfLiteModel *model = TfLiteModelCreate(cut.constData(), size_t(cut.size()));
        if (model) {
            // QFAIL returns from the test at once, so the model has to be deleted before it.
            TfLiteModelDelete(model);
            QFAIL(qPrintable(QStringLiteral("a model cut to %1 of %2 bytes was accepted").arg(length).arg(good.size())));
        }
    }
    // Single-bit damage anywhere either is refused or still gives a runnable graph; nothing crashes.
    const std::vector<float> image = pseudoRandom(12 * 8, 99);
    for (int i = 0; i < good.size(); ++i) {
        QByteArray bad = good;
        // Flips the lowest bit of one byte, so the loop tries one damaged copy for each byte of
        // the file.
        bad[i] = char(bad[i] ^ 0x01);
        Run r(bad);
        // A damaged input shape can ask for up to the runtime's limit of a gigabyte; allocating
        // that thousands of times would only make the test slow.
        const TfLiteTensor *in = TfLiteInterpreterGetInputTensor(r.interpreter, 0);
        // Counts the input's elements. Dimensions of 0 or below count as 1, so that they cannot
        // bring the product to 0 or below and hide a large one beside them.
        int64_t elements = 1;
        for (int d = 0; in && d < TfLiteTensorNumDims(in); ++d)
            elements *= std::max(1, TfLiteTensorDim(in, d));
        // More than 1048576 elements, 4 MiB as floats, are skipped; the undamaged input is far
        // below that.
        if (elements > (1 << 20))
            continue;
        // The result of invoke is ignored on purpose of the check: a changed input shape may
        // refuse the image, and getting through the loop without a crash is what is asked.
        if (r.allocate())
            r.invoke({image});
    }
    QLoggingCategory::setFilterRules(QString());
}

// The tests need no window, so a main with a QCoreApplication is enough. The moc output is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestTflite)
#include "test_tflite.moc"
