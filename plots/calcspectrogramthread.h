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

class WavFile;

// Power spectrogram of one channel for the spectrogram viewer, in a thread of its own: every
// request is framed, windowed, transformed and answered with exactly one finished(). The
// recording that loadRecording opened stays open for the request that follows it, which reads
// its samples block by block.
class calcSpectrogramThread : public QObject
{
    Q_OBJECT

public:
    explicit calcSpectrogramThread(QObject *parent = nullptr);
    ~calcSpectrogramThread() override;

    // Frames a request produces: 0 when there are fewer samples than one transform needs or
    // the framing leaves no step between frames.
    static int frameCount(long long sampleSize, int windowSize, float frameSize, double overlap);

public slots:
    // Reads the recording's header without ever writing the file and answers with
    // recordingLoaded, its samples not yet read: the next process() without samples reads the
    // ones it shows from the file, block by block.
    void loadRecording(QString filename);
    // bitsPerSample and categorize are accepted for the caller's sake and not used. Without
    // timedata the samples come from the recording loadRecording opened, which is then closed.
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

private:
    std::unique_ptr<WavFile> opened;
};
