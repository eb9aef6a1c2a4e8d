#include "platform/tflite/demomodels.h"

#include "platform/tflite/modelbuilder.h"

#include <cmath>
#include <vector>

namespace demomodels {

namespace {

constexpr int Height = 130;
constexpr int Width = 20;
constexpr int Classes = 17;

tflrt::OpOptions pool(int filterH, int filterW)
{
    tflrt::OpOptions o;
    o.padding = tflrt::PaddingValid;
    o.filterH = o.strideH = filterH;
    o.filterW = o.strideW = filterW;
    return o;
}

// Pooled image [batch, 130, 20, 1] -> per band mean over time [batch, 130, 1, 1].
int bandMeans(tflrt::ModelBuilder &m, int in)
{
    const int out = m.addTensor("band_means");
    m.addOperator(tflrt::op::AveragePool2D, {in}, {out}, pool(1, Width));
    return out;
}

// Class templates over the 130 bands: a Gaussian bump around a characteristic frequency, or a
// flat band for the broadband FM bats. Centres and widths are rough textbook values.
struct Template
{
    double lowHz;
    double highHz; // flat from low to high when > 0
    double centreHz;
    double sigmaHz;
    float bias;
};

const Template templates[Classes] = {
    {0, 0, 22000, 4000, -1.0f}, // Nyctaloid (top-level)
    {0, 0, 26000, 2500, 0.0f},  // Nlei
    {0, 0, 20000, 2500, 0.0f},  // Nnoc
    {0, 0, 29000, 4000, -1.0f}, // Eptesicus (top-level)
    {0, 0, 32000, 2500, 0.0f},  // Enil
    {0, 0, 28000, 2500, 0.0f},  // Eser
    {0, 0, 24000, 2500, 0.0f},  // Vmur
    {0, 0, 45000, 6000, -1.0f}, // Pipistrelloid (top-level)
    {0, 0, 46000, 2500, 0.0f},  // Ppip
    {0, 0, 39000, 2500, 0.0f},  // Pnat
    {0, 0, 55000, 2500, 0.0f},  // Ppyg
    {0, 0, 37000, 2500, 0.0f},  // Pkuh
    {25000, 86000, 0, 0, 0.0f}, // Myotis: steep broadband sweeps
    {25000, 50000, 0, 0, 0.0f}, // Plecotus: quiet broadband
    {0, 0, 34000, 3000, 0.0f},  // Bbar
    {0, 0, 33000, 2500, 0.0f},  // Hsav
    {0, 0, 12000, 1500, 0.0f},  // Tten
};

} // namespace

double bandFrequency(int row)
{
    // Band row covers the two cropped bins 36 + 2c and 37 + 2c, c = 129 - row, of 300 kHz / 1024.
    const int c = Height - 1 - row;
    return (36.5 + 2.0 * c) * 300000.0 / 1024.0;
}

QByteArray stage1(const Stage1Weights &w)
{
    tflrt::ModelBuilder m;
    const int in = m.addInput("image", {1, Height, Width, 1});

    // Broadband: mean over all bands per time column, weighted towards the centre of the image
    // so that a call scores highest when it sits in the middle, then the largest column.
    const int columns = m.addTensor("column_means");
    m.addOperator(tflrt::op::AveragePool2D, {in}, {columns}, pool(Height, 1));
    std::vector<float> centre(Width);
    for (int t = 0; t < Width; ++t) {
        const double d = (t - (Width - 1) / 2.0) / (Width / 2.0);
        centre[size_t(t)] = float(std::exp(-2.0 * d * d));
    }
    const int centreWeights = m.addConstant("centre_weights", {1, 1, Width, 1}, centre);
    const int weighted = m.addTensor("weighted_columns");
    m.addOperator(tflrt::op::Mul, {columns, centreWeights}, {weighted});
    const int broadband = m.addTensor("broadband");
    m.addOperator(tflrt::op::MaxPool2D, {weighted}, {broadband}, pool(1, Width));

    // Tonal: the band with the largest mean over time.
    const int bands = bandMeans(m, in);
    const int tonal = m.addTensor("tonal");
    m.addOperator(tflrt::op::MaxPool2D, {bands}, {tonal}, pool(Height, 1));

    const int features4 = m.addTensor("features4");
    tflrt::OpOptions concat;
    concat.axis = 3;
    m.addOperator(tflrt::op::Concatenation, {broadband, tonal}, {features4}, concat);
    const int shape = m.addConstantInt32("features_shape", {2}, {-1, 2});
    const int features = m.addTensor("features");
    m.addOperator(tflrt::op::Reshape, {features4, shape}, {features});

    const std::vector<float> weights = {w.a[0], w.b[0], w.a[1], w.b[1], w.a[2], w.b[2]};
    const int fcWeights = m.addConstant("decision/weights", {3, 2}, weights);
    const int fcBias = m.addConstant("decision/bias", {3}, {w.c[0], w.c[1], w.c[2]});
    const int logits = m.addTensor("logits");
    m.addOperator(tflrt::op::FullyConnected, {features, fcWeights, fcBias}, {logits});
    const int probabilities = m.addTensor("probabilities");
    m.addOperator(tflrt::op::Softmax, {logits}, {probabilities});
    m.markOutput(probabilities);
    return m.finish();
}

QByteArray stage2()
{
    tflrt::ModelBuilder m;
    const int in = m.addInput("image", {1, Height, Width, 1});
    const int bands = bandMeans(m, in);
    const int shape = m.addConstantInt32("spectrum_shape", {2}, {-1, Height});
    const int spectrum = m.addTensor("spectrum");
    m.addOperator(tflrt::op::Reshape, {bands, shape}, {spectrum});

    // Unit-length templates: the class whose template is most like the spectrum's shape wins.
    constexpr float sharpness = 4.0f;
    std::vector<float> weights(size_t(Classes) * Height);
    std::vector<float> biases(Classes);
    for (int k = 0; k < Classes; ++k) {
        const Template &t = templates[k];
        std::vector<double> v(Height);
        double norm = 0.0;
        for (int row = 0; row < Height; ++row) {
            const double f = bandFrequency(row);
            double value;
            if (t.highHz > 0)
                value = (f >= t.lowHz && f <= t.highHz) ? 1.0 : 0.0;
            else
                value = std::exp(-0.5 * std::pow((f - t.centreHz) / t.sigmaHz, 2));
            v[size_t(row)] = value;
            norm += value * value;
        }
        norm = std::sqrt(norm);
        for (int row = 0; row < Height; ++row)
            weights[size_t(k) * Height + size_t(row)] = float(sharpness * v[size_t(row)] / norm);
        biases[size_t(k)] = t.bias;
    }
    const int fcWeights = m.addConstant("species/weights", {Classes, Height}, weights);
    const int fcBias = m.addConstant("species/bias", {Classes}, biases);
    const int logits = m.addTensor("logits");
    m.addOperator(tflrt::op::FullyConnected, {spectrum, fcWeights, fcBias}, {logits});
    const int probabilities = m.addTensor("probabilities");
    m.addOperator(tflrt::op::Softmax, {logits}, {probabilities});
    m.markOutput(probabilities);
    return m.finish();
}

QByteArray confusionMatrix()
{
    // Column j: how calls of true class j are labelled. Most stay in their class; the rest is
    // spread over the classes whose templates lie closest, which is where a classifier errs.
    QByteArray text;
    for (int b = 0; b < Classes; ++b) {
        QByteArray line;
        for (int j = 0; j < Classes; ++j) {
            double value;
            if (b == j) {
                value = 0.9;
            } else {
                const Template &tb = templates[b];
                const Template &tj = templates[j];
                const double fb = tb.highHz > 0 ? 0.5 * (tb.lowHz + tb.highHz) : tb.centreHz;
                const double fj = tj.highHz > 0 ? 0.5 * (tj.lowHz + tj.highHz) : tj.centreHz;
                value = std::abs(fb - fj) <= 5000.0 ? 0.02 : 0.002;
            }
            if (j)
                line += ' ';
            line += QByteArray::number(value, 'g', 6);
        }
        text += line + '\n';
    }
    return text;
}

QByteArray metadata()
{
    return QByteArrayLiteral("{\n    \"Version\": \"Demonstration 1.0\",\n    \"Date\": \"2026-12-14\"\n}\n");
}

} // namespace demomodels
