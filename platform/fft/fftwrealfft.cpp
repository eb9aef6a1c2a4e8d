/*
 * Computes real FFTs through FFTW plans that are bound to buffers owned by the object. setSize
 * must succeed first: it drops the old plans and buffers and makes the single-frame plan, while
 * the plan for blocks of frames waits until framePowers needs it. forwardTransform copies one
 * frame in and reorders the result; framePowers weights many frames, transforms them in blocks and
 * keeps only the powers. The mutex covers planning and release, not the transforms, so calls on
 * one object must not overlap.
 */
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
    // One mutex for all objects, because the planner's state is global to the process.
    static QMutex mutex;
    return mutex;
}

// Powers of two up to this size count as prepared sizes.
constexpr int largestFixedSize = 1 << 16;

// Frames per batched transform: input and output of a block of 1024-point frames stay in the
// second-level cache.
constexpr int framesPerBlock = 32;

bool isPowerOfTwo(int n)
{
    // A power of two has a single bit set: 1024 & 1023 is 0, while 1000 & 999 is 992. The lower
    // bound keeps out 0, 1 and negative sizes.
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
    // Destroying a plan touches the planner's shared state as well, so it needs the same lock.
    QMutexLocker lock(&plannerMutex());
    if (m_plan)
        fftwf_destroy_plan(m_plan);
    if (m_blockPlan)
        fftwf_destroy_plan(m_blockPlan);
    fftwf_free(m_in);
    fftwf_free(m_out);
    fftwf_free(m_blockIn);
    fftwf_free(m_blockOut);
    // Nulled so that release can run again, as it does in setSize and the destructor, and so that
    // prepareBlock plans anew for the next size.
    m_plan = m_blockPlan = nullptr;
    m_in = m_out = m_blockIn = m_blockOut = nullptr;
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
        // The lock must end with this block: release() below takes the same non-recursive mutex
        // and would otherwise deadlock.
        QMutexLocker lock(&plannerMutex());
        m_in = fftwf_alloc_real(std::size_t(n));
        m_out = reinterpret_cast<float *>(fftwf_alloc_complex(std::size_t(n / 2 + 1)));
        // FFTW_ESTIMATE plans without timing trial transforms. FFTW_DESTROY_INPUT lets a transform
        // overwrite m_in, which is why forwardTransform fills it afresh each time.
        m_plan = fftwf_plan_dft_r2c_1d(n, m_in, reinterpret_cast<fftwf_complex *>(m_out),
                                       FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (!m_plan || !m_in || !m_out) {
        release();
        m_valid = false;
        return InvalidSize;
    }
    // The window kind outlives a change of size, so setWindowFunction may be called before or
    // after setSize; the values are rebuilt for the new length.
    if (m_windowKind != FftWindow::Rectangular)
        m_window = std::make_unique<FftWindow>(m_windowKind, n);
    // 65536 still reports FixedSize and 131072 VariableSize; both are transformed the same way.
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
    // This changes the caller's array, so passing the same array twice windows it twice.
    if (m_window)
        m_window->apply(input);
    std::copy(input, input + n, m_in);
    fftwf_execute(m_plan);
    // Interleaved (re, im) pairs into reals first, then the imaginary parts of bins 1 .. n/2-1.
    for (int k = 0; k <= half; ++k)
        output[k] = m_out[2 * k];
    // With n = 8, reals of bins 0 to 4 fill output[0..4] and imaginary parts of bins 1 to 3 fill
    // output[5..7], eight values in all.
    for (int k = 1; k < half; ++k)
        output[half + k] = m_out[2 * k + 1];
    return true;
}

bool FftwRealFft::prepareBlock()
{
    if (m_blockPlan)
        return true;
    const int n = m_size;
    QMutexLocker lock(&plannerMutex());
    m_blockIn = fftwf_alloc_real(std::size_t(n) * framesPerBlock);
    m_blockOut = reinterpret_cast<float *>(fftwf_alloc_complex(std::size_t(n / 2 + 1) * framesPerBlock));
    if (!m_blockIn || !m_blockOut)
        return false;
    // A short last block transforms frames of earlier blocks again: defined values from the start.
    std::fill(m_blockIn, m_blockIn + std::size_t(n) * framesPerBlock, 0.0f);
    // Frames lie back to back: frame f starts at float f * n of the input and at complex value f *
    // (n/2 + 1) of the output, so for n = 1024 frame 1 starts at 1024 and 513.
    m_blockPlan = fftwf_plan_many_dft_r2c(1, &n, framesPerBlock, m_blockIn, nullptr, 1, n,
                                          reinterpret_cast<fftwf_complex *>(m_blockOut), nullptr, 1,
                                          n / 2 + 1, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    return m_blockPlan != nullptr;
}

bool FftwRealFft::framePowers(const float *samples, long long hop, int count, const float *weights,
                              int length, int first, int bins, float *powers)
{
    // prepareBlock stands last so that it runs only with a valid size and arguments that passed.
    if (!m_valid || length < 0 || length > m_size || count < 0 || first < 0 || bins < 0 ||
        first + bins > m_size / 2 || !prepareBlock())
        return false;
    const int n = m_size;
    const int half = n / 2;
    for (int done = 0; done < count; done += framesPerBlock) {
        // 70 frames run as blocks of 32, 32 and 6. The plan still transforms 32 frames in the last
        // block, but only 6 rows are written.
        const int frames = std::min(framesPerBlock, count - done);
        for (int f = 0; f < frames; ++f) {
            const float *src = samples + (done + f) * hop;
            float *dst = m_blockIn + std::size_t(f) * std::size_t(n);
            for (int i = 0; i < length; ++i)
                dst[i] = src[i] * weights[i];
            std::fill(dst + length, dst + n, 0.0f);
        }
        fftwf_execute(m_blockPlan);
        for (int f = 0; f < frames; ++f) {
            // Skips whole frames of 2 * (half + 1) floats, then the bins up to and including
            // first. For n = 1024 and first = 0, frame 1 starts at 1026 + 2 = 1028, its bin 1.
            const float *x = m_blockOut + std::size_t(f) * std::size_t(2 * (half + 1)) + 2 * (first + 1);
            float *row = powers + std::size_t(done + f) * std::size_t(bins);
            for (int k = 0; k < bins; ++k)
                row[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
        }
    }
    return true;
}
