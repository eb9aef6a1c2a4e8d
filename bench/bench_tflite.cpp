// The runtime on a classifier of the detector's size against the same network built directly
// with XNNPACK, single thread: [n,130,20,1] -> conv 3x3x16 relu -> max pool 2 -> conv 3x3x32
// relu -> max pool 2 -> dense 64 relu -> dense 3.

#include "platform/tflite/c_api.h"
#include "platform/tflite/modelbuilder.h"
#include "platform/tflite/xnndelegate.h"
#include "bench/agreement.h"
#include "bench/benchmain.h"

#include <benchmark/benchmark.h>
#include <xnnpack.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace tflrt;

namespace {

constexpr int H = 130, W = 20, C1 = 16, C2 = 32, Hidden = 64, Out = 3;
// Each 2x2 pooling halves both sides and drops an odd row: 130x20 becomes 65x10, then 32x5, so
// Depth is 32 * 5 * 32 = 5120. Dividing by 4 at once gives the same result as halving twice.
constexpr int Depth = (H / 4) * (W / 4) * C2;

// Repeatable pseudo-random numbers in [-scale, scale): the same seed gives the same vector, which
// lets both networks run on equal data. The seed wraps modulo 2^32, and its upper 24 bits fit a
// float exactly, so the fraction stays below 1.
std::vector<float> values(size_t n, uint32_t seed, float scale)
{
    std::vector<float> v(n);
    for (float &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = (float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f) * scale;
    }
    return v;
}

// Convolution kernels are stored as output, height, width, input and dense ones as output, input,
// an order that both sides take unchanged. The scale falls as the inputs per output grow (0.3 for
// 9, 0.08 for 144, 0.014 for 5120), so that scale times the root of that number stays near 1 and
// the values neither explode nor fade from layer to layer.
struct Weights
{
    std::vector<float> w1 = values(C1 * 9, 1, 0.3f), b1 = values(C1, 2, 0.1f);
    std::vector<float> w2 = values(C2 * 9 * C1, 3, 0.08f), b2 = values(C2, 4, 0.1f);
    std::vector<float> w3 = values(size_t(Hidden) * Depth, 5, 0.014f), b3 = values(Hidden, 6, 0.1f);
    std::vector<float> w4 = values(Out * Hidden, 7, 0.12f), b4 = values(Out, 8, 0.1f);
};

const Weights &weights()
{
    // Built on first use and kept until the program ends, so both networks take their weights from
    // the same arrays.
    static const Weights w;
    return w;
}

QByteArray buildModel()
{
    const Weights &w = weights();
    ModelBuilder m;
    // The batch size of 1 is only a starting value; Runtime::setup resizes it.
    const int in = m.addInput("image", {1, H, W, 1});
    OpOptions conv, pool, relu;
    conv.activation = relu.activation = ActRelu;
    pool.padding = PaddingValid;
    pool.filterH = pool.filterW = pool.strideH = pool.strideW = 2;
    const int c1 = m.addTensor("c1"), p1 = m.addTensor("p1"), c2 = m.addTensor("c2"), p2 = m.addTensor("p2");
    m.addOperator(op::Conv2D, {in, m.addConstant("w1", {C1, 3, 3, 1}, w.w1), m.addConstant("b1", {C1}, w.b1)}, {c1},
                  conv);
    m.addOperator(op::MaxPool2D, {c1}, {p1}, pool);
    m.addOperator(op::Conv2D, {p1, m.addConstant("w2", {C2, 3, 3, C1}, w.w2), m.addConstant("b2", {C2}, w.b2)}, {c2},
                  conv);
    m.addOperator(op::MaxPool2D, {c2}, {p2}, pool);
    // The -1 lets the batch size follow the input: 500 images of 32x5x32 values become 500 rows of
    // 5120.
    const int target = m.addConstantInt32("target", {2}, {-1, Depth}), flat = m.addTensor("flat");
    m.addOperator(op::Reshape, {p2, target}, {flat});
    const int d1 = m.addTensor("d1"), d2 = m.addTensor("d2");
    m.addOperator(op::FullyConnected,
                  {flat, m.addConstant("w3", {Hidden, Depth}, w.w3), m.addConstant("b3", {Hidden}, w.b3)}, {d1}, relu);
    // No options are passed here, as the last layer has no relu; its XNNPACK counterpart is
    // clamped to -inf..inf, while the relu layers are clamped to 0..inf.
    m.addOperator(op::FullyConnected, {d1, m.addConstant("w4", {Out, Hidden}, w.w4), m.addConstant("b4", {Out}, w.b4)},
                  {d2});
    m.markOutput(d2);
    return m.finish();
}

// The same network as XNNPACK operators.
class XnnNetwork
{
public:
    XnnNetwork()
    {
        const Weights &w = weights();
        const float inf = INFINITY;
        // One pixel of padding on each side keeps a 3x3 convolution at its input's size: 130 + 2 -
        // 3 + 1 = 130.
        xnn_create_convolution2d_nhwc_f32(1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, C1, 1, C1, w.w1.data(), w.b1.data(), 0,
                                          inf, 0, &m_conv1);
        xnn_create_max_pooling2d_nhwc_f32(0, 0, 0, 0, 2, 2, 2, 2, 1, 1, C1, C1, C1, -inf, inf, 0, &m_pool1);
        xnn_create_convolution2d_nhwc_f32(1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, C1, C2, C1, C2, w.w2.data(), w.b2.data(), 0,
                                          inf, 0, &m_conv2);
        xnn_create_max_pooling2d_nhwc_f32(0, 0, 0, 0, 2, 2, 2, 2, 1, 1, C2, C2, C2, -inf, inf, 0, &m_pool2);
        xnn_create_fully_connected_nc_f32(Depth, Hidden, Depth, Hidden, w.w3.data(), w.b3.data(), 0, inf, 0, &m_fc1);
        xnn_create_fully_connected_nc_f32(Hidden, Out, Hidden, Out, w.w4.data(), w.b4.data(), -inf, inf, 0, &m_fc2);
    }
    ~XnnNetwork()
    {
        for (xnn_operator_t o : {m_conv1, m_pool1, m_conv2, m_pool2, m_fc1, m_fc2})
            xnn_delete_operator(o);
    }
    // Must come before run, and again for another batch size or input. The operators keep the raw
    // pointers, so the caller's input has to outlive the runs, and all buffers get their final
    // size before the first pointer is taken.
    void setup(int n, const float *input)
    {
        m_a.resize(size_t(n) * H * W * C1);
        m_b.resize(size_t(n) * (H / 2) * (W / 2) * C1);
        m_c.resize(size_t(n) * (H / 2) * (W / 2) * C2);
        // The pooled values already lie as n consecutive rows of 5120, so the dense layer reads
        // them without a reshape step.
        m_d.resize(size_t(n) * Depth);
        m_e.resize(size_t(n) * Hidden);
        output.resize(size_t(n) * Out);
        xnn_setup_convolution2d_nhwc_f32(m_conv1, size_t(n), H, W, input, m_a.data(), nullptr);
        xnn_setup_max_pooling2d_nhwc_f32(m_pool1, size_t(n), H, W, m_a.data(), m_b.data(), nullptr);
        xnn_setup_convolution2d_nhwc_f32(m_conv2, size_t(n), H / 2, W / 2, m_b.data(), m_c.data(), nullptr);
        xnn_setup_max_pooling2d_nhwc_f32(m_pool2, size_t(n), H / 2, W / 2, m_c.data(), m_d.data(), nullptr);
        xnn_setup_fully_connected_nc_f32(m_fc1, size_t(n), m_d.data(), m_e.data(), nullptr);
        xnn_setup_fully_connected_nc_f32(m_fc2, size_t(n), m_e.data(), output.data(), nullptr);
    }
    void run()
    {
        // Each operator reads what the one before it wrote, so the order is fixed. The null thread
        // pool keeps the work on the calling thread.
        for (xnn_operator_t o : {m_conv1, m_pool1, m_conv2, m_pool2, m_fc1, m_fc2})
            xnn_run_operator(o, nullptr);
    }
    std::vector<float> output;

private:
    xnn_operator_t m_conv1 = nullptr, m_pool1 = nullptr, m_conv2 = nullptr, m_pool2 = nullptr, m_fc1 = nullptr,
                   m_fc2 = nullptr;
    std::vector<float> m_a, m_b, m_c, m_d, m_e;
};

struct Runtime
{
    // Members are initialised in the order they are declared: the model needs the bytes and the
    // interpreter needs the model. The bytes are released last, after the destructor has deleted
    // the other two in reverse order.
    QByteArray bytes = buildModel();
    TfLiteModel *model = TfLiteModelCreate(bytes.constData(), size_t(bytes.size()));
    TfLiteInterpreter *interpreter = TfLiteInterpreterCreate(model, nullptr);
    ~Runtime()
    {
        TfLiteInterpreterDelete(interpreter);
        TfLiteModelDelete(model);
    }
    void setup(int n, const std::vector<float> &input)
    {
        const int dims[4] = {n, H, W, 1};
        // The order matters: a resize invalidates the tensors' memory, so the input can be copied
        // only after allocation. The vector must hold exactly n * 130 * 20 floats, which is 10,400
        // bytes for one image.
        TfLiteInterpreterResizeInputTensor(interpreter, 0, dims, 4);
        TfLiteInterpreterAllocateTensors(interpreter);
        TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(interpreter, 0), input.data(),
                                   input.size() * sizeof(float));
    }
    const float *output() const
    {
        return static_cast<const float *>(TfLiteTensorData(TfLiteInterpreterGetOutputTensor(interpreter, 0)));
    }
};

void perImage(benchmark::State &state, int n)
{
    // The rate counts n images per iteration and is then inverted: 10 iterations of 500 images in
    // 2 s give 0.4 ms per image.
    state.counters["time_per_image"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Runtime(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto input = values(size_t(n) * H * W, 9, 1.0f);
    Runtime r;
    r.setup(n, input);
    for (auto _ : state) {
        TfLiteInterpreterInvoke(r.interpreter);
        benchmark::DoNotOptimize(r.output()[0]);
    }
    perImage(state, n);
}

void BM_Xnnpack(benchmark::State &state)
{
    const int n = int(state.range(0));
    // Same seed and scale as in BM_Runtime, so both are timed on identical images.
    const auto input = values(size_t(n) * H * W, 9, 1.0f);
    XnnNetwork x;
    x.setup(n, input.data());
    for (auto _ : state) {
        x.run();
        benchmark::DoNotOptimize(x.output[0]);
    }
    perImage(state, n);
}

// Resize and allocation happen before every stage-1 batch.
void BM_RuntimeResizeAndAllocate(benchmark::State &state)
{
    Runtime r;
    int n = 500;
    for (auto _ : state) {
        const int dims[4] = {n, H, W, 1};
        TfLiteInterpreterResizeInputTensor(r.interpreter, 0, dims, 4);
        TfLiteInterpreterAllocateTensors(r.interpreter);
        // Alternating between 500 and 499 makes every resize a real change of shape.
        n = n == 500 ? 499 : 500;
    }
}

// Both implementations must compute the same network on the batch sizes that are timed.
void checkAgreement()
{
    for (int n : {1, 500}) {
        const auto input = values(size_t(n) * H * W, 9, 1.0f);
        Runtime r;
        r.setup(n, input);
        // An infinite difference exceeds the limit of 0, so a failed invoke is reported like a
        // mismatch.
        if (TfLiteInterpreterInvoke(r.interpreter) != kTfLiteOk)
            Agreement::require("runtime invoke", INFINITY, 0.0);
        XnnNetwork x;
        x.setup(n, input.data());
        x.run();
        const std::string what = "runtime vs XNNPACK, batch " + std::to_string(n);
        // Outputs are of order 1; the kernels may sum in another order.
        Agreement::require(what.c_str(), Agreement::maxAbsDiff(r.output(), size_t(n) * Out, x.output.data(),
                                                               x.output.size()),
                           1e-5);
    }
}

} // namespace

// The batch sizes here are the ones checkAgreement compares; a new one belongs in both places.
BENCHMARK(BM_Runtime)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xnnpack)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeResizeAndAllocate)->Unit(benchmark::kMillisecond);

// XNNPACK has to be initialised before any operator is created, hence before the agreement check
// and the benchmarks.
int main(int argc, char **argv)
{
    // Both sides use XNNPACK as the runtime sets it up, with the same memory allocator.
    if (!tflrt::xnn::initialiseLibrary()) {
        std::fprintf(stderr, "XNNPACK cannot run on this machine\n");
        return 1;
    }
    return runCheckedBenchmarks(argc, argv, checkAgreement);
}
