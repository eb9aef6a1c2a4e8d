#include "wav/wavfile.h"

#include "wav/largepages.h"
#include "wav/wavchunkcatalogue.h"
#include "wav/wavlog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <QFile>

#include <unistd.h>

namespace {

const uint64_t vendorHeaderSize = 1016;
const char *const sampleError =
    "Wav file error as the metadata indicates more samples than there are in the file data\n";

// Bytes [offset, offset + length) of the header as far as they were read.
std::string headerBytes(const std::string &header, size_t offset, size_t length)
{
    if (offset >= header.size())
        return std::string();
    return header.substr(offset, length);
}

QString cleanedText(const std::string &bytes)
{
    QString text = QString::fromUtf8(bytes.data(), int(bytes.size()));
    text.remove(QChar(0));
    return text;
}

QDateTime readHeaderTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyMMdd hh:mm:ss"));
    time.setTimeSpec(Qt::LocalTime);
    if (time.isValid() && time.date().year() < 1970)
        time = time.addYears(100);
    return time;
}

// Degrees, minutes, seconds and hemisphere; false when the text has not exactly four parts.
bool readCoordinate(const QString &value, float &result)
{
    const QStringList parts = value.split(QLatin1Char(' '));
    if (parts.size() != 4)
        return false;
    result = parts[0].trimmed().toFloat() + parts[1].trimmed().toFloat() / 60.0f +
             parts[2].trimmed().toFloat() / 3600.0f;
    if (parts[3] == QLatin1String("S") || parts[3] == QLatin1String("W"))
        result = -result;
    return true;
}

int16_t int16At(const unsigned char *p)
{
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

int32_t int24At(const unsigned char *p)
{
    int32_t v = int32_t(p[0]) | (int32_t(p[1]) << 8) | (int32_t(p[2]) << 16);
    if (v & 0x800000)
        v -= 0x1000000;
    return v;
}

uint32_t word32At(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

int16_t bytesToInt16(const std::string &bytes, size_t position, bool bigEndian)
{
    if (position > bytes.size() || bytes.size() - position < 2)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + position;
    return bigEndian ? int16_t(uint16_t((p[0] << 8) | p[1])) : int16At(p);
}

int32_t bytesToInt32(const std::string &bytes, size_t position, bool bigEndian)
{
    if (position > bytes.size() || bytes.size() - position < 4)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + position;
    if (bigEndian)
        return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                       uint32_t(p[3]));
    return int32_t(word32At(p));
}

float sample8ToFloat(unsigned char b)
{
    return (float(b) - 128.0f) / 128.0f;
}

namespace {

// How the samples of the data chunk are laid out, or the error that stops their decoding.
struct SampleLayout
{
    const char *error = nullptr;
    uint16_t tag = 0;
    int bits = 0;
    int channels = 0;
    uint64_t bytesPerSample = 0;
    uint64_t frameBytes = 0;
    uint64_t stride = 0;
};

SampleLayout sampleLayout(const WavFile &wav)
{
    SampleLayout layout;
    const auto fmt = wav.getChunk("fmt ");
    if (!fmt) {
        layout.error = "Wav FMT chunk not existing\n";
        return layout;
    }
    const auto formatTag = fmt->getField("FormatTag");
    layout.tag = formatTag ? bytesToUInt16(formatTag->value) : 0;
    if (layout.tag == 0xFFFE) {
        const auto subFormat = fmt->getField("SubFormatTag");
        layout.tag = subFormat ? bytesToUInt16(subFormat->value) : 0;
    }
    if (layout.tag != 1 && layout.tag != 3) {
        layout.error = "Wav Format not supported\n";
        return layout;
    }
    layout.bits = wav.getBitsPerSample();
    layout.channels = wav.getChannels();
    if (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32) {
        layout.error = "Wav Sampling Rate not supported\n";
        return layout;
    }
    layout.bytesPerSample = uint64_t(layout.bits / 8);
    layout.frameBytes = uint64_t(std::max(layout.channels, 0)) * layout.bytesPerSample;
    layout.stride = uint64_t(std::max(wav.getBlockAlign(), 0));
    return layout;
}

// n samples of one channel as floats; p points at the first one, the next ones follow a frame
// (layout.stride bytes) apart.
void convertSamples(const SampleLayout &layout, const unsigned char *p, uint64_t n, float *out)
{
    const float scale16 = 1.0f / 32768.0f;
    const float scale24 = 1.0f / 8388608.0f;
    const float scale32 = 1.0f / 2147483648.0f;
    const uint64_t stride = layout.stride;
    switch (layout.bits) {
    case 8:
        for (uint64_t i = 0; i < n; ++i, p += stride)
            out[i] = sample8ToFloat(*p);
        break;
    case 16:
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && stride == 2) {
            // Mono 16-bit frames side by side, as stations record: a plain loop over native
            // words that the compiler turns into vector code.
            for (uint64_t i = 0; i < n; ++i) {
                int16_t word;
                std::memcpy(&word, p + 2 * i, sizeof word);
                out[i] = float(word) * scale16;
            }
        } else {
            for (uint64_t i = 0; i < n; ++i, p += stride)
                out[i] = float(int16At(p)) * scale16;
        }
        break;
    case 24:
        for (uint64_t i = 0; i < n; ++i, p += stride)
            out[i] = float(int24At(p)) * scale24;
        break;
    default:
        if (layout.tag == 3) {
            for (uint64_t i = 0; i < n; ++i, p += stride) {
                const uint32_t word = word32At(p);
                float value;
                std::memcpy(&value, &word, sizeof value);
                out[i] = value;
            }
        } else {
            for (uint64_t i = 0; i < n; ++i, p += stride)
                out[i] = float(int32_t(word32At(p))) * scale32;
        }
        break;
    }
}

// Decodes the data chunk while it is read: after each block every whole frame that the bytes
// held so far contain, so that the bytes are decoded while they are still in the cache.
class SampleStream
{
public:
    // limit: the frames decoded at most (the ones handed out); the rest are only counted.
    SampleStream(const SampleLayout &layout, std::vector<std::vector<float>> &samples, uint64_t limit)
        : layout(layout), samples(samples), limit(limit)
    {
    }

    // The bytes of the field up to the end of the last frame decoded.
    uint64_t bytesNeeded() const
    {
        const uint64_t decoded = std::min(frames, limit);
        return decoded == 0 ? 0 : (decoded - 1) * layout.stride + layout.frameBytes;
    }

    // fieldSize is the declared size of the samples, expectedBytes what the file can give.
    void begin(int64_t fieldSize, uint64_t expectedBytes)
    {
        for (auto &channel : samples)
            std::vector<float>().swap(channel);
        samples.clear();
        if (layout.channels <= 0)
            return; // no frame can be formed
        samples.resize(size_t(layout.channels));
        frames = uint64_t(std::max<int64_t>(fieldSize, 0)) / layout.frameBytes;
        const uint64_t reserved = std::min({frames, limit, expectedBytes / layout.frameBytes});
        for (auto &channel : samples) {
            channel.reserve(size_t(reserved));
            adviseLargePages(channel.data(), channel.capacity() * sizeof(float));
        }
        active = true;
    }

    void advance(const std::string &bytes, int64_t fieldSize)
    {
        if (!active)
            return;
        const uint64_t held = std::min<uint64_t>(uint64_t(std::max<int64_t>(fieldSize, 0)), bytes.size());
        // Never more frames than the held bytes can give, even when frames overlap.
        uint64_t end = std::min({frames, limit, held / layout.frameBytes});
        if (end > next && layout.stride > 0)
            end = std::min(end, (held - layout.frameBytes) / layout.stride + 1);
        if (end <= next)
            return;
        decode(reinterpret_cast<const unsigned char *>(bytes.data()), next, end);
        next = end;
    }

    // Throws when the declared frames do not fit in the bytes the chunk holds: those read and
    // those left unread in the file (tailHeld).
    void finish(const std::string &bytes, int64_t fieldSize, uint64_t tailHeld)
    {
        if (!active || frames == 0)
            return;
        advance(bytes, fieldSize);
        const uint64_t held = std::min<uint64_t>(uint64_t(std::max<int64_t>(fieldSize, 0)), bytes.size() + tailHeld);
        const uint64_t lastByte = (frames - 1) * layout.stride + layout.frameBytes - 1;
        if (frames > held / layout.frameBytes || lastByte >= held) {
            for (auto &channel : samples)
                std::vector<float>().swap(channel);
            throw std::string(sampleError);
        }
    }

private:
    void decode(const unsigned char *base, uint64_t first, uint64_t end)
    {
        // Converted into a small buffer first: appending from it writes the channel without
        // zero-filling it beforehand.
        constexpr uint64_t batch = 4096;
        float converted[batch];
        for (int k = 0; k < layout.channels; ++k) {
            std::vector<float> &channel = samples[size_t(k)];
            for (uint64_t from = first; from < end; from += batch) {
                const uint64_t n = std::min(batch, end - from);
                convertSamples(layout, base + from * layout.stride + uint64_t(k) * layout.bytesPerSample, n,
                               converted);
                channel.insert(channel.end(), converted, converted + n);
            }
        }
    }

    const SampleLayout layout;
    std::vector<std::vector<float>> &samples;
    const uint64_t limit;
    uint64_t frames = 0;
    uint64_t next = 0;
    bool active = false;
};

} // namespace

void WavFile::readDataChunk(bool headerOnly)
{
    if (getChunk("data")) {
        // The recording is the first data chunk's audio. The model holds one, so a second one is
        // skipped unread and the file is not rewritten.
        const uint32_t size = readSize();
        skipBytes(uint64_t(size) + (size & 1u));
        repeatedData = true;
        qCWarning(lcWav) << "More than one data chunk; the first one's audio is the recording:"
                         << QString::fromStdString(path);
        return;
    }
    auto built = std::make_shared<Chunk>("data");
    Chunk::Field sampled;
    sampled.name = "sampledData";
    sampled.type = 6;
    built->addField(std::move(sampled));
    built->setLastFieldVariable();
    const auto chunk = storeChunk(built);
    const auto field = chunk->getField("sampledData");

    uint32_t size = readSize();
    // A header that was never finalised (RIFF size 0, all bits set, or short of this chunk)
    // leaves the placeholder 0 or 0xFFFFFFFF as the data size: the samples then run to the
    // end of the file, as other readers take them.
    const bool riffUnfinished =
        riffSize == 0 || riffSize == 0xFFFFFFFFu || uint64_t(riffSize) + 8 < bytesRead;
    if ((size == 0xFFFFFFFFu || (size == 0 && riffUnfinished)) && remainingInput() > 0) {
        const uint64_t rest = std::min<uint64_t>(remainingInput(), 0xFFFFFFFEu);
        qCDebug(lcWav) << "Data size" << size << "taken as the" << rest << "bytes to the end of the file";
        size = uint32_t(rest);
    }
    // The chunk holds its pad byte as its last byte; where the file has none there (the next
    // chunk stands there, or bytes that form none), the writer supplies it, as at the file's end.
    const uint64_t d = uint64_t(size) + (size & 1u);
    const uint64_t consumed = uint64_t(size) + ((size & 1u) && takePad(uint64_t(input->pos()) + size));
    chunk->declaredSize = size;
    // The size stays as declared so that a short chunk is reported by the decoder; the bytes
    // held are only what the file has.
    const int64_t declared = int64_t(d);
    // Samples the file does not hold cannot be written back; a missing last pad byte is no sample.
    if (remainingInput() < uint64_t(size))
        formatOrDataCut = true;

    // The format was read before the data chunk; its errors are raised once the bytes are in.
    const SampleLayout layout = headerOnly ? SampleLayout() : sampleLayout(*this);
    // A recording read from a path leaves its audio in the file: a rewrite copies it from
    // there, so a header-only load never holds it and a full one lets it go once decoded.
    const bool fromPath = ownInput != nullptr;
    // From a path only the frames handed out are read and decoded, so that memory follows what
    // is analysed, not the length of the recording.
    const int rate = getSamplesPerSec();
    const uint64_t handedOut = fromPath && rate > 0
                                   ? uint64_t(rate) * uint64_t(std::max(sampleLimitSeconds, 0))
                                   : std::numeric_limits<uint64_t>::max();
    // A load for blocks decodes nothing now; the checks below still run.
    const uint64_t limit = forBlocks ? 0 : handedOut;
    SampleStream stream(layout, samples, limit);
    const bool decoding = !headerOnly && !layout.error;
    const bool skipping = headerOnly && fromPath;
    qint64 fieldStart = input->pos();
    uint64_t skipped = 0;
    uint64_t tailHeld = 0; // bytes of the chunk left unread in the file by a full load
    // Reads the rest of the chunk into the field and decodes it on the way.
    auto readSamples = [&](uint64_t n) {
        if (skipping) {
            skipped = std::min(n, remainingInput());
            skipBytes(n);
            return;
        }
        uint64_t toRead = n;
        if (decoding) {
            stream.begin(field->size, field->value.size() + std::min(n, remainingInput()));
            if (fromPath) {
                const uint64_t needed = stream.bytesNeeded();
                toRead = needed > field->value.size() ? std::min(n, needed - field->value.size()) : 0;
            }
        }
        appendBytes(toRead, field->value, [&] { stream.advance(field->value, field->size); });
        if (toRead < n) {
            tailHeld = std::min(n - toRead, remainingInput());
            skipBytes(n - toRead);
        }
    };

    if (d <= vendorHeaderSize) {
        field->value.clear();
        field->size = declared;
        readSamples(consumed);
    } else {
        std::string header;
        readBytes(vendorHeaderSize, header);
        if (headerBytes(header, 196, 5) == "D500X") {
            processD500xHeader(header, d);
            dataHeader = header;
            fieldStart = input->pos();
            field->value.clear();
            field->size = int64_t(d - vendorHeaderSize);
            readSamples(consumed - vendorHeaderSize);
        } else {
            // No vendor header: these bytes are the first of the samples.
            const uint64_t headerHeld = header.size();
            field->value = skipping ? std::string() : std::move(header);
            field->size = declared;
            readSamples(consumed - vendorHeaderSize);
            skipped += headerHeld;
        }
    }

    // A pad byte that the file lacks before what follows it is read as the zero byte that a
    // rewrite writes there; the file still holds only the bytes before it.
    const uint64_t missingPad = d - consumed;
    size_t supplied = 0;
    if (missingPad > 0 && !skipping && tailHeld == 0 &&
        uint64_t(std::max<int64_t>(field->size, 0)) == field->value.size() + 1) {
        field->value.push_back('\0');
        supplied = 1;
    }
    if (!headerOnly) {
        if (layout.error)
            throw std::string(layout.error);
        stream.finish(field->value, field->size, tailHeld + (missingPad - supplied));
        if (forBlocks && layout.frameBytes > 0)
            blockFrames =
                std::min<uint64_t>(uint64_t(std::max<int64_t>(field->size, 0)) / layout.frameBytes, handedOut);
    }
    if (fromPath) {
        dataOffset = fieldStart;
        dataHeld = skipping ? skipped : field->value.size() - supplied + tailHeld;
        std::string().swap(field->value);
    }
}

bool WavFile::readChannelBlock(int channel, uint64_t first, uint64_t count, float *out)
{
    if (!blockFile || dataOffset < 0 || channel < 1 || first > blockFrames || count > blockFrames - first)
        return false;
    if (count == 0)
        return true;
    const SampleLayout layout = sampleLayout(*this);
    if (layout.error || channel > layout.channels)
        return false;
    const uint64_t bytes = (count - 1) * layout.stride + layout.frameBytes;
    blockBytes.assign(size_t(bytes), '\0');
    // A pad byte the file lacks is the zero a rewrite writes; the byte there belongs to what follows.
    const uint64_t start = first * layout.stride;
    const uint64_t inChunk = start < dataHeld ? std::min(bytes, dataHeld - start) : 0;
    const int fd = blockFile->handle();
    uint64_t done = 0;
    while (done < inChunk) {
        const ssize_t got = ::pread(fd, &blockBytes[size_t(done)], size_t(inChunk - done),
                                    off_t(uint64_t(dataOffset) + first * layout.stride + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += uint64_t(got);
    }
    const auto *frames = reinterpret_cast<const unsigned char *>(blockBytes.data());
    convertSamples(layout, frames + uint64_t(channel - 1) * layout.bytesPerSample, count, out);
    return true;
}

void WavFile::processD500xHeader(const std::string &header, uint64_t d)
{
    setGuanoField("Make", "Pettersson");
    setGuanoField("Model", "D500X");

    QDateTime timestamp = readHeaderTime(QString::fromUtf8(headerBytes(header, 180, 15).c_str()));
    auto setTimestamp = [&] { setGuanoField("Timestamp", timestamp.toString(Qt::ISODate).toStdString()); };
    setTimestamp();
    setGuanoField("Original Filename", headerBytes(header, 164, 10));

    const int rate = getSamplesPerSec();
    if (rate != -1) {
        setGuanoField("Samplerate", std::to_string(rate));
        const int channels = getChannels();
        const int bits = getBitsPerSample();
        if (channels != -1 && bits != -1) {
            const int64_t frameBytes = int64_t(bits / 8) * channels;
            // No length without a frame size or a rate.
            if (frameBytes > 0 && rate != 0) {
                const float length = float(int64_t(d) / frameBytes) / float(rate);
                setGuanoField("Length", QString::number(double(length), 'f', 6).toStdString());
            }
        }
    }

    QString profileName = cleanedText(headerBytes(header, 300, 8));
    profileName.remove(QChar(0xFFFD));
    setGuanoField("PET|Profile Name", profileName.toStdString());

    const QString profile = cleanedText(headerBytes(header, 244, 20)) + QLatin1Char(' ') +
                            cleanedText(headerBytes(header, 268, 16));
    for (const QString &part : profile.split(QLatin1Char(' '))) {
        const int eq = part.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? part : part.left(eq)).trimmed();
        const QString value = (eq < 0 ? QString() : part.mid(eq + 1)).trimmed();
        if (key == QLatin1String("HP")) {
            if (value == QLatin1String("Y"))
                setGuanoField("Filter HP", "20");
            else
                setGuanoField("PET|Profile HP", value.toStdString());
        } else {
            setGuanoField("PET|Profile " + key.toStdString(), value.toStdString());
        }
    }

    bool haveLatitude = false;
    bool haveLongitude = false;
    float latitude = 0.0f;
    float longitude = 0.0f;
    const QString block = cleanedText(headerBytes(header, 468, 512));
    for (const QString &line : block.split(QStringLiteral("\r\n"))) {
        const int colon = line.indexOf(QLatin1Char(':'));
        const QString key = (colon < 0 ? line : line.left(colon)).trimmed();
        const QString value = (colon < 0 ? QString() : line.mid(colon + 1)).trimmed();
        if (key.isEmpty() || value.isEmpty())
            continue;
        if (key == QLatin1String("LAT")) {
            haveLatitude = readCoordinate(value, latitude) || haveLatitude;
        } else if (key == QLatin1String("LON")) {
            haveLongitude = readCoordinate(value, longitude) || haveLongitude;
        } else if (key == QLatin1String("File Time")) {
            timestamp = readHeaderTime(value);
            setTimestamp();
        } else if (key == QLatin1String("TIMEZONE")) {
            timestamp.setOffsetFromUtc(value.toInt());
            setTimestamp();
        } else if (key == QLatin1String("File Name")) {
            setGuanoField("Original Filename", value.toStdString());
        } else {
            setGuanoField("PET|" + key.toStdString(), value.toStdString());
        }
        if (haveLatitude && haveLongitude) {
            const QString position = QString::number(double(latitude), 'f', 7) + QLatin1Char(' ') +
                                     QString::number(double(longitude), 'f', 7);
            setGuanoField("Loc Position", position.toStdString());
        }
    }
}
