#pragma once

#include <QByteArray>
#include <QString>

// Demonstration models of the AI call detector. They are no trained networks: their weights
// are set by hand so that they answer the recorder stand-in's synthetic signals the way trained
// models answer real ones. Both read pooled spectrogram images [batch, 130, 20, 1] (rows are
// frequency bands, highest first; columns are time).
//
// Stage 1 (three outputs per image: nothing, call, test signal) looks at two features: the
// largest mean over the bands of one time column (weighted towards the image centre), which is
// high for a broadband sweep, and the largest mean over time of one band, which is high for a
// long steady tone such as the microphone-test signal.
// Stage 2 (one score per class) compares the image's spectrum, averaged over time, with one
// frequency template per class (cosine-like: normalised templates) and takes a softmax.
namespace demomodels {

struct Stage1Weights
{
    // logit = a * broadband + b * tonal + c, per output (nothing, call, test signal).
    float a[3] = {0.0f, 4.0f, -4.0f};
    float b[3] = {0.0f, -2.0f, 8.0f};
    float c[3] = {0.0f, -4.0f, -8.0f};
};

QByteArray stage1(const Stage1Weights &weights = Stage1Weights());
QByteArray stage2();
// 17 x 17 confusion matrix as text, one row per line, values separated by single blanks.
QByteArray confusionMatrix();
QByteArray metadata();

// Frequency in Hz of the centre of band `row` (0 = highest) of a pooled detection image.
double bandFrequency(int row);

} // namespace demomodels
