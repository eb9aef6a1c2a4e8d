#include "ai/rawaudiofile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRawAudio, "vespera.ai.raw")

void RawAudioFile::load(const QString &name, bool headerOnly)
{
    errorText.clear();
    fileName = name;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRawAudio) << "Unable to open file.";
        errorText = QStringLiteral("Cannot open file '") + name + QStringLiteral("'");
        return;
    }
    const qint64 limit = qint64(maxSeconds) * sampleRate * bytesPerSample;
    byteCount = int32_t(qMin(file.size(), limit));
    QByteArray buffer(byteCount, Qt::Uninitialized);
    if (file.read(buffer.data(), byteCount) != byteCount) {
        qCWarning(lcRawAudio) << "Read error";
        errorText = QStringLiteral("Cannot read data from '") + name + QStringLiteral("'");
        return;
    }
    file.close();
    if (headerOnly)
        return;
    const int32_t count = byteCount / 2;
    const auto *p = reinterpret_cast<const uchar *>(buffer.constData());
    samples.assign(size_t(count), 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        const auto v = int16_t(uint16_t(p[2 * i]) | uint16_t(p[2 * i + 1]) << 8);
        samples[size_t(i)] = float(v) / 32768.0f;
    }
    if (samples.empty()) {
        qCWarning(lcRawAudio) << "Read error";
        errorText = QStringLiteral("Cannot read data from '") + name + QStringLiteral("'");
    }
}

QDateTime RawAudioFile::fileTime() const
{
    return QFileInfo(fileName).fileTime(QFileDevice::FileModificationTime).toLocalTime();
}

void RawAudioFile::clear()
{
    errorText.clear();
    fileName.clear();
}
