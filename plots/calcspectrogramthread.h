#pragma once

#include <memory>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

// The samples of one channel handed to the spectrogram worker. The sender keeps no reference
// once the request is sent, so the worker alone holds them until it has answered.
using SpectrogramSamples = std::shared_ptr<const std::vector<float>>;
Q_DECLARE_METATYPE(SpectrogramSamples)

// Power spectrogram of one channel for the spectrogram viewer, in a thread of its own. Stateless:
// every request is framed, windowed, transformed and answered with exactly one finished().
class calcSpectrogramThread : public QObject
{
    Q_OBJECT

public:
    explicit calcSpectrogramThread(QObject *parent = nullptr);

    // Frames a request produces: 0 when there are fewer samples than one transform needs or
    // the framing leaves no step between frames.
    static int frameCount(long long sampleSize, int windowSize, float frameSize, double overlap);

public slots:
    // Reads the recording (its first channel and header) without ever writing it, then answers
    // with recordingLoaded: a 120 s recording at 500 kHz takes seconds to read.
    void loadRecording(QString filename);
    // bitsPerSample and categorize are accepted for the caller's sake and not used.
    void process(int sampleSize, int bitsPerSample, int windowSize, float frameSize, QString window,
                 double overlap, SpectrogramSamples timedata, int sampleRate, bool categorize);

signals:
    // error is the reader's message (ending in a newline), empty when the recording was read.
    void recordingLoaded(QString filename, QString error, int sampleCount, int bitsPerSample, int sampleRate,
                         SpectrogramSamples samples);
    // data: windowSize / 2 rows (bins 1 .. windowSize / 2) of numberOfFfts levels in dB, row by
    // row; minValue is -300 when the matrix holds minus infinity.
    void finished(QVector<double> data, int numberOfFfts, double minValue, double maxValue);
    // Percent of the frames done, only for requests of at least 100 frames.
    void signalProgressBar(int k);
};
