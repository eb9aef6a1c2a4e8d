/*
 * Produces a repeatable 16-bit PCM stream in blocks, and the 44-byte WAVE header that goes in
 * front of it. nextSamples continues from m_position and from the state of the random generator,
 * which draws one noise value per sample. The same seed therefore gives the same stream however
 * the caller divides it into blocks, and a sweep may start in one block and end in the next.
 */
#include "sim/synthaudio.h"

#include <QDataStream>
#include <QtEndian>

#include <cmath>

namespace {
constexpr double CallSpacingS = 0.060;
constexpr double CallLengthS = 0.004;
constexpr double StartHz = 120000.0;
constexpr double EndHz = 20000.0;
constexpr double Amplitude = 9000.0;
constexpr double TestToneHz = 40000.0;
constexpr double TestPulseS = 0.010;
constexpr double TestAmplitude = 3000.0;
} // namespace

SynthAudio::SynthAudio(int sampleRate, quint32 seed, Content content)
    : m_rate(sampleRate)
    , m_content(content)
    , m_rng(seed)
{
}

QByteArray SynthAudio::nextSamples(qint64 count)
{
    QByteArray out(static_cast<int>(count * 2), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    for (qint64 i = 0; i < count; ++i, ++m_position) {
        const double t = static_cast<double>(m_position) / m_rate;
        const double inCall = std::fmod(t, CallSpacingS);
        double v = m_noise(m_rng);
        if (m_content == Content::TestSignal) {
            if (std::fmod(t, 2.0 * TestPulseS) < TestPulseS)
                v += TestAmplitude * std::sin(2.0 * M_PI * TestToneHz * t);
        } else if (m_content == Content::Calls && inCall < CallLengthS) {
            // Linear sweep: phase is the integral of the instantaneous frequency.
            const double k = (EndHz - StartHz) / CallLengthS;
            const double phase = 2.0 * M_PI * (StartHz * inCall + 0.5 * k * inCall * inCall);
            // Half a sine wave over the call: 0 at its start, 1 at 2 ms, back to 0 at 4 ms, so the
            // sweep starts and stops without a click.
            const double envelope = std::sin(M_PI * inCall / CallLengthS);
            v += Amplitude * envelope * std::sin(phase);
        }
        const auto s = static_cast<qint16>(qBound(-32768.0, std::round(v), 32767.0));
        qToLittleEndian<qint16>(s, p + 2 * i);
    }
    return out;
}

QByteArray SynthAudio::wavHeader(int sampleRate, quint32 dataBytes)
{
    QByteArray h;
    QDataStream out(&h, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // RIFF counts the bytes after its own first 8: 44 - 8 = 36 header bytes plus the samples.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) /* PCM */ << quint16(1) /* mono */ << quint32(sampleRate)
        << quint32(sampleRate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    return h;
}
