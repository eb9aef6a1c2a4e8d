#include "platform/fft/fftwrealfft.h"

#include <algorithm>

#include <fftw3.h>

#include <QMutex>
#include <QMutexLocker>
#include <QString>

namespace {

// FFTW's planner is not thread-safe; the detector and the viewer plan on their own threads.
QMutex &plannerMutex()
{
    static QMutex mutex;
    return mutex;
}

// Powers of two up to this size count as prepared sizes.
constexpr int largestFixedSize = 1 << 16;

bool isPowerOfTwo(int n)
{
    return n >= 2 && (n & (n - 1)) == 0;
}

} // namespace

FftwRealFft::FftwRealFft() = default;

FftwRealFft::~FftwRealFft()
{
    release();
}

void FftwRealFft::release()
{
    QMutexLocker lock(&plannerMutex());
    if (m_plan)
        fftwf_destroy_plan(m_plan);
    fftwf_free(m_in);
    fftwf_free(m_out);
    m_plan = nullptr;
    m_in = nullptr;
    m_out = nullptr;
}

RealFft::SizeStatus FftwRealFft::setSize(int n)
{
    release();
    m_size = n;
    m_valid = isPowerOfTwo(n);
    m_window.reset();
    if (!m_valid)
        return InvalidSize;

    {
        QMutexLocker lock(&plannerMutex());
        m_in = fftwf_alloc_real(std::size_t(n));
        m_out = reinterpret_cast<float *>(fftwf_alloc_complex(std::size_t(n / 2 + 1)));
        m_plan = fftwf_plan_dft_r2c_1d(n, m_in, reinterpret_cast<fftwf_complex *>(m_out),
                                       FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (!m_plan || !m_in || !m_out) {
        release();
        m_valid = false;
        return InvalidSize;
    }
    if (m_windowKind != FftWindow::Rectangular)
        m_window = std::make_unique<FftWindow>(m_windowKind, n);
    return n <= largestFixedSize ? FixedSize : VariableSize;
}

bool FftwRealFft::setWindowFunction(const QString &name)
{
    m_windowKind = FftWindow::kindFromName(name);
    m_window.reset();
    if (m_valid && m_windowKind != FftWindow::Rectangular)
        m_window = std::make_unique<FftWindow>(m_windowKind, m_size);
    return m_windowKind != FftWindow::Rectangular;
}

bool FftwRealFft::forwardTransform(float *input, float *output)
{
    if (!m_valid)
        return false;
    const int n = m_size;
    const int half = n / 2;
    if (m_window)
        m_window->apply(input);
    std::copy(input, input + n, m_in);
    fftwf_execute(m_plan);
    // Interleaved (re, im) pairs into reals first, then the imaginary parts of bins 1 .. n/2-1.
    for (int k = 0; k <= half; ++k)
        output[k] = m_out[2 * k];
    for (int k = 1; k < half; ++k)
        output[half + k] = m_out[2 * k + 1];
    return true;
}
