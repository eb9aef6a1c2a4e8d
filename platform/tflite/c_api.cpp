/*
 * Puts the C interface over the runtime's C++ model and interpreter. Each opaque handle owns its
 * C++ object until the matching delete call. A caller creates a model, then an interpreter,
 * resizes inputs if needed, allocates, fills the inputs, invokes and reads the outputs. Null
 * handles are answered with an error status, a null pointer or a neutral value, and messages from
 * creating and running an interpreter go through one reporter function to the log and to the
 * caller's callback.
 */
#include "platform/tflite/c_api.h"

#include "platform/tflite/runtime.h"

#include <QLoggingCategory>

#include <cstring>
#include <new>

Q_LOGGING_CATEGORY(lcTflite, "vespera.tflite")

struct TfLiteModel
{
    std::unique_ptr<tflrt::Model> model;
};

struct TfLiteInterpreterOptions
{
    // Null means that messages go to the log only.
    void (*reporter)(void *, const char *, va_list) = nullptr;
    void *reporterData = nullptr;
};

struct TfLiteInterpreter
{
    std::unique_ptr<tflrt::Interpreter> impl;
};

namespace {

// The callback takes a va_list, which only a variadic function can make from its own arguments;
// this one exists to do that.
void callReporter(void (*reporter)(void *, const char *, va_list), void *data, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    reporter(data, format, args);
    va_end(args);
}

// Copies the callback and its data pointer out of the options, so the result does not depend on
// the options staying alive. What the data pointer refers to must stay valid as long as the
// returned function is used. Null options give a reporter that only logs.
tflrt::Interpreter::Reporter makeReporter(const TfLiteInterpreterOptions *options)
{
    auto reporter = options ? options->reporter : nullptr;
    void *data = options ? options->reporterData : nullptr;
    return [reporter, data](const std::string &message) {
        qCWarning(lcTflite).noquote() << QString::fromStdString(message);
        // The message goes in as an argument, not as the format, so a percent sign in it is not
        // read as a conversion.
        if (reporter)
            callReporter(reporter, data, "%s", message.c_str());
    };
}

} // namespace

extern "C" {

TfLiteModel *TfLiteModelCreate(const void *model_data, size_t model_size)
{
    std::string error;
    std::unique_ptr<tflrt::Model> model = tflrt::Model::fromBuffer(model_data, model_size, error);
    if (!model) {
        qCWarning(lcTflite).noquote() << "Cannot read model:" << QString::fromStdString(error);
        return nullptr;
    }
    return new TfLiteModel{std::move(model)};
}

void TfLiteModelDelete(TfLiteModel *model) { delete model; }

TfLiteInterpreterOptions *TfLiteInterpreterOptionsCreate(void) { return new TfLiteInterpreterOptions; }

void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions *options) { delete options; }

void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions *, int32_t) {}

void TfLiteInterpreterOptionsSetErrorReporter(TfLiteInterpreterOptions *options,
                                              void (*reporter)(void *, const char *, va_list), void *user_data)
{
    if (!options)
        return;
    options->reporter = reporter;
    options->reporterData = user_data;
}

TfLiteInterpreter *TfLiteInterpreterCreate(const TfLiteModel *model, const TfLiteInterpreterOptions *optional_options)
{
    // Made before the checks so that a missing model can be reported too.
    tflrt::Interpreter::Reporter reporter = makeReporter(optional_options);
    if (!model || !model->model) {
        reporter("no model");
        return nullptr;
    }
    std::string error;
    std::unique_ptr<tflrt::Interpreter> impl;
    try {
        impl = tflrt::Interpreter::create(*model->model, reporter, error);
    } catch (const std::bad_alloc &) {
        // impl is still null here, so running out of memory is reported by the same path as a
        // refused graph.
        error = "out of memory";
    }
    if (!impl) {
        reporter("Cannot create interpreter: " + error);
        return nullptr;
    }
    return new TfLiteInterpreter{std::move(impl)};
}

void TfLiteInterpreterDelete(TfLiteInterpreter *interpreter) { delete interpreter; }

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter *interpreter)
{
    return interpreter ? interpreter->impl->inputCount() : 0;
}

TfLiteTensor *TfLiteInterpreterGetInputTensor(const TfLiteInterpreter *interpreter, int32_t input_index)
{
    return interpreter ? interpreter->impl->input(input_index) : nullptr;
}

int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter *interpreter)
{
    return interpreter ? interpreter->impl->outputCount() : 0;
}

const TfLiteTensor *TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter *interpreter, int32_t output_index)
{
    return interpreter ? interpreter->impl->output(output_index) : nullptr;
}

TfLiteStatus TfLiteInterpreterResizeInputTensor(TfLiteInterpreter *interpreter, int32_t input_index,
                                                const int *input_dims, int32_t input_dims_size)
{
    // A null input_dims is accepted only together with a size of 0, which gives an empty list of
    // dimensions.
    if (!interpreter || input_dims_size < 0 || (input_dims_size > 0 && !input_dims))
        return kTfLiteError;
    const std::vector<int> dims(input_dims, input_dims + input_dims_size);
    return interpreter->impl->resizeInput(input_index, dims) ? kTfLiteOk : kTfLiteError;
}

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter *interpreter)
{
    if (!interpreter)
        return kTfLiteError;
    // Turns an exhausted memory into an error status, since a C caller cannot catch an exception.
    try {
        return interpreter->impl->allocate() ? kTfLiteOk : kTfLiteError;
    } catch (const std::bad_alloc &) {
        qCWarning(lcTflite) << "Out of memory while allocating tensors";
        return kTfLiteError;
    }
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter *interpreter)
{
    return interpreter && interpreter->impl->invoke() ? kTfLiteOk : kTfLiteError;
}

TfLiteType TfLiteTensorType(const TfLiteTensor *tensor) { return tensor ? tensor->type : kTfLiteNoType; }

// -1 marks a null tensor, because 0 is a valid answer: a scalar has no dimensions.
int32_t TfLiteTensorNumDims(const TfLiteTensor *tensor) { return tensor ? int32_t(tensor->dims.size()) : -1; }

int32_t TfLiteTensorDim(const TfLiteTensor *tensor, int32_t dim_index)
{
    // The index is checked for being negative first, as the cast to size_t would turn -1 into a
    // huge number. For a shape of 1, 28, 28 the indices 0 to 2 are valid and 3 gives -1.
    if (!tensor || dim_index < 0 || size_t(dim_index) >= tensor->dims.size())
        return -1;
    return tensor->dims[size_t(dim_index)];
}

size_t TfLiteTensorByteSize(const TfLiteTensor *tensor) { return tensor ? tensor->bytes : 0; }

void *TfLiteTensorData(const TfLiteTensor *tensor) { return tensor ? tensor->data : nullptr; }

// The text belongs to the tensor: the pointer holds only while the tensor exists and its name is
// unchanged.
const char *TfLiteTensorName(const TfLiteTensor *tensor) { return tensor ? tensor->name.c_str() : ""; }

TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor *tensor, const void *input_data, size_t input_data_size)
{
    // The size must match exactly, so there are no partial copies: a tensor of 40 bytes refuses
    // both 39 and 41. Tensors without memory yet and constant ones are refused as well.
    if (!tensor || !tensor->data || tensor->bytes != input_data_size || tensor->constant)
        return kTfLiteError;
    std::memcpy(tensor->data, input_data, input_data_size);
    return kTfLiteOk;
}

TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor *tensor, void *output_data, size_t output_data_size)
{
    // The same checks as for copying in, except that a constant tensor may be read.
    if (!tensor || !tensor->data || tensor->bytes != output_data_size)
        return kTfLiteError;
    std::memcpy(output_data, tensor->data, output_data_size);
    return kTfLiteOk;
}

const char *TfLiteVersion(void) { return "2.x-compatible (Vespera runtime)"; }

} // extern "C"
