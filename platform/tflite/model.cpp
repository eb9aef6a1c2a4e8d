/*
 * Turns the bytes of a TFLite flatbuffer into a Model of plain tensor and operator descriptions,
 * and offers helpers for element counts, element sizes, type names and message texts.
 * Model::fromBuffer verifies the buffer first, then reads the tensors of the first subgraph, then
 * the graph inputs and outputs, and last the operators, whose indices are checked against the
 * tensor count. A problem found on the way ends loading with a null result and a message in error.
 * Constant tensor data is not copied: descriptions point into the caller's buffer, which must
 * outlive the model.
 */
#include "platform/tflite/runtime.h"

#include "tflite_generated.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <limits>
#include <sstream>

namespace tflrt {

namespace fb = vespera::tflfb;

int64_t elementCount(const std::vector<int> &dims)
{
    // Saturates far above any tensor the runtime accepts, so that damaged shapes cannot wrap.
    constexpr int64_t cap = int64_t(1) << 40;
    // Non-positive dimensions are settled before multiplying, and the first one decides: {2,0,-1}
    // gives 0, {-1,0} gives -1. An empty list passes both loops and gives 1, the count of a
    // scalar.
    for (int d : dims) {
        if (d <= 0)
            return d == 0 ? 0 : -1;
    }
    int64_t n = 1;
    for (int d : dims)
        n = std::min(cap, n * d);
    return n;
}

size_t elementSize(TfLiteType type)
{
    switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
        return 4;
    case kTfLiteInt64:
    case kTfLiteFloat64:
    case kTfLiteComplex64:
        return 8;
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteBool:
        return 1;
    case kTfLiteInt16:
    case kTfLiteFloat16:
        return 2;
    // Strings and unknown types have no fixed element size and give 0. Every type that
    // typeFromFile can return, other than kTfLiteNoType, has a case above, so the byte check in
    // fromBuffer never multiplies by this 0.
    default:
        return 0;
    }
}

// The file format and TfLiteType number their types differently: float32 is 0 in the file, while 0
// in TfLiteType is kTfLiteNoType. A cast would give wrong types, so each value is mapped by hand.
// fromBuffer rejects a tensor whose type ends up as kTfLiteNoType.
TfLiteType typeFromFile(int fileType)
{
    switch (fileType) {
    case tensortype::Float32: return kTfLiteFloat32;
    case tensortype::Float16: return kTfLiteFloat16;
    case tensortype::Int32: return kTfLiteInt32;
    case tensortype::UInt8: return kTfLiteUInt8;
    case tensortype::Int64: return kTfLiteInt64;
    case tensortype::Bool: return kTfLiteBool;
    case tensortype::Int16: return kTfLiteInt16;
    case tensortype::Complex64: return kTfLiteComplex64;
    case tensortype::Int8: return kTfLiteInt8;
    case tensortype::Float64: return kTfLiteFloat64;
    default: return kTfLiteNoType; // strings and newer types are not supported
    }
}

const char *typeName(TfLiteType type)
{
    switch (type) {
    case kTfLiteFloat32: return "float32";
    case kTfLiteInt32: return "int32";
    case kTfLiteUInt8: return "uint8";
    case kTfLiteInt64: return "int64";
    case kTfLiteString: return "string";
    case kTfLiteBool: return "bool";
    case kTfLiteInt16: return "int16";
    case kTfLiteComplex64: return "complex64";
    case kTfLiteInt8: return "int8";
    case kTfLiteFloat16: return "float16";
    case kTfLiteFloat64: return "float64";
    default: return "unknown";
    }
}

std::string shapeText(const std::vector<int> &dims)
{
    // The dimensions {1,224,3} become "[1,224,3]", and a scalar's empty list becomes "[]".
    std::string s = "[";
    for (size_t i = 0; i < dims.size(); ++i) {
        if (i)
            s += ",";
        s += std::to_string(dims[i]);
    }
    return s + "]";
}

std::string operatorName(int code)
{
    // Names of the builtin operators by number, for messages about operators we do not run.
    static const char *const names[] = {
        "ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D", "DEPTH_TO_SPACE",
        "DEQUANTIZE", "EMBEDDING_LOOKUP", "FLOOR", "FULLY_CONNECTED", "HASHTABLE_LOOKUP",
        "L2_NORMALIZATION", "L2_POOL_2D", "LOCAL_RESPONSE_NORMALIZATION", "LOGISTIC", "LSH_PROJECTION",
        "LSTM", "MAX_POOL_2D", "MUL", "RELU", "RELU_N1_TO_1", "RELU6", "RESHAPE", "RESIZE_BILINEAR", "RNN",
        "SOFTMAX", "SPACE_TO_DEPTH", "SVDF", "TANH", "CONCAT_EMBEDDINGS", "SKIP_GRAM", "CALL", "CUSTOM",
        "EMBEDDING_LOOKUP_SPARSE", "PAD", "UNIDIRECTIONAL_SEQUENCE_RNN", "GATHER", "BATCH_TO_SPACE_ND",
        "SPACE_TO_BATCH_ND", "TRANSPOSE", "MEAN", "SUB", "DIV", "SQUEEZE", "UNIDIRECTIONAL_SEQUENCE_LSTM",
        "STRIDED_SLICE", "BIDIRECTIONAL_SEQUENCE_RNN", "EXP", "TOPK_V2", "SPLIT", "LOG_SOFTMAX", "DELEGATE",
        "BIDIRECTIONAL_SEQUENCE_LSTM", "CAST", "PRELU", "MAXIMUM", "ARG_MAX", "MINIMUM", "LESS", "NEG",
        "PADV2", "GREATER", "GREATER_EQUAL", "LESS_EQUAL", "SELECT", "SLICE", "SIN", "TRANSPOSE_CONV",
        "SPARSE_TO_DENSE", "TILE", "EXPAND_DIMS", "EQUAL", "NOT_EQUAL", "LOG", "SUM", "SQRT", "RSQRT",
        "SHAPE", "POW", "ARG_MIN", "FAKE_QUANT", "REDUCE_PROD", "REDUCE_MAX", "PACK", "LOGICAL_OR",
        "ONE_HOT", "LOGICAL_AND", "LOGICAL_NOT", "UNPACK", "REDUCE_MIN", "FLOOR_DIV", "REDUCE_ANY",
        "SQUARE", "ZEROS_LIKE", "FILL", "FLOOR_MOD", "RANGE", "RESIZE_NEAREST_NEIGHBOR", "LEAKY_RELU",
        "SQUARED_DIFFERENCE", "MIRROR_PAD", "ABS", "SPLIT_V", "UNIQUE", "CEIL", "REVERSE_V2", "ADD_N",
        "GATHER_ND", "COS", "WHERE", "RANK", "ELU", "REVERSE_SEQUENCE", "MATRIX_DIAG", "QUANTIZE",
        "MATRIX_SET_DIAG", "ROUND", "HARD_SWISH", "IF", "WHILE", "NON_MAX_SUPPRESSION_V4",
        "NON_MAX_SUPPRESSION_V5", "SCATTER_ND", "SELECT_V2", "DENSIFY", "SEGMENT_SUM", "BATCH_MATMUL",
    };
    // The position in the table is the operator number, so 3 gives "CONV_2D"; inserting or
    // dropping an entry would shift all names after it. Negative numbers and those past the end
    // fall through to the numeric text, such as "builtin operator 200".
    if (code >= 0 && code < int(sizeof names / sizeof names[0]))
        return names[code];
    return "builtin operator " + std::to_string(code);
}

namespace {

// Vector elements are only as aligned as the vector's 4-byte length: an int64 vector may sit at
// an address that is not a multiple of 8, so the elements are copied, never dereferenced.
template <typename T, typename E>
std::vector<T> toVector(const flatbuffers::Vector<E> *v)
{
    static_assert(std::is_arithmetic<E>::value, "scalar vectors only");
    std::vector<T> out;
    // A vector field absent from the file arrives as a null pointer and is treated like an empty
    // one.
    if (!v)
        return out;
    out.reserve(v->size());
    const uint8_t *p = v->Data();
    for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i, p += sizeof(E)) {
        E element;
        std::memcpy(&element, p, sizeof element);
        // Flatbuffers store scalars in little-endian order; EndianScalar swaps the bytes on
        // big-endian hosts. The conversion to T comes after that, on the true value.
        out.push_back(T(flatbuffers::EndianScalar(element)));
    }
    return out;
}

OpOptions readOptions(const fb::Operator *o)
{
    // The options are a union in the file, and each accessor below returns null unless the union
    // holds its type, so at most one branch runs. An operator with no options, or with a kind not
    // listed here, keeps the initial values of OpOptions.
    OpOptions opt;
    // Fields missing from a file take the format's defaults, which differ from OpOptions'
    // convenience defaults for strides and filter sizes.
    if (auto c = o->builtin_options_as_Conv2DOptions()) {
        opt.padding = c->padding();
        opt.strideW = c->stride_w();
        opt.strideH = c->stride_h();
        opt.activation = c->fused_activation_function();
        opt.dilationW = c->dilation_w_factor();
        opt.dilationH = c->dilation_h_factor();
    } else if (auto c = o->builtin_options_as_DepthwiseConv2DOptions()) {
        opt.padding = c->padding();
        opt.strideW = c->stride_w();
        opt.strideH = c->stride_h();
        opt.depthMultiplier = c->depth_multiplier();
        opt.activation = c->fused_activation_function();
        opt.dilationW = c->dilation_w_factor();
        opt.dilationH = c->dilation_h_factor();
    } else if (auto c = o->builtin_options_as_Pool2DOptions()) {
        opt.padding = c->padding();
        opt.strideW = c->stride_w();
        opt.strideH = c->stride_h();
        opt.filterW = c->filter_width();
        opt.filterH = c->filter_height();
        opt.activation = c->fused_activation_function();
    } else if (auto c = o->builtin_options_as_FullyConnectedOptions()) {
        opt.activation = c->fused_activation_function();
        opt.weightsFormat = c->weights_format();
        opt.keepNumDims = c->keep_num_dims();
    } else if (auto c = o->builtin_options_as_SoftmaxOptions()) {
        opt.beta = c->beta();
    } else if (auto c = o->builtin_options_as_ConcatenationOptions()) {
        opt.axis = c->axis();
        opt.activation = c->fused_activation_function();
    } else if (auto c = o->builtin_options_as_AddOptions()) {
        opt.activation = c->fused_activation_function();
    } else if (auto c = o->builtin_options_as_MulOptions()) {
        opt.activation = c->fused_activation_function();
    } else if (auto c = o->builtin_options_as_ReshapeOptions()) {
        // toVector gives an empty list both for a missing shape and for a present but empty one,
        // which means reshaping to a scalar. This flag keeps the two apart.
        opt.hasNewShape = c->new_shape() != nullptr;
        opt.newShape = toVector<int>(c->new_shape());
    } else if (auto c = o->builtin_options_as_ReducerOptions()) {
        opt.keepDims = c->keep_dims();
    } else if (auto c = o->builtin_options_as_SqueezeOptions()) {
        opt.squeezeDims = toVector<int>(c->squeeze_dims());
    } else if (auto c = o->builtin_options_as_StridedSliceOptions()) {
        opt.beginMask = c->begin_mask();
        opt.endMask = c->end_mask();
        opt.ellipsisMask = c->ellipsis_mask();
        opt.newAxisMask = c->new_axis_mask();
        opt.shrinkAxisMask = c->shrink_axis_mask();
        opt.offset = c->offset();
    } else if (auto c = o->builtin_options_as_ShapeOptions()) {
        // Stored as the file's own type number, without passing through typeFromFile.
        opt.outType = c->out_type();
    } else if (auto c = o->builtin_options_as_PackOptions()) {
        opt.valuesCount = c->values_count();
        opt.axis = c->axis();
    }
    return opt;
}

// Copies tensor indices to out while checking that each lies in 0 to tensorCount - 1. A missing
// list counts as empty and valid. After a false result, out holds only the indices before the bad
// one.
bool checkIndices(const flatbuffers::Vector<int32_t> *v, size_t tensorCount, bool allowAbsent,
                  std::vector<int> &out)
{
    out.clear();
    if (!v)
        return true;
    for (int32_t i : *v) {
        // -1 marks an optional input that was left out. It is kept in the list so that later
        // inputs hold their positions: {4,-1,6} still has 6 as its third input.
        if (i == -1 && allowAbsent) {
            out.push_back(-1);
            continue;
        }
        if (i < 0 || size_t(i) >= tensorCount)
            return false;
        out.push_back(i);
    }
    return true;
}

} // namespace

std::unique_ptr<Model> Model::fromBuffer(const void *data, size_t size, std::string &error)
{
    // The first 8 bytes are the root offset and the 4-byte identifier. The identifier check below
    // reads them, so the length must be tested first.
    if (!data || size < 8) {
        error = "model buffer is empty or too short";
        return nullptr;
    }
    if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        error = "model buffer is too large";
        return nullptr;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (!fb::ModelBufferHasIdentifier(bytes)) {
        error = "not a model file (identifier \"TFL3\" missing)";
        return nullptr;
    }
    // The limits are a table nesting depth of 64 and 1000000 tables, which bound the work a
    // damaged file can cause. The generated accessors follow offsets without bounds checks, so
    // nothing beyond the identifier may be read before verification succeeds.
    flatbuffers::Verifier verifier(bytes, size, 64, 1000000);
    if (!fb::VerifyModelBuffer(verifier)) {
        error = "model file is damaged (flatbuffer verification failed)";
        return nullptr;
    }
    const fb::Model *m = fb::GetModel(bytes);
    if (!m->subgraphs() || m->subgraphs()->size() == 0) {
        error = "model has no subgraph";
        return nullptr;
    }
    const fb::SubGraph *g = m->subgraphs()->Get(0);
    const auto *buffers = m->buffers();
    const auto *codes = m->operator_codes();
    auto model = std::make_unique<Model>();

    const size_t tensorCount = g->tensors() ? g->tensors()->size() : 0;
    for (size_t t = 0; t < tensorCount; ++t) {
        const fb::Tensor *ft = g->tensors()->Get(flatbuffers::uoffset_t(t));
        TensorDesc desc;
        desc.name = ft->name() ? ft->name()->str() : std::string();
        const std::string where = "tensor " + std::to_string(t) + " '" + desc.name + "'";
        desc.type = typeFromFile(ft->type());
        if (desc.type == kTfLiteNoType) {
            error = where + " has the unsupported element type " + std::to_string(ft->type());
            return nullptr;
        }
        desc.shape = toVector<int>(ft->shape());
        int64_t count = 1;
        for (int d : desc.shape) {
            // Dividing before multiplying keeps count within int32. For {65536,32768} the second
            // step compares 65536 with 2147483647 / 32768 = 65535 and rejects the shape. A zero
            // dimension is accepted and makes count 0; a scalar keeps 1.
            if (d < 0 || (d > 0 && count > std::numeric_limits<int32_t>::max() / d)) {
                error = where + " has an invalid shape " + shapeText(desc.shape);
                return nullptr;
            }
            count *= d;
        }
        if (ft->sparsity()) {
            error = where + " is sparse; sparse tensors are not supported";
            return nullptr;
        }
        if (const fb::QuantizationParameters *q = ft->quantization()) {
            desc.scale = toVector<float>(q->scale());
            desc.zeroPoint = toVector<int64_t>(q->zero_point());
            desc.quantizedDimension = q->quantized_dimension();
        }
        const uint32_t b = ft->buffer();
        // Buffer 0 is by convention the empty one, so a tensor naming it is accepted even when the
        // file has no buffer list. Any other number must exist in the list.
        if (b != 0 || (buffers && buffers->size() > 0)) {
            if (!buffers || b >= buffers->size()) {
                error = where + " refers to a missing buffer " + std::to_string(b);
                return nullptr;
            }
            const fb::Buffer *fbuf = buffers->Get(b);
            const uint8_t *p = nullptr;
            size_t n = 0;
            if (fbuf->data() && fbuf->data()->size() > 0) {
                p = fbuf->data()->data();
                n = fbuf->data()->size();
            } else if (fbuf->offset() > 1) {
                // Here the data lies outside the flatbuffer tables, at an offset from the start of
                // the file, where the verifier does not look. The offset is compared first so that
                // size - offset cannot wrap: with size 1000 and offset 900, 100 bytes pass and 101
                // fail.
                if (fbuf->offset() > size || fbuf->size() > size - fbuf->offset()) {
                    error = where + " has data outside the file";
                    return nullptr;
                }
                p = bytes + fbuf->offset();
                n = size_t(fbuf->size());
            }
            // A null p means that the file holds no values for this tensor, as with graph inputs
            // and intermediate results, so there is no length to compare.
            if (p) {
                // The length must match exactly: a float32 tensor of shape [2,3] needs 6 * 4 = 24
                // bytes.
                if (uint64_t(n) != uint64_t(count) * elementSize(desc.type)) {
                    error = where + " holds " + std::to_string(n) + " bytes, its shape " +
                            shapeText(desc.shape) + " of " + typeName(desc.type) + " needs " +
                            std::to_string(uint64_t(count) * elementSize(desc.type));
                    return nullptr;
                }
                desc.data = p;
                desc.dataBytes = n;
            }
        }
        // Every tensor is added in file order or loading stops, so a position in this list equals
        // the tensor number used by the graph and its operators.
        model->tensors.push_back(std::move(desc));
    }

    if (!checkIndices(g->inputs(), tensorCount, false, model->inputs) ||
        !checkIndices(g->outputs(), tensorCount, false, model->outputs)) {
        error = "graph inputs or outputs refer to missing tensors";
        return nullptr;
    }

    const size_t opCount = g->operators() ? g->operators()->size() : 0;
    for (size_t i = 0; i < opCount; ++i) {
        const fb::Operator *fo = g->operators()->Get(flatbuffers::uoffset_t(i));
        OpDesc desc;
        if (!codes || fo->opcode_index() >= codes->size()) {
            error = "operator " + std::to_string(i) + " refers to a missing operator code";
            return nullptr;
        }
        // The larger number wins. A code stored only in the byte field, say 3 with the other at
        // its default 0, gives 3; a newer operator with the placeholder 127 in the byte field and
        // 130 in the other gives 130.
        const fb::OperatorCode *c = codes->Get(fo->opcode_index());
        // Older files carry the number only in the byte field, newer ones in both.
        desc.code = std::max<int>(c->deprecated_builtin_code(), c->builtin_code());
        if (c->custom_code())
            desc.customName = c->custom_code()->str();
        // Only operator inputs may be absent; a -1 among the outputs fails the load.
        if (!checkIndices(fo->inputs(), tensorCount, true, desc.inputs) ||
            !checkIndices(fo->outputs(), tensorCount, false, desc.outputs)) {
            error = "operator " + std::to_string(i) + " (" + operatorName(desc.code) +
                    ") refers to missing tensors";
            return nullptr;
        }
        desc.options = readOptions(fo);
        // Operators keep the file's order. Their numbers are recorded without testing whether the
        // runtime can run them, so an unknown operator does not fail here.
        model->ops.push_back(std::move(desc));
    }
    return model;
}

} // namespace tflrt
