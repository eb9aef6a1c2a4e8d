/*
 * Supplies the window tables for the transforms and creates the FFT object that callers use
 * through the RealFft interface. A window is computed once, when constructed, and apply then only
 * multiplies.
 */
#include "platform/fft/realfft.h"

#include <algorithm>
#include <cmath>

#include <QString>

#include "platform/fft/fftwrealfft.h"

FftWindow::Kind FftWindow::kindFromName(const QString &name)
{
    // "Hann", " hann function " and "HannFunction" name the same window.
    const QString key = name.toLower().remove(QLatin1String("function")).trimmed();
    if (key == QLatin1String("hann"))
        return Hann;
    if (key == QLatin1String("hamming"))
        return Hamming;
    return Rectangular;
}

FftWindow::FftWindow(Kind kind, int length) : m_kind(kind), m_values(std::size_t(std::max(length, 0)), 1.0f)
{
    // The values stay 1 here; a length of 1 would otherwise divide by zero in the step.
    if (kind == Rectangular || length < 2)
        return;
    const double a = kind == Hann ? 0.5 : 0.54;
    const double pi = 3.14159265358979323846;
    const double step = 2.0 * pi / double(length - 1);
    // A Hann window of length 5 gives 0, 0.5, 1, 0.5, 0; a Hamming window starts and ends at 0.08.
    for (int i = 0; i < length; ++i)
        m_values[std::size_t(i)] = float(a - (1.0 - a) * std::cos(step * i));
}

void FftWindow::apply(float *data) const
{
    if (m_kind == Rectangular)
        return;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        data[i] *= m_values[i];
}

std::unique_ptr<RealFft> createRealFft()
{
    return std::make_unique<FftwRealFft>();
}
