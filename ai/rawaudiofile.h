#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QDateTime;
class QFile;

// A headerless recording of 16-bit little-endian mono samples at 500 kHz (".raw").
// Failures leave `samples` unchanged and set `errorText`.
class RawAudioFile
{
public:
    RawAudioFile();
    ~RawAudioFile();

    void load(const QString &name, bool headerOnly);
    // Opens the file for readBlock and sets byteCount as load does, reading no sample; false
    // (with errorText) when it cannot be opened.
    bool openForBlocks(const QString &name);
    // Samples [first, first + count) of the byteCount bytes, converted as load converts them;
    // false when they lie beyond them or the file no longer holds them.
    bool readBlock(qint64 first, qint64 count, float *out);
    // Modification time of the file last loaded; stands in for the recording time.
    QDateTime fileTime() const;
    void clear();

    int32_t bytesPerSample = 2;
    int32_t sampleRate = 500000;
    int32_t maxSeconds = 120;
    std::vector<float> samples;
    int32_t byteCount = 0;
    QString errorText;
    QString fileName;

private:
    std::unique_ptr<QFile> blockFile;
    std::vector<unsigned char> blockBytes;
};
