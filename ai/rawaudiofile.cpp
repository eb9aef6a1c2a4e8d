/*
 * Reads headerless 16-bit recordings into floats, either whole through load or piecewise through
 * openForBlocks followed by readBlock. Both ways cap the length at maxSeconds and share byteCount
 * and fileName, so a load between two block reads changes the range that readBlock accepts.
 */
#include "ai/rawaudiofile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRawAudio, "vespera.ai.raw")

RawAudioFile::RawAudioFile() = default;

RawAudioFile::~RawAudioFile() = default;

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
    // Widened before multiplying; with the defaults this is 120 * 500000 * 2 = 120000000 bytes,
    // which fits byteCount.
    const qint64 limit = qint64(maxSeconds) * sampleRate * bytesPerSample;
    byteCount = int32_t(qMin(file.size(), limit));
    QByteArray buffer(byteCount, Qt::Uninitialized);
    if (file.read(buffer.data(), byteCount) != byteCount) {
        qCWarning(lcRawAudio) << "Read error";
        errorText = QStringLiteral("Cannot read data from '") + name + QStringLiteral("'");
        return;
    }
    file.close();
    // The data has been read by now, so even a header-only load reports a read error; samples
    // keeps its former content.
    if (headerOnly)
        return;
    const int32_t count = byteCount / 2;
    const auto *p = reinterpret_cast<const uchar *>(buffer.constData());
    samples.assign(size_t(count), 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        // Low byte first, independent of the machine's byte order. Bytes 00 80 become -32768 and
        // so -1.0; FF 7F become 32767, just under 1.0. An odd last byte is ignored.
        const auto v = int16_t(uint16_t(p[2 * i]) | uint16_t(p[2 * i + 1]) << 8);
        samples[size_t(i)] = float(v) / 32768.0f;
    }
    if (samples.empty()) {
        qCWarning(lcRawAudio) << "Read error";
        errorText = QStringLiteral("Cannot read data from '") + name + QStringLiteral("'");
    }
}

bool RawAudioFile::openForBlocks(const QString &name)
{
    errorText.clear();
    fileName = name;
    // Replaces, and thereby closes, a file opened earlier.
    blockFile = std::make_unique<QFile>(name);
    if (!blockFile->open(QIODevice::ReadOnly)) {
        qCWarning(lcRawAudio) << "Unable to open file.";
        errorText = QStringLiteral("Cannot open file '") + name + QStringLiteral("'");
        blockFile.reset();
        byteCount = 0;
        return false;
    }
    const qint64 limit = qint64(maxSeconds) * sampleRate * bytesPerSample;
    byteCount = int32_t(qMin(blockFile->size(), limit));
    return true;
}

bool RawAudioFile::readBlock(qint64 first, qint64 count, float *out)
{
    // The caller provides room for count floats in out, which stays untouched on failure.
    if (!blockFile || first < 0 || count < 0 || first + count > qint64(byteCount / 2))
        return false;
    blockBytes.resize(size_t(2 * count));
    if (count == 0)
        return true;
    // Seeking every time lets blocks be read in any order or overlap. A file that has shrunk since
    // opening gives a short read.
    if (!blockFile->seek(2 * first) ||
        blockFile->read(reinterpret_cast<char *>(blockBytes.data()), 2 * count) != 2 * count)
        return false;
    const unsigned char *p = blockBytes.data();
    for (qint64 i = 0; i < count; ++i) {
        const auto v = int16_t(uint16_t(p[2 * i]) | uint16_t(p[2 * i + 1]) << 8);
        out[i] = float(v) / 32768.0f;
    }
    return true;
}

QDateTime RawAudioFile::fileTime() const
{
    // Asks the file system at the time of the call, using the name from load or openForBlocks.
    return QFileInfo(fileName).fileTime(QFileDevice::FileModificationTime).toLocalTime();
}

void RawAudioFile::clear()
{
    // Later readBlock calls fail until openForBlocks succeeds again; samples and byteCount keep
    // their values.
    blockFile.reset();
    errorText.clear();
    fileName.clear();
}
