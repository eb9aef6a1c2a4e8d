/*
 * Runs a TensorFlow Lite model through its C API on batches of float input. Loading copies the
 * model bytes, builds the interpreter and checks that the graph has one float input of the
 * expected shape and one output; only when all of that holds is the object marked as loaded. Until
 * then resizing does nothing and invoking returns an empty vector. A caller sets the output count
 * and the batch size before invoking, because both decide how many values go in and come out.
 */
#include "ai/detectionmodel.h"

#include "platform/tflite/c_api.h"

#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcDetectionModel, "vespera.ai.model")

DetectionModel::DetectionModel(const char *modelBytes, int32_t length)
{
    if (length > 0)
        load(modelBytes, length);
}

// Loading can stop at any step, so each handle is tested before it is deleted. The buffer is
// cleared last because the model and interpreter refer to its bytes.
DetectionModel::~DetectionModel()
{
    if (interpreter)
        TfLiteInterpreterDelete(interpreter);
    if (options)
        TfLiteInterpreterOptionsDelete(options);
    if (model)
        TfLiteModelDelete(model);
    interpreter = nullptr;
    options = nullptr;
    model = nullptr;
    modelBuffer.clear();
    loaded = false;
}

void DetectionModel::load(const char *modelBytes, int32_t length)
{
    // A model handle that already exists blocks another load, even if a later step of the first
    // one failed.
    if (length <= 0 || !modelBytes || model)
        return;
    // The model reads from this copy for as long as it lives.
    modelBuffer.assign(modelBytes, modelBytes + length);
    model = TfLiteModelCreate(modelBuffer.data(), modelBuffer.size());
    if (!model) {
        qCWarning(lcDetectionModel) << "Failed to load model";
        return;
    }
    options = TfLiteInterpreterOptionsCreate();
    interpreter = TfLiteInterpreterCreate(model, options);
    if (!interpreter) {
        qCWarning(lcDetectionModel) << "Failed to create interpreter";
        return;
    }
    // The graph is checked at batch size 1; resizeBatch changes it afterwards.
    batchSize = 1;
    if (TfLiteInterpreterAllocateTensors(interpreter) != kTfLiteOk) {
        qCWarning(lcDetectionModel) << "Failed to allocate tensors!";
        return;
    }
    if (TfLiteInterpreterGetInputTensorCount(interpreter) != 1) {
        qCWarning(lcDetectionModel) << "Detection model graph needs to have 1 and only 1 input!";
        return;
    }
    TfLiteTensor *input = TfLiteInterpreterGetInputTensor(interpreter, 0);
    if (TfLiteTensorType(input) != kTfLiteFloat32) {
        qCWarning(lcDetectionModel) << "Detection model input should be kTfLiteFloat32!";
        return;
    }
    const int32_t expected[4] = {batchSize, height, width, channels};
    // The rank is tested first so that the loop never asks for a dimension that does not exist.
    bool dimsOk = TfLiteTensorNumDims(input) >= 4;
    for (int i = 0; dimsOk && i < 4; ++i)
        dimsOk = TfLiteTensorDim(input, i) == expected[i];
    if (!dimsOk) {
        qCWarning(lcDetectionModel).noquote()
            << QStringLiteral("Detection model must have input dims of  %1 %2 %3 %4")
                   .arg(batchSize)
                   .arg(height)
                   .arg(width)
                   .arg(channels);
        return;
    }
    if (TfLiteInterpreterGetOutputTensorCount(interpreter) != 1) {
        qCWarning(lcDetectionModel) << "Detection model graph needs to have 1 and only 1 outputs!";
        return;
    }
    inputTensor = input;
    outputTensor = TfLiteInterpreterGetOutputTensor(interpreter, 0);
    loaded = true;
}

void DetectionModel::setOutputCount(int32_t count) { outputCount = count; }

void DetectionModel::resizeBatch(int32_t batch)
{
    if (!loaded)
        return;
    batchSize = batch;
    const int dims[4] = {batch, height, width, channels};
    TfLiteInterpreterResizeInputTensor(interpreter, 0, dims, 4);
    if (TfLiteInterpreterAllocateTensors(interpreter) != kTfLiteOk)
        qCWarning(lcDetectionModel) << "Failed to allocate tensors!";
}

std::vector<float> DetectionModel::invoke(std::vector<float> input)
{
    return invoke(input.data(), input.size());
}

std::vector<float> DetectionModel::invoke(const float *input, std::size_t count)
{
    if (!loaded)
        return {};
    // The count covers the whole batch, so a partly filled batch is refused unless resizeBatch was
    // called with its size first.
    const size_t values = size_t(batchSize) * size_t(height) * size_t(width) * size_t(channels);
    // The data pointer is fetched on each call, since allocating tensors after a resize can move
    // the memory.
    auto *in = static_cast<float *>(TfLiteTensorData(inputTensor));
    // A batch that does not match the tensor would read or write past one of the two buffers.
    if (count != values || !in || TfLiteTensorByteSize(inputTensor) != values * sizeof(float)) {
        qCWarning(lcDetectionModel) << "Detection model input holds" << count << "values, expected" << values;
        return {};
    }
    std::memcpy(in, input, values * sizeof(float));
    if (TfLiteInterpreterInvoke(interpreter) != kTfLiteOk) {
        qCWarning(lcDetectionModel) << "Error invoking detection model";
        return {};
    }
    // With 5 outputs and a batch of 500, 2500 floats (10000 bytes) are needed. A larger output
    // tensor passes, and only its first 2500 values are returned.
    const size_t wanted = size_t(outputCount) * size_t(batchSize);
    const auto *out = static_cast<const float *>(TfLiteTensorData(outputTensor));
    if (TfLiteTensorType(outputTensor) != kTfLiteFloat32 || !out ||
        TfLiteTensorByteSize(outputTensor) < wanted * sizeof(float)) {
        qCWarning(lcDetectionModel) << "Detection model output holds fewer than" << wanted << "values";
        return {};
    }
    return std::vector<float>(out, out + wanted);
}
