#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QDateTime;

// A headerless recording of 16-bit little-endian mono samples at 500 kHz (".raw").
// Failures leave `samples` unchanged and set `errorText`.
class RawAudioFile
{
public:
    RawAudioFile() = default;

    void load(const QString &name, bool headerOnly);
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
};
