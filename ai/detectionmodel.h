#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TfLiteModel;
struct TfLiteInterpreter;
struct TfLiteInterpreterOptions;
struct TfLiteTensor;

// One neural network model for spectrogram images of height x width x channels floats
// ([batch, 130, 20, 1]), run through the runtime's C interface. Failures are written to the
// log and show as an empty result of invoke.
class DetectionModel
{
public:
    DetectionModel(const char *modelBytes, int32_t length);
    ~DetectionModel();
    DetectionModel(const DetectionModel &) = delete;
    DetectionModel &operator=(const DetectionModel &) = delete;

    void load(const char *modelBytes, int32_t length);
    void setOutputCount(int32_t count);
    void resizeBatch(int32_t batch);
    // outputCount values per image, image after image; empty when not loaded or the run fails.
    std::vector<float> invoke(std::vector<float> input);
    // The same for count values in place, without a copy of a whole batch.
    std::vector<float> invoke(const float *input, std::size_t count);

    bool isLoaded() const { return loaded; }
    int32_t getBatchSize() const { return batchSize; }
    int32_t getOutputCount() const { return outputCount; }

private:
    int32_t height = 130;
    int32_t width = 20;
    int32_t channels = 1;
    int32_t outputCount = 1;
    int32_t batchSize = 1;
    bool loaded = false;
    std::vector<char> modelBuffer;
    TfLiteModel *model = nullptr;
    TfLiteInterpreter *interpreter = nullptr;
    TfLiteInterpreterOptions *options = nullptr;
    TfLiteTensor *inputTensor = nullptr;
    const TfLiteTensor *outputTensor = nullptr;
};
