/*
 * Builds XNNPACK subgraphs from runs of prepared float operators and runs them, either over a
 * whole batch or in slices of it. supports() filters an operator with candidate() and then defines
 * it in a throwaway Builder, the same class with which Segment::build() translates the full run. A
 * Segment owns the resulting runtimes; bind() gives them the tensors' data pointers and must come
 * before invoke(). External ids are assigned inputs first, then outputs, in createRuntime() and
 * again in setupSlice(), and the two must agree. The allocator functions share one spare block and
 * a map of large blocks behind a mutex.
 */
#include "platform/tflite/xnndelegate.h"

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tflrt::xnn {

namespace {

// XNNPACK keeps a batch's intermediate tensors (about 100 MB for 500 images) in one workspace per
// runtime. It is backed by huge pages and touched when allocated, so that page faults are not
// paid inside the first invoke, and the last large block freed is kept for the next runtime: a
// new batch size then costs no fresh memory.
constexpr size_t HugePage = size_t(2) << 20;

// A block with its real size, which may exceed what was asked for. A null pointer goes with
// capacity 0, so the first large block freed is always kept.
struct LargeBlock
{
    void *data = nullptr;
    size_t capacity = 0;
};

// Guards spare and largeBlocks. A large block is in exactly one of the two: in the map while
// XNNPACK holds it, in spare after it was freed and kept.
std::mutex blockMutex;
LargeBlock spare;
std::map<void *, size_t> largeBlocks; // every large block XNNPACK holds, with its capacity

void *allocate(void *, size_t size)
{
    return std::malloc(size);
}
void *reallocate(void *, void *p, size_t size)
{
    return std::realloc(p, size);
}

// Small blocks are not in the map and go straight back to the heap. A large one competes with the
// spare: the bigger of the two is kept, the newer one when they are equal, and the other is freed,
// so at most one idle block stays around.
void alignedDeallocate(void *, void *p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> lock(blockMutex);
    auto it = largeBlocks.find(p);
    if (it == largeBlocks.end()) {
        std::free(p);
        return;
    }
    const LargeBlock freed{it->first, it->second};
    largeBlocks.erase(it);
    if (freed.capacity >= spare.capacity) {
        std::free(spare.data);
        spare = freed;
    } else {
        std::free(freed.data);
    }
}

// Returns small blocks from the heap and large ones, from 2 MB on, from the spare if it is big
// enough, else as fresh huge-page memory. Null when the system has no memory. A reused spare still
// has its old contents; only a fresh large block is zeroed.
void *alignedAllocate(void *, size_t alignment, size_t size)
{
    alignment = std::max(alignment, sizeof(void *));
    if (size < HugePage) {
        // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment
        // 64 become 128. The maximum turns a request for 0 bytes into one alignment unit.
        const size_t rounded = (size + alignment - 1) / alignment * alignment;
        return std::aligned_alloc(alignment, std::max(rounded, alignment));
    }
    std::lock_guard<std::mutex> lock(blockMutex);
    // Large blocks are aligned to at least HugePage, so the spare meets any alignment up to that.
    if (spare.data && spare.capacity >= size && alignment <= HugePage) {
        void *p = std::exchange(spare.data, nullptr);
        // The block is recorded with its full capacity, not the requested size: a 4 MB spare given
        // out for 3 MB comes back as 4 MB and can serve a 4 MB request later.
        largeBlocks[p] = std::exchange(spare.capacity, 0);
        return p;
    }
    alignment = std::max(alignment, HugePage);
    // A 3 MB request becomes 4 MB, two whole huge pages.
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    void *p = std::aligned_alloc(alignment, rounded);
    if (!p)
        return nullptr;
#ifdef __linux__
    madvise(p, rounded, MADV_HUGEPAGE); // advice only; fine when refused
#endif
    // Writing every page is what makes the system supply the memory now. It has to follow madvise,
    // since the advice is of use only before the pages are first touched.
    std::memset(p, 0, rounded);
    largeBlocks[p] = rounded;
    return p;
}

void deallocate(void *, void *p)
{
    std::free(p);
}

const xnn_allocator allocator = {nullptr,    allocate,        reallocate,
                                 deallocate, alignedAllocate, alignedDeallocate};

// The variable is read on every call, and only the exact text "0" turns XNNPACK off. In that case
// the library is not initialised from here.
bool initialise()
{
    const char *env = std::getenv("VESPERA_TFLITE_XNNPACK");
    if (env && std::strcmp(env, "0") == 0)
        return false;
    return initialiseLibrary();
}

// Accepts a float32 tensor whose dimensions are all positive. The rank limit matters beyond
// XNNPACK's own checks: Builder copies dimensions into arrays of XNN_MAX_TENSOR_DIMS entries.
bool floatTensor(const TfLiteTensor *t)
{
    if (!t || t->type != kTfLiteFloat32 || t->dims.size() > XNN_MAX_TENSOR_DIMS)
        return false;
    // Empty tensors stay with our kernels, which skip them.
    for (int d : t->dims) {
        if (d <= 0)
            return false;
    }
    return true;
}

// Translates a fused activation into the output range that XNNPACK's operators take. The bounds
// are set to infinity, meaning no clamp, before the switch, so they are defined even when the
// result is false.
bool clampOf(int activation, float &lo, float &hi)
{
    lo = -INFINITY;
    hi = INFINITY;
    switch (activation) {
    case ActNone:
        return true;
    case ActRelu:
        lo = 0.0f;
        return true;
    case ActRelu6:
        lo = 0.0f;
        hi = 6.0f;
        return true;
    case ActReluN1To1:
        lo = -1.0f;
        hi = 1.0f;
        return true;
    default:
        return false; // TANH and SIGN_BIT are not clamps
    }
}

// The explicit padding of one axis, as our kernels compute it for SAME and VALID.
void padding(int in, int out, int kernel, int stride, int dilation, int mode, uint32_t &before,
             uint32_t &after)
{
    before = after = 0;
    if (mode != PaddingSame)
        return;
    // In 64 bits as in the kernels' own windows, which have refused any that would not fit.
    const int64_t effective = int64_t(kernel - 1) * dilation + 1;
    // The input that the windows cover beyond the real one, never negative. For in 224, out 112,
    // kernel 3, stride 2, dilation 1: 111 * 2 + 3 - 224 = 1, so before is 0 and after is 1; an odd
    // pixel goes to the end.
    const int64_t total = std::max<int64_t>(0, int64_t(out - 1) * stride + effective - in);
    before = uint32_t(total / 2);
    after = uint32_t(total - total / 2);
}

const int32_t *ints(const TfLiteTensor *t)
{
    return static_cast<const int32_t *>(t->data);
}

// XNNPACK sets a window operator up with one pointer per output pixel and window tap; a window
// from a damaged file would make that gigabytes, so such an operator stays on our kernels,
// which need no such table. Called after the kernels' prepare, so the output shape is known.
bool indirectionFits(const Node &node, int64_t taps)
{
    constexpr int64_t maxPointers = int64_t(1) << 24;
    const TfLiteTensor *out = node.outputs.empty() ? nullptr : node.outputs[0];
    // A 112 x 112 output with a 3 x 3 window needs 12544 * 9 = 112896 pointers and passes; 4096 x
    // 4096 reaches the limit of 2^24 with a single tap. Batch and channels do not count.
    if (!out || out->dims.size() != 4 || taps <= 0)
        return false;
    // Each factor is bounded by the runtime's limits, so the product fits in 64 bits.
    return int64_t(out->dims[1]) * out->dims[2] * taps <= maxPointers;
}

// The operators we hand over and what they need beyond float tensors.
bool candidate(const Node &node)
{
    const OpOptions &o = *node.options;
    for (const TfLiteTensor *t : node.outputs) {
        if (!floatTensor(t))
            return false;
    }
    auto known = [&](size_t i) { return i < node.inputs.size() && node.inputs[i] && node.inputs[i]->known; };
    // For a bias: leaving it out is fine, but one that is computed at run time is not.
    auto optionalKnown = [&](size_t i) {
        return i >= node.inputs.size() || !node.inputs[i] || node.inputs[i]->known;
    };
    float lo, hi;
    switch (node.code) {
    case op::Conv2D:
    case op::DepthwiseConv2D:
    case op::FullyConnected:
        if (!floatTensor(node.inputs[0]) || !floatTensor(node.inputs[1]) || !known(1) || !optionalKnown(2))
            return false;
        if (node.inputs.size() > 2 && node.inputs[2] && !floatTensor(node.inputs[2]))
            return false;
        // Convolution filters have height and width in dimensions 1 and 2, whose product is the
        // number of taps. Fully connected weights have no window and skip this test.
        if (node.code != op::FullyConnected && (node.inputs[1]->dims.size() != 4 ||
                                                !indirectionFits(node, int64_t(node.inputs[1]->dims[1]) *
                                                                           node.inputs[1]->dims[2])))
            return false;
        return clampOf(o.activation, lo, hi);
    case op::AveragePool2D:
    case op::MaxPool2D:
        return floatTensor(node.inputs[0]) && indirectionFits(node, int64_t(o.filterH) * o.filterW) &&
               clampOf(o.activation, lo, hi);
    case op::Add:
    case op::Mul:
        return floatTensor(node.inputs[0]) && floatTensor(node.inputs[1]) && clampOf(o.activation, lo, hi);
    case op::Logistic:
    case op::Relu:
    case op::Relu6:
    case op::ReluN1To1:
    case op::Reshape:
    case op::Squeeze:
        return floatTensor(node.inputs[0]);
    case op::Softmax:
        // xnn_define_softmax takes no beta, so only the plain softmax can be expressed.
        return floatTensor(node.inputs[0]) && o.beta == 1.0f;
    case op::Pad:
        // The amounts of padding are read while the node is defined, so they must be constant.
        return floatTensor(node.inputs[0]) && known(1);
    default:
        return false;
    }
}

// Translates tensors and operators into one XNNPACK subgraph, which it owns. Each tensor gets one
// id, remembered in m_ids, and this is how the nodes are connected. After a failed definition m_ok
// is false and node() refuses everything further.
class Builder
{
public:
    // batch: the first dimension of every computed tensor, when not the one of the tensors.
    explicit Builder(uint32_t externals, int64_t batch = 0) : m_batch(batch)
    {
        m_ok = xnn_create_subgraph(externals, 0, &m_subgraph) == xnn_status_success;
    }
    ~Builder()
    {
        if (m_subgraph)
            xnn_delete_subgraph(m_subgraph);
    }
    bool ok() const { return m_ok; }
    xnn_subgraph_t subgraph() const { return m_subgraph; }

    // An outside tensor with a reserved id.
    bool external(TfLiteTensor *t, uint32_t id, uint32_t flags) { return define(t, id, flags, nullptr); }

    // The id of a tensor used inside: constants become static values, the rest internal ones.
    uint32_t value(TfLiteTensor *t)
    {
        if (!t)
            return XNN_INVALID_VALUE_ID;
        auto alias = m_alias.find(t);
        if (alias != m_alias.end())
            t = alias->second;
        auto it = m_ids.find(t);
        if (it != m_ids.end())
            return it->second;
        // A known tensor passes its data pointer and becomes a static value; null data makes an
        // internal value that XNNPACK stores itself.
        if (!define(t, XNN_INVALID_VALUE_ID, 0, t->known ? t->data : nullptr))
            return XNN_INVALID_VALUE_ID;
        return m_ids[t];
    }

    void alias(TfLiteTensor *from, TfLiteTensor *to) { m_alias[from] = to; }

    bool node(const Node &node, uint32_t fcFlags = 0);

private:
    bool define(TfLiteTensor *t, uint32_t id, uint32_t flags, const void *data)
    {
        size_t dims[XNN_MAX_TENSOR_DIMS];
        for (size_t i = 0; i < t->dims.size(); ++i)
            dims[i] = size_t(t->dims[i]);
        // Constants keep their shape, as do scalars. With m_batch 8 a computed tensor of 500 x 64
        // x 64 x 3 is defined as 8 x 64 x 64 x 3.
        if (m_batch > 0 && !t->known && !t->dims.empty())
            dims[0] = size_t(m_batch);
        uint32_t out = XNN_INVALID_VALUE_ID;
        if (xnn_define_tensor_value(m_subgraph, xnn_datatype_fp32, t->dims.size(), dims, data, id, flags,
                                    &out) != xnn_status_success)
            return m_ok = false;
        m_ids[t] = out;
        return true;
    }

    xnn_subgraph_t m_subgraph = nullptr;
    bool m_ok = false;
    int64_t m_batch = 0;
    std::map<const TfLiteTensor *, uint32_t> m_ids;
    std::map<const TfLiteTensor *, TfLiteTensor *> m_alias;
};

// Defines one operator, and its tensors if they have no id yet. Expects a node that candidate()
// accepts, since inputs and constant data are used here without further checks. Spatial sizes come
// from the tensors themselves and hold for slices too, because a slice changes the first dimension
// only.
bool Builder::node(const Node &node, uint32_t fcFlags)
{
    if (!m_ok)
        return false;
    const OpOptions &o = *node.options;
    TfLiteTensor *in = node.inputs[0];
    TfLiteTensor *out = node.outputs[0];
    const uint32_t x = value(in), y = value(out);
    if (x == XNN_INVALID_VALUE_ID || y == XNN_INVALID_VALUE_ID)
        return false;
    float lo, hi;
    clampOf(o.activation, lo, hi);
    // Stays in place for an operator without a case below, so that it ends as a failure.
    xnn_status s = xnn_status_unsupported_parameter;
    switch (node.code) {
    case op::Conv2D:
    case op::DepthwiseConv2D: {
        TfLiteTensor *filter = node.inputs[1];
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        const uint32_t w = value(filter), b = value(bias);
        // An absent bias has the invalid id as well, and XNNPACK takes that as no bias. It is an
        // error only when there is a bias tensor.
        if (w == XNN_INVALID_VALUE_ID || (bias && b == XNN_INVALID_VALUE_ID))
            return false;
        const int kh = filter->dims[1], kw = filter->dims[2];
        uint32_t top, bottom, left, right;
        padding(in->dims[1], out->dims[1], kh, o.strideH, o.dilationH, o.padding, top, bottom);
        padding(in->dims[2], out->dims[2], kw, o.strideW, o.dilationW, o.padding, left, right);
        if (node.code == op::Conv2D)
            s = xnn_define_convolution_2d(m_subgraph, top, right, bottom, left, uint32_t(kh), uint32_t(kw),
                                          uint32_t(o.strideH), uint32_t(o.strideW), uint32_t(o.dilationH),
                                          uint32_t(o.dilationW), 1, size_t(in->dims[3]),
                                          size_t(filter->dims[0]), lo, hi, x, w, b, y, 0);
        else
            s = xnn_define_depthwise_convolution_2d(
                m_subgraph, top, right, bottom, left, uint32_t(kh), uint32_t(kw), uint32_t(o.strideH),
                uint32_t(o.strideW), uint32_t(o.dilationH), uint32_t(o.dilationW),
                uint32_t(filter->dims[3] / in->dims[3]), size_t(in->dims[3]), lo, hi, x, w, b, y, 0);
        break;
    }
    case op::FullyConnected: {
        TfLiteTensor *bias = node.inputs.size() > 2 ? node.inputs[2] : nullptr;
        const uint32_t w = value(node.inputs[1]), b = value(bias);
        if (w == XNN_INVALID_VALUE_ID || (bias && b == XNN_INVALID_VALUE_ID))
            return false;
        // Our kernel takes the input as rows of the weights' depth whatever its shape.
        const uint32_t flags = o.keepNumDims ? 0 : XNN_FLAG_TENSORFLOW_RESHAPE_2D;
        s = xnn_define_fully_connected(m_subgraph, lo, hi, x, w, b, y, flags | fcFlags);
        break;
    }
    case op::AveragePool2D:
    case op::MaxPool2D: {
        uint32_t top, bottom, left, right;
        padding(in->dims[1], out->dims[1], o.filterH, o.strideH, 1, o.padding, top, bottom);
        padding(in->dims[2], out->dims[2], o.filterW, o.strideW, 1, o.padding, left, right);
        if (node.code == op::MaxPool2D)
            s = xnn_define_max_pooling_2d(m_subgraph, top, right, bottom, left, uint32_t(o.filterH),
                                          uint32_t(o.filterW), uint32_t(o.strideH), uint32_t(o.strideW), 1, 1,
                                          lo, hi, x, y, 0);
        else
            s = xnn_define_average_pooling_2d(m_subgraph, top, right, bottom, left, uint32_t(o.filterH),
                                              uint32_t(o.filterW), uint32_t(o.strideH), uint32_t(o.strideW),
                                              lo, hi, x, y, 0);
        break;
    }
    case op::Add:
    case op::Mul: {
        const uint32_t x2 = value(node.inputs[1]);
        if (x2 == XNN_INVALID_VALUE_ID)
            return false;
        s = node.code == op::Add ? xnn_define_add2(m_subgraph, lo, hi, x, x2, y, 0)
                                 : xnn_define_multiply2(m_subgraph, lo, hi, x, x2, y, 0);
        break;
    }
    case op::Logistic:
        s = xnn_define_sigmoid(m_subgraph, x, y, 0);
        break;
    case op::Relu:
        s = xnn_define_clamp(m_subgraph, 0.0f, INFINITY, x, y, 0);
        break;
    case op::Relu6:
        s = xnn_define_clamp(m_subgraph, 0.0f, 6.0f, x, y, 0);
        break;
    case op::ReluN1To1:
        s = xnn_define_clamp(m_subgraph, -1.0f, 1.0f, x, y, 0);
        break;
    case op::Softmax:
        s = xnn_define_softmax(m_subgraph, x, y, 0);
        break;
    case op::Reshape:
    case op::Squeeze: {
        size_t shape[XNN_MAX_TENSOR_DIMS];
        // The target shape is that of the prepared output, so the operator's own shape input is
        // not needed. In a slice of 8, 500 x 256 becomes 8 x 256, matching the input, whose first
        // dimension is replaced in the same way.
        for (size_t i = 0; i < out->dims.size(); ++i)
            shape[i] = size_t(out->dims[i]);
        if (m_batch > 0 && !out->dims.empty())
            shape[0] = size_t(m_batch);
        s = xnn_define_static_reshape(m_subgraph, out->dims.size(), shape, x, y, 0);
        break;
    }
    case op::Pad: {
        size_t before[XNN_MAX_TENSOR_DIMS], after[XNN_MAX_TENSOR_DIMS];
        // The constant holds a pair per dimension, before and after: 0,0, 1,1, 2,3, 0,0 gives
        // before 0,1,2,0 and after 0,1,3,0.
        for (size_t d = 0; d < in->dims.size(); ++d) {
            before[d] = size_t(ints(node.inputs[1])[2 * d]);
            after[d] = size_t(ints(node.inputs[1])[2 * d + 1]);
        }
        s = xnn_define_static_constant_pad(m_subgraph, before, after, 0.0f, x, y, 0);
        break;
    }
    default:
        break;
    }
    return m_ok = s == xnn_status_success;
}

} // namespace

bool available()
{
    return initialise();
}

// The static makes this happen once per process, also with several threads, and a failure is
// remembered rather than tried again. VESPERA_TFLITE_XNNPACK has no influence here.
bool initialiseLibrary()
{
    static const bool ok = xnn_initialize(&allocator) == xnn_status_success;
    return ok;
}

bool supports(const Node &node)
{
    if (!available() || !candidate(node))
        return false;
    // XNNPACK checks parameters (window sizes, strides, broadcasting) when a node is defined.
    Builder probe(0);
    return probe.ok() && probe.node(node);
}

// Also cleans up when build() gives up after creating only the first of two runtimes.
Segment::~Segment()
{
    if (m_runtime)
        xnn_delete_runtime(m_runtime);
    if (m_restRuntime)
        xnn_delete_runtime(m_restRuntime);
}

// Flattens all that a runtime was built from and that can change behind unchanged pointers. The
// rank precedes the dimensions, which keeps neighbouring tensors apart. A constant counts by its
// data address; for a computed tensor 0 is stored, as its data may move and bind() passes the new
// place.
std::vector<uint64_t> Segment::signature(const std::vector<Node *> &nodes)
{
    std::vector<uint64_t> s;
    auto tensor = [&s](const TfLiteTensor *t) {
        s.push_back(uint64_t(reinterpret_cast<uintptr_t>(t)));
        if (!t)
            return;
        s.push_back(t->dims.size());
        for (int d : t->dims)
            s.push_back(uint64_t(uint32_t(d)));
        s.push_back(t->known ? uint64_t(reinterpret_cast<uintptr_t>(t->data)) : 0);
    };
    for (const Node *n : nodes) {
        s.push_back(uint64_t(reinterpret_cast<uintptr_t>(n)));
        for (const TfLiteTensor *t : n->inputs)
            tensor(t);
        for (const TfLiteTensor *t : n->outputs)
            tensor(t);
    }
    return s;
}

namespace {

// A reshape that only flattens the input of fully connected layers is no work for XNNPACK: those
// take any shape as rows of their depth. Such reshapes are skipped, their output an alias.
std::vector<bool> skippedReshapes(const std::vector<Node *> &nodes,
                                  const std::vector<TfLiteTensor *> &outputs)
{
    auto isOutput = [&](const TfLiteTensor *t) {
        return std::find(outputs.begin(), outputs.end(), t) != outputs.end();
    };
    std::vector<bool> skip(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = *nodes[i];
        // A reshape whose output is needed outside must still write it, so it cannot be skipped.
        if (n.code != op::Reshape || isOutput(n.outputs[0]))
            continue;
        bool onlyDense = true, used = false;
        for (size_t j = i + 1; j < nodes.size(); ++j) {
            for (size_t k = 0; k < nodes[j]->inputs.size(); ++k) {
                if (nodes[j]->inputs[k] != n.outputs[0])
                    continue;
                used = true;
                // Every reader must take the tensor as its data input and flatten it itself. With
                // keepNumDims the layer's output shape follows the input's rank, so the reshape
                // would be missed.
                onlyDense = onlyDense && k == 0 && nodes[j]->code == op::FullyConnected &&
                            !nodes[j]->options->keepNumDims;
            }
        }
        skip[i] = used && onlyDense;
    }
    return skip;
}

// The subgraph as a runtime; batch > 0 gives every computed tensor that first dimension.
xnn_runtime_t createRuntime(const std::vector<Node *> &nodes, const std::vector<TfLiteTensor *> &inputs,
                            const std::vector<TfLiteTensor *> &outputs, const std::vector<bool> &skip,
                            int64_t batch)
{
    Builder b(uint32_t(inputs.size() + outputs.size()), batch);
    if (!b.ok())
        return nullptr;
    // With two inputs and one output the ids are 0, 1 and 2. The externals are defined before the
    // nodes so that value() finds them instead of creating internal tensors.
    uint32_t id = 0;
    for (TfLiteTensor *t : inputs) {
        if (!b.external(t, id++, XNN_VALUE_FLAG_EXTERNAL_INPUT))
            return nullptr;
    }
    for (TfLiteTensor *t : outputs) {
        if (!b.external(t, id++, XNN_VALUE_FLAG_EXTERNAL_OUTPUT))
            return nullptr;
    }
    // All aliases must be known before the first node is defined, or a fully connected layer would
    // look up the output of a reshape that is never computed.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (skip[i])
            b.alias(nodes[i]->outputs[0], nodes[i]->inputs[0]);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!skip[i] && !b.node(*nodes[i]))
            return nullptr;
    }
    xnn_runtime_t runtime = nullptr;
    // No thread pool is passed, so the work runs on the calling thread. The runtime outlives the
    // subgraph, which the Builder deletes on return.
    if (xnn_create_runtime_v2(b.subgraph(), nullptr, 0, &runtime) != xnn_status_success)
        return nullptr;
    return runtime;
}

// The batch of a subgraph that computes every image on its own: all computed tensors have it as
// their first dimension, and no operator mixes images (constants broadcast over the batch, no
// padding of it). 0 for any other subgraph.
int64_t independentBatch(const std::vector<Node *> &nodes)
{
    if (nodes.empty() || nodes.front()->inputs.empty() || !nodes.front()->inputs[0] ||
        nodes.front()->inputs[0]->dims.empty())
        return 0;
    // The first input suggests the batch, and the loop below checks it against every computed
    // tensor. A batch of one cannot be divided.
    const int64_t batch = nodes.front()->inputs[0]->dims[0];
    if (batch < 2)
        return 0;
    auto batched = [batch](const TfLiteTensor *t) { return !t->dims.empty() && t->dims[0] == batch; };
    for (const Node *n : nodes) {
        for (const TfLiteTensor *t : n->outputs) {
            if (!batched(t))
                return 0;
        }
        const size_t rank = n->outputs[0]->dims.size();
        for (size_t i = 0; i < n->inputs.size(); ++i) {
            const TfLiteTensor *t = n->inputs[i];
            if (!t)
                continue;
            if (!t->known) {
                if (!batched(t))
                    return 0;
            } else if ((n->code == op::Add || n->code == op::Mul) && t->dims.size() >= rank &&
                       t->dims[0] != 1) {
                return 0; // a constant with a value per image
            }
        }
        if (n->code == op::Pad && (ints(n->inputs[1])[0] != 0 || ints(n->inputs[1])[1] != 0))
            return 0;
        // Softmax works along the last axis, which for a single dimension is the batch itself.
        if (n->code == op::Softmax && rank < 2)
            return 0;
    }
    return batch;
}

// Images per slice: the computed tensors of one slice fit in about this many bytes.
size_t sliceBytes()
{
    const char *env = std::getenv("VESPERA_TFLITE_SLICE_BYTES");
    // The default is 2 MB. Text that is not a number reads as 0, and build() then makes slices of
    // one image.
    return env ? size_t(std::atoll(env)) : size_t(1) << 21;
}

} // namespace

std::unique_ptr<Segment> Segment::build(const std::vector<Node *> &nodes,
                                        const std::vector<TfLiteTensor *> &inputs,
                                        const std::vector<TfLiteTensor *> &outputs)
{
    if (!available())
        return nullptr;
    std::unique_ptr<Segment> seg(new Segment);
    seg->m_nodes = nodes;
    seg->m_inputs = inputs;
    seg->m_outputs = outputs;
    seg->m_signature = signature(nodes);
    const std::vector<bool> skip = skippedReshapes(nodes, outputs);

    const int64_t batch = independentBatch(nodes);
    if (batch > 0) {
        // Only operator outputs are added up; constants are the same for every slice.
        size_t bytesPerImage = 0;
        for (const Node *n : nodes) {
            for (const TfLiteTensor *t : n->outputs)
                bytesPerImage += t->bytes / size_t(batch);
        }
        // At 256 KB per image the default gives 8 images per slice. A batch of 500 is then 62 full
        // slices and a rest of 4, which needs a runtime of its own as the shapes are fixed at
        // creation. The inner maximum prevents a division by zero.
        const int64_t slice = int64_t(std::max<size_t>(1, sliceBytes() / std::max<size_t>(bytesPerImage, 1)));
        if (slice < batch) {
            seg->m_batch = batch;
            seg->m_sliceBatch = int(slice);
            seg->m_runtime = createRuntime(nodes, inputs, outputs, skip, slice);
            if (seg->m_runtime && batch % slice != 0)
                seg->m_restRuntime = createRuntime(nodes, inputs, outputs, skip, batch % slice);
            if (seg->m_runtime && (batch % slice == 0 || seg->m_restRuntime))
                return seg;
            return nullptr;
        }
    }
    // Reached when images depend on each other or the whole batch fits in one slice. m_batch and
    // m_sliceBatch stay 0, which the other methods take as a single run.
    seg->m_runtime = createRuntime(nodes, inputs, outputs, skip, 0);
    return seg->m_runtime ? std::move(seg) : nullptr;
}

bool Segment::matches(const std::vector<Node *> &nodes, const std::vector<TfLiteTensor *> &inputs,
                      const std::vector<TfLiteTensor *> &outputs) const
{
    // Equal pointers are not enough: after a resize the same tensors have other dimensions, and
    // only a fresh signature shows it.
    return nodes == m_nodes && inputs == m_inputs && outputs == m_outputs && signature(nodes) == m_signature;
}

// Points a runtime at the images from index first on, in the id order of createRuntime().
bool Segment::setupSlice(xnn_runtime_t runtime, int64_t first)
{
    std::vector<xnn_external_value> values;
    uint32_t id = 0;
    auto add = [&](TfLiteTensor *t) {
        // With 500 images of 12288 bytes each, image 8 starts at byte 98304. Without slices the
        // offset is 0.
        const size_t offset = m_batch > 0 ? size_t(first) * (t->bytes / size_t(m_batch)) : 0;
        values.push_back({id++, static_cast<char *>(t->data) + offset});
    };
    for (TfLiteTensor *t : m_inputs)
        add(t);
    for (TfLiteTensor *t : m_outputs)
        add(t);
    return xnn_setup_runtime(runtime, values.size(), values.data()) == xnn_status_success;
}

bool Segment::bind()
{
    if (m_sliceBatch == 0)
        return setupSlice(m_runtime, 0);
    // Slices are set up when they run; both runtimes must take the tensors now already.
    return setupSlice(m_runtime, 0) &&
           (!m_restRuntime || setupSlice(m_restRuntime, m_batch - m_batch % m_sliceBatch));
}

// Needs a successful bind() first. When a slice fails, the outputs of the slices before it are
// already written.
bool Segment::invoke()
{
    if (m_sliceBatch == 0)
        return xnn_invoke_runtime(m_runtime) == xnn_status_success;
    for (int64_t first = 0; first < m_batch; first += m_sliceBatch) {
        // For 500 images in slices of 8, the starts 0 to 488 use m_runtime and 496, with 4 images
        // left, uses m_restRuntime. build() guarantees that the latter exists whenever the batch
        // does not divide evenly.
        xnn_runtime_t runtime = m_batch - first >= m_sliceBatch ? m_runtime : m_restRuntime;
        if (!setupSlice(runtime, first) || xnn_invoke_runtime(runtime) != xnn_status_success)
            return false;
    }
    return true;
}

} // namespace tflrt::xnn
