/*
 * Turns a parsed model into a runnable graph and executes it. create() copies the tensors and
 * checks the data flow, allocate() derives shapes, runs what can be computed early, groups
 * operators for XNNPACK and assigns memory, and invoke() walks the resulting list of steps. Nodes
 * and steps hold raw pointers into the interpreter's own vectors, so those must not be resized
 * once the nodes exist. m_ready ties the calls together: a successful allocate() sets it, a
 * changed input shape clears it, and invoke() refuses to run without it.
 */
#include "platform/tflite/runtime.h"

#include "platform/tflite/xnndelegate.h"

#include <algorithm>
#include <cstring>

namespace tflrt {

namespace {
// No tensor of a model for this system comes near this; a damaged file must not make us try.
constexpr int64_t MaxElements = int64_t(1) << 28;

// XNNPACK may read a few bytes past the end of the tensors it is given.
constexpr size_t ReadSlack = 16;

// Gives a tensor memory of its own. t.bytes must be set before the call, and a tensor of zero
// bytes ends with a null data pointer, which the kernels have to tolerate.
void reserveStorage(TfLiteTensor &t)
{
    // The slack is reserved but not added to t.bytes, because kernels derive element counts from
    // bytes: ten floats stay 40 bytes although 56 are reserved.
    t.storage.reserve(t.bytes + ReadSlack);
    t.data = t.bytes ? t.storage.data() : nullptr;
}
} // namespace

// Returns null with `error` filled in when the model cannot be run. Tensor indices in the model
// are used here without a range check, so they must already lie inside model.tensors; a negative
// index is accepted only among operator inputs, where it marks an omitted one.
std::unique_ptr<Interpreter> Interpreter::create(const Model &model, Reporter reporter, std::string &error)
{
    std::unique_ptr<Interpreter> in(new Interpreter);
    in->m_reporter = std::move(reporter);
    in->m_useXnnpack = xnn::available();
    in->m_inputs = model.inputs;
    in->m_outputs = model.outputs;
    // Sized once, before anything takes the address of an element. The nodes built below keep such
    // addresses, so a later resize would leave them dangling.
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
        // Only tensors that bring data are filled here. The others get their size and memory in
        // allocate(), when the input shapes are known.
        if (s.data) {
            // Copied so that the data is aligned whatever the caller's buffer is.
            t.constant = true;
            t.known = true;
            // Must precede reserveStorage(), which takes the size from this field.
            t.bytes = s.dataBytes;
            reserveStorage(t);
            std::memcpy(t.storage.data(), s.data, s.dataBytes);
        }
    }
    // A constant stays `known` through allocate(), so operators reading it would be computed there
    // once and values written to the input later would have no effect. Such a model is refused.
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
    // Constants and graph inputs count as written from the start. This also makes the loop below
    // refuse an operator that tries to write one of them.
    for (size_t i = 0; i < in->m_tensors.size(); ++i)
        written[i] = in->m_tensors[i].constant || in->m_tensors[i].graphInput;

    in->m_options.reserve(model.ops.size());
    for (size_t n = 0; n < model.ops.size(); ++n) {
        const OpDesc &desc = model.ops[n];
        const std::string where = "operator " + std::to_string(n) + " (" + operatorName(desc.code) + ")";
        // Tested before createKernel() so that the message can give the custom operator's own name
        // instead of a builtin code.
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
        // Inputs are checked before this operator's outputs are marked as written, so an operator
        // that reads its own output is refused too.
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
            // Marked inside the loop, so that a tensor listed twice among the outputs of one
            // operator fails on its second appearance.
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
    // Nodes are built in a second pass because each takes the address of its entry in m_options,
    // which must have stopped growing by then.
    for (size_t n = 0; n < model.ops.size(); ++n) {
        Node node;
        node.code = model.ops[n].code;
        node.options = &in->m_options[n];
        node.kernel = in->m_kernels[n].get();
        // An omitted input becomes a null pointer instead of being dropped, so the later inputs
        // keep their positions; kernels look for the bias at index 2, for example.
        for (int t : model.ops[n].inputs)
            node.inputs.push_back(t >= 0 ? &in->m_tensors[size_t(t)] : nullptr);
        for (int t : model.ops[n].outputs)
            node.outputs.push_back(&in->m_tensors[size_t(t)]);
        in->m_nodes.push_back(std::move(node));
    }
    return in;
}

// Defined here because deleting the owned xnn::Segment objects needs their full type, which
// xnndelegate.h provides.
Interpreter::~Interpreter() = default;

// Counts the operators inside the current XNNPACK subgraphs. The result is 0 before the first
// allocate(), and operators folded during allocation are not included.
int Interpreter::delegatedOperators() const
{
    int count = 0;
    for (const auto &segment : m_segments)
        count += int(segment->nodes().size());
    return count;
}

// `index` is a position in the graph's input list, not a tensor number: with m_inputs = {5},
// input(0) is tensor 5. Out-of-range positions give null.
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

// Returns false in every case, so that callers can report and leave in one statement. A missing
// reporter only loses the message.
bool Interpreter::fail(const std::string &message)
{
    if (m_reporter)
        m_reporter(message);
    return false;
}

// Records the new shape and nothing more; memory and the shapes that depend on it follow in
// allocate(). Extents of 0 are accepted, negative ones are not.
bool Interpreter::resizeInput(int index, const std::vector<int> &dims)
{
    TfLiteTensor *t = input(index);
    if (!t)
        return fail("input " + std::to_string(index) + " does not exist");
    for (int d : dims) {
        if (d < 0)
            return fail("input " + std::to_string(index) + " cannot take the shape " + shapeText(dims));
    }
    // An unchanged shape leaves m_ready alone, so a caller may set the same batch size before each
    // run without having to allocate again.
    if (t->dims != dims) {
        t->dims = dims;
        m_ready = false;
    }
    return true;
}

// May be called repeatedly and recomputes everything from the current input shapes. After a
// failure m_ready stays false, so invoke() cannot run on a half-built plan.
bool Interpreter::allocate()
{
    m_ready = false;
    // Results folded in an earlier allocation may depend on the old input shapes, so only true
    // constants keep their known state.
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

    // File order is execution order, and create() has verified that producers come first. Each
    // prepare() therefore sees the final shapes and known flags of its inputs.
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
        // A shape-only operator needs just the dimensions of its input, which are settled here
        // even if the data is not. Other operators fold only when the inputs they have are known;
        // an omitted input does not prevent it.
        if (!foldable) {
            foldable = true;
            for (TfLiteTensor *t : node.inputs)
                foldable = foldable && (!t || t->known);
        }
        node.folded = foldable;
        if (foldable) {
            // Memory is needed now because eval() runs now, before planMemory() has handed
            // anything out.
            for (TfLiteTensor *t : node.outputs)
                reserveStorage(*t);
            node.kernel->eval(node);
            // Lets later operators read the value in prepare() or fold in turn. For an image batch
            // [4,130,20,1], Shape yields {4,130,20,1}, a slice of it yields 4, and a Reshape built
            // on that has its target during this same loop.
            for (TfLiteTensor *t : node.outputs)
                t->known = true;
        }
    }
    // The order is fixed: delegate() needs shapes and known flags, planMemory() needs the steps
    // delegate() produces, and bind() needs the final data addresses.
    delegate();
    if (!planMemory())
        return false;
    for (const auto &segment : m_segments) {
        if (!segment->bind())
            return fail("XNNPACK cannot take the tensors of a subgraph");
    }
    m_ready = true;
    return true;
}

// Consecutive operators that XNNPACK takes become one subgraph each. A subgraph whose operators,
// shapes and constants are unchanged since the last allocation keeps its runtime, so a batch of
// the same size as the one before costs no rebuild.
void Interpreter::delegate()
{
    // The old subgraphs stay alive until the new runs are known, so that matching ones can be
    // taken over.
    std::vector<std::unique_ptr<xnn::Segment>> previous = std::move(m_segments);
    m_segments.clear();
    m_steps.clear();
    const size_t count = m_nodes.size();
    struct Run
    {
        std::vector<Node *> nodes;
        std::vector<TfLiteTensor *> inputs, outputs;
    };
    std::vector<Run> runs;
    std::vector<bool> delegated(count, false);
    for (size_t n = 0; n < count; ++n)
        delegated[n] = m_useXnnpack && !m_nodes[n].folded && xnn::supports(m_nodes[n]);
    for (size_t n = 0; n < count;) {
        if (m_nodes[n].folded) {
            ++n;
            continue;
        }
        if (!delegated[n]) {
            m_steps.push_back({&m_nodes[n], nullptr});
            ++n;
            continue;
        }
        std::vector<Node *> run;
        size_t end = n;
        // A folded operator has already produced its result and does not interrupt a run: taken,
        // folded, taken gives one run of two nodes.
        for (; end < count && (m_nodes[end].folded || delegated[end]); ++end) {
            if (!m_nodes[end].folded)
                run.push_back(&m_nodes[end]);
        }
        auto contains = [](const std::vector<TfLiteTensor *> &list, const TfLiteTensor *t) {
            return std::find(list.begin(), list.end(), t) != list.end();
        };
        // Inputs are values that come from outside the run and change per invoke. Known tensors
        // are left out, as are values produced earlier in the same run.
        std::vector<TfLiteTensor *> produced, inputs, outputs;
        for (Node *node : run) {
            for (TfLiteTensor *t : node->inputs) {
                if (t && !t->known && !contains(produced, t) && !contains(inputs, t))
                    inputs.push_back(t);
            }
            for (TfLiteTensor *t : node->outputs)
                produced.push_back(t);
        }
        // A value nobody reads inside still gets memory of ours: XNNPACK gives none to it.
        auto readInside = [&run](const TfLiteTensor *t) {
            for (const Node *node : run) {
                if (std::find(node->inputs.begin(), node->inputs.end(), t) != node->inputs.end())
                    return true;
            }
            return false;
        };
        // A produced value needs memory outside the subgraph if the caller reads it, if nothing
        // inside reads it, or if a later operator that still runs does. Operators before the run
        // need no check, since create() refuses reads before writes.
        for (TfLiteTensor *t : produced) {
            bool needed = t->graphOutput || !readInside(t);
            for (size_t later = end; later < count && !needed; ++later) {
                if (!m_nodes[later].folded)
                    needed = contains(m_nodes[later].inputs, t);
            }
            if (needed)
                outputs.push_back(t);
        }
        runs.push_back({std::move(run), std::move(inputs), std::move(outputs)});
        // Placeholder with neither node nor segment. Placeholders appear in the same order as
        // `runs`, which is how the pass below pairs them through `r`.
        m_steps.push_back({nullptr, nullptr});
        n = end;
    }
    // Runtimes that no longer fit go first, so that their memory serves the new ones.
    std::vector<std::unique_ptr<xnn::Segment>> kept(runs.size());
    // A runtime taken over by one run leaves a null pointer behind, so it cannot be matched to a
    // second one.
    for (size_t r = 0; r < runs.size(); ++r) {
        for (auto &old : previous) {
            if (old && old->matches(runs[r].nodes, runs[r].inputs, runs[r].outputs)) {
                kept[r] = std::move(old);
                break;
            }
        }
    }
    previous.clear();
    std::vector<Step> steps;
    size_t r = 0;
    for (const Step &step : m_steps) {
        if (step.node) {
            steps.push_back(step);
            continue;
        }
        std::unique_ptr<xnn::Segment> segment = std::move(kept[r]);
        // Building may fail; the operators of the run are then queued one by one for the kernels
        // of this runtime.
        if (!segment)
            segment = xnn::Segment::build(runs[r].nodes, runs[r].inputs, runs[r].outputs);
        if (segment) {
            steps.push_back({nullptr, segment.get()});
            // Moving the unique_ptr does not move the segment, so the raw pointer just stored in
            // the step stays valid.
            m_segments.push_back(std::move(segment));
        } else {
            for (Node *node : runs[r].nodes)
                steps.push_back({node, nullptr});
        }
        ++r;
    }
    m_steps = std::move(steps);
}

// Graph inputs, outputs and known values keep memory of their own; the other tensors share
// arena blocks whenever their lifetimes do not overlap. Tensors inside an XNNPACK subgraph live
// in XNNPACK's own memory.
bool Interpreter::planMemory()
{
    const size_t count = m_tensors.size();
    auto inputsOf = [](const Step &s) -> const std::vector<TfLiteTensor *> & {
        return s.node ? s.node->inputs : s.segment->inputs();
    };
    auto outputsOf = [](const Step &s) -> const std::vector<TfLiteTensor *> & {
        return s.node ? s.node->outputs : s.segment->outputs();
    };
    // Index of the last step that reads each tensor, or -1 if none does. Tensor numbers are
    // recovered by pointer subtraction, which relies on the tensors being elements of m_tensors.
    std::vector<int> lastUse(count, -1);
    for (size_t n = 0; n < m_steps.size(); ++n) {
        for (TfLiteTensor *t : inputsOf(m_steps[n])) {
            if (t)
                lastUse[size_t(t - m_tensors.data())] = int(n);
        }
    }
    std::vector<size_t> blockSize;
    std::vector<bool> blockFree;
    std::vector<int> blockOf(count, -1);
    for (size_t n = 0; n < m_steps.size(); ++n) {
        for (TfLiteTensor *t : outputsOf(m_steps[n])) {
            const size_t ti = size_t(t - m_tensors.data());
            if (t->graphOutput || t->graphInput || t->known) {
                reserveStorage(*t);
                continue;
            }
            const size_t bytes = t->bytes + ReadSlack;
            // Best fit among the free blocks; otherwise grow the largest free one or add one.
            int best = -1;
            for (size_t b = 0; b < blockSize.size(); ++b) {
                if (!blockFree[b])
                    continue;
                // With free blocks of 100, 60 and 40 bytes, a request for 50 takes the 60 and a
                // request for 120 takes the 100 and grows it to 120.
                if (best < 0)
                    best = int(b);
                else if (blockSize[b] >= bytes &&
                         (blockSize[size_t(best)] < bytes || blockSize[b] < blockSize[size_t(best)]))
                    best = int(b);
                else if (blockSize[size_t(best)] < bytes && blockSize[b] > blockSize[size_t(best)])
                    best = int(b);
            }
            if (best < 0) {
                blockSize.push_back(0);
                blockFree.push_back(true);
                best = int(blockSize.size() - 1);
            }
            blockFree[size_t(best)] = false;
            blockSize[size_t(best)] = std::max(blockSize[size_t(best)], bytes);
            blockOf[ti] = best;
        }
        auto release = [&](TfLiteTensor *t) {
            const size_t ti = size_t(t - m_tensors.data());
            if (blockOf[ti] >= 0 && lastUse[ti] <= int(n))
                blockFree[size_t(blockOf[ti])] = true;
        };
        // Inputs are released only after the outputs have their blocks, so a step does not write
        // into a block it still reads from.
        for (TfLiteTensor *t : inputsOf(m_steps[n])) {
            if (t)
                release(t);
        }
        // An output that no step reads has last use -1 and gives its block back at once; one that
        // is read later keeps it until that step.
        for (TfLiteTensor *t : outputsOf(m_steps[n]))
            release(t);
    }
    if (m_arena.size() < blockSize.size())
        m_arena.resize(blockSize.size());
    for (size_t b = 0; b < blockSize.size(); ++b)
        m_arena[b].reserve(blockSize[b]);
    // Clears pointers left from an earlier allocation for values inside a subgraph. It must run
    // before the next loop, which gives the subgraph's arena outputs their addresses again.
    for (const auto &segment : m_segments) {
        for (const Node *node : segment->nodes()) {
            for (TfLiteTensor *t : node->outputs) {
                if (!t->graphOutput && !t->known)
                    t->data = nullptr;
            }
        }
    }
    // Addresses are handed out last, because a block may still grow while later steps are planned.
    for (size_t i = 0; i < count; ++i) {
        if (blockOf[i] >= 0)
            m_tensors[i].data = m_tensors[i].bytes ? m_arena[size_t(blockOf[i])].data() : nullptr;
    }
    return true;
}

// Runs the steps in order on the memory planned by allocate(). A kernel's eval() cannot report
// failure, so whatever can go wrong there has to be caught in its prepare(); only a subgraph can
// fail here.
bool Interpreter::invoke()
{
    if (!m_ready)
        return fail("tensors are not allocated; call AllocateTensors after creating or resizing");
    for (const Step &step : m_steps) {
        if (step.node)
            step.node->kernel->eval(*step.node);
        else if (!step.segment->invoke())
            return fail("XNNPACK failed to run a subgraph");
    }
    return true;
}

} // namespace tflrt
