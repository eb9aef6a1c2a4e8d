#pragma once

#include "ai/bulkallocator.h"
#include "ai/detectorspectrogram.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Dsp {
class RangeResampler;
}

// The detector's signal chain over one recording, a block of frames at a time: samples,
// resampling to the models' rate, the spectrogram rows of the models' band, denoising and
// Gaussian smoothing. It holds a few blocks whatever the length of the recording, and every value
// equals the one of the chain over the whole recording (Dsp::resample, calcSpectrogram with the
// same columns, SpectroImage::denoise and gaussianFilter). Its buffers stay for the next recording.
class DetectorChain
{
public:
    struct Settings
    {
        int windowSize = 1024;
        float frameSize = 100.0f;
        QString window = QStringLiteral("Hann");
        double overlap = 75.0;
        int sampleRate = 300000; // the models' rate
        int bitsPerSample = 16;
        DetectorSpectrogram::Columns columns;
        float sigma = 1.0f;
        float truncate = 4.0f;
        // Spectrogram rows of the first pass kept for the second, which computes only the rest
        // again: 96 MiB hold the first 82 s at 300 kHz, and the analysis stays below 150 MB.
        std::size_t keptBytes = std::size_t(96) << 20;
    };
    // Reads samples [first, first + count) of the recording into out; false when it cannot.
    using Reader = std::function<bool(long long first, long long count, float *out)>;
    enum class Status
    {
        Done,
        Canceled,
        ReadFailed
    };

    explicit DetectorChain(const Settings &settings);
    ~DetectorChain();
    DetectorChain(const DetectorChain &) = delete;
    DetectorChain &operator=(const DetectorChain &) = delete;

    // A recording of inputCount samples at inputRate. Throws the resampler's refusals
    // (std::runtime_error).
    void start(long long inputCount, int inputRate, Reader reader);
    // Samples after resampling, spectrogram rows and columns.
    long long sampleCount() const { return m_sampleCount; }
    long long rows() const { return m_rows; }
    std::size_t columns() const { return m_columns; }

    // First pass over the recording: the column means for denoising. The hooks are those of
    // calcSpectrogram.
    Status measure(const DetectorSpectrogram::Hooks &hooks);
    // Second pass: makes the smoothed rows [first, last) available at row(); rows before first
    // are let go, so first never goes back.
    Status prepare(long long first, long long last, const DetectorSpectrogram::Hooks &hooks);
    // Smoothed row j of the last prepare; the rows after it follow in memory.
    const float *row(long long j) const;

private:
    using Buffer = std::vector<float, BulkAllocator<float>>;

    bool computeBlock(long long block);
    bool ensureSamples(long long first, long long end);
    bool flattenUpTo(long long end);

    const Settings m_settings;
    DetectorSpectrogram::Framer m_framer;
    std::vector<float> m_kernel;
    long long m_radius = 0;
    std::unique_ptr<Dsp::RangeResampler> m_resampler;
    Reader m_reader;
    long long m_sampleCount = 0;
    long long m_rows = 0;
    std::size_t m_columns = 0;

    // Resampled samples from m_samplesFirst on, and the input that the resampler reads. The
    // buffers only grow; their counts say how much of them is in use, so nothing is zeroed again.
    Buffer m_samples;
    long long m_samplesFirst = 0;
    long long m_samplesCount = 0;
    Buffer m_input;
    // Spectrogram rows of one block of frames, and the first rows of the first pass.
    Buffer m_block;
    Buffer m_kept;
    long long m_keptRows = 0;
    long long m_blockIndex = -1;
    std::vector<float> m_means;
    // Rows denoised and smoothed along the frequencies, from m_flatFirst on.
    Buffer m_flat;
    long long m_flatFirst = 0;
    long long m_flatRows = 0;
    std::vector<float> m_extended;
    // Rows smoothed along time too, from m_smoothFirst on.
    Buffer m_smooth;
    long long m_smoothFirst = 0;
    long long m_smoothRows = 0;
};
