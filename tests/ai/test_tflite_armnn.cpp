// Runs the same model bytes through our runtime and through Arm NN's .tflite parser on its
// reference backend. Our tests otherwise read only files that our own builder wrote with our
// own schema, so a wrong field number on both sides would go unnoticed there.
#include "platform/tflite/c_api.h"
#include "platform/tflite/modelbuilder.h"

#include <QtTest>

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <cmath>

using namespace tflrt;

namespace {

using Tensors = std::vector<std::vector<float>>;

// Small values around zero from a fixed sequence, so every run sees the same numbers.
class Numbers
{
public:
    // The seed is the whole state, so two objects with one seed give the same numbers. Each model
    // builder starts its own object, which keeps a model's weights independent of the rows before
    // it.
    explicit Numbers(uint32_t seed) : s(seed) {}
    std::vector<float> take(size_t n, float scale = 1.0f)
    {
        std::vector<float> v(n);
        for (float &x : v) {
            // The unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same
            // on every platform. The state carries over between calls: a second take() continues
            // the sequence, and changing the order of calls changes the values a model gets.
            s = s * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, which a float holds exactly. The result lies in
            // [-scale, scale): a shifted value of 0 gives -scale, and 2^23 gives 0.
            x = (float(s >> 8) / float(1u << 24) * 2.0f - 1.0f) * scale;
        }
        return v;
    }

private:
    uint32_t s;
};

// Product of the dimensions, for example {1, 8, 8, 2} gives 128. An empty shape gives 1, the
// element count of a scalar. Dimensions must not be negative, as the cast to size_t would turn
// them into huge numbers.
size_t elements(const std::vector<int> &shape)
{
    size_t n = 1;
    for (int d : shape)
        n *= size_t(d);
    return n;
}

// Our runtime: returns false with a message on any failure.
bool runOurs(const QByteArray &bytes, const Tensors &inputs, Tensors *outputs, QString *error)
{
    TfLiteModel *model = TfLiteModelCreate(bytes.constData(), size_t(bytes.size()));
    TfLiteInterpreter *interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
    // From here on `ok` carries the result: the first step that fails makes the later loops and
    // calls skip themselves. No step returns early, so control always reaches the two delete calls
    // at the end.
    bool ok = interpreter && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk;
    for (size_t i = 0; ok && i < inputs.size(); ++i) {
        TfLiteTensor *t = TfLiteInterpreterGetInputTensor(interpreter, int(i));
        ok = TfLiteTensorCopyFromBuffer(t, inputs[i].data(), inputs[i].size() * sizeof(float)) == kTfLiteOk;
    }
    ok = ok && TfLiteInterpreterInvoke(interpreter) == kTfLiteOk;
    for (int i = 0; ok && i < TfLiteInterpreterGetOutputTensorCount(interpreter); ++i) {
        const TfLiteTensor *t = TfLiteInterpreterGetOutputTensor(interpreter, i);
        const auto *p = static_cast<const float *>(TfLiteTensorData(t));
        // Copies the values into a vector of their own, because the tensor's memory belongs to the
        // interpreter, which is deleted below. The byte size is divided by the size of a float, so
        // models compared here must have float outputs.
        outputs->emplace_back(p, p + TfLiteTensorByteSize(t) / sizeof(float));
    }
    if (!ok)
        *error = QStringLiteral("our runtime failed");
    // The interpreter was created from the model, so it goes first and the model after it.
    TfLiteInterpreterDelete(interpreter);
    TfLiteModelDelete(model);
    return ok;
}

// Arm NN: parse the bytes, optimise for the reference backend, run once.
bool runArmNN(armnn::IRuntime &runtime, const QByteArray &bytes, const Tensors &inputs, Tensors *outputs,
              QString *error)
{
    // Arm NN reports many problems, such as an operator its parser does not know, by throwing. The
    // handler at the end turns its exceptions into the same false-with-message result that
    // runOurs() gives, so a row fails with a readable text.
    try {
        auto parser = armnnTfLiteParser::ITfLiteParser::Create();
        const std::vector<uint8_t> content(bytes.begin(), bytes.end());
        armnn::INetworkPtr network = parser->CreateNetworkFromBinary(content);
        armnn::IOptimizedNetworkPtr optimised =
            armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime.GetDeviceSpec());
        // Only a start value: LoadNetwork() takes the id by reference and writes the real one,
        // which the run and the unloading below need. The optimised network is moved in and must
        // not be used afterwards.
        armnn::NetworkId id = 0;
        if (runtime.LoadNetwork(id, std::move(optimised)) != armnn::Status::Success) {
            *error = QStringLiteral("Arm NN did not load the network");
            return false;
        }
        // Subgraph 0 is the model's main graph. Names come in the order of the graph's inputs and
        // outputs, which lets inputs[i] and outputs[i] mean the same tensor here as in runOurs(),
        // where tensors are fetched by index.
        const std::vector<std::string> inNames = parser->GetSubgraphInputTensorNames(0);
        const std::vector<std::string> outNames = parser->GetSubgraphOutputTensorNames(0);
        // Checked before the loop, which indexes `inputs` by the position of each name.
        if (inNames.size() != inputs.size()) {
            *error = QStringLiteral("Arm NN sees %1 inputs").arg(inNames.size());
            return false;
        }
        armnn::InputTensors in;
        for (size_t i = 0; i < inNames.size(); ++i) {
            const armnn::BindingPointInfo b = parser->GetNetworkInputBindingInfo(0, inNames[i]);
            // The tensor below gets a bare pointer without a length, so a shape that Arm NN reads
            // as larger than ours would make it read past the end of the vector.
            if (b.second.GetNumElements() != inputs[i].size()) {
                *error = QStringLiteral("Arm NN input %1 has %2 elements").arg(i).arg(b.second.GetNumElements());
                return false;
            }
            // The binding holds an id and a tensor description. ConstTensor does not copy the
            // values, so `inputs` has to stay alive and unchanged until the workload has run.
            in.emplace_back(b.first, armnn::ConstTensor(b.second, inputs[i].data()));
        }
        armnn::OutputTensors out;
        // The outer vector gets its final size first, then each inner one is sized before its
        // data() is taken. Arm NN writes straight into these buffers, so none may be resized
        // between here and the run.
        outputs->resize(outNames.size());
        for (size_t i = 0; i < outNames.size(); ++i) {
            const armnn::BindingPointInfo b = parser->GetNetworkOutputBindingInfo(0, outNames[i]);
            (*outputs)[i].resize(b.second.GetNumElements());
            out.emplace_back(b.first, armnn::Tensor(b.second, (*outputs)[i].data()));
        }
        // The result is kept rather than returned at once, so the network is unloaded whether or
        // not the run succeeded. The runtime is shared by all rows and would otherwise keep each
        // network it has run.
        const bool ran = runtime.EnqueueWorkload(id, in, out) == armnn::Status::Success;
        runtime.UnloadNetwork(id);
        if (!ran)
            *error = QStringLiteral("Arm NN did not run the network");
        return ran;
    } catch (const armnn::Exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
}

OpOptions withActivation(int activation)
{
    OpOptions o;
    o.activation = activation;
    return o;
}

// Square window and equal strides in both directions; the activation keeps its default unless the
// caller sets it afterwards.
OpOptions pool(int filter, int stride, int padding)
{
    OpOptions o;
    o.filterW = o.filterH = filter;
    o.strideW = o.strideH = stride;
    o.padding = padding;
    return o;
}

// Convolution with weights [out, 3, 3, in] and a bias, written with full shapes.
int conv3x3(ModelBuilder &m, Numbers &n, const std::string &name, int input, int inChannels, int outChannels,
            const std::vector<int> &outShape, const OpOptions &o)
{
    // Each output sums 9 * inChannels products, so weights shrink with the square root of that
    // count to keep results near the size of the input. One input channel gives 1/3, eight give
    // about 0.118.
    const float scale = 1.0f / std::sqrt(9.0f * float(inChannels));
    const int w = m.addConstant(name + "/weights", {outChannels, 3, 3, inChannels},
                                n.take(size_t(outChannels) * 9 * size_t(inChannels), scale));
    const int b = m.addConstant(name + "/bias", {outChannels}, n.take(size_t(outChannels), 0.1f));
    // The output shape is taken from the caller and not worked out from the options, so a change
    // of stride, padding or dilation at a call needs a new shape there too.
    const int out = m.addTensor(name, outShape);
    m.addOperator(op::Conv2D, {input, w, b}, {out}, o);
    return out;
}

int depthwise3x3(ModelBuilder &m, Numbers &n, const std::string &name, int input, int channels, int multiplier,
                 const std::vector<int> &outShape, OpOptions o)
{
    // The options are passed by value, so setting the multiplier leaves the caller's copy alone.
    o.depthMultiplier = multiplier;
    const int outChannels = channels * multiplier;
    // The last dimension counts output channels: 3 channels with multiplier 2 give weights {1, 3,
    // 3, 6}, 54 values. Each output channel reads one input channel through 9 taps, hence the
    // fixed scale of about 1/3.
    const int w = m.addConstant(name + "/weights", {1, 3, 3, outChannels}, n.take(size_t(outChannels) * 9, 0.33f));
    const int b = m.addConstant(name + "/bias", {outChannels}, n.take(size_t(outChannels), 0.1f));
    const int out = m.addTensor(name, outShape);
    m.addOperator(op::DepthwiseConv2D, {input, w, b}, {out}, o);
    return out;
}

int dense(ModelBuilder &m, Numbers &n, const std::string &name, int input, int depth, int units,
          const std::vector<int> &outShape, int activation)
{
    const float scale = 1.0f / std::sqrt(float(depth));
    // Weights are stored as [units, depth], one row per output. The scale follows the same rule as
    // in conv3x3(), with `depth` products per sum: a depth of 12 gives about 0.289.
    const int w = m.addConstant(name + "/weights", {units, depth}, n.take(size_t(units) * size_t(depth), scale));
    const int b = m.addConstant(name + "/bias", {units}, n.take(size_t(units), 0.1f));
    const int out = m.addTensor(name, outShape);
    m.addOperator(op::FullyConnected, {input, w, b}, {out}, withActivation(activation));
    return out;
}

// A model with one operator on one input.
QByteArray single(int code, const std::vector<int> &inShape, const std::vector<int> &outShape,
                  const OpOptions &o = OpOptions())
{
    ModelBuilder m;
    const int in = m.addInput("input", inShape);
    const int out = m.addTensor("output", outShape);
    m.addOperator(code, {in}, {out}, o);
    m.markOutput(out);
    return m.finish();
}

// The builder's own classifier is not compared: its flatten keeps the batch size free through
// SHAPE, STRIDED_SLICE and PACK on run-time values, which Arm NN 20.08 cannot parse.

// The shape of the station's detector: spectrogram slices [n, 130, 20, 1] through convolutions,
// pools and a mean into class probabilities.
QByteArray detectorNet(int batch)
{
    // The seed does not depend on the batch size, so the batch 1 and batch 3 rows run with
    // identical weights.
    Numbers n(7);
    ModelBuilder m;
    const int in = m.addInput("spectrogram", {batch, 130, 20, 1});
    const int c1 = conv3x3(m, n, "conv1", in, 1, 8, {batch, 130, 20, 8}, withActivation(ActRelu));
    const int p1 = m.addTensor("pool1", {batch, 65, 10, 8});
    m.addOperator(op::MaxPool2D, {c1}, {p1}, pool(2, 2, PaddingValid));
    OpOptions dw = withActivation(ActRelu6);
    dw.padding = PaddingSame;
    const int d1 = depthwise3x3(m, n, "dw1", p1, 8, 1, {batch, 65, 10, 8}, dw);
    OpOptions strided = withActivation(ActRelu);
    strided.strideW = strided.strideH = 2;
    // SAME padding with stride 2 rounds up: 65 rows become 33 and 10 columns become 5.
    const int c2 = conv3x3(m, n, "conv2", d1, 8, 16, {batch, 33, 5, 16}, strided);
    const int p2 = m.addTensor("pool2", {batch, 17, 3, 16});
    // 33x5 becomes 17x3. The last row and column of windows reach one cell over the edge, so this
    // also covers averages taken over fewer than four cells.
    m.addOperator(op::AveragePool2D, {c2}, {p2}, pool(2, 2, PaddingSame));
    // Axes 1 and 2 are height and width. Without keepDims they disappear, which leaves the [batch,
    // 16] that the dense layer expects.
    const int axes = m.addConstantInt32("mean/axes", {2}, {1, 2});
    const int mean = m.addTensor("mean", {batch, 16});
    m.addOperator(op::Mean, {p2, axes}, {mean});
    const int h = dense(m, n, "dense1", mean, 16, 12, {batch, 12}, ActRelu);
    const int logits = dense(m, n, "dense2", h, 12, 4, {batch, 4}, ActNone);
    const int out = m.addTensor("probabilities", {batch, 4});
    m.addOperator(op::Softmax, {logits}, {out});
    m.markOutput(out);
    m.markOutput(logits); // near-uniform probabilities alone would hide small differences
    return m.finish();
}

} // namespace

// Qt Test calls initTestCase() once, then sameOutputs() for each row that sameOutputs_data() adds.
// A row is a finished model plus the shapes of its inputs; the expected values are not stored but
// come from Arm NN at run time.
class TestTfliteArmNN : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameOutputs_data();
    void sameOutputs();

private:
    // The pointer type has a function as its deleter, which must be given even while the pointer
    // is null. The runtime is created in initTestCase() and shared by the rows.
    armnn::IRuntimePtr runtime{nullptr, &armnn::IRuntime::Destroy};
};

void TestTfliteArmNN::initTestCase()
{
    armnn::IRuntime::CreationOptions options;
    // Backends in this directory are loaded while the runtime is created, so the path must be set
    // before Create(). The macro must be a string literal, since the message below joins it to
    // another one.
    options.m_DynamicBackendsPath = ARMNN_BACKEND_DIR;
    runtime = armnn::IRuntime::Create(options);
    // Without this check a missing backend would show up as a failure in each row. A failure here
    // makes Qt Test skip the rows altogether.
    QVERIFY2(runtime->GetDeviceSpec().GetSupportedBackends().count(armnn::Compute::CpuRef) == 1,
             "the CpuRef backend did not load from " ARMNN_BACKEND_DIR);
}

void TestTfliteArmNN::sameOutputs_data()
{
    // Column names and types must match the QFETCH lines in sameOutputs(), and each row streams
    // its values in this order.
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QVector<QVector<int>>>("inputShapes");
    using Shapes = QVector<QVector<int>>;

    {
        Numbers n(1);
        ModelBuilder m;
        const int in = m.addInput("input", {1, 8, 8, 2});
        const int out = conv3x3(m, n, "conv", in, 2, 4, {1, 8, 8, 4}, withActivation(ActRelu));
        m.markOutput(out);
        QTest::newRow("conv 3x3 same, relu") << m.finish() << Shapes{{1, 8, 8, 2}};
        // Arm NN 20.08 reads only the byte field of the operator code, as older readers do.
        m.setCodeStyle(ModelBuilder::CodeStyle::ByteOnly);
        // Finishes the same builder a second time, so this row relies on finish() leaving the
        // graph in place. Graph and weights are those of the row above.
        QTest::newRow("conv 3x3 same, relu, byte operator codes") << m.finish() << Shapes{{1, 8, 8, 2}};
    }
    {
        Numbers n(2);
        ModelBuilder m;
        const int in = m.addInput("input", {2, 9, 7, 3});
        OpOptions o;
        o.padding = PaddingValid;
        o.strideH = 2;
        o.strideW = 1;
        // VALID padding gives (9 - 3) / 2 + 1 = 4 rows and (7 - 3) / 1 + 1 = 5 columns. Different
        // strides per direction make a swap of the two fields visible.
        const int out = conv3x3(m, n, "conv", in, 3, 5, {2, 4, 5, 5}, o);
        m.markOutput(out);
        QTest::newRow("conv 3x3 valid, stride 2x1") << m.finish() << Shapes{{2, 9, 7, 3}};
    }
    {
        Numbers n(3);
        ModelBuilder m;
        const int in = m.addInput("input", {1, 7, 7, 3});
        OpOptions o;
        o.strideW = o.strideH = 2;
        const int out = depthwise3x3(m, n, "dw", in, 3, 2, {1, 4, 4, 6}, o);
        m.markOutput(out);
        QTest::newRow("depthwise same, stride 2, multiplier 2") << m.finish() << Shapes{{1, 7, 7, 3}};
    }
    {
        Numbers n(11);
        ModelBuilder m;
        const int in = m.addInput("input", {1, 9, 8, 2});
        OpOptions o = withActivation(ActRelu6);
        o.dilationH = 2;
        o.dilationW = 3;
        // With dilation the 3x3 kernel spans 5 rows and 7 columns, and SAME padding with stride 1
        // still keeps 9x8.
        const int out = conv3x3(m, n, "conv", in, 2, 3, {1, 9, 8, 3}, o);
        m.markOutput(out);
        QTest::newRow("conv 3x3 same, dilation 2x3, relu6") << m.finish() << Shapes{{1, 9, 8, 2}};
    }
    {
        Numbers n(12);
        ModelBuilder m;
        const int in = m.addInput("input", {1, 8, 9, 4});
        // Arm NN 20.08 refuses a fused RELU_N1_TO_1, so that activation is compared nowhere here.
        OpOptions o = withActivation(ActTanh);
        o.padding = PaddingValid;
        o.dilationH = 2;
        // Dilation 2 makes the kernel span 5 rows, so 8 - 5 + 1 = 4 rows remain; the width is not
        // dilated and gives 9 - 3 + 1 = 7.
        const int out = depthwise3x3(m, n, "dw", in, 4, 1, {1, 4, 7, 4}, o);
        m.markOutput(out);
        QTest::newRow("depthwise valid, dilation 2x1, tanh") << m.finish() << Shapes{{1, 8, 9, 4}};
    }
    QTest::newRow("max pool 2 valid") << single(op::MaxPool2D, {1, 8, 6, 3}, {1, 4, 3, 3}, pool(2, 2, PaddingValid))
                                      << Shapes{{1, 8, 6, 3}};
    // Windows at the edges hang over by one cell. Inputs are centred on zero, so a window can be
    // all negative, and a padding cell wrongly taken as 0 would then win the maximum.
    QTest::newRow("max pool 3 same") << single(op::MaxPool2D, {1, 7, 5, 2}, {1, 4, 3, 2}, pool(3, 2, PaddingSame))
                                     << Shapes{{1, 7, 5, 2}};
    // Padding cells do not count in the average.
    QTest::newRow("average pool 3 same")
        << single(op::AveragePool2D, {1, 7, 7, 2}, {1, 4, 4, 2}, pool(3, 2, PaddingSame)) << Shapes{{1, 7, 7, 2}};
    {
        Numbers n(4);
        ModelBuilder m;
        const int in = m.addInput("input", {3, 12});
        m.markOutput(dense(m, n, "dense", in, 12, 5, {3, 5}, ActRelu));
        QTest::newRow("fully connected, relu") << m.finish() << Shapes{{3, 12}};
    }
    {
        // Reshape by the option and by a constant shape tensor, into a fully connected layer.
        Numbers n(5);
        ModelBuilder m;
        const int in = m.addInput("input", {2, 4, 3, 2});
        OpOptions o;
        o.hasNewShape = true;
        // The option and the constant tensor name the same shape, so the result does not depend on
        // which of them a reader prefers. Both keep the 48 elements: 2 * 4 * 3 * 2 = 2 * 24.
        o.newShape = {2, 24};
        const int shape = m.addConstantInt32("shape", {2}, {2, 24});
        const int flat = m.addTensor("flat", {2, 24});
        m.addOperator(op::Reshape, {in, shape}, {flat}, o);
        m.markOutput(dense(m, n, "dense", flat, 24, 3, {2, 3}, ActNone));
        QTest::newRow("reshape, fully connected") << m.finish() << Shapes{{2, 4, 3, 2}};
    }
    {
        OpOptions o;
        // A beta other than 1 changes the probabilities, so a reader that missed this field would
        // give different outputs.
        o.beta = 0.7f;
        QTest::newRow("softmax") << single(op::Softmax, {3, 10}, {3, 10}, o) << Shapes{{3, 10}};
    }
    QTest::newRow("tanh") << single(op::Tanh, {2, 7}, {2, 7}) << Shapes{{2, 7}};
    QTest::newRow("relu") << single(op::Relu, {2, 7}, {2, 7}) << Shapes{{2, 7}};
    QTest::newRow("relu6") << single(op::Relu6, {2, 7}, {2, 7}) << Shapes{{2, 7}};
    {
        OpOptions o;
        o.squeezeDims = {2};
        QTest::newRow("squeeze") << single(op::Squeeze, {2, 3, 1, 4}, {2, 3, 4}, o) << Shapes{{2, 3, 1, 4}};
    }
    {
        ModelBuilder m;
        const int a = m.addInput("a", {3, 6, 4});
        const int begin = m.addConstantInt32("begin", {3}, {1, 1, 0});
        const int end = m.addConstantInt32("end", {3}, {3, 6, 3});
        const int step = m.addConstantInt32("step", {3}, {1, 2, 1});
        const int out = m.addTensor("slice", {2, 3, 4});
        OpOptions o;
        // Bit 2 is set, so the end value 3 on the last axis is ignored and all 4 elements are
        // taken. The first axis takes indices 1 and 2, the second 1, 3 and 5, which gives {2, 3,
        // 4}.
        o.endMask = 4;
        m.addOperator(op::StridedSlice, {a, begin, end, step}, {out}, o);
        m.markOutput(out);
        QTest::newRow("strided slice") << m.finish() << Shapes{{3, 6, 4}};
    }
    {
        // Quantised weights: checks the scale and zero point fields of the file.
        ModelBuilder m;
        const int a = m.addInput("a", {2, 6});
        QByteArray raw;
        for (int v : {-128, -40, 0, 3, 77, 127, 5, -1, 60, -90, 12, 100})
            raw.append(char(int8_t(v)));
        const int q = m.addConstantRaw("weights/int8", {2, 6}, tensortype::Int8, raw);
        // The real value is 0.0125 * (q - 3): -128 becomes -1.6375, 3 becomes 0 and 127 becomes
        // 1.55. A zero point other than 0 is needed for a misread field to show.
        m.setQuantization(q, {0.0125f}, {3});
        const int w = m.addTensor("weights", {2, 6});
        m.addOperator(op::Dequantize, {q}, {w});
        const int out = m.addTensor("sum", {2, 6});
        m.addOperator(op::Add, {a, w}, {out});
        m.markOutput(out);
        QTest::newRow("dequantize int8, add") << m.finish() << Shapes{{2, 6}};
    }
    // Arm NN 20.08 has no float16 tensors, so float16 weights are compared nowhere here.
    QTest::newRow("logistic") << single(op::Logistic, {1, 4, 5, 2}, {1, 4, 5, 2}) << Shapes{{1, 4, 5, 2}};
    {
        ModelBuilder m;
        const int a = m.addInput("a", {1, 4, 4, 3});
        const int b = m.addInput("b", {1, 4, 4, 3});
        const int sum = m.addTensor("sum", {1, 4, 4, 3});
        m.addOperator(op::Add, {a, b}, {sum}, withActivation(ActRelu));
        const int product = m.addTensor("product", {1, 4, 4, 3});
        m.addOperator(op::Mul, {sum, b}, {product});
        m.markOutput(product);
        QTest::newRow("add relu, mul") << m.finish() << Shapes{{1, 4, 4, 3}, {1, 4, 4, 3}};
    }
    {
        // (5 - 2) / 2 + 1 is 2 in whole numbers, so the fifth row falls outside every window. The
        // activation applies to the averages, not to the cells.
        OpOptions o = pool(2, 2, PaddingValid);
        o.activation = ActRelu;
        QTest::newRow("average pool 2 valid, relu")
            << single(op::AveragePool2D, {2, 5, 4, 3}, {2, 2, 2, 3}, o) << Shapes{{2, 5, 4, 3}};
    }
    {
        // The second operand broadcasts over height and width.
        ModelBuilder m;
        const int a = m.addInput("a", {2, 3, 4, 3});
        const int b = m.addInput("b", {1, 1, 1, 3});
        const int sum = m.addTensor("sum", {2, 3, 4, 3});
        m.addOperator(op::Add, {a, b}, {sum});
        const int product = m.addTensor("product", {2, 3, 4, 3});
        m.addOperator(op::Mul, {sum, b}, {product}, withActivation(ActRelu6));
        m.markOutput(product);
        QTest::newRow("add and mul broadcast, relu6") << m.finish() << Shapes{{2, 3, 4, 3}, {1, 1, 1, 3}};
    }
    {
        ModelBuilder m;
        const int a = m.addInput("a", {1, 3, 4, 2});
        // One pair of before and after per axis: height 1 + 3 + 2 = 6, width 2 + 4 + 0 = 6,
        // channels 0 + 2 + 1 = 3. The uneven pairs would expose a swap of before and after.
        const int paddings = m.addConstantInt32("paddings", {4, 2}, {0, 0, 1, 2, 2, 0, 0, 1});
        const int out = m.addTensor("padded", {1, 6, 6, 3});
        m.addOperator(op::Pad, {a, paddings}, {out});
        m.markOutput(out);
        QTest::newRow("pad") << m.finish() << Shapes{{1, 3, 4, 2}};
    }
    {
        ModelBuilder m;
        const int a = m.addInput("a", {2, 5, 6, 3});
        const int axes = m.addConstantInt32("axes", {2}, {1, 2});
        const int out = m.addTensor("mean", {2, 1, 1, 3});
        OpOptions o;
        // Keeps the averaged axes with size 1, giving {2, 1, 1, 3}; detectorNet() covers the form
        // that drops them.
        o.keepDims = true;
        m.addOperator(op::Mean, {a, axes}, {out}, o);
        m.markOutput(out);
        QTest::newRow("mean over height and width") << m.finish() << Shapes{{2, 5, 6, 3}};
    }
    {
        ModelBuilder m;
        const int a = m.addInput("a", {1, 3, 3, 2});
        const int b = m.addInput("b", {1, 3, 3, 4});
        const int out = m.addTensor("joined", {1, 3, 3, 6});
        OpOptions o = withActivation(ActRelu);
        o.axis = 3;
        m.addOperator(op::Concatenation, {a, b}, {out}, o);
        m.markOutput(out);
        QTest::newRow("concatenation on channels, relu") << m.finish() << Shapes{{1, 3, 3, 2}, {1, 3, 3, 4}};
    }
    {
        ModelBuilder m;
        const int a = m.addInput("a", {2, 3, 4});
        const int b = m.addInput("b", {2, 1, 4});
        const int out = m.addTensor("joined", {2, 4, 4});
        OpOptions o;
        // Joining on a middle axis interleaves the operands: for each of the 2 outer entries come
        // 12 values of `a`, then 4 of `b`.
        o.axis = 1;
        m.addOperator(op::Concatenation, {a, b}, {out}, o);
        m.markOutput(out);
        QTest::newRow("concatenation on a middle axis") << m.finish() << Shapes{{2, 3, 4}, {2, 1, 4}};
    }
    QTest::newRow("detector net, batch 1") << detectorNet(1) << Shapes{{1, 130, 20, 1}};
    QTest::newRow("detector net, batch 3") << detectorNet(3) << Shapes{{3, 130, 20, 1}};
}

void TestTfliteArmNN::sameOutputs()
{
    QFETCH(QByteArray, model);
    QFETCH(QVector<QVector<int>>, inputShapes);

    // One generator fills all inputs of a row in turn, so two inputs of equal shape still get
    // different values. With the scale of 2 below they lie in [-2, 2).
    Numbers n(1234);
    Tensors inputs;
    for (const QVector<int> &shape : inputShapes)
        inputs.push_back(n.take(elements(std::vector<int>(shape.begin(), shape.end())), 2.0f));

    Tensors ours, reference;
    QString error;
    // QVERIFY2 leaves the function on failure, so the comparison below only runs when both
    // runtimes have filled their outputs.
    QVERIFY2(runOurs(model, inputs, &ours, &error), qPrintable(error));
    QVERIFY2(runArmNN(*runtime, model, inputs, &reference, &error), qPrintable(error));

    // Counts and sizes are compared before the values, because the loops index `reference` with
    // the bounds of `ours`.
    QCOMPARE(ours.size(), reference.size());
    for (size_t o = 0; o < ours.size(); ++o) {
        QCOMPARE(ours[o].size(), reference[o].size());
        for (size_t i = 0; i < ours[o].size(); ++i) {
            const float expected = reference[o][i];
            // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 for an
            // expected 0.2, 4e-5 for an expected 4. A purely relative bound would demand too much
            // of values close to zero.
            if (std::fabs(ours[o][i] - expected) > 1e-5f * std::max(1.0f, std::fabs(expected)))
                QFAIL(qPrintable(QStringLiteral("output %1 value %2: ours %3, Arm NN %4")
                                     .arg(o)
                                     .arg(i)
                                     .arg(double(ours[o][i]), 0, 'g', 9)
                                     .arg(double(expected), 0, 'g', 9)));
        }
    }
}

// Supplies main() with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestTfliteArmNN)
#include "test_tflite_armnn.moc"
