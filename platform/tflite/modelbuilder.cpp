/*
 * Gathers tensors, constant bytes and operators in plain vectors and turns them into a TensorFlow
 * Lite flatbuffer in one final step. The add functions append to one shared record and return
 * tensor indices, which later calls pass back to wire operators together or to mark outputs.
 * finish only reads that record: it derives the operator code table, then writes tensors,
 * operators, a single subgraph and the data buffers into a local builder, so it can be called
 * again after more additions. The classifier function drives the same interface to assemble a
 * complete small network, and the half-precision conversion stands apart from the builder.
 */
#include "platform/tflite/modelbuilder.h"

#include "tflite_generated.h"

#include <cmath>
#include <cstring>

namespace tflrt {

namespace fb = vespera::tflfb;

// Everything is stored by position: a tensor's place in its vector is the number used in operator
// inputs and outputs, so entries may be appended but not reordered or removed.
struct ModelBuilder::Data
{
    struct Tensor
    {
        std::string name;
        std::vector<int> shape;
        int type = tensortype::Float32;
        // Index into the list of buffers. The default 0 refers to the empty first entry and so
        // marks a tensor without contents.
        uint32_t buffer = 0;
        std::vector<float> scale;
        std::vector<int64_t> zeroPoint;
        int quantizedDimension = 0;
        // Kept apart from the scale vector so that finish can leave out the quantization table
        // entirely for tensors that never had it set.
        bool quantized = false;
    };
    struct Operator
    {
        int code = 0;
        std::string custom;
        std::vector<int> inputs, outputs;
        OpOptions options;
    };
    std::vector<Tensor> tensors;
    std::vector<QByteArray> buffers{QByteArray()}; // buffer 0 stays empty, as the format expects
    std::vector<Operator> ops;
    std::vector<int> inputs, outputs;
    CodeStyle style = CodeStyle::Both;
};

ModelBuilder::ModelBuilder() : d(new Data) {}
ModelBuilder::~ModelBuilder() = default;

int ModelBuilder::addInput(const std::string &name, const std::vector<int> &shape, int fileType)
{
    const int t = addTensor(name, shape, fileType);
    d->inputs.push_back(t);
    return t;
}

// Also the base of the input and constant functions, so all three share one numbering. An empty
// shape is stored as given; the classifier uses that for intermediate results whose dimensions are
// left to the runtime.
int ModelBuilder::addTensor(const std::string &name, const std::vector<int> &shape, int fileType)
{
    Data::Tensor t;
    t.name = name;
    t.shape = shape;
    t.type = fileType;
    d->tensors.push_back(t);
    return int(d->tensors.size() - 1);
}

// Appends one buffer per constant, even when two have equal contents, and links it by index. The
// byte count has to match the shape and element type; the caller ensures this.
int ModelBuilder::addConstantRaw(const std::string &name, const std::vector<int> &shape, int fileType,
                                 const QByteArray &bytes)
{
    const int t = addTensor(name, shape, fileType);
    d->buffers.push_back(bytes);
    d->tensors[size_t(t)].buffer = uint32_t(d->buffers.size() - 1);
    return t;
}

int ModelBuilder::addConstant(const std::string &name, const std::vector<int> &shape, const std::vector<float> &values)
{
    // QByteArray copies the memory here, so the vector may go away after the call. The bytes are
    // taken as they lie in memory, which fits the little-endian format on a little-endian host.
    return addConstantRaw(name, shape, tensortype::Float32,
                          QByteArray(reinterpret_cast<const char *>(values.data()), int(values.size() * sizeof(float))));
}

int ModelBuilder::addConstantInt32(const std::string &name, const std::vector<int> &shape,
                                   const std::vector<int32_t> &values)
{
    return addConstantRaw(name, shape, tensortype::Int32,
                          QByteArray(reinterpret_cast<const char *>(values.data()), int(values.size() * sizeof(int32_t))));
}

void ModelBuilder::setQuantization(int tensor, const std::vector<float> &scale, const std::vector<int64_t> &zeroPoint,
                                   int quantizedDimension)
{
    // The checked access throws std::out_of_range for a number that was not handed out; a negative
    // one becomes a huge size_t and is caught the same way.
    Data::Tensor &t = d->tensors.at(size_t(tensor));
    t.scale = scale;
    t.zeroPoint = zeroPoint;
    t.quantizedDimension = quantizedDimension;
    t.quantized = true;
}

// Operators are written in the order they are added, so a producer should be added before the
// operators that consume its result. Tensor numbers are stored as given.
void ModelBuilder::addOperator(int code, const std::vector<int> &inputs, const std::vector<int> &outputs,
                               const OpOptions &options)
{
    d->ops.push_back({code, std::string(), inputs, outputs, options});
}

void ModelBuilder::addCustomOperator(const std::string &name, const std::vector<int> &inputs,
                                     const std::vector<int> &outputs)
{
    // All custom operators share one code, so the name is what tells them apart when finish builds
    // the code table.
    d->ops.push_back({op::Custom, name, inputs, outputs, OpOptions()});
}

void ModelBuilder::markOutput(int tensor) { d->outputs.push_back(tensor); }

void ModelBuilder::setCodeStyle(CodeStyle style) { d->style = style; }

namespace {

// Returns the union's type tag together with the offset of the table, since the two must agree for
// a reader to interpret the options. It writes a complete table into the builder, so it has to run
// before the enclosing operator table is started; flatbuffers does not allow nested construction.
std::pair<fb::BuiltinOptions, flatbuffers::Offset<void>> writeOptions(flatbuffers::FlatBufferBuilder &b, int code,
                                                                      const OpOptions &o)
{
    using Opt = fb::BuiltinOptions;
    switch (code) {
    case op::Conv2D:
        return {Opt::BuiltinOptions_Conv2DOptions,
                fb::CreateConv2DOptions(b, int8_t(o.padding), o.strideW, o.strideH, int8_t(o.activation), o.dilationW,
                                        o.dilationH)
                    .Union()};
    case op::DepthwiseConv2D:
        return {Opt::BuiltinOptions_DepthwiseConv2DOptions,
                fb::CreateDepthwiseConv2DOptions(b, int8_t(o.padding), o.strideW, o.strideH, o.depthMultiplier,
                                                 int8_t(o.activation), o.dilationW, o.dilationH)
                    .Union()};
    case op::MaxPool2D:
    case op::AveragePool2D:
        return {Opt::BuiltinOptions_Pool2DOptions,
                fb::CreatePool2DOptions(b, int8_t(o.padding), o.strideW, o.strideH, o.filterW, o.filterH,
                                        int8_t(o.activation))
                    .Union()};
    case op::FullyConnected:
        return {Opt::BuiltinOptions_FullyConnectedOptions,
                fb::CreateFullyConnectedOptions(b, int8_t(o.activation), int8_t(o.weightsFormat), o.keepNumDims)
                    .Union()};
    case op::Softmax:
        return {Opt::BuiltinOptions_SoftmaxOptions, fb::CreateSoftmaxOptions(b, o.beta).Union()};
    case op::Concatenation:
        return {Opt::BuiltinOptions_ConcatenationOptions,
                fb::CreateConcatenationOptions(b, o.axis, int8_t(o.activation)).Union()};
    case op::Add:
        return {Opt::BuiltinOptions_AddOptions, fb::CreateAddOptions(b, int8_t(o.activation)).Union()};
    case op::Mul:
        return {Opt::BuiltinOptions_MulOptions, fb::CreateMulOptions(b, int8_t(o.activation)).Union()};
    case op::Reshape:
        // Without a stored shape no options are written, and the target shape has to come from the
        // second input, as in the classifier's flatten step.
        if (!o.hasNewShape)
            return {Opt::BuiltinOptions_NONE, 0};
        return {Opt::BuiltinOptions_ReshapeOptions,
                fb::CreateReshapeOptions(b, b.CreateVector(o.newShape)).Union()};
    case op::Pad:
        return {Opt::BuiltinOptions_PadOptions, fb::CreatePadOptions(b).Union()};
    case op::Mean:
        return {Opt::BuiltinOptions_ReducerOptions, fb::CreateReducerOptions(b, o.keepDims).Union()};
    case op::Squeeze:
        return {Opt::BuiltinOptions_SqueezeOptions,
                fb::CreateSqueezeOptions(b, b.CreateVector(o.squeezeDims)).Union()};
    case op::StridedSlice:
        return {Opt::BuiltinOptions_StridedSliceOptions,
                fb::CreateStridedSliceOptions(b, o.beginMask, o.endMask, o.ellipsisMask, o.newAxisMask,
                                              o.shrinkAxisMask, o.offset)
                    .Union()};
    case op::Dequantize:
        return {Opt::BuiltinOptions_DequantizeOptions, fb::CreateDequantizeOptions(b).Union()};
    case op::Shape:
        return {Opt::BuiltinOptions_ShapeOptions, fb::CreateShapeOptions(b, int8_t(o.outType)).Union()};
    case op::Pack:
        return {Opt::BuiltinOptions_PackOptions, fb::CreatePackOptions(b, o.valuesCount, o.axis).Union()};
    default:
        // Activations such as Relu or Tanh, and custom operators, end up here: tag NONE with a
        // null offset.
        return {Opt::BuiltinOptions_NONE, 0};
    }
}

} // namespace

QByteArray ModelBuilder::finish() const
{
    flatbuffers::FlatBufferBuilder b;

    // One operator code per distinct (code, custom name), in order of first use.
    std::vector<std::pair<int, std::string>> codes;
    // Parallel to the operators: entry i holds the code table position for operator i. For
    // example, Conv2D, MaxPool2D, Conv2D gives the codes 3, 17 and the indices 0, 1, 0.
    std::vector<uint32_t> codeIndex;
    for (const Data::Operator &o : d->ops) {
        size_t i = 0;
        while (i < codes.size() && !(codes[i].first == o.code && codes[i].second == o.custom))
            ++i;
        if (i == codes.size())
            codes.emplace_back(o.code, o.custom);
        codeIndex.push_back(uint32_t(i));
    }
    std::vector<flatbuffers::Offset<fb::OperatorCode>> codeOffsets;
    for (const auto &c : codes) {
        const auto custom = c.second.empty() ? 0 : b.CreateString(c.second);
        // The byte field cannot hold numbers above 127, so larger ones are capped to the
        // placeholder 127 and the integer field carries the real value. Code 77 is written as 77
        // in both fields, while 130 would become 127 and 130. With a single-field style the other
        // field is 0.
        const int8_t byteCode = d->style == CodeStyle::IntOnly ? 0 : int8_t(std::min(c.first, 127));
        const int32_t intCode = d->style == CodeStyle::ByteOnly ? 0 : c.first;
        codeOffsets.push_back(fb::CreateOperatorCode(b, byteCode, custom, 1, intCode));
    }

    std::vector<flatbuffers::Offset<fb::Tensor>> tensors;
    for (const Data::Tensor &t : d->tensors) {
        flatbuffers::Offset<fb::QuantizationParameters> q = 0;
        // The vectors are created as arguments, so they are finished before the table itself
        // begins. Minimum, maximum and the details union are left out.
        if (t.quantized)
            q = fb::CreateQuantizationParameters(b, 0, 0, b.CreateVector(t.scale), b.CreateVector(t.zeroPoint),
                                                 0, 0, t.quantizedDimension);
        tensors.push_back(fb::CreateTensor(b, b.CreateVector(t.shape), int8_t(t.type), t.buffer,
                                           b.CreateString(t.name), q));
    }

    std::vector<flatbuffers::Offset<fb::Operator>> ops;
    for (size_t i = 0; i < d->ops.size(); ++i) {
        const Data::Operator &o = d->ops[i];
        const auto inputs = b.CreateVector(o.inputs);
        const auto outputs = b.CreateVector(o.outputs);
        const auto options = writeOptions(b, o.code, o.options);
        ops.push_back(fb::CreateOperator(b, codeIndex[i], inputs, outputs, options.first, options.second));
    }

    // The input and output lists keep the order of the addInput and markOutput calls, which fixes
    // the positions a caller later uses to address them.
    const auto subgraph = fb::CreateSubGraph(b, b.CreateVector(tensors), b.CreateVector(d->inputs),
                                             b.CreateVector(d->outputs), b.CreateVector(ops), b.CreateString("main"));
    std::vector<flatbuffers::Offset<fb::Buffer>> buffers;
    for (const QByteArray &bytes : d->buffers) {
        // An entry without a data vector still has to be written, because tensors refer to buffers
        // by position and skipping one would shift all later indices.
        if (bytes.isEmpty()) {
            buffers.push_back(fb::CreateBuffer(b));
            continue;
        }
        // Must come directly before the vector it applies to: the builder grows from back to front
        // and pads for this exact size, so that the contents start on a 16-byte boundary.
        b.ForceVectorAlignment(size_t(bytes.size()), 1, 16);
        const auto data = b.CreateVector(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        buffers.push_back(fb::CreateBuffer(b, data));
    }
    const auto model = fb::CreateModel(b, 3, b.CreateVector(codeOffsets), b.CreateVector(&subgraph, 1),
                                       b.CreateString("Vespera model builder"), b.CreateVector(buffers));
    // Adds the root offset and the file identifier; the buffer may only be read after this.
    fb::FinishModelBuffer(b, model);
    // Makes a deep copy, since the builder's memory is released on return.
    return QByteArray(reinterpret_cast<const char *>(b.GetBufferPointer()), int(b.GetSize()));
}

// Rebiases the exponent from 127 to 15 and cuts the mantissa from 23 to 10 bits. For 1.0f the
// exponent becomes 15 and the mantissa is 0, giving 0x3c00.
uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const int exponent = int((bits >> 23) & 0xffu) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    // Infinity keeps its sign. A NaN loses its payload but gets a mantissa bit set, as a zero
    // mantissa would turn it into infinity.
    if (((bits >> 23) & 0xffu) == 0xffu)
        return uint16_t(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00u);
    // Too small for a normal half, so the result is subnormal or zero. Below 2^-25 even rounding
    // up cannot reach the smallest subnormal; zeros and float subnormals leave here too, with
    // their sign.
    if (exponent <= 0) {
        if (exponent < -10)
            return sign;
        // Subnormals have no implicit leading one, so it is made explicit and shifted into place.
        // For 2^-24 the exponent is -9 and the shift 23, which leaves 1, the smallest subnormal.
        // Rounding up from 0x3ff gives 0x400, which is correctly the smallest normal half.
        mantissa |= 0x800000u;
        const int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fffu;
    // Ties go to the even neighbour: 1 + 2^-11 stays 0x3c00, while 1 + 3 * 2^-11 becomes 0x3c02.
    // At the top, 65520 carries from 0x7bff to 0x7c00, which is infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half; // may carry into the exponent, which is the correct rounding
    return uint16_t(sign | half);
}

QByteArray ModelBuilder::classifier(int height, int width, int filters1, int filters2, int hidden, int outputs,
                                    bool softmax, uint32_t seed)
{
    // Shared by all weight calls below, so their order determines the values; moving one changes
    // the model produced for a given seed. Seeds 0 and 1 give the same model.
    uint32_t state = seed ? seed : 1;
    // Small values around zero, scaled by fan-in so that activations stay in a sane range.
    auto weights = [&state](size_t n, int fanIn) {
        std::vector<float> w(n);
        const float scale = 1.0f / std::sqrt(float(fanIn));
        for (float &v : w) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly, so the value lies in [-1, 1) before scaling.
            // A fan-in of 9 narrows that to about a third either side of zero.
            v = (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f) * scale;
        }
        return w;
    };
    ModelBuilder m;
    const int in = m.addInput("input", {1, height, width, 1});
    // Padding stays at its default, same, with stride 1, so the convolutions keep height and width
    // and only the pools shrink the image.
    OpOptions conv;
    conv.activation = ActRelu;
    OpOptions pool;
    pool.filterW = pool.filterH = pool.strideW = pool.strideH = 2;
    pool.padding = PaddingValid;

    const int w1 = m.addConstant("conv1/weights", {filters1, 3, 3, 1}, weights(size_t(filters1) * 9, 9));
    const int b1 = m.addConstant("conv1/bias", {filters1}, weights(size_t(filters1), 9));
    const int c1 = m.addTensor("conv1");
    m.addOperator(op::Conv2D, {in, w1, b1}, {c1}, conv);
    const int p1 = m.addTensor("pool1");
    m.addOperator(op::MaxPool2D, {c1}, {p1}, pool);
    const int w2 = m.addConstant("conv2/weights", {filters2, 3, 3, filters1},
                                 weights(size_t(filters2) * 9 * filters1, 9 * filters1));
    const int b2 = m.addConstant("conv2/bias", {filters2}, weights(size_t(filters2), 9 * filters1));
    const int c2 = m.addTensor("conv2");
    m.addOperator(op::Conv2D, {p1, w2, b2}, {c2}, conv);
    const int p2 = m.addTensor("pool2");
    m.addOperator(op::MaxPool2D, {c2}, {p2}, pool);

    // Flatten that keeps the batch size free: shape -> batch -> [batch, -1] -> reshape.
    const int shape = m.addTensor("flatten/shape", {4}, tensortype::Int32);
    m.addOperator(op::Shape, {p2}, {shape});
    const int begin = m.addConstantInt32("flatten/begin", {1}, {0});
    const int end = m.addConstantInt32("flatten/end", {1}, {1});
    const int step = m.addConstantInt32("flatten/step", {1}, {1});
    const int batch = m.addTensor("flatten/batch", {}, tensortype::Int32);
    OpOptions slice;
    // Bit 0 drops the sliced dimension, so the batch size comes out as a scalar and can be packed
    // with the scalar -1 into a vector of two.
    slice.shrinkAxisMask = 1;
    m.addOperator(op::StridedSlice, {shape, begin, end, step}, {batch}, slice);
    const int rest = m.addConstantInt32("flatten/rest", {}, {-1});
    const int target = m.addTensor("flatten/target", {2}, tensortype::Int32);
    OpOptions pack;
    pack.valuesCount = 2;
    m.addOperator(op::Pack, {batch, rest}, {target}, pack);
    const int flat = m.addTensor("flatten");
    m.addOperator(op::Reshape, {p2, target}, {flat});

    // Must equal what the reshape infers for -1. Each valid 2x2 pool halves with rounding down, so
    // 28x28 with 16 filters gives 7 * 7 * 16 = 784, and 29x29 gives the same. Height and width
    // must be at least 4, or nothing remains after the second pool.
    const int depth = ((height / 2) / 2) * ((width / 2) / 2) * filters2;
    const int w3 = m.addConstant("dense1/weights", {hidden, depth}, weights(size_t(hidden) * depth, depth));
    const int b3 = m.addConstant("dense1/bias", {hidden}, weights(size_t(hidden), depth));
    const int d1 = m.addTensor("dense1");
    OpOptions relu;
    relu.activation = ActRelu;
    m.addOperator(op::FullyConnected, {flat, w3, b3}, {d1}, relu);
    const int w4 = m.addConstant("dense2/weights", {outputs, hidden}, weights(size_t(outputs) * hidden, hidden));
    const int b4 = m.addConstant("dense2/bias", {outputs}, weights(size_t(outputs), hidden));
    const int d2 = m.addTensor("dense2");
    m.addOperator(op::FullyConnected, {d1, w4, b4}, {d2});
    // Without softmax the raw scores of the last dense layer are the model's output.
    int out = d2;
    if (softmax) {
        out = m.addTensor("probabilities");
        m.addOperator(op::Softmax, {d2}, {out});
    }
    m.markOutput(out);
    return m.finish();
}

} // namespace tflrt
