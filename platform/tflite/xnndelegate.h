#pragma once

#include "platform/tflite/runtime.h"

#include <memory>
#include <vector>

struct xnn_runtime;

// Runs of consecutive operators that XNNPACK can compute are handed to it as one subgraph each;
// everything else stays on our own kernels. Single-threaded, float32 only.
namespace tflrt::xnn {

// Initialises XNNPACK for this process, with the memory this runtime uses, whether or not the
// runtime itself hands anything to it. False when XNNPACK cannot run on this machine.
bool initialiseLibrary();

// False when XNNPACK cannot run on this machine or VESPERA_TFLITE_XNNPACK=0 turns it off.
bool available();

// Whether XNNPACK takes this prepared operator with its current shapes. Weights, biases and the
// like must be known at allocation time.
bool supports(const Node &node);

// One subgraph: the operators in order, the tensors it reads from outside and the tensors that
// are needed outside it. Tensors in neither list live inside XNNPACK only.
class Segment
{
public:
    ~Segment();
    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;

    // Null when XNNPACK refuses the subgraph; the caller then runs the operators itself.
    static std::unique_ptr<Segment> build(const std::vector<Node *> &nodes,
                                          const std::vector<TfLiteTensor *> &inputs,
                                          const std::vector<TfLiteTensor *> &outputs);

    // True when this runtime computes exactly what `build` with these arguments would: the same
    // operators, shapes and constant data.
    bool matches(const std::vector<Node *> &nodes, const std::vector<TfLiteTensor *> &inputs,
                 const std::vector<TfLiteTensor *> &outputs) const;

    // Points the runtime at the current data of its inputs and outputs.
    bool bind();
    bool invoke();

    // Images per run when a batch is computed in slices (0: in one run).
    int sliceBatch() const { return m_sliceBatch; }

    const std::vector<Node *> &nodes() const { return m_nodes; }
    const std::vector<TfLiteTensor *> &inputs() const { return m_inputs; }
    const std::vector<TfLiteTensor *> &outputs() const { return m_outputs; }

private:
    Segment() = default;
    static std::vector<uint64_t> signature(const std::vector<Node *> &nodes);

    std::vector<Node *> m_nodes;
    std::vector<TfLiteTensor *> m_inputs;
    std::vector<TfLiteTensor *> m_outputs;
    std::vector<uint64_t> m_signature;
    ::xnn_runtime *m_runtime = nullptr;

    // A batch whose images are computed independently runs in slices of m_sliceBatch images, so
    // that the intermediate tensors of a slice stay in the cache: m_runtime for full slices,
    // m_restRuntime for the rest. The outside tensors are then read and written slice by slice.
    bool setupSlice(::xnn_runtime *runtime, int64_t first);
    int64_t m_batch = 0;
    int m_sliceBatch = 0;
    ::xnn_runtime *m_restRuntime = nullptr;
};

} // namespace tflrt::xnn
