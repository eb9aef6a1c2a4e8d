#pragma once

#include "platform/tflite/ops.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tflrt {

// Writes small .tflite files with fixed weights: for the tests and for demonstration models.
// Tensor numbers returned by the add functions are the indices in the written subgraph.
class ModelBuilder
{
public:
    // How operator codes are written: both fields (current writers), or only the byte field
    // (older writers) or only the integer field.
    enum class CodeStyle { Both, ByteOnly, IntOnly };

    ModelBuilder();
    ~ModelBuilder();
    ModelBuilder(const ModelBuilder &) = delete;
    ModelBuilder &operator=(const ModelBuilder &) = delete;

    // `fileType` is a tensortype:: number.
    int addInput(const std::string &name, const std::vector<int> &shape, int fileType = tensortype::Float32);
    int addTensor(const std::string &name, const std::vector<int> &shape = {}, int fileType = tensortype::Float32);
    int addConstant(const std::string &name, const std::vector<int> &shape, const std::vector<float> &values);
    int addConstantInt32(const std::string &name, const std::vector<int> &shape, const std::vector<int32_t> &values);
    // Any element type, raw little-endian bytes (float16 weights, int8 weights).
    int addConstantRaw(const std::string &name, const std::vector<int> &shape, int fileType,
                       const QByteArray &bytes);
    void setQuantization(int tensor, const std::vector<float> &scale, const std::vector<int64_t> &zeroPoint,
                         int quantizedDimension = 0);
    void addOperator(int code, const std::vector<int> &inputs, const std::vector<int> &outputs,
                     const OpOptions &options = OpOptions());
    void addCustomOperator(const std::string &name, const std::vector<int> &inputs, const std::vector<int> &outputs);
    void markOutput(int tensor);
    void setCodeStyle(CodeStyle style);

    QByteArray finish() const;

    // A conventional small classifier for [batch, height, width, 1] images: conv 3x3 (`filters1`,
    // ReLU), max pool 2, conv 3x3 (`filters2`, ReLU), max pool 2, flatten with a free batch size,
    // dense (`hidden`, ReLU), dense (`outputs`) and, when `softmax`, a softmax. Weights come from
    // a fixed pseudo-random sequence seeded with `seed`.
    static QByteArray classifier(int height, int width, int filters1, int filters2, int hidden, int outputs,
                                 bool softmax, uint32_t seed);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// Half-precision bits of a float (round to nearest even), for float16 weights.
uint16_t floatToHalf(float value);

} // namespace tflrt
