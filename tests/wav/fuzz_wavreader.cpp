// libFuzzer entry: any bytes as a WAV file, loaded in full and header-only. A load may end in
// the reader's error text; it must never crash, hang or allocate beyond the file.

#include "wav/wavfile.h"

#include <cstddef>
#include <cstdint>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vespera.wav.debug=false"));
        return QDir::temp().filePath(QStringLiteral("fuzz_wavreader_%1.wav").arg(QCoreApplication::applicationPid()));
    }();
    for (bool headerOnly : {false, true}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
        file.close();
        try {
            WavFile wav(path, headerOnly);
            wav.getChannelSamples(1);
            wav.getRecordingStart();
            wav.setGuanoAiThreshold(0.5f);
        } catch (const std::string &) {
        }
    }
    return 0;
}
