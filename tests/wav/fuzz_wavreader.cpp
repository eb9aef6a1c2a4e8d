// libFuzzer entry: any bytes as a WAV file, in memory. It is loaded in full and header-only,
// given a GUANO field and written; what was written must load again with the same chunks, the
// same samples and the same GUANO fields. A load may end in the reader's error text and a write
// in the writer's refusal; nothing may crash, hang or allocate beyond the input.

#include "wav/wavfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QBuffer>
#include <QLoggingCategory>

namespace {

QByteArray written(WavFile &wav)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    wav.write(out);
    return out.data();
}

// GUANO is UTF-8 text: bytes of a vendor field that are not valid UTF-8 read back as U+FFFD.
QByteArray asText(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size())).toUtf8();
}

// The GUANO fields: the writer writes only values that read back exactly as they are.
std::vector<std::pair<QByteArray, QByteArray>> guanoFields(const WavFile &wav)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    if (const auto guan = wav.getChunk("guan"))
        for (const auto &field : guan->getFields())
            fields.emplace_back(asText(field->name), asText(field->value));
    return fields;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(
            QStringLiteral("vespera.wav.debug=false\nvespera.wav.warning=false"));
        return true;
    }();
    (void)quiet;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    for (bool headerOnly : {false, true}) {
        QBuffer in;
        in.setData(bytes);
        in.open(QIODevice::ReadOnly);
        WavFile wav;
        try {
            wav.load(in, headerOnly);
        } catch (const std::string &) {
            continue;
        }
        wav.getChannelSamples(1);
        wav.getRecordingStart();
        wav.getSampleCount();
        QByteArray first;
        try {
            check(wav.setGuanoField("Note", "model 2\nsecond line"));
            first = written(wav);
        } catch (const std::string &) {
            continue; // refused: a file the reader could not keep whole
        }

        QBuffer again;
        again.setData(first);
        again.open(QIODevice::ReadOnly);
        WavFile reread;
        try {
            reread.load(again, true);
        } catch (const std::string &) {
            std::abort(); // what we wrote must load
        }
        check(reread.isReadInFull());
        for (const auto &entry : {"fmt ", "data", "guan", "wamd", "bext", "LIST"})
            check(bool(wav.getChunk(entry)) == bool(reread.getChunk(entry)));
        if (const auto chunk = wav.getChunk("data")) {
            const auto field = chunk->getField("sampledData");
            const auto back = reread.getChunk("data")->getField("sampledData");
            check(field && back);
            // A pad byte kept as the last byte that could start a chunk id is written as zero.
            // The field holds the chunk's audio whole (its size the chunk's padded size, less a
            // vendor header in front of the audio), so its last byte is that pad.
            std::string value = field->value;
            const auto c = value.empty() ? 0 : uchar(value.back());
            if ((chunk->getDeclaredSize() & 1) && int64_t(value.size()) == field->size && c >= 0x21 &&
                c <= 0x7E)
                value.back() = '\0';
            check(value == back->value);
        }
        check(guanoFields(wav) == guanoFields(reread));
    }
    return 0;
}
