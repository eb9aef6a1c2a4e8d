#pragma once

#include "platform/fft/realfft.h"

struct fftwf_plan_s;

// RealFft over FFTW's single-precision real-to-complex transform.
class FftwRealFft : public RealFft
{
public:
    FftwRealFft();
    ~FftwRealFft() override;

    FftwRealFft(const FftwRealFft &) = delete;
    FftwRealFft &operator=(const FftwRealFft &) = delete;

    SizeStatus setSize(int n) override;
    int size() const override { return m_size; }
    bool setWindowFunction(const QString &name) override;
    bool forwardTransform(float *input, float *output) override;
    bool framePowers(const float *samples, long long hop, int count, const float *weights, int length,
                     int first, int bins, float *powers) override;

private:
    void release();

    int m_size = 0;
    bool m_valid = false;
    FftWindow::Kind m_windowKind = FftWindow::Rectangular;
    std::unique_ptr<FftWindow> m_window;
    float *m_in = nullptr;
    float *m_out = nullptr; // n/2 + 1 complex values, interleaved
    fftwf_plan_s *m_plan = nullptr;
    // Many frames in one transform call: one plan for a block of frames, made on first use.
    bool prepareBlock();
    float *m_blockIn = nullptr;
    float *m_blockOut = nullptr;
    fftwf_plan_s *m_blockPlan = nullptr;
};
