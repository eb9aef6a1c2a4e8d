#pragma once

#include "platform/tflite/buffer.h"
#include "platform/tflite/c_api.h"
#include "platform/tflite/ops.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A tensor of a running interpreter. Its address never changes while the interpreter lives;
// `data` may move with every allocation.
struct TfLiteTensor
{
    TfLiteType type = kTfLiteNoType;
    std::vector<int> dims;
    std::string name;
    void *data = nullptr;
    size_t bytes = 0;
    bool constant = false; // data comes from the model file
    bool known = false;    // data is valid before any invoke (constant or computed at allocation)
    bool graphInput = false;
    bool graphOutput = false;
    std::vector<float> scale; // quantization, for DEQUANTIZE
    std::vector<int64_t> zeroPoint;
    int quantizedDimension = 0;
    tflrt::Buffer storage; // own memory of constants, graph inputs and outputs, folded values
};

namespace tflrt {

namespace xnn {
class Segment;
}

int64_t elementCount(const std::vector<int> &dims);
size_t elementSize(TfLiteType type);
// The C interface type of a type number from the file; kTfLiteNoType when unknown.
TfLiteType typeFromFile(int fileType);
const char *typeName(TfLiteType type);
std::string shapeText(const std::vector<int> &dims);

// One tensor as the file describes it.
struct TensorDesc
{
    TfLiteType type = kTfLiteNoType;
    std::vector<int> shape;
    std::string name;
    const uint8_t *data = nullptr; // constant contents inside the model buffer, or null
    size_t dataBytes = 0;
    std::vector<float> scale;
    std::vector<int64_t> zeroPoint;
    int quantizedDimension = 0;
};

struct OpDesc
{
    int code = -1;
    std::string customName;
    std::vector<int> inputs; // -1 marks an absent optional input
    std::vector<int> outputs;
    OpOptions options;
};

// A verified model: the main subgraph with indices checked. Refers into the caller's buffer.
class Model
{
public:
    // Null and a readable reason when the buffer is not a usable model.
    static std::unique_ptr<Model> fromBuffer(const void *data, size_t size, std::string &error);

    std::vector<TensorDesc> tensors;
    std::vector<OpDesc> ops;
    std::vector<int> inputs;
    std::vector<int> outputs;
};

struct Node
{
    int code = -1;
    const OpOptions *options = nullptr;
    std::vector<TfLiteTensor *> inputs; // null for absent optional inputs
    std::vector<TfLiteTensor *> outputs;
    class Kernel *kernel = nullptr;
    bool folded = false;
};

// One operator's implementation. prepare checks types and shapes and sets the output types and
// shapes; eval computes and cannot fail (everything it needs was checked by prepare).
class Kernel
{
public:
    virtual ~Kernel() = default;
    virtual bool prepare(Node &node, std::string &error) = 0;
    virtual void eval(Node &node) = 0;
    // True when the outputs follow from the input shapes alone (SHAPE).
    virtual bool shapeOnly() const { return false; }
};

// The kernel for an operator number, or null when the runtime does not run it.
std::unique_ptr<Kernel> createKernel(int code);

class Interpreter
{
public:
    ~Interpreter();

    using Reporter = std::function<void(const std::string &)>;

    // Null and a reason when the graph cannot run here.
    static std::unique_ptr<Interpreter> create(const Model &model, Reporter reporter, std::string &error);

    int inputCount() const { return int(m_inputs.size()); }
    int outputCount() const { return int(m_outputs.size()); }
    TfLiteTensor *input(int index);
    TfLiteTensor *output(int index);

    bool resizeInput(int index, const std::vector<int> &dims);
    bool allocate();
    bool invoke();

    // How many operators the last allocation handed to XNNPACK, in how many subgraphs.
    int delegatedOperators() const;
    int delegatedSubgraphs() const { return int(m_segments.size()); }

private:
    Interpreter() = default;
    bool fail(const std::string &message);
    void delegate();
    bool planMemory();

    // What invoke runs in order: one of our kernels, or a subgraph handed to XNNPACK.
    struct Step
    {
        Node *node = nullptr;
        xnn::Segment *segment = nullptr;
    };

    Reporter m_reporter;
    std::vector<TfLiteTensor> m_tensors;
    std::vector<OpOptions> m_options;
    std::vector<std::unique_ptr<Kernel>> m_kernels;
    std::vector<Node> m_nodes;
    std::vector<int> m_inputs;
    std::vector<int> m_outputs;
    std::vector<Buffer> m_arena;
    std::vector<std::unique_ptr<xnn::Segment>> m_segments;
    std::vector<Step> m_steps;
    bool m_useXnnpack = false;
    bool m_ready = false;
};

} // namespace tflrt
