/*
 * Computes the supported operators on the CPU, one Kernel object per operator, picked by
 * createKernel() from the builtin code. prepare() validates a node, sets the type and shape of its
 * output and stores the geometry; eval() then computes without repeating those checks, so it must
 * follow a successful prepare() for the same shapes. In between, the caller sets the output's byte
 * count and memory, which eval() relies on. Convolution, pooling and dense layers pass their
 * stored geometry to a run function that selects the AVX2 or the plain build of one shared body;
 * the other operators are simple loops.
 */
#include "platform/tflite/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Float kernels in NHWC layout. Weights are repacked once per allocation so that the innermost
// loops run over output channels with unit stride, which the compiler turns into vector code.

// The hot loops are compiled twice, for plain x86-64 and for AVX2 with FMA, and chosen once at
// run time, so one binary runs everywhere and uses wide vectors where the CPU has them.
// VESPERA_TFLITE_PORTABLE builds the plain version only.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(VESPERA_TFLITE_PORTABLE)
#define TFLRT_INLINE inline __attribute__((always_inline))
// The shared bodies are forced inline into functions carrying this attribute, and so take on their
// instruction set. Without the inlining they would be compiled for the baseline CPU only.
#define TFLRT_AVX2 __attribute__((target("avx2,fma")))
#define TFLRT_DISPATCH 1
#elif defined(__GNUC__)
#define TFLRT_INLINE inline __attribute__((always_inline))
#define TFLRT_DISPATCH 0
#else
#define TFLRT_INLINE inline
#define TFLRT_DISPATCH 0
#endif

namespace tflrt {

namespace {

// The cast is unchecked: prepare() must have established that the tensor holds float32, or int32
// for idata().
float *fdata(TfLiteTensor *t) { return static_cast<float *>(t->data); }
const int32_t *idata(TfLiteTensor *t) { return static_cast<const int32_t *>(t->data); }

// Has to list exactly the codes that activate() and clampOf() handle between them. An unknown code
// would pass through both without effect, so kernels with a fused activation refuse it in
// prepare().
bool activationSupported(int a)
{
    return a == ActNone || a == ActRelu || a == ActReluN1To1 || a == ActRelu6 || a == ActTanh;
}

// Applies an activation in place to n values; ActNone falls to the default branch and leaves them
// unchanged.
void activate(float *p, size_t n, int a)
{
    switch (a) {
    case ActRelu:
        for (size_t i = 0; i < n; ++i)
            p[i] = std::max(p[i], 0.0f);
        break;
    case ActReluN1To1:
        for (size_t i = 0; i < n; ++i)
            p[i] = std::min(std::max(p[i], -1.0f), 1.0f);
        break;
    case ActRelu6:
        for (size_t i = 0; i < n; ++i)
            p[i] = std::min(std::max(p[i], 0.0f), 6.0f);
        break;
    case ActTanh:
        for (size_t i = 0; i < n; ++i)
            p[i] = std::tanh(p[i]);
        break;
    default:
        break;
    }
}

// Returns its condition, so checks can be chained with || and the first failure stops the chain
// with its own message. The text is built even when the check passes, so it may only index
// dimensions that an earlier link of the chain has verified.
bool need(bool ok, std::string &error, const std::string &text)
{
    if (!ok)
        error = text;
    return ok;
}

// Strides, dilations and window sizes beyond this come only from damaged files; refusing them
// keeps every index computation well inside int.
bool sane(int v) { return v > 0 && v <= 65536; }

// The first minIn inputs must be present. Those between minIn and maxIn are optional in two ways,
// absent from the list or null, and kernels have to test for both.
bool checkArity(const Node &node, size_t minIn, size_t maxIn, size_t outs, std::string &error)
{
    if (node.inputs.size() < minIn || node.inputs.size() > maxIn)
        return need(false, error, "wrong number of inputs (" + std::to_string(node.inputs.size()) + ")");
    for (size_t i = 0; i < minIn; ++i) {
        if (!node.inputs[i])
            return need(false, error, "input " + std::to_string(i) + " is missing");
    }
    return need(node.outputs.size() == outs, error,
                "wrong number of outputs (" + std::to_string(node.outputs.size()) + ")");
}

bool isFloat(const TfLiteTensor *t) { return t->type == kTfLiteFloat32; }

// Skips omitted inputs, so an operator with an empty bias slot still passes.
bool requireFloat(const Node &node, std::string &error)
{
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        if (node.inputs[i] && !isFloat(node.inputs[i]))
            return need(false, error,
                        std::string("input ") + std::to_string(i) + " is " + typeName(node.inputs[i]->type) +
                            "; only float32 is supported");
    }
    return true;
}

// Values read at allocation time (shapes, axes, paddings) must be constants or computed from them.
bool requireKnownInt(const TfLiteTensor *t, std::string &error, const char *what)
{
    // Known is tested first: only then may prepare() read the values through idata(), because
    // tensors computed per invoke hold no value yet during allocation.
    if (!t || !t->known)
        return need(false, error, std::string(what) + " must be constant");
    return need(t->type == kTfLiteInt32, error, std::string(what) + " must be int32");
}

// With rank 4, -1 becomes 3, but -5 becomes -1. The result is not range-checked, so callers test
// it before using it as an index.
int normaliseAxis(int axis, int rank) { return axis < 0 ? axis + rank : axis; }

// Output extent and leading padding along one image dimension.
struct Window
{
    int out = 0;
    // Only the leading padding is stored. The trailing part needs no number, since the kernels
    // skip filter positions beyond the image edge.
    int padBefore = 0;
    bool ok = false; // false: the dilated filter is wider than any tensor the runtime holds
};

// In 64 bits, since filter sizes and dilations come from the file; refusing windows wider than
// any tensor keeps the kernels' int index arithmetic in range.
Window window(int in, int kernel, int stride, int dilation, int padding)
{
    constexpr int64_t maxWindow = int64_t(1) << 28;
    Window w;
    // Span of the filter with its dilation gaps: 3 taps at dilation 2 cover 5 cells. The
    // arithmetic is done in 64 bits before the limit is applied.
    const int64_t effective = int64_t(kernel - 1) * dilation + 1;
    if (in < 0 || effective > maxWindow)
        return w;
    int64_t out = 0, before = 0;
    if (padding == PaddingSame) {
        // One output per started stride: 5 cells at stride 2 give 3. With a 3-tap filter the total
        // padding is 2 * 2 + 3 - 5 = 2, so one cell goes in front. An odd total puts the extra
        // cell at the end.
        out = (int64_t(in) + stride - 1) / stride;
        before = std::max<int64_t>(0, (out - 1) * stride + effective - in) / 2;
    } else {
        // Counts only positions where the whole filter fits: 20 cells, 3 taps and stride 2 give 17
        // / 2 + 1 = 9. An input shorter than the filter gives 0, an empty output rather than an
        // error.
        out = in >= effective ? (in - effective) / stride + 1 : 0;
    }
    w.out = int(out);
    w.padBefore = int(before);
    w.ok = true;
    return w;
}

bool checkPadding(int padding, std::string &error)
{
    return need(padding == PaddingSame || padding == PaddingValid, error, "unknown padding");
}

// ---------------------------------------------------------------- convolution

struct ConvGeometry
{
    // Shared by convolution, depthwise convolution and pooling. Pooling leaves the dilations at 0
    // because its loops do not read them.
    int n, inH, inW, ic, outH, outW, oc, kh, kw, strideH, strideW, dilH, dilW, padTop, padLeft;
    float lo, hi; // fused activation as a clamp
};

// The clamp of a fused activation; TANH is not a clamp and runs as its own pass.
void clampOf(int activation, float &lo, float &hi)
{
    // Infinite bounds stand for no limit, so the inner loops can clamp unconditionally. TANH also
    // ends up with these bounds here.
    lo = -INFINITY;
    hi = INFINITY;
    if (activation == ActRelu || activation == ActRelu6)
        lo = 0.0f;
    if (activation == ActRelu6)
        hi = 6.0f;
    if (activation == ActReluN1To1) {
        lo = -1.0f;
        hi = 1.0f;
    }
}

#if TFLRT_DISPATCH
// The CPU is asked once and the answer kept. Both features are needed because the AVX2 functions
// are compiled for both, and running them on a CPU without either would end in an illegal
// instruction.
bool useAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

// Short float vectors: eight floats in one AVX register for the AVX2 build, four in one SSE
// register for the plain one. Loads and stores may be unaligned.
typedef float v8f __attribute__((vector_size(32)));
// The reduced alignment makes the compiler emit unaligned moves. Going through a plain v8f pointer
// would promise 32-byte alignment, which neither tensors nor offsets into the packed weights
// guarantee.
typedef float v8fu __attribute__((vector_size(32), aligned(4)));
typedef float v4f __attribute__((vector_size(16)));
typedef float v4fu __attribute__((vector_size(16), aligned(4)));

// Describes one vector width to the templates below: the number of floats per register, how many
// pixels or rows a tile handles at once, and how to load and store.
template <typename V>
struct Vec;
template <>
struct Vec<v8f>
{
    static constexpr int lanes = 8;
    static constexpr int maxPixels = 4; // 8 accumulators of 16 available registers
    TFLRT_INLINE static v8f load(const float *p) { return *reinterpret_cast<const v8fu *>(p); }
    TFLRT_INLINE static void store(float *p, v8f v) { *reinterpret_cast<v8fu *>(p) = v; }
};
template <>
struct Vec<v4f>
{
    static constexpr int lanes = 4;
    // Sixteen channels take four of these registers, so two pixels already occupy eight
    // accumulators. The rest of the sixteen SSE registers are left for weights and the input
    // value.
    static constexpr int maxPixels = 2;
    TFLRT_INLINE static v4f load(const float *p) { return *reinterpret_cast<const v4fu *>(p); }
    TFLRT_INLINE static void store(float *p, v4f v) { *reinterpret_cast<v4fu *>(p) = v; }
};

template <typename V>
TFLRT_INLINE V clampVec(V v, V lo, V hi)
{
    // On vector types the comparison and the ternary work lane by lane, so each float is clamped
    // by itself.
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// MR output pixels of one row times B output channels, accumulated in registers. Weights are
// packed [kh][kw][ic][oc]; the pixels lie `step` input pixels apart.
template <int MR, int B>
TFLRT_INLINE void convTile(const ConvGeometry &g, const float *in, const float *w, const float *bias, float *out,
                           int ob, int iy0, int ix0, int ky0, int ky1, int kx0, int kx1)
{
    // The sums stay in this local array and reach the output only at the end, so the inner loop
    // has no stores to memory that might alias its inputs.
    float acc[MR][B];
    for (int r = 0; r < MR; ++r)
        for (int b = 0; b < B; ++b)
            acc[r][b] = bias ? bias[ob + b] : 0.0f;
    // Distance in floats between the inputs of neighbouring output pixels: stride 2 with 3 input
    // channels gives 6.
    const size_t step = size_t(g.strideW) * g.ic;
    // The caller has trimmed the ky and kx ranges so that the positions visited lie inside the
    // image; there is no bounds check in here.
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = iy0 + ky * g.dilH;
        for (int kx = kx0; kx < kx1; ++kx) {
            // ix0 may be negative at the left edge, but kx starts high enough to bring the sum
            // back to 0 or more: ix0 = -1 with kx = 1 and dilation 1 reads column 0.
            const float *x = in + (size_t(iy) * g.inW + ix0 + kx * g.dilW) * g.ic;
            // Weights of this filter position for input channel 0, starting at output channel ob.
            // Moving on by oc reaches the next input channel.
            const float *wr = w + (size_t(ky) * g.kw + kx) * g.ic * g.oc + ob;
            for (int c = 0; c < g.ic; ++c) {
                const float *wc = wr + size_t(c) * g.oc;
                for (int r = 0; r < MR; ++r) {
                    // One input value is multiplied with B neighbouring weights. This is why the
                    // weights are packed with output channels innermost.
                    const float xv = x[r * step + size_t(c)];
                    for (int b = 0; b < B; ++b)
                        acc[r][b] += xv * wc[b];
                }
            }
        }
    }
    // The fused activation is applied together with the store. Pixels lie oc floats apart in the
    // output, and this tile fills only channels ob to ob + B - 1 of each.
    for (int r = 0; r < MR; ++r)
        for (int b = 0; b < B; ++b)
            out[size_t(r) * g.oc + ob + b] = std::min(std::max(acc[r][b], g.lo), g.hi);
}

// The same for 16 channels with explicit vectors, the common case.
template <typename V, int MR>
TFLRT_INLINE void convTile16(const ConvGeometry &g, const float *in, const float *w, const float *bias, float *out,
                             int ob, int iy0, int ix0, int ky0, int ky1, int kx0, int kx1)
{
    using T = Vec<V>;
    // Registers needed for 16 channels: two with eight lanes, four with four lanes.
    constexpr int NV = 16 / T::lanes;
    V acc[NV][MR];
    for (int v = 0; v < NV; ++v) {
        // Without a bias the sums start from a zero vector. With one, channels ob to ob + 15 are
        // read, which convPixels() guarantees to exist.
        const V b = bias ? T::load(bias + ob + v * T::lanes) : V{};
        for (int r = 0; r < MR; ++r)
            acc[v][r] = b;
    }
    const size_t step = size_t(g.strideW) * g.ic;
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = iy0 + ky * g.dilH;
        for (int kx = kx0; kx < kx1; ++kx) {
            const float *x = in + (size_t(iy) * g.inW + ix0 + kx * g.dilW) * g.ic;
            const float *wr = w + (size_t(ky) * g.kw + kx) * g.ic * g.oc + ob;
            for (int c = 0; c < g.ic; ++c) {
                const float *wc = wr + size_t(c) * g.oc;
                // The weights are loaded once per input channel and reused for the MR pixels,
                // which is what makes handling several pixels together worthwhile.
                V wv[NV];
                for (int v = 0; v < NV; ++v)
                    wv[v] = T::load(wc + v * T::lanes);
                for (int r = 0; r < MR; ++r) {
                    const float xv = x[r * step + size_t(c)];
                    // The AVX2 build may fuse this multiplication and addition into one
                    // instruction with a single rounding, so the two builds can differ in the last
                    // bits.
                    for (int v = 0; v < NV; ++v)
                        acc[v][r] += xv * wv[v];
                }
            }
        }
    }
    // Adding a scalar to a zero vector copies it into every lane; this also holds for the infinite
    // bounds.
    const V lo = V{} + g.lo, hi = V{} + g.hi;
    for (int r = 0; r < MR; ++r)
        for (int v = 0; v < NV; ++v)
            T::store(out + size_t(r) * g.oc + ob + v * T::lanes, clampVec(acc[v][r], lo, hi));
}

// Covers the output channels of MR pixels in falling tile sizes: 23 channels become one tile of
// 16, one of 4 and three of 1. The tiles write disjoint channels, so their order does not matter.
template <typename V, int MR>
TFLRT_INLINE void convPixels(const ConvGeometry &g, const float *in, const float *w, const float *bias, float *out,
                             int iy0, int ix0, int ky0, int ky1, int kx0, int kx1)
{
    int ob = 0;
    for (; ob + 16 <= g.oc; ob += 16)
        convTile16<V, MR>(g, in, w, bias, out, ob, iy0, ix0, ky0, ky1, kx0, kx1);
    for (; ob + 4 <= g.oc; ob += 4)
        convTile<MR, 4>(g, in, w, bias, out, ob, iy0, ix0, ky0, ky1, kx0, kx1);
    for (; ob < g.oc; ++ob)
        convTile<MR, 1>(g, in, w, bias, out, ob, iy0, ix0, ky0, ky1, kx0, kx1);
}

// Walks images, rows and pixels, and decides for each stretch of a row how many pixels may share a
// tile. Rows are trimmed once per output row, columns only for pixels handled singly.
template <typename V>
TFLRT_INLINE void convRunImpl(const ConvGeometry &g, const float *input, const float *packed, const float *bias,
                              float *output)
{
    constexpr int MR = Vec<V>::maxPixels;
    for (int b = 0; b < g.n; ++b) {
        const float *in = input + size_t(b) * g.inH * g.inW * g.ic;
        for (int oy = 0; oy < g.outH; ++oy) {
            // Image row under filter row 0, negative while the filter hangs over the top edge.
            const int iy0 = oy * g.strideH - g.padTop;
            // Kernel rows that land inside the image.
            int ky0 = 0, ky1 = g.kh;
            // With one row of padding and a 3-row filter, the first output row has iy0 = -1 and
            // starts at ky0 = 1. If no filter row hits the image, the range is empty and the pixel
            // becomes the clamped bias.
            while (ky0 < ky1 && iy0 + ky0 * g.dilH < 0)
                ++ky0;
            while (ky1 > ky0 && iy0 + (ky1 - 1) * g.dilH >= g.inH)
                --ky1;
            float *rowOut = output + (size_t(b) * g.outH + oy) * g.outW * g.oc;
            int ox = 0;
            while (ox < g.outW) {
                const int ix0 = ox * g.strideW - g.padLeft;
                // Pixels from here on whose kernels lie wholly inside the row go in tiles.
                int inner = 0;
                // Counts up to MR pixels whose first and last filter columns are inside. For a
                // width of 20, 3 columns and stride 1, starting at ix0 = 16 gives 2, since the
                // third pixel would need column 20. A negative ix0 gives 0.
                while (inner < MR && ox + inner < g.outW && ix0 >= 0 &&
                       ix0 + inner * g.strideW + (g.kw - 1) * g.dilW < g.inW)
                    ++inner;
                float *out = rowOut + size_t(ox) * g.oc;
                if (inner >= 2) {
                    // inner cannot exceed MR, so with MR = 2 the branches for 4 and 3 are not
                    // reached. The conditional template argument keeps the narrow build from
                    // instantiating tiles it has no registers for.
                    if (inner == 4)
                        convPixels<V, (MR >= 4 ? 4 : 1)>(g, in, packed, bias, out, iy0, ix0, ky0, ky1, 0, g.kw);
                    else if (inner == 3)
                        convPixels<V, (MR >= 3 ? 3 : 1)>(g, in, packed, bias, out, iy0, ix0, ky0, ky1, 0, g.kw);
                    else
                        convPixels<V, 2>(g, in, packed, bias, out, iy0, ix0, ky0, ky1, 0, g.kw);
                    ox += inner;
                    continue;
                }
                // Pixels at the left or right edge, and a single inner pixel left over at the end
                // of a stretch, come here. For the latter the trimming changes nothing.
                int kx0 = 0, kx1 = g.kw;
                while (kx0 < kx1 && ix0 + kx0 * g.dilW < 0)
                    ++kx0;
                while (kx1 > kx0 && ix0 + (kx1 - 1) * g.dilW >= g.inW)
                    --kx1;
                convPixels<V, 1>(g, in, packed, bias, out, iy0, ix0, ky0, ky1, kx0, kx1);
                ++ox;
            }
        }
    }
}

void convRunGeneric(const ConvGeometry &g, const float *input, const float *packed, const float *bias, float *output)
{
    convRunImpl<v4f>(g, input, packed, bias, output);
}

#if TFLRT_DISPATCH
// May be entered only after useAvx2() has returned true.
TFLRT_AVX2 void convRunAvx2(const ConvGeometry &g, const float *input, const float *packed, const float *bias,
                            float *output)
{
    convRunImpl<v8f>(g, input, packed, bias, output);
}
#endif

void convRun(const ConvGeometry &g, const float *input, const float *packed, const float *bias, float *output)
{
#if TFLRT_DISPATCH
    if (useAvx2())
        return convRunAvx2(g, input, packed, bias, output);
#endif
    convRunGeneric(g, input, packed, bias, output);
}

// Convolution over the full depth of the input. prepare() fixes the geometry, and eval() reorders
// the weights the first time and keeps the packed copy for as long as they are constant.
class Conv2D : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 2, 3, 1, error) || !requireFloat(node, error))
            return false;
        const OpOptions &o = *node.options;
        TfLiteTensor *in = node.inputs[0], *filter = node.inputs[1];
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        // The rank checks come first because the later links index the dimensions. Requiring the
        // filter's last extent to equal the input channels also rules out grouped convolutions.
        if (!need(in->dims.size() == 4, error, "input must have 4 dimensions, has " + shapeText(in->dims)) ||
            !need(filter->dims.size() == 4, error, "filter must have 4 dimensions") ||
            !need(filter->dims[3] == in->dims[3], error,
                  "filter " + shapeText(filter->dims) + " does not fit input " + shapeText(in->dims)) ||
            !need(!bias || (bias->dims.size() == 1 && bias->dims[0] == filter->dims[0]), error,
                  "bias does not fit the filter") ||
            !need(sane(o.strideW) && sane(o.strideH) && sane(o.dilationW) && sane(o.dilationH), error,
                  "strides and dilations must be positive") ||
            !need(sane(filter->dims[1]) && sane(filter->dims[2]), error, "empty filter") ||
            !need(activationSupported(o.activation), error, "unsupported fused activation") ||
            !checkPadding(o.padding, error))
            return false;
        g.n = in->dims[0];
        g.inH = in->dims[1];
        g.inW = in->dims[2];
        g.ic = in->dims[3];
        g.oc = filter->dims[0];
        g.kh = filter->dims[1];
        g.kw = filter->dims[2];
        g.strideH = o.strideH;
        g.strideW = o.strideW;
        g.dilH = o.dilationH;
        g.dilW = o.dilationW;
        // Both axes are worked out independently with the same padding rule; the stored geometry
        // is then enough for the loops.
        const Window wy = window(g.inH, g.kh, g.strideH, g.dilH, o.padding);
        const Window wx = window(g.inW, g.kw, g.strideW, g.dilW, o.padding);
        if (!need(wy.ok && wx.ok, error, "the filter window is wider than any tensor"))
            return false;
        g.outH = wy.out;
        g.outW = wx.out;
        g.padTop = wy.padBefore;
        g.padLeft = wx.padBefore;
        clampOf(o.activation, g.lo, g.hi);
        TfLiteTensor *out = node.outputs[0];
        out->type = kTfLiteFloat32;
        out->dims = {g.n, g.outH, g.outW, g.oc};
        // Forces a repack at the next eval(). The address alone would not reveal that the filter's
        // shape changed or that its memory was reused.
        m_packedFrom = nullptr;
        return true;
    }

    void eval(Node &node) override
    {
        TfLiteTensor *filter = node.inputs[1];
        // [oc][kh][kw][ic] -> [kh][kw][ic][oc]; repacked when the weights are not constant.
        if (m_packedFrom != filter->data || !filter->known) {
            const float *f = fdata(filter);
            // Weights per output channel. Weight t of channel o moves from o * taps + t to t * oc
            // + o: with 72 taps and 16 channels, weight 5 of channel 2 goes from 149 to 82.
            const size_t taps = size_t(g.kh) * g.kw * g.ic;
            m_packed.resize(taps * g.oc);
            for (int o = 0; o < g.oc; ++o)
                for (size_t t = 0; t < taps; ++t)
                    m_packed[t * g.oc + o] = f[size_t(o) * taps + t];
            // Remembers which data the packed copy belongs to. For weights computed per invoke
            // this does not help, as their address can stay the same while the values change,
            // hence the additional test of `known`.
            m_packedFrom = filter->data;
        }
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        TfLiteTensor *out = node.outputs[0];
        convRun(g, fdata(node.inputs[0]), m_packed.data(), bias ? fdata(bias) : nullptr, fdata(out));
        // RELU variants were already applied as the clamp inside the tiles; only TANH still needs
        // a pass over the finished output.
        if (node.options->activation == ActTanh)
            activate(fdata(out), out->bytes / sizeof(float), ActTanh);
    }

private:
    ConvGeometry g{};
    std::vector<float> m_packed;
    // Used only for comparison and not dereferenced.
    const void *m_packedFrom = nullptr;
};

// Filters each input channel separately into `multiplier` output channels. Unlike convRun() it
// tests each filter position against the image instead of trimming ranges, and it ignores g.lo and
// g.hi, so the caller applies the activation.
void depthwiseRun(const ConvGeometry &g, int multiplier, const float *input, const float *filter,
                            const float *bias, float *output)
{
    // One sum per output channel, allocated once and reset to the bias for each pixel.
    std::vector<float> acc(size_t(g.oc));
    for (int b = 0; b < g.n; ++b) {
        const float *in = input + size_t(b) * g.inH * g.inW * g.ic;
        for (int oy = 0; oy < g.outH; ++oy) {
            for (int ox = 0; ox < g.outW; ++ox) {
                for (int c = 0; c < g.oc; ++c)
                    acc[size_t(c)] = bias ? bias[c] : 0.0f;
                for (int ky = 0; ky < g.kh; ++ky) {
                    const int iy = oy * g.strideH - g.padTop + ky * g.dilH;
                    // A position outside the image adds nothing, which has the same effect as
                    // padding with zeros.
                    if (iy < 0 || iy >= g.inH)
                        continue;
                    for (int kx = 0; kx < g.kw; ++kx) {
                        const int ix = ox * g.strideW - g.padLeft + kx * g.dilW;
                        if (ix < 0 || ix >= g.inW)
                            continue;
                        const float *x = in + (size_t(iy) * g.inW + ix) * g.ic;
                        // The filter is stored as [1,h,w,oc], with output channels already
                        // innermost, so it is used directly without a packed copy.
                        const float *w = filter + (size_t(ky) * g.kw + kx) * g.oc;
                        // With one output per input channel the two arrays run in step, which
                        // gives a single loop with unit stride.
                        if (multiplier == 1) {
                            for (int c = 0; c < g.oc; ++c)
                                acc[size_t(c)] += x[c] * w[c];
                        } else {
                            // Input channel c feeds outputs c * multiplier onwards: with a
                            // multiplier of 2, input channel 1 feeds outputs 2 and 3.
                            for (int c = 0; c < g.ic; ++c)
                                for (int m = 0; m < multiplier; ++m)
                                    acc[size_t(c * multiplier + m)] += x[c] * w[c * multiplier + m];
                        }
                    }
                }
                float *out = output + ((size_t(b) * g.outH + oy) * g.outW + ox) * g.oc;
                std::copy(acc.begin(), acc.end(), out);
            }
        }
    }
}

// Depthwise convolution. Its only state besides the geometry is the multiplier, since the weights
// are read in their original layout.
class DepthwiseConv2D : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 2, 3, 1, error) || !requireFloat(node, error))
            return false;
        const OpOptions &o = *node.options;
        TfLiteTensor *in = node.inputs[0], *filter = node.inputs[1];
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        if (!need(in->dims.size() == 4, error, "input must have 4 dimensions, has " + shapeText(in->dims)) ||
            !need(filter->dims.size() == 4 && filter->dims[0] == 1, error, "filter must be [1,h,w,c]"))
            return false;
        const int ic = in->dims[3];
        const int oc = filter->dims[3];
        // ic > 0 stands first so that the remainder is not taken by zero. 8 input and 16 filter
        // channels give a multiplier of 2; 8 and 12 are refused.
        if (!need(ic > 0 && oc % ic == 0, error,
                  "filter " + shapeText(filter->dims) + " does not fit input " + shapeText(in->dims)) ||
            !need(!bias || (bias->dims.size() == 1 && bias->dims[0] == oc), error, "bias does not fit the filter") ||
            !need(sane(o.strideW) && sane(o.strideH) && sane(o.dilationW) && sane(o.dilationH), error,
                  "strides and dilations must be positive") ||
            !need(sane(filter->dims[1]) && sane(filter->dims[2]), error, "empty filter") ||
            !need(activationSupported(o.activation), error, "unsupported fused activation") ||
            !checkPadding(o.padding, error))
            return false;
        m_multiplier = oc / ic;
        g.n = in->dims[0];
        g.inH = in->dims[1];
        g.inW = in->dims[2];
        g.ic = ic;
        g.oc = oc;
        g.kh = filter->dims[1];
        g.kw = filter->dims[2];
        g.strideH = o.strideH;
        g.strideW = o.strideW;
        g.dilH = o.dilationH;
        g.dilW = o.dilationW;
        const Window wy = window(g.inH, g.kh, g.strideH, g.dilH, o.padding);
        const Window wx = window(g.inW, g.kw, g.strideW, g.dilW, o.padding);
        if (!need(wy.ok && wx.ok, error, "the filter window is wider than any tensor"))
            return false;
        g.outH = wy.out;
        g.outW = wx.out;
        g.padTop = wy.padBefore;
        g.padLeft = wx.padBefore;
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = {g.n, g.outH, g.outW, g.oc};
        return true;
    }

    void eval(Node &node) override
    {
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        TfLiteTensor *out = node.outputs[0];
        depthwiseRun(g, m_multiplier, fdata(node.inputs[0]), fdata(node.inputs[1]), bias ? fdata(bias) : nullptr,
                     fdata(out));
        activate(fdata(out), out->bytes / sizeof(float), node.options->activation);
    }

private:
    ConvGeometry g{};
    int m_multiplier = 1;
};

// ---------------------------------------------------------------- pooling

TFLRT_INLINE void poolRunImpl(const ConvGeometry &g, bool isMax, const float *input, float *output)
{
    // Pooling works channel by channel, so input and output share this count.
    const int c = g.ic;
    for (int b = 0; b < g.n; ++b) {
        const float *in = input + size_t(b) * g.inH * g.inW * c;
        for (int oy = 0; oy < g.outH; ++oy) {
            // Window limits clipped to the image: in the first output row with padding 1 and a
            // height of 3, rows -1 to 1 shrink to 0 and 1.
            const int y0 = std::max(0, oy * g.strideH - g.padTop);
            const int y1 = std::min(g.inH, oy * g.strideH - g.padTop + g.kh);
            for (int ox = 0; ox < g.outW; ++ox) {
                const int x0 = std::max(0, ox * g.strideW - g.padLeft);
                const int x1 = std::min(g.inW, ox * g.strideW - g.padLeft + g.kw);
                float *out = output + ((size_t(b) * g.outH + oy) * g.outW + ox) * c;
                // The maximum starts from minus infinity so that negative inputs win over the
                // start value; the average starts its sum at 0.
                for (int k = 0; k < c; ++k)
                    out[k] = isMax ? -INFINITY : 0.0f;
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        const float *p = in + (size_t(y) * g.inW + x) * c;
                        if (isMax) {
                            for (int k = 0; k < c; ++k)
                                out[k] = std::max(out[k], p[k]);
                        } else {
                            for (int k = 0; k < c; ++k)
                                out[k] += p[k];
                        }
                    }
                }
                // The average counts only the cells inside the image.
                if (!isMax) {
                    // In a corner where a 3 x 3 window hangs over by one cell on two sides, the
                    // sum is divided by 4 and not by 9. The lower bound of 1 keeps the division
                    // defined for a window that covers no cell.
                    const int cells = std::max(1, (y1 - y0) * (x1 - x0));
                    for (int k = 0; k < c; ++k)
                        out[k] /= float(cells);
                }
            }
        }
    }
}

void poolRunGeneric(const ConvGeometry &g, bool isMax, const float *input, float *output)
{
    poolRunImpl(g, isMax, input, output);
}

#if TFLRT_DISPATCH
TFLRT_AVX2 void poolRunAvx2(const ConvGeometry &g, bool isMax, const float *input, float *output)
{
    poolRunImpl(g, isMax, input, output);
}
#endif

// Picks the build at run time just as convRun() does; both variants share poolRunImpl().
void poolRun(const ConvGeometry &g, bool isMax, const float *input, float *output)
{
#if TFLRT_DISPATCH
    if (useAvx2())
        return poolRunAvx2(g, isMax, input, output);
#endif
    poolRunGeneric(g, isMax, input, output);
}

// Maximum or average pooling, selected at construction. The window size comes from the operator's
// options, not from a second tensor as in the convolutions.
class Pool2D : public Kernel
{
public:
    explicit Pool2D(bool isMax) : m_max(isMax) {}

    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 1, 1, error) || !requireFloat(node, error))
            return false;
        const OpOptions &o = *node.options;
        TfLiteTensor *in = node.inputs[0];
        if (!need(in->dims.size() == 4, error, "input must have 4 dimensions, has " + shapeText(in->dims)) ||
            !need(sane(o.strideW) && sane(o.strideH) && sane(o.filterW) && sane(o.filterH), error,
                  "strides and filter sizes must be positive") ||
            !need(activationSupported(o.activation), error, "unsupported fused activation") ||
            !checkPadding(o.padding, error))
            return false;
        g.n = in->dims[0];
        g.inH = in->dims[1];
        g.inW = in->dims[2];
        g.ic = g.oc = in->dims[3];
        g.kh = o.filterH;
        g.kw = o.filterW;
        g.strideH = o.strideH;
        g.strideW = o.strideW;
        // Pooling windows have no gaps, hence the fixed dilation of 1.
        const Window wy = window(g.inH, g.kh, g.strideH, 1, o.padding);
        const Window wx = window(g.inW, g.kw, g.strideW, 1, o.padding);
        if (!need(wy.ok && wx.ok, error, "the filter window is wider than any tensor"))
            return false;
        g.outH = wy.out;
        g.outW = wx.out;
        g.padTop = wy.padBefore;
        g.padLeft = wx.padBefore;
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = {g.n, g.outH, g.outW, g.oc};
        return true;
    }

    void eval(Node &node) override
    {
        TfLiteTensor *out = node.outputs[0];
        poolRun(g, m_max, fdata(node.inputs[0]), fdata(out));
        // The bounds in g are not set for pooling, so the fused activation runs as a pass of its
        // own.
        activate(fdata(out), out->bytes / sizeof(float), node.options->activation);
    }

private:
    bool m_max;
    ConvGeometry g{};
};

// ---------------------------------------------------------------- fully connected

// MR rows times B units in registers; weights packed [depth][units].
template <int MR, int B>
TFLRT_INLINE void denseTile(int depth, int units, const float *x, const float *packed, const float *bias,
                            float *out, int ub, float lo, float hi)
{
    // Same scheme as convTile(): several rows are multiplied with one strip of weights, and the
    // sums stay local until the end.
    float acc[MR][B];
    for (int r = 0; r < MR; ++r)
        for (int b = 0; b < B; ++b)
            acc[r][b] = bias ? bias[ub + b] : 0.0f;
    for (int k = 0; k < depth; ++k) {
        // Weights from input k to the units starting at ub. They lie side by side because the
        // packed matrix is the transpose of the stored one.
        const float *w = packed + size_t(k) * units + ub;
        float wv[B];
        for (int b = 0; b < B; ++b)
            wv[b] = w[b];
        for (int r = 0; r < MR; ++r) {
            // Rows of the input follow each other without gaps, so row r starts at r * depth.
            const float xv = x[size_t(r) * depth + k];
            for (int b = 0; b < B; ++b)
                acc[r][b] += xv * wv[b];
        }
    }
    for (int r = 0; r < MR; ++r)
        for (int b = 0; b < B; ++b)
            out[size_t(r) * units + ub + b] = std::min(std::max(acc[r][b], lo), hi);
}

// Counterpart of denseTile() for 16 units with explicit vectors. The caller must ensure that 16
// units remain from ub on.
template <typename V, int MR>
TFLRT_INLINE void denseTile16(int depth, int units, const float *x, const float *packed, const float *bias,
                              float *out, int ub, float lo, float hi)
{
    using T = Vec<V>;
    constexpr int NV = 16 / T::lanes;
    V acc[NV][MR];
    for (int v = 0; v < NV; ++v) {
        const V b = bias ? T::load(bias + ub + v * T::lanes) : V{};
        for (int r = 0; r < MR; ++r)
            acc[v][r] = b;
    }
    for (int k = 0; k < depth; ++k) {
        const float *w = packed + size_t(k) * units + ub;
        V wv[NV];
        for (int v = 0; v < NV; ++v)
            wv[v] = T::load(w + v * T::lanes);
        for (int r = 0; r < MR; ++r) {
            const float xv = x[size_t(r) * depth + k];
            for (int v = 0; v < NV; ++v)
                acc[v][r] += xv * wv[v];
        }
    }
    // The bounds are spread over all lanes once, outside the store loop.
    const V lov = V{} + lo, hiv = V{} + hi;
    for (int r = 0; r < MR; ++r)
        for (int v = 0; v < NV; ++v)
            T::store(out + size_t(r) * units + ub + v * T::lanes, clampVec(acc[v][r], lov, hiv));
}

// Splits the units into strips: 21 units become one strip of 16, one of 4 and one of 1. `x` and
// `out` point to the first of MR consecutive rows.
template <typename V, int MR>
TFLRT_INLINE void denseRows(int depth, int units, const float *x, const float *packed, const float *bias, float *out,
                            float lo, float hi)
{
    int ub = 0;
    for (; ub + 16 <= units; ub += 16)
        denseTile16<V, MR>(depth, units, x, packed, bias, out, ub, lo, hi);
    for (; ub + 4 <= units; ub += 4)
        denseTile<MR, 4>(depth, units, x, packed, bias, out, ub, lo, hi);
    for (; ub < units; ++ub)
        denseTile<MR, 1>(depth, units, x, packed, bias, out, ub, lo, hi);
}

// Takes rows in blocks of maxPixels and the remainder singly: 6 rows in the AVX2 build are one
// block of 4 and two single rows.
template <typename V>
TFLRT_INLINE void denseRunImpl(int rows, int depth, int units, const float *input, const float *packed,
                               const float *bias, float *output, float lo, float hi)
{
    constexpr int MR = Vec<V>::maxPixels;
    int r = 0;
    for (; r + MR <= rows; r += MR)
        denseRows<V, MR>(depth, units, input + size_t(r) * depth, packed, bias, output + size_t(r) * units, lo, hi);
    for (; r < rows; ++r)
        denseRows<V, 1>(depth, units, input + size_t(r) * depth, packed, bias, output + size_t(r) * units, lo, hi);
}

void denseRunGeneric(int rows, int depth, int units, const float *input, const float *packed, const float *bias,
                     float *output, float lo, float hi)
{
    denseRunImpl<v4f>(rows, depth, units, input, packed, bias, output, lo, hi);
}

#if TFLRT_DISPATCH
TFLRT_AVX2 void denseRunAvx2(int rows, int depth, int units, const float *input, const float *packed,
                             const float *bias, float *output, float lo, float hi)
{
    denseRunImpl<v8f>(rows, depth, units, input, packed, bias, output, lo, hi);
}
#endif

// Multiplies `rows` input rows with the packed weights, choosing the build at run time and
// translating the activation into clamp bounds.
void denseRun(int rows, int depth, int units, const float *input, const float *packed, const float *bias,
              float *output, int activation)
{
    float lo, hi;
    clampOf(activation, lo, hi);
#if TFLRT_DISPATCH
    // The if and else exist only when dispatching is compiled in. Otherwise the generic call below
    // stands alone, so nothing may be inserted between the two branches.
    if (useAvx2())
        denseRunAvx2(rows, depth, units, input, packed, bias, output, lo, hi);
    else
#endif
        denseRunGeneric(rows, depth, units, input, packed, bias, output, lo, hi);
    // TANH received infinite bounds above, so the values arriving here are still unclamped sums.
    if (activation == ActTanh)
        activate(output, size_t(rows) * size_t(units), ActTanh);
}

// Dense layer that treats an input of any rank as rows of `depth` values. Weights are transposed
// into a packed copy under the same caching rule as in Conv2D.
class FullyConnected : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 2, 3, 1, error) || !requireFloat(node, error))
            return false;
        const OpOptions &o = *node.options;
        TfLiteTensor *in = node.inputs[0], *w = node.inputs[1];
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        // A depth above 0 is established here because the input size is divided by it further
        // down.
        if (!need(w->dims.size() == 2 && w->dims[1] > 0, error, "weights must be [units, depth]") ||
            !need(o.weightsFormat == 0, error, "only the default weights format is supported") ||
            !need(activationSupported(o.activation), error, "unsupported fused activation"))
            return false;
        m_units = w->dims[0];
        m_depth = w->dims[1];
        // The whole input is cut into rows regardless of its shape: [2,5,8] with depth 8 gives 80
        // / 8 = 10 rows. A remainder is an error.
        const int64_t count = elementCount(in->dims);
        // The bias is compared by its number of elements, so a shape such as [1,units] is accepted
        // as well.
        if (!need(!bias || elementCount(bias->dims) == m_units, error, "bias does not fit the weights") ||
            !need(count % m_depth == 0, error,
                  "input " + shapeText(in->dims) + " does not divide into rows of " + std::to_string(m_depth)))
            return false;
        m_rows = int(count / m_depth);
        TfLiteTensor *out = node.outputs[0];
        out->type = kTfLiteFloat32;
        // With the option set, [2,5,8] and 3 units give [2,5,3]; without it the result is
        // flattened to [10,3]. The data is identical in both cases.
        if (o.keepNumDims) {
            if (!need(!in->dims.empty() && in->dims.back() == m_depth, error,
                      "keep_num_dims needs the last input dimension to be the depth"))
                return false;
            out->dims = in->dims;
            out->dims.back() = m_units;
        } else {
            out->dims = {m_rows, m_units};
        }
        // The depth or the number of units may differ from the last allocation, so the packed copy
        // cannot be trusted to fit.
        m_packedFrom = nullptr;
        return true;
    }

    void eval(Node &node) override
    {
        TfLiteTensor *w = node.inputs[1];
        if (m_packedFrom != w->data || !w->known) {
            const float *f = fdata(w);
            // Transposes [units, depth] into [depth, units]: with depth 130 and 17 units, weight 3
            // of unit 2 moves from 263 to 53.
            m_packed.resize(size_t(m_units) * m_depth);
            for (int u = 0; u < m_units; ++u)
                for (int k = 0; k < m_depth; ++k)
                    m_packed[size_t(k) * m_units + u] = f[size_t(u) * m_depth + k];
            m_packedFrom = w->data;
        }
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        TfLiteTensor *out = node.outputs[0];
        denseRun(m_rows, m_depth, m_units, fdata(node.inputs[0]), m_packed.data(), bias ? fdata(bias) : nullptr,
                 fdata(out), node.options->activation);
    }

private:
    int m_rows = 0, m_depth = 0, m_units = 0;
    std::vector<float> m_packed;
    const void *m_packedFrom = nullptr;
};

// ---------------------------------------------------------------- element-wise

class Unary : public Kernel
{
public:
    // The builtin code is kept and evaluated in eval(). createKernel() passes only the five codes
    // handled there.
    explicit Unary(int code) : m_code(code) {}

    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 1, 1, error) || !requireFloat(node, error))
            return false;
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = node.inputs[0]->dims;
        return true;
    }

    void eval(Node &node) override
    {
        const float *x = fdata(node.inputs[0]);
        float *y = fdata(node.outputs[0]);
        // The element count comes from the byte size, which the interpreter sets after prepare().
        const size_t n = node.outputs[0]->bytes / sizeof(float);
        switch (m_code) {
        // For very negative x the exponential becomes infinite and the quotient 0, so the result
        // stays in the range 0 to 1 without special handling.
        case op::Logistic:
            for (size_t i = 0; i < n; ++i)
                y[i] = 1.0f / (1.0f + std::exp(-x[i]));
            break;
        case op::Tanh:
            for (size_t i = 0; i < n; ++i)
                y[i] = std::tanh(x[i]);
            break;
        // Handles the three clamping codes. Whatever is neither Relu nor Relu6 is treated as
        // ReluN1To1, so a new code passed to this class needs a case of its own.
        default: {
            const int a = m_code == op::Relu ? ActRelu : m_code == op::Relu6 ? ActRelu6 : ActReluN1To1;
            std::copy(x, x + n, y);
            activate(y, n, a);
        }
        }
    }

private:
    int m_code;
};

// NumPy broadcasting of two shapes; false when they do not broadcast.
bool broadcastShape(const std::vector<int> &a, const std::vector<int> &b, std::vector<int> &out)
{
    // Shapes are aligned at their last dimension and the shorter one is filled up with ones in
    // front.
    const size_t rank = std::max(a.size(), b.size());
    out.assign(rank, 1);
    for (size_t i = 0; i < rank; ++i) {
        const int da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1)
            return false;
        // The extent that is not 1 wins, including 0: 1 against 0 gives an empty axis. For
        // example, [2,1,20,1] and [1,1,20,1] combine to [2,1,20,1].
        out[i] = da == 1 ? db : da;
    }
    return true;
}

// Element strides of `dims` seen through the broadcast shape `out` (0 along stretched axes).
std::vector<int64_t> broadcastStrides(const std::vector<int> &dims, const std::vector<int> &out)
{
    // Axes that `dims` lacks keep stride 0. Seen through [2,3,4], the shape [3,1] has strides
    // {0,1,0}: moving along the first or last axis reads the same element again.
    std::vector<int64_t> s(out.size(), 0);
    int64_t stride = 1;
    for (size_t i = dims.size(); i-- > 0;) {
        const size_t j = i + (out.size() - dims.size());
        s[j] = dims[i] == 1 ? 0 : stride;
        stride *= dims[i];
    }
    return s;
}

// Addition or multiplication with broadcasting. prepare() settles the common shape, while the
// strides for uneven shapes are worked out in eval().
class Binary : public Kernel
{
public:
    explicit Binary(bool mul) : m_mul(mul) {}

    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 2, 2, 1, error) || !requireFloat(node, error) ||
            !need(activationSupported(node.options->activation), error, "unsupported fused activation"))
            return false;
        std::vector<int> shape;
        if (!need(broadcastShape(node.inputs[0]->dims, node.inputs[1]->dims, shape), error,
                  "shapes " + shapeText(node.inputs[0]->dims) + " and " + shapeText(node.inputs[1]->dims) +
                      " do not broadcast"))
            return false;
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = shape;
        return true;
    }

    void eval(Node &node) override
    {
        TfLiteTensor *a = node.inputs[0], *b = node.inputs[1], *out = node.outputs[0];
        const float *x = fdata(a), *y = fdata(b);
        float *z = fdata(out);
        const size_t n = out->bytes / sizeof(float);
        const bool mul = m_mul;
        auto f = [mul](float p, float q) { return mul ? p * q : p + q; };
        // Equal shapes and single values are the simple cases, where one index suffices; only the
        // remaining combinations pay for the general walk.
        if (a->dims == b->dims) {
            for (size_t i = 0; i < n; ++i)
                z[i] = f(x[i], y[i]);
        } else if (elementCount(b->dims) == 1) {
            for (size_t i = 0; i < n; ++i)
                z[i] = f(x[i], y[0]);
        } else if (elementCount(a->dims) == 1) {
            for (size_t i = 0; i < n; ++i)
                z[i] = f(x[0], y[i]);
        } else {
            // Walks the output in row order and keeps one running offset per operand, so no offset
            // has to be recomputed from the full index.
            const std::vector<int> &dims = out->dims;
            const std::vector<int64_t> sa = broadcastStrides(a->dims, dims), sb = broadcastStrides(b->dims, dims);
            std::vector<int> idx(dims.size(), 0);
            int64_t ia = 0, ib = 0;
            for (size_t i = 0; i < n; ++i) {
                z[i] = f(x[ia], y[ib]);
                // Counts like an odometer with the last axis fastest. When an axis is full, its
                // whole travel is subtracted and the next one advances: for [3] stretched to
                // [2,3], ib reaches 3, returns to 0 and reads the same three values for the second
                // row.
                for (size_t d = dims.size(); d-- > 0;) {
                    ++idx[d];
                    ia += sa[d];
                    ib += sb[d];
                    if (idx[d] < dims[d])
                        break;
                    ia -= sa[d] * dims[d];
                    ib -= sb[d] * dims[d];
                    idx[d] = 0;
                }
            }
        }
        activate(z, n, node.options->activation);
    }

private:
    bool m_mul;
};

// Normalises along the last dimension, treating all leading dimensions as rows.
class Softmax : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        // At least one dimension is required because eval() takes the last one as the row length.
        if (!checkArity(node, 1, 1, 1, error) || !requireFloat(node, error) ||
            !need(!node.inputs[0]->dims.empty(), error, "input must have at least 1 dimension"))
            return false;
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = node.inputs[0]->dims;
        return true;
    }

    void eval(Node &node) override
    {
        const int depth = node.inputs[0]->dims.back();
        // An empty row has no maximum to dereference, and the row count below divides by the
        // depth.
        if (depth <= 0)
            return;
        const size_t rows = node.outputs[0]->bytes / sizeof(float) / size_t(depth);
        const float beta = node.options->beta;
        const float *x = fdata(node.inputs[0]);
        float *y = fdata(node.outputs[0]);
        for (size_t r = 0; r < rows; ++r) {
            const float *xr = x + r * size_t(depth);
            float *yr = y + r * size_t(depth);
            // Subtracting the largest value makes its exponential exactly 1 and leaves the ratios
            // unchanged. Without it, float exponentials overflow from about 89 on. With beta 1,
            // {1000, 999} gives 1 and 0.368, hence 0.731 and 0.269.
            const float top = *std::max_element(xr, xr + depth);
            float sum = 0.0f;
            for (int i = 0; i < depth; ++i) {
                yr[i] = std::exp((xr[i] - top) * beta);
                sum += yr[i];
            }
            for (int i = 0; i < depth; ++i)
                yr[i] /= sum;
        }
    }
};

// ---------------------------------------------------------------- shape operators

bool anyElementType(const TfLiteTensor *t, std::string &error)
{
    // A size of 0 marks a type whose elements cannot be copied. The operators below move raw
    // bytes, so they accept every type that has a size.
    return need(elementSize(t->type) > 0, error, std::string("unsupported element type ") + typeName(t->type));
}

// Operators that only change the shape: the data is copied as it is.
class ShapeChange : public Kernel
{
public:
    // Relies on prepare() having kept the type and the number of elements, so that input and
    // output have the same byte count. An empty tensor is skipped because its data pointer is
    // null.
    void eval(Node &node) override
    {
        if (node.outputs[0]->bytes)
            std::memcpy(node.outputs[0]->data, node.inputs[0]->data, node.outputs[0]->bytes);
    }
};

// Takes the target shape from the second input or from the options, resolves a single -1, and
// leaves the data to ShapeChange.
class Reshape : public ShapeChange
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 2, 1, error) || !anyElementType(node.inputs[0], error))
            return false;
        TfLiteTensor *in = node.inputs[0];
        std::vector<int> shape;
        TfLiteTensor *shapeTensor = node.inputs.size() > 1 ? node.inputs[1] : nullptr;
        // A shape input that is not one-dimensional is passed over, and the shape stored in the
        // options is used instead. If neither exists, the operator is refused.
        if (shapeTensor && shapeTensor->dims.size() == 1) {
            if (!requireKnownInt(shapeTensor, error, "the shape input"))
                return false;
            shape.assign(idata(shapeTensor), idata(shapeTensor) + shapeTensor->dims[0]);
        } else if (node.options->hasNewShape) {
            shape = node.options->newShape;
        } else {
            return need(false, error, "no target shape");
        }
        const int64_t total = elementCount(in->dims);
        int64_t known = 1;
        int free = -1;
        for (size_t i = 0; i < shape.size(); ++i) {
            // -1 marks the extent to be computed, and only one can be solved for. Its position is
            // remembered while the other extents are multiplied.
            if (shape[i] == -1) {
                if (!need(free < 0, error, "more than one -1 in the target shape"))
                    return false;
                free = int(i);
            } else if (!need(shape[i] >= 0, error, "invalid target shape " + shapeText(shape))) {
                return false;
            } else {
                known = std::min<int64_t>(known * shape[i], int64_t(1) << 40);
            }
        }
        if (free >= 0) {
            // Reshaping [2,130,1,1] to {-1,130} has a total of 260 and a known product of 130, so
            // the free extent is 2. A 0 among the other extents leaves -1 undetermined and is
            // refused.
            if (!need(known > 0 && total % known == 0, error,
                      "cannot reshape " + shapeText(in->dims) + " to " + shapeText(shape)))
                return false;
            shape[size_t(free)] = int(total / known);
        }
        // Also catches targets without a -1, such as 260 elements to {2,131}. ShapeChange copies
        // by the output's size, so a mismatch must not get past this point.
        if (!need(elementCount(shape) == total, error,
                  "cannot reshape " + shapeText(in->dims) + " to " + shapeText(shape)))
            return false;
        node.outputs[0]->type = in->type;
        node.outputs[0]->dims = shape;
        return true;
    }

};

// Removes dimensions of extent 1, either the listed ones or, with an empty list, all of them.
class Squeeze : public ShapeChange
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 1, 1, error) || !anyElementType(node.inputs[0], error))
            return false;
        const std::vector<int> &dims = node.inputs[0]->dims;
        const int rank = int(dims.size());
        std::vector<bool> drop(dims.size(), false);
        // Without a list, [1,130,1] becomes [130]. The choice then depends on the current shape,
        // so a batch of size 1 loses its batch dimension too.
        if (node.options->squeezeDims.empty()) {
            for (int i = 0; i < rank; ++i)
                drop[size_t(i)] = dims[size_t(i)] == 1;
        } else {
            // Axes may count from the end. Naming the same axis twice is harmless because it only
            // sets a flag.
            for (int a : node.options->squeezeDims) {
                a = normaliseAxis(a, rank);
                if (!need(a >= 0 && a < rank && dims[size_t(a)] == 1, error, "cannot squeeze that axis"))
                    return false;
                drop[size_t(a)] = true;
            }
        }
        std::vector<int> shape;
        for (int i = 0; i < rank; ++i)
            if (!drop[size_t(i)])
                shape.push_back(dims[size_t(i)]);
        node.outputs[0]->type = node.inputs[0]->type;
        node.outputs[0]->dims = shape;
        return true;
    }

};

// Writes the dimensions of its input as a one-dimensional int32 tensor, without touching the
// input's data.
class Shape : public Kernel
{
public:
    // Makes allocate() run this operator at once even for inputs whose values are not there yet,
    // so that shapes computed from it are known to later prepare() calls.
    bool shapeOnly() const override { return true; }

    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 1, 1, error) ||
            !need(node.options->outType == tensortype::Int32, error, "only int32 shapes are supported"))
            return false;
        node.outputs[0]->type = kTfLiteInt32;
        node.outputs[0]->dims = {int(node.inputs[0]->dims.size())};
        return true;
    }

    void eval(Node &node) override
    {
        auto *out = static_cast<int32_t *>(node.outputs[0]->data);
        for (size_t i = 0; i < node.inputs[0]->dims.size(); ++i)
            out[i] = node.inputs[0]->dims[i];
    }
};

// Copies `inner` elements of `size` bytes for every outer index, for concatenation and stacking.
class Concatenation : public Kernel
{
public:
    // stack = true joins the inputs along a new axis (Pack), false along an existing one.
    explicit Concatenation(bool stack) : m_stack(stack) {}

    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 1u << 16, 1, error))
            return false;
        const TfLiteTensor *first = node.inputs[0];
        if (!anyElementType(first, error))
            return false;
        const int rank = int(first->dims.size());
        if (m_stack && !need(node.options->valuesCount == int(node.inputs.size()), error,
                             "values_count does not match the inputs"))
            return false;
        // A new axis can also go behind the last one, so stacking has one position more. With
        // inputs of shape [3], axis -1 becomes 1 and two of them give [3,2]; axis 0 gives [2,3].
        m_axis = normaliseAxis(node.options->axis, m_stack ? rank + 1 : rank);
        // A stack has no fused activation, and an activation on other element types is refused
        // because eval() applies it to floats only.
        if (!need(m_axis >= 0 && m_axis < (m_stack ? rank + 1 : rank), error, "axis out of range") ||
            !need(!m_stack || node.options->activation == ActNone, error, "unexpected activation") ||
            !need(activationSupported(node.options->activation), error, "unsupported fused activation") ||
            !need(node.options->activation == ActNone || first->type == kTfLiteFloat32, error,
                  "activation on a non-float tensor"))
            return false;
        std::vector<int> shape = first->dims;
        int64_t along = 0;
        // Inputs are compared with the first one. checkArity() vouched only for that one being
        // present, so the others are tested for null here.
        for (size_t i = 0; i < node.inputs.size(); ++i) {
            const TfLiteTensor *t = node.inputs[i];
            if (!need(t && t->type == first->type && int(t->dims.size()) == rank, error,
                      "inputs differ in type or rank"))
                return false;
            for (int d = 0; d < rank; ++d) {
                if (!need(m_stack ? t->dims[size_t(d)] == first->dims[size_t(d)]
                                  : (d == m_axis || t->dims[size_t(d)] == first->dims[size_t(d)]),
                          error, "input shapes do not fit: " + shapeText(t->dims) + " and " + shapeText(first->dims)))
                    return false;
            }
            if (!m_stack)
                along += t->dims[size_t(m_axis)];
        }
        // The extents are summed in 64 bits and bounded before the result is narrowed to int.
        if (!need(along < (int64_t(1) << 30), error, "result too large"))
            return false;
        if (m_stack)
            shape.insert(shape.begin() + m_axis, int(node.inputs.size()));
        else
            shape[size_t(m_axis)] = int(along);
        node.outputs[0]->type = first->type;
        node.outputs[0]->dims = shape;
        return true;
    }

    void eval(Node &node) override
    {
        const std::vector<int> &dims = node.outputs[0]->dims;
        const size_t esize = elementSize(node.outputs[0]->type);
        // Number of repetitions in front of the joined axis. Joining [2,3] and [2,5] along axis 1
        // has outer = 2 and copies 3, 5, 3 and 5 elements in turn.
        int64_t outer = 1;
        for (int d = 0; d < m_axis; ++d)
            outer *= dims[size_t(d)];
        auto *out = static_cast<uint8_t *>(node.outputs[0]->data);
        for (int64_t o = 0; o < outer; ++o) {
            for (TfLiteTensor *t : node.inputs) {
                // The share of this input in one outer step. The same division works for stacking,
                // since the inputs agree with the output in the dimensions before the new axis.
                const int64_t n = outer ? elementCount(t->dims) / outer : 0;
                const size_t bytes = size_t(n) * esize;
                // An empty tensor has no memory at all, and memcpy takes no null pointer.
                if (bytes == 0)
                    continue;
                std::memcpy(out, static_cast<const uint8_t *>(t->data) + size_t(o) * bytes, bytes);
                out += bytes;
            }
        }
        if (node.outputs[0]->type == kTfLiteFloat32)
            activate(fdata(node.outputs[0]), node.outputs[0]->bytes / sizeof(float), node.options->activation);
    }

private:
    bool m_stack;
    int m_axis = 0;
};

// Selects a regular grid of elements. prepare() turns begin, end, strides and masks into a start,
// a step and a count per input axis, and eval() uses only these three.
class StridedSlice : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 4, 4, 1, error) || !anyElementType(node.inputs[0], error))
            return false;
        const OpOptions &o = *node.options;
        // Both masks would break the one-to-one relation between the entries of begin, end and
        // strides and the input dimensions, on which the loop below depends.
        if (!need(o.ellipsisMask == 0 && o.newAxisMask == 0, error, "ellipsis and new-axis masks are not supported"))
            return false;
        const std::vector<int> &dims = node.inputs[0]->dims;
        const int rank = int(dims.size());
        for (int i = 1; i < 4; ++i) {
            if (!requireKnownInt(node.inputs[size_t(i)], error, "begin, end and strides") ||
                !need(node.inputs[size_t(i)]->dims.size() == 1 && node.inputs[size_t(i)]->dims[0] == rank, error,
                      "begin, end and strides must have one value per dimension"))
                return false;
        }
        // Reading these values here is allowed because the loop above has confirmed that they are
        // known int32 tensors with one entry per dimension.
        const int32_t *begin = idata(node.inputs[1]), *end = idata(node.inputs[2]), *stride = idata(node.inputs[3]);
        m_begin.assign(size_t(rank), 0);
        m_stride.assign(size_t(rank), 1);
        m_count.assign(size_t(rank), 0);
        std::vector<int> shape;
        for (int d = 0; d < rank; ++d) {
            const int dim = dims[size_t(d)];
            const int64_t s = stride[d];
            if (!need(s != 0, error, "stride 0"))
                return false;
            auto bit = [d](int mask) { return d < 31 && ((mask >> d) & 1); };
            int64_t b = begin[d];
            int64_t e = end[d];
            // In this mode `end` holds a length counted from begin: begin 3 and end 2 stop before
            // index 5.
            if (o.offset)
                e = b + e;
            // Resolves one bound. A masked bound means the outermost position in the direction of
            // the step, and a negative one counts from the end.
            auto clampIndex = [&](int64_t v, bool masked, bool isBegin) -> int64_t {
                if (masked)
                    return isBegin ? (s > 0 ? 0 : dim - 1) : (s > 0 ? dim : -1);
                if (v < 0)
                    v += dim;
                // Going backwards, -1 is a legal end meaning one before the first element, so the
                // range is shifted down by one compared with the forward case.
                return s > 0 ? std::min<int64_t>(std::max<int64_t>(v, 0), dim)
                             : std::min<int64_t>(std::max<int64_t>(v, -1), dim - 1);
            };
            // The axis contributes exactly one element and vanishes from the output shape. Its end
            // value is ignored, and its entries are still stored because eval() indexes by input
            // axis.
            if (bit(o.shrinkAxisMask)) {
                if (b < 0)
                    b += dim;
                if (!need(b >= 0 && b < dim, error, "shrink index out of range"))
                    return false;
                m_begin[size_t(d)] = int(b);
                m_stride[size_t(d)] = 1;
                m_count[size_t(d)] = 1;
                continue;
            }
            b = clampIndex(b, bit(o.beginMask), true);
            e = clampIndex(e, bit(o.endMask), false);
            // Rounds the number of steps up: 1 to 8 by 3 gives (7 + 2) / 3 = 3, namely 1, 4 and 7.
            // Backwards over five elements, 4 to -1 by -1 gives 5. A range that runs the wrong way
            // gives 0.
            const int count =
                int(s > 0 ? std::max<int64_t>(0, (e - b + s - 1) / s) : std::max<int64_t>(0, (b - e - s - 1) / -s));
            m_begin[size_t(d)] = int(b);
            m_stride[size_t(d)] = int(s);
            m_count[size_t(d)] = count;
            shape.push_back(count);
        }
        node.outputs[0]->type = node.inputs[0]->type;
        node.outputs[0]->dims = shape;
        return true;
    }

    void eval(Node &node) override
    {
        const std::vector<int> &dims = node.inputs[0]->dims;
        const size_t rank = dims.size();
        const size_t esize = elementSize(node.inputs[0]->type);
        // Elements to skip per step along each input axis: [2,3,4] gives 12, 4 and 1.
        std::vector<int64_t> strides(rank, 1);
        for (size_t d = rank; d-- > 1;)
            strides[d - 1] = strides[d] * dims[d];
        // Starts from 1, so a scalar input with no axes still copies its one element. A count of 0
        // on an axis makes the total 0, and nothing is copied.
        int64_t total = 1;
        for (int c : m_count)
            total *= c;
        const auto *in = static_cast<const uint8_t *>(node.inputs[0]->data);
        auto *out = static_cast<uint8_t *>(node.outputs[0]->data);
        std::vector<int> idx(rank, 0);
        for (int64_t i = 0; i < total; ++i) {
            // The source position is worked out anew for each element from start, index and step,
            // so negative steps need no special case. The output is filled front to back.
            int64_t src = 0;
            for (size_t d = 0; d < rank; ++d)
                src += (int64_t(m_begin[d]) + int64_t(idx[d]) * m_stride[d]) * strides[d];
            std::memcpy(out + size_t(i) * esize, in + size_t(src) * esize, esize);
            for (size_t d = rank; d-- > 0;) {
                if (++idx[d] < m_count[d])
                    break;
                idx[d] = 0;
            }
        }
    }

private:
    std::vector<int> m_begin, m_stride, m_count;
};

// Averages over the given axes in one pass through the input, adding each value to the output cell
// it belongs to.
class Mean : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        // Only the first input is tested for float, because the second holds int32 axes and
        // requireFloat() would refuse it.
        if (!checkArity(node, 2, 2, 1, error) || !need(isFloat(node.inputs[0]), error, "input must be float32") ||
            !requireKnownInt(node.inputs[1], error, "the axes"))
            return false;
        const std::vector<int> &dims = node.inputs[0]->dims;
        const int rank = int(dims.size());
        // A flag per axis tolerates duplicates: with rank 4, the axes 1 and -3 mark the same
        // dimension and it is counted once.
        m_reduced.assign(dims.size(), false);
        const int64_t n = elementCount(node.inputs[1]->dims);
        for (int64_t i = 0; i < n; ++i) {
            const int a = normaliseAxis(idata(node.inputs[1])[i], rank);
            if (!need(a >= 0 && a < rank, error, "axis out of range"))
                return false;
            m_reduced[size_t(a)] = true;
        }
        // Averaging [2,130,20,1] over axis 2 gives [2,130,1,1] with keepDims and [2,130,1]
        // without. The values are the same in either case.
        std::vector<int> shape;
        for (int d = 0; d < rank; ++d) {
            if (!m_reduced[size_t(d)])
                shape.push_back(dims[size_t(d)]);
            else if (node.options->keepDims)
                shape.push_back(1);
        }
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = shape;
        return true;
    }

    void eval(Node &node) override
    {
        const std::vector<int> &dims = node.inputs[0]->dims;
        const size_t rank = dims.size();
        // Output strides along the kept axes, 0 along the reduced ones.
        std::vector<int64_t> ostride(rank, 0);
        // `cells` becomes the number of inputs per output cell. For [2,3,4] averaged over axis 1
        // the strides are {4,0,1} and cells is 3.
        int64_t s = 1, cells = 1;
        for (size_t d = rank; d-- > 0;) {
            if (m_reduced[d]) {
                cells *= dims[d];
            } else {
                ostride[d] = s;
                s *= dims[d];
            }
        }
        float *out = fdata(node.outputs[0]);
        const size_t outCount = node.outputs[0]->bytes / sizeof(float);
        // The loop adds to the output, and arena memory may still hold values of another tensor,
        // so it has to be cleared first.
        std::fill(out, out + outCount, 0.0f);
        const float *in = fdata(node.inputs[0]);
        const int64_t total = elementCount(dims);
        std::vector<int> idx(rank, 0);
        int64_t o = 0;
        for (int64_t i = 0; i < total; ++i) {
            out[o] += in[i];
            // Keeps the output offset in step with the input index. Along a reduced axis the
            // stride is 0, so the offset stays on the same cell while the values are added up.
            for (size_t d = rank; d-- > 0;) {
                o += ostride[d];
                if (++idx[d] < dims[d])
                    break;
                o -= ostride[d] * dims[d];
                idx[d] = 0;
            }
        }
        // If a reduced axis is empty there is nothing to divide by, and the outputs stay at 0.
        if (cells > 0)
            for (size_t i = 0; i < outCount; ++i)
                out[i] /= float(cells);
    }

private:
    std::vector<bool> m_reduced;
};

// Surrounds the input with zeros. The output is cleared as a whole, then the input is copied into
// it row by row.
class Pad : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 2, 2, 1, error) || !anyElementType(node.inputs[0], error) ||
            !requireKnownInt(node.inputs[1], error, "the paddings"))
            return false;
        const std::vector<int> &dims = node.inputs[0]->dims;
        // Each dimension has a pair of values, the amount before it and the amount after it.
        if (!need(node.inputs[1]->dims == std::vector<int>{int(dims.size()), 2}, error,
                  "paddings must be [rank, 2]"))
            return false;
        m_before.clear();
        std::vector<int> shape;
        for (size_t d = 0; d < dims.size(); ++d) {
            const int before = idata(node.inputs[1])[2 * d], after = idata(node.inputs[1])[2 * d + 1];
            // The new extent is checked in 64 bits and kept below 2^30, so the int sum further
            // down does not overflow. Negative amounts, which would crop, are refused.
            if (!need(before >= 0 && after >= 0 && int64_t(dims[d]) + before + after < (int64_t(1) << 30), error,
                      "invalid padding"))
                return false;
            // Only the leading amount is needed for placing the data; the trailing one shows up
            // solely in the output shape.
            m_before.push_back(before);
            shape.push_back(dims[d] + before + after);
        }
        node.outputs[0]->type = node.inputs[0]->type;
        node.outputs[0]->dims = shape;
        return true;
    }

    void eval(Node &node) override
    {
        const std::vector<int> &dims = node.inputs[0]->dims, &odims = node.outputs[0]->dims;
        const size_t rank = dims.size();
        const size_t esize = elementSize(node.inputs[0]->type);
        // An empty result has no memory to fill (and no input row to copy).
        if (node.outputs[0]->bytes == 0)
            return;
        std::memset(node.outputs[0]->data, 0, node.outputs[0]->bytes);
        // A scalar has no last dimension to take a row length from, so it is copied directly.
        if (rank == 0) {
            std::memcpy(node.outputs[0]->data, node.inputs[0]->data, esize);
            return;
        }
        std::vector<int64_t> ostride(rank, 1);
        for (size_t d = rank; d-- > 1;)
            ostride[d - 1] = ostride[d] * odims[d];
        // Rows along the last axis are contiguous in both tensors and can be copied in one go.
        const int64_t rowLen = dims[rank - 1];
        const int64_t rows = rowLen ? elementCount(dims) / rowLen : 0;
        const auto *in = static_cast<const uint8_t *>(node.inputs[0]->data);
        auto *out = static_cast<uint8_t *>(node.outputs[0]->data);
        std::vector<int> idx(rank, 0);
        for (int64_t r = 0; r < rows; ++r) {
            int64_t dst = 0;
            // The index of the last axis stays 0, so that axis contributes only its leading
            // padding. Padding [2,3] by one row above and two columns on the left gives [3,5], and
            // the first input row lands at 1 * 5 + 2 = 7.
            for (size_t d = 0; d < rank; ++d)
                dst += (idx[d] + m_before[d]) * ostride[d];
            std::memcpy(out + size_t(dst) * esize, in + size_t(r * rowLen) * esize, size_t(rowLen) * esize);
            // Advances over the axes in front of the last one, since a whole row has been handled
            // at once.
            for (size_t d = rank - 1; d-- > 0;) {
                if (++idx[d] < dims[d])
                    break;
                idx[d] = 0;
            }
        }
    }

private:
    std::vector<int> m_before;
};

// Converts one half-precision number by rebuilding its bit pattern as a 32-bit float. Each half
// value has an exact float counterpart, so nothing is rounded.
float halfToFloat(uint16_t h)
{
    // Moves the sign from bit 15 to bit 31.
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    // An exponent of all ones means infinity or NaN. It maps to the all-ones exponent of float,
    // and the mantissa is kept so that a NaN remains one.
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent == 0) {
        // Both zeros keep their sign.
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: shift until the implicit bit appears.
            int e = -1;
            // For 0x0001 ten shifts are needed and e ends at 9, so the exponent field is 112 - 9 =
            // 103 and the value 2^-24. The bit shifted into the implicit position is masked off
            // afterwards.
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else {
        // Changes the exponent bias from 15 to 127: 0x3c00 has exponent 15, which becomes 127, and
        // the result is 1.0.
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Turns float16 or quantized integers into float32. On constant weights it is folded during
// allocation and costs nothing per invoke.
class Dequantize : public Kernel
{
public:
    bool prepare(Node &node, std::string &error) override
    {
        if (!checkArity(node, 1, 1, 1, error))
            return false;
        const TfLiteTensor *in = node.inputs[0];
        const TfLiteType t = in->type;
        if (!need(t == kTfLiteFloat16 || t == kTfLiteInt8 || t == kTfLiteUInt8 || t == kTfLiteInt16, error,
                  std::string("cannot dequantize ") + typeName(t)))
            return false;
        // Half floats carry their own scale, so only the integer types need quantization
        // parameters.
        if (t != kTfLiteFloat16) {
            const size_t channels = in->scale.size();
            const int qd = in->quantizedDimension;
            // Either one scale serves the whole tensor, or there is one per index of the quantized
            // dimension. eval() indexes both lists by channel without a check, so their lengths
            // must match here.
            if (!need(channels >= 1 && in->zeroPoint.size() == channels, error, "quantization parameters missing") ||
                !need(channels == 1 || (qd >= 0 && qd < int(in->dims.size()) &&
                                        size_t(in->dims[size_t(qd)]) == channels),
                      error, "per-channel scales do not fit the shape"))
                return false;
        }
        node.outputs[0]->type = kTfLiteFloat32;
        node.outputs[0]->dims = in->dims;
        return true;
    }

    void eval(Node &node) override
    {
        const TfLiteTensor *in = node.inputs[0];
        float *out = fdata(node.outputs[0]);
        const int64_t n = elementCount(in->dims);
        if (in->type == kTfLiteFloat16) {
            const auto *h = static_cast<const uint16_t *>(in->data);
            for (int64_t i = 0; i < n; ++i)
                out[i] = halfToFloat(h[i]);
            return;
        }
        // Channel of element i along the quantized dimension: (i / inner) % channels.
        const int64_t channels = int64_t(in->scale.size());
        // For shape [16,3,3,8] quantized along dimension 0, inner is 72 and element 149 belongs to
        // channel 149 / 72 = 2. Along the last dimension inner stays 1.
        int64_t inner = 1;
        if (channels > 1)
            for (size_t d = size_t(in->quantizedDimension) + 1; d < in->dims.size(); ++d)
                inner *= in->dims[d];
        for (int64_t i = 0; i < n; ++i) {
            // The three integer types are widened to one signed type before the zero point is
            // subtracted.
            int32_t q;
            if (in->type == kTfLiteInt8)
                q = static_cast<const int8_t *>(in->data)[i];
            else if (in->type == kTfLiteUInt8)
                q = static_cast<const uint8_t *>(in->data)[i];
            else
                q = static_cast<const int16_t *>(in->data)[i];
            const size_t c = channels > 1 ? size_t((i / inner) % channels) : 0;
            // With zero point -2 and scale 0.5, the stored value 10 stands for (10 + 2) * 0.5 = 6.
            out[i] = float(q - in->zeroPoint[c]) * in->scale[c];
        }
    }
};

} // namespace

// Returns a fresh object per call, because kernels keep the geometry and packed weights of the one
// operator they serve. Null means that the code is not supported, which Interpreter::create()
// turns into an error.
std::unique_ptr<Kernel> createKernel(int code)
{
    switch (code) {
    case op::Conv2D: return std::make_unique<Conv2D>();
    case op::DepthwiseConv2D: return std::make_unique<DepthwiseConv2D>();
    case op::MaxPool2D: return std::make_unique<Pool2D>(true);
    case op::AveragePool2D: return std::make_unique<Pool2D>(false);
    case op::FullyConnected: return std::make_unique<FullyConnected>();
    // These five share one class and are told apart by the code. Adding another here requires a
    // matching branch in Unary::eval().
    case op::Logistic:
    case op::Tanh:
    case op::Relu:
    case op::Relu6:
    case op::ReluN1To1: return std::make_unique<Unary>(code);
    case op::Add: return std::make_unique<Binary>(false);
    case op::Mul: return std::make_unique<Binary>(true);
    case op::Softmax: return std::make_unique<Softmax>();
    case op::Reshape: return std::make_unique<Reshape>();
    case op::Squeeze: return std::make_unique<Squeeze>();
    case op::Shape: return std::make_unique<Shape>();
    // Concatenation and Pack differ only in whether the joined axis already exists.
    case op::Concatenation: return std::make_unique<Concatenation>(false);
    case op::Pack: return std::make_unique<Concatenation>(true);
    case op::StridedSlice: return std::make_unique<StridedSlice>();
    case op::Mean: return std::make_unique<Mean>();
    case op::Pad: return std::make_unique<Pad>();
    case op::Dequantize: return std::make_unique<Dequantize>();
    default: return nullptr;
    }
}

} // namespace tflrt
