#pragma once

#include <string>
#include <vector>

// Numbers and option values of the .tflite format that the runtime and the model builder share.
namespace tflrt {

// Builtin operator numbers as the format assigns them.
namespace op {
enum : int {
    Add = 0,
    AveragePool2D = 1,
    Concatenation = 2,
    Conv2D = 3,
    DepthwiseConv2D = 4,
    Dequantize = 6,
    FullyConnected = 9,
    Logistic = 14,
    MaxPool2D = 17,
    Mul = 18,
    Relu = 19,
    ReluN1To1 = 20,
    Relu6 = 21,
    Reshape = 22,
    Softmax = 25,
    Tanh = 28,
    Custom = 32,
    Pad = 34,
    Mean = 40,
    Squeeze = 43,
    StridedSlice = 45,
    Shape = 77,
    Pack = 83,
    // Files written for newer readers store this in the byte field and the real number beside it.
    PlaceholderForGreaterOpCodes = 127,
};
}

// Element types as the format numbers them (not the C interface's numbering).
namespace tensortype {
enum : int {
    Float32 = 0,
    Float16 = 1,
    Int32 = 2,
    UInt8 = 3,
    Int64 = 4,
    String = 5,
    Bool = 6,
    Int16 = 7,
    Complex64 = 8,
    Int8 = 9,
    Float64 = 10,
};
}

enum Padding : int { PaddingSame = 0, PaddingValid = 1 };

enum Activation : int {
    ActNone = 0,
    ActRelu = 1,
    ActReluN1To1 = 2,
    ActRelu6 = 3,
    ActTanh = 4,
    ActSignBit = 5,
};

// The builtin options of every operator we run, flattened into one plain record.
struct OpOptions
{
    int padding = PaddingSame;
    int strideW = 1;
    int strideH = 1;
    int filterW = 1;
    int filterH = 1;
    int dilationW = 1;
    int dilationH = 1;
    int depthMultiplier = 1;
    int activation = ActNone;
    int axis = 0;
    bool keepDims = false;
    bool keepNumDims = false;
    int weightsFormat = 0;
    float beta = 1.0f;
    bool hasNewShape = false;
    std::vector<int> newShape;
    std::vector<int> squeezeDims;
    int beginMask = 0;
    int endMask = 0;
    int ellipsisMask = 0;
    int newAxisMask = 0;
    int shrinkAxisMask = 0;
    bool offset = false;
    int valuesCount = 0;
    int outType = tensortype::Int32;
};

// A readable name for messages ("CONV_2D"), or "operator <n>" for numbers we do not know.
std::string operatorName(int code);

} // namespace tflrt
