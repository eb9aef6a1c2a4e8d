#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <random>

// Synthetic ultrasound for the recorder stand-in: low-level noise with downward frequency-
// modulated sweeps (120 kHz to 20 kHz, 4 ms long, one every 60 ms), as 16-bit mono PCM. The
// microphone-test signal is the same noise with a 40 kHz tone pulsed 10 ms on, 10 ms off.
class SynthAudio
{
public:
    enum class Content { Calls, TestSignal, NoiseOnly };

    SynthAudio(int sampleRate, quint32 seed, Content content = Content::Calls);

    // The next count samples, little-endian 16-bit.
    QByteArray nextSamples(qint64 count);

    // A RIFF/WAVE header for 16-bit mono PCM with dataBytes of sample data.
    static QByteArray wavHeader(int sampleRate, quint32 dataBytes);

private:
    int m_rate;
    Content m_content;
    qint64 m_position = 0;
    std::mt19937 m_rng;
    std::normal_distribution<double> m_noise{0.0, 60.0};
};
