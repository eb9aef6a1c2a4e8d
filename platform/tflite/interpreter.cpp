#include "platform/tflite/runtime.h"

#include <algorithm>
#include <cstring>

namespace tflrt {

namespace {
// No tensor of a model for this system comes near this; a damaged file must not make us try.
constexpr int64_t MaxElements = int64_t(1) << 28;

void reserveStorage(TfLiteTensor &t)
{
    t.storage.reserve(t.bytes);
    t.data = t.bytes ? t.storage.data() : nullptr;
}
} // namespace

std::unique_ptr<Interpreter> Interpreter::create(const Model &model, Reporter reporter, std::string &error)
{
    std::unique_ptr<Interpreter> in(new Interpreter);
    in->m_reporter = std::move(reporter);
    in->m_inputs = model.inputs;
    in->m_outputs = model.outputs;
    in->m_tensors.resize(model.tensors.size());
    for (size_t i = 0; i < model.tensors.size(); ++i) {
        const TensorDesc &s = model.tensors[i];
        TfLiteTensor &t = in->m_tensors[i];
        t.type = s.type;
        t.dims = s.shape;
        t.name = s.name;
        t.scale = s.scale;
        t.zeroPoint = s.zeroPoint;
        t.quantizedDimension = s.quantizedDimension;
        if (s.data) {
            // Copied so that the data is aligned whatever the caller's buffer is.
            t.constant = true;
            t.known = true;
            t.bytes = s.dataBytes;
            reserveStorage(t);
            std::memcpy(t.storage.data(), s.data, s.dataBytes);
        }
    }
    for (int i : in->m_inputs) {
        TfLiteTensor &t = in->m_tensors[size_t(i)];
        if (t.constant) {
            error = "graph input '" + t.name + "' is a constant";
            return nullptr;
        }
        t.graphInput = true;
    }
    for (int i : in->m_outputs)
        in->m_tensors[size_t(i)].graphOutput = true;

    // Every tensor an operator reads must exist before it runs: a constant, a graph input or
    // the output of an earlier operator. Each tensor has one writer.
    std::vector<bool> written(in->m_tensors.size(), false);
    for (size_t i = 0; i < in->m_tensors.size(); ++i)
        written[i] = in->m_tensors[i].constant || in->m_tensors[i].graphInput;

    in->m_options.reserve(model.ops.size());
    for (size_t n = 0; n < model.ops.size(); ++n) {
        const OpDesc &desc = model.ops[n];
        const std::string where = "operator " + std::to_string(n) + " (" + operatorName(desc.code) + ")";
        if (desc.code == op::Custom) {
            error = "custom operator '" + desc.customName + "' is not supported";
            return nullptr;
        }
        std::unique_ptr<Kernel> kernel = createKernel(desc.code);
        if (!kernel) {
            error = "operator " + operatorName(desc.code) + " (builtin code " + std::to_string(desc.code) +
                    ") is not supported";
            return nullptr;
        }
        for (int t : desc.inputs) {
            if (t >= 0 && !written[size_t(t)]) {
                error = where + " reads tensor '" + in->m_tensors[size_t(t)].name +
                        "' before anything writes it";
                return nullptr;
            }
        }
        for (int t : desc.outputs) {
            if (written[size_t(t)]) {
                error = where + " writes tensor '" + in->m_tensors[size_t(t)].name +
                        "', which already has a value";
                return nullptr;
            }
            written[size_t(t)] = true;
        }
        in->m_options.push_back(desc.options);
        in->m_kernels.push_back(std::move(kernel));
    }
    for (int t : in->m_outputs) {
        if (!written[size_t(t)]) {
            error = "graph output '" + in->m_tensors[size_t(t)].name + "' is never written";
            return nullptr;
        }
    }
    for (size_t n = 0; n < model.ops.size(); ++n) {
        Node node;
        node.code = model.ops[n].code;
        node.options = &in->m_options[n];
        node.kernel = in->m_kernels[n].get();
        for (int t : model.ops[n].inputs)
            node.inputs.push_back(t >= 0 ? &in->m_tensors[size_t(t)] : nullptr);
        for (int t : model.ops[n].outputs)
            node.outputs.push_back(&in->m_tensors[size_t(t)]);
        in->m_nodes.push_back(std::move(node));
    }
    return in;
}

TfLiteTensor *Interpreter::input(int index)
{
    if (index < 0 || index >= inputCount())
        return nullptr;
    return &m_tensors[size_t(m_inputs[size_t(index)])];
}

TfLiteTensor *Interpreter::output(int index)
{
    if (index < 0 || index >= outputCount())
        return nullptr;
    return &m_tensors[size_t(m_outputs[size_t(index)])];
}

bool Interpreter::fail(const std::string &message)
{
    if (m_reporter)
        m_reporter(message);
    return false;
}

bool Interpreter::resizeInput(int index, const std::vector<int> &dims)
{
    TfLiteTensor *t = input(index);
    if (!t)
        return fail("input " + std::to_string(index) + " does not exist");
    for (int d : dims) {
        if (d < 0)
            return fail("input " + std::to_string(index) + " cannot take the shape " + shapeText(dims));
    }
    if (t->dims != dims) {
        t->dims = dims;
        m_ready = false;
    }
    return true;
}

bool Interpreter::allocate()
{
    m_ready = false;
    for (TfLiteTensor &t : m_tensors) {
        if (!t.constant)
            t.known = false;
    }
    for (int i : m_inputs) {
        TfLiteTensor &t = m_tensors[size_t(i)];
        if (elementCount(t.dims) > MaxElements)
            return fail("input '" + t.name + "' is too large: " + shapeText(t.dims));
        t.bytes = size_t(elementCount(t.dims)) * elementSize(t.type);
        reserveStorage(t);
    }

    for (size_t n = 0; n < m_nodes.size(); ++n) {
        Node &node = m_nodes[n];
        std::string error;
        if (!node.kernel->prepare(node, error)) {
            return fail("operator " + std::to_string(n) + " (" + operatorName(node.code) + "): " + error);
        }
        for (TfLiteTensor *t : node.outputs) {
            const int64_t count = elementCount(t->dims);
            for (int d : t->dims) {
                if (d < 0)
                    return fail("operator " + std::to_string(n) + " (" + operatorName(node.code) +
                                ") gives the invalid shape " + shapeText(t->dims));
            }
            if (count > MaxElements)
                return fail("operator " + std::to_string(n) + " (" + operatorName(node.code) +
                            ") gives a tensor too large to hold: " + shapeText(t->dims));
            t->bytes = size_t(count) * elementSize(t->type);
        }
        // Operators on values that are known now (weights, shapes) run once here, so that a
        // float16 weight or a computed reshape target costs nothing per invoke.
        bool foldable = node.kernel->shapeOnly();
        if (!foldable) {
            foldable = true;
            for (TfLiteTensor *t : node.inputs)
                foldable = foldable && (!t || t->known);
        }
        node.folded = foldable;
        if (foldable) {
            for (TfLiteTensor *t : node.outputs)
                reserveStorage(*t);
            node.kernel->eval(node);
            for (TfLiteTensor *t : node.outputs)
                t->known = true;
        }
    }
    if (!planMemory())
        return false;
    m_ready = true;
    return true;
}

// Graph inputs, outputs and known values keep memory of their own; the other tensors share
// arena blocks whenever their lifetimes do not overlap.
bool Interpreter::planMemory()
{
    const size_t count = m_tensors.size();
    std::vector<int> lastUse(count, -1);
    for (size_t n = 0; n < m_nodes.size(); ++n) {
        if (m_nodes[n].folded)
            continue;
        for (TfLiteTensor *t : m_nodes[n].inputs) {
            if (t)
                lastUse[size_t(t - m_tensors.data())] = int(n);
        }
    }
    std::vector<size_t> blockSize;
    std::vector<bool> blockFree;
    std::vector<int> blockOf(count, -1);
    for (size_t n = 0; n < m_nodes.size(); ++n) {
        const Node &node = m_nodes[n];
        if (node.folded)
            continue;
        for (TfLiteTensor *t : node.outputs) {
            const size_t ti = size_t(t - m_tensors.data());
            if (t->graphOutput || t->graphInput || t->known) {
                reserveStorage(*t);
                continue;
            }
            // Best fit among the free blocks; otherwise grow the largest free one or add one.
            int best = -1;
            for (size_t b = 0; b < blockSize.size(); ++b) {
                if (!blockFree[b])
                    continue;
                if (best < 0)
                    best = int(b);
                else if (blockSize[b] >= t->bytes &&
                         (blockSize[size_t(best)] < t->bytes || blockSize[b] < blockSize[size_t(best)]))
                    best = int(b);
                else if (blockSize[size_t(best)] < t->bytes && blockSize[b] > blockSize[size_t(best)])
                    best = int(b);
            }
            if (best < 0) {
                blockSize.push_back(0);
                blockFree.push_back(true);
                best = int(blockSize.size() - 1);
            }
            blockFree[size_t(best)] = false;
            blockSize[size_t(best)] = std::max(blockSize[size_t(best)], t->bytes);
            blockOf[ti] = best;
        }
        auto release = [&](TfLiteTensor *t) {
            const size_t ti = size_t(t - m_tensors.data());
            if (blockOf[ti] >= 0 && lastUse[ti] <= int(n))
                blockFree[size_t(blockOf[ti])] = true;
        };
        for (TfLiteTensor *t : node.inputs) {
            if (t)
                release(t);
        }
        for (TfLiteTensor *t : node.outputs)
            release(t);
    }
    if (m_arena.size() < blockSize.size())
        m_arena.resize(blockSize.size());
    for (size_t b = 0; b < blockSize.size(); ++b)
        m_arena[b].reserve(blockSize[b]);
    for (size_t i = 0; i < count; ++i) {
        if (blockOf[i] >= 0)
            m_tensors[i].data = m_tensors[i].bytes ? m_arena[size_t(blockOf[i])].data() : nullptr;
    }
    return true;
}

bool Interpreter::invoke()
{
    if (!m_ready)
        return fail("tensors are not allocated; call AllocateTensors after creating or resizing");
    for (Node &node : m_nodes) {
        if (!node.folded)
            node.kernel->eval(node);
    }
    return true;
}

} // namespace tflrt
