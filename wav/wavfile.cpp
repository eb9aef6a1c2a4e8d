#include "wav/wavfile.h"

#include "wav/largepages.h"
#include "wav/wavchunkcatalogue.h"
#include "wav/wavlog.h"

#include <algorithm>
#include <limits>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcWav, "vespera.wav")

namespace {

// Size of a field whose declared length may exceed what the file holds: never more than was read.
int64_t heldSize(uint64_t declared, size_t held)
{
    return int64_t(std::min<uint64_t>(declared, held));
}

// Whether the bytes at `at` can be the header of a sub-chunk of at most `left` bytes: an id of
// printable characters that starts with no blank, and a length within the list.
bool subChunkHeaderAt(const QByteArray &bytes, int at, uint64_t left)
{
    if (bytes.size() < at + 8 || left < 8)
        return false;
    for (int i = 0; i < 4; ++i) {
        const uchar c = uchar(bytes[at + i]);
        if (c < (i == 0 ? 0x21 : 0x20) || c > 0x7E)
            return false;
    }
    return bytesToUInt32(bytes.mid(at + 4, 4).toStdString()) <= left - 8;
}

// Chunk ids are four printable characters, the first no blank: NUL bytes (a preallocated or
// killed recording's tail) or other bytes there start no chunk.
bool chunkIdAt(const QByteArray &header)
{
    for (int i = 0; i < 4; ++i) {
        const uchar c = uchar(header[i]);
        if (c < (i == 0 ? 0x21 : 0x20) || c > 0x7E)
            return false;
    }
    return true;
}

// An id that the reader has a reader of its own for.
bool knownChunkId(const QByteArray &id)
{
    return id == "data" || id == "LIST" || id == "guan" || id == "wamd" || id == "TIME" ||
           WavChunkCatalogue::chunkIndex(id.toStdString()) >= 0;
}

void removeTrailingNulsOfTexts(Chunk &chunk)
{
    for (const auto &field : chunk.getFields())
        if (field->type == 5)
            field->value = withoutTrailingNuls(std::move(field->value));
}

} // namespace

WavFile::WavFile()
{
    clearSamples();
}

WavFile::WavFile(QString path, bool headerOnly) : WavFile()
{
    load(path, headerOnly);
}

WavFile::~WavFile()
{
    clearChunks();
}

void WavFile::load(QString filePath, bool headerOnly)
{
    clearChunks();
    qCDebug(lcWav) << "load" << filePath;
    readFile(filePath.toStdString(), headerOnly);
    normalizeMetadata();
}

void WavFile::loadForBlocks(QString filePath)
{
    clearChunks();
    qCDebug(lcWav) << "load for blocks" << filePath;
    forBlocks = true;
    try {
        readFile(filePath.toStdString(), false);
    } catch (...) {
        forBlocks = false;
        throw;
    }
    forBlocks = false;
    normalizeMetadata();
}

void WavFile::load(QIODevice &device, bool headerOnly)
{
    clearChunks();
    input = &device;
    try {
        readChunks(headerOnly);
    } catch (...) {
        input = nullptr;
        throw;
    }
    input = nullptr;
    normalizeMetadata();
}

bool WavFile::isReadInFull() const
{
    return lostBytes == 0 && !formatOrDataCut && !repeatedData && !beyondRiffLimit;
}

void WavFile::clearChunks()
{
    for (auto &entry : chunks) {
        entry.second->fields.clear();
        entry.second->fieldsByName.clear();
    }
    chunks.clear();
    order.clear();
    bytesRead = 0;
    trailingOffset = -1;
    trailingLength = 0;
    trailingBytes.clear();
    sanitisedKeys.clear();
    path.clear();
    dataHeader.clear();
    dataOffset = -1;
    dataHeld = 0;
    dirty = false;
    identity = FileIdentity();
    lostBytes = 0;
    formatOrDataCut = false;
    repeatedData = false;
    beyondRiffLimit = false;
    riffSize = 0;
    blockFile.reset();
    blockFrames = 0;
    clearSamples();
}

void WavFile::clearSamples()
{
    for (auto &channel : samples)
        std::vector<float>().swap(channel);
    samples.clear();
}

std::shared_ptr<Chunk> WavFile::getChunk(const std::string &id) const
{
    const auto it = chunks.find(id);
    return it == chunks.end() ? nullptr : it->second;
}

// ---- getters ---------------------------------------------------------------------------------

size_t WavFile::channelSampleCount(int channel) const
{
    const std::vector<float> &all = samples[size_t(channel - 1)];
    const int rate = getSamplesPerSec();
    size_t count = all.size();
    if (rate != -1) {
        const uint64_t limit = uint64_t(uint32_t(rate)) * uint64_t(sampleLimitSeconds);
        count = size_t(std::min<uint64_t>(limit, all.size()));
    }
    return count;
}

std::vector<float> WavFile::takeChannelSamples(int channel)
{
    if (channel < 1 || channel > int(samples.size()))
        return {};
    const size_t count = channelSampleCount(channel);
    std::vector<float> taken = std::move(samples[size_t(channel - 1)]);
    samples[size_t(channel - 1)].clear();
    taken.resize(count);
    return taken;
}

std::vector<float> WavFile::getChannelSamples(int channel) const
{
    if (channel < 1 || channel > int(samples.size()))
        return {};
    const std::vector<float> &all = samples[size_t(channel - 1)];
    const size_t count = channelSampleCount(channel);
    std::vector<float> copy;
    copy.reserve(count);
    adviseLargePages(copy.data(), count * sizeof(float));
    copy.assign(all.begin(), all.begin() + std::ptrdiff_t(count));
    return copy;
}

int WavFile::getSampleCount() const
{
    const int channels = getChannels();
    const int64_t dataSize = getDataSize();
    const int bits = getBitsPerSample();
    if (channels == -1 || dataSize == -1 || bits == -1)
        return -1;
    if (channels <= 0 || dataSize == 0 || bits < 8)
        return 0;
    int64_t count = dataSize / (int64_t(channels) * (bits / 8));
    const int rate = getSamplesPerSec();
    if (rate != -1)
        count = std::min<int64_t>(count, int64_t(uint32_t(rate)) * sampleLimitSeconds);
    return int(std::min<int64_t>(count, std::numeric_limits<int>::max()));
}

int WavFile::getBitsPerSample() const
{
    const auto fmt = getChunk("fmt ");
    const auto field = fmt ? fmt->getField("BitsPerSample") : nullptr;
    return field ? int(int16_t(bytesToUInt16(field->value))) : -1;
}

int WavFile::getChannels() const
{
    const auto fmt = getChunk("fmt ");
    const auto field = fmt ? fmt->getField("Channels") : nullptr;
    return field ? int(int16_t(bytesToUInt16(field->value))) : -1;
}

int WavFile::getSamplesPerSec() const
{
    const auto fmt = getChunk("fmt ");
    const auto field = fmt ? fmt->getField("SamplesPerSec") : nullptr;
    return field ? int(bytesToUInt32(field->value)) : -1;
}

int WavFile::getBlockAlign() const
{
    const auto fmt = getChunk("fmt ");
    const auto field = fmt ? fmt->getField("BlockAlign") : nullptr;
    return field ? int(bytesToUInt32(field->value)) : -1;
}

int64_t WavFile::getDataSize() const
{
    const auto data = getChunk("data");
    if (!data)
        return -1;
    const auto field = data->getField("sampledData");
    return field ? field->size : -1;
}

int64_t WavFile::unfinishedAudioBytes() const
{
    const auto data = getChunk("data");
    if (!data || dataOffset < 0)
        return -1;
    const int64_t declared = data->getDeclaredSize();
    // The bytes right after an empty data chunk that form no chunk are the audio it never counted.
    if (declared == 0 && trailingLength > 0 && trailingOffset == dataOffset)
        return int64_t(trailingLength);
    if (declared > 0 && uint64_t(declared) > dataHeld)
        return int64_t(dataHeld);
    return -1;
}

QDateTime WavFile::getRecordingStart() const
{
    const QDateTime metadata = getMetadataTimestamp();
    if (metadata.isValid())
        return metadata;
    const QDateTime modified = QFileInfo(QString::fromStdString(path)).lastModified();
    if (modified.isValid())
        return modified;
    return QDateTime();
}

QDateTime WavFile::getMetadataTimestamp() const
{
    for (const QDateTime &candidate : {getGuanoTimestamp(), getBextTimestamp(), getTimeChunkTimestamp(),
                                       getWamdTimestamp(), getAudioMothTimestamp()}) {
        if (candidate.isValid())
            return candidate;
    }
    return QDateTime();
}

QString WavFile::getBextDescription() const
{
    const auto bext = getChunk("bext");
    const auto field = bext ? bext->getField("Description") : nullptr;
    if (!field)
        return QString();
    // Vendor text: UTF-8, or Latin-1 where it is not, as it goes into GUANO.
    QString text = QString::fromStdString(guanoText(field->value, true));
    text.remove(QChar(0));
    return text;
}

// ---- reader ----------------------------------------------------------------------------------

uint64_t WavFile::remainingInput() const
{
    if (!input || !input->isOpen())
        return 0;
    const qint64 left = input->size() - input->pos();
    return left > 0 ? uint64_t(left) : 0;
}

void WavFile::readBytes(uint64_t n, std::string &out)
{
    out.clear();
    appendBytes(n, out);
}

void WavFile::appendBytes(uint64_t n, std::string &out, const std::function<void()> &blockRead)
{
    // The declared count comes from the file; only what the file still holds is allocated.
    const uint64_t wanted = std::min(n, remainingInput());
    const size_t start = out.size();
    if (wanted > 0) {
        out.reserve(start + size_t(wanted));
        adviseLargePages(out.data() + start, out.capacity() - start);
    }
    // Blocks small enough to stay in the cache between the read and the decoder.
    const uint64_t blockSize = uint64_t(1) << 18;
    uint64_t done = 0;
    while (done < wanted) {
        const size_t step = size_t(std::min(wanted - done, blockSize));
        const size_t at = out.size();
        out.resize(at + step);
        const qint64 got = input->read(&out[at], qint64(step));
        out.resize(at + (got > 0 ? size_t(got) : 0));
        if (got <= 0)
            break;
        done += uint64_t(got);
        if (blockRead)
            blockRead();
    }
    bytesRead += n;
}

void WavFile::skipBytes(uint64_t n)
{
    const uint64_t step = std::min(n, remainingInput());
    if (step > 0)
        input->seek(input->pos() + qint64(step));
    bytesRead += n;
}

void WavFile::dropBytes(uint64_t n)
{
    std::string bytes;
    const uint64_t blockSize = uint64_t(1) << 16;
    while (n > 0) {
        const uint64_t step = std::min(n, blockSize);
        readBytes(step, bytes);
        n -= step;
        if (bytes.find_first_not_of('\0') != std::string::npos)
            lostBytes += bytes.size();
        if (bytes.size() < step) {
            bytesRead += n;
            break;
        }
    }
}

uint32_t WavFile::readSize()
{
    std::string bytes;
    readBytes(4, bytes);
    return bytesToUInt32(bytes);
}

void WavFile::readFile(const std::string &filePath, bool headerOnly)
{
    auto file = std::make_unique<QFile>(QString::fromStdString(filePath));
    if (!file->open(QIODevice::ReadOnly))
        throw std::string("Cannot open wav file\n");
    path = filePath;
    identity = FileIdentity::ofDescriptor(file->handle());
    ownInput = std::move(file);
    input = ownInput.get();
    try {
        readChunks(headerOnly);
    } catch (...) {
        input = nullptr;
        ownInput.reset();
        throw;
    }
    input = nullptr;
    if (forBlocks)
        blockFile.reset(static_cast<QFile *>(ownInput.release()));
    ownInput.reset();
}

void WavFile::readChunks(bool headerOnly)
{
    std::string bytes;
    readBytes(4, bytes);
    if (bytes != "RIFF")
        throw std::string("Not a RIFF compliant file format\n");
    riffSize = readSize();
    readBytes(4, bytes);
    if (bytes != "WAVE")
        throw std::string("Not an adequate wav file format\n");

    // The walk follows the chunks the file really holds. A RIFF size of 0 or 0xFFFFFFFF is the
    // placeholder of a header that was never finalised, and chunks appended after the RIFF size
    // are still chunks of the recording: stopping at the RIFF size would drop them on the next
    // rewrite. Bytes that form no chunk end the walk at once, however many there are.
    if (uint64_t(riffSize) + 8 != uint64_t(input->size()))
        qCDebug(lcWav) << "RIFF size" << riffSize << "differs from the file's" << input->size() << "bytes";
    // A file longer than RIFF can describe cannot be rewritten: what lies past the limit is
    // neither walked nor held, and no chunk's content is held that only a rewrite would need.
    beyondRiffLimit = uint64_t(input->size()) > riffLimit;
    while (!input->atEnd()) {
        if (beyondRiffLimit && uint64_t(input->pos()) >= riffLimit)
            break;
        if (takeTrailingBytes())
            break;
        std::string id;
        readBytes(4, id);
        readChunk(id, headerOnly);
    }
    mergeGuanoBlocks();
}

void WavFile::mergeGuanoBlocks()
{
    std::vector<std::shared_ptr<Chunk>> blocks;
    for (const auto &chunk : order)
        if (chunk->getId() == "guan")
            blocks.push_back(chunk);
    if (blocks.size() < 2)
        return;
    // GUANO readers read the last block: it keeps its values and its place, and takes the
    // fields of the earlier blocks that it lacks (a later block's value replacing an earlier
    // one's, as for a key repeated within a block), so that one block holds them all.
    Chunk merged("guan");
    for (const auto &block : blocks) {
        for (const auto &field : block->getFields()) {
            if (const auto held = merged.getField(field->name)) {
                if (held->value != field->value)
                    qCWarning(lcWav)
                        << "GUANO key"
                        << QByteArray::fromStdString(field->name).left(64).toPercentEncoding(" |")
                        << "of another value in an earlier block; the later one's is kept:"
                        << QString::fromStdString(path);
                held->value = field->value;
                held->size = field->size;
            } else {
                merged.addField(*field);
            }
        }
    }
    const auto last = blocks.back();
    last->fields.clear();
    last->fieldsByName.clear();
    for (const auto &field : merged.getFields())
        last->addField(*field);
    // Written from its fields: its bytes as read hold only its own.
    last->originalKept = false;
    chunks["guan"] = last;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](const std::shared_ptr<Chunk> &chunk) {
                                   return chunk->getId() == "guan" && chunk != last;
                               }),
                order.end());
    qCWarning(lcWav) << blocks.size() << "GUANO blocks read as one, the last, where GUANO readers read it:"
                     << QString::fromStdString(path);
}

void WavFile::readChunk(const std::string &id, bool headerOnly)
{
    qCDebug(lcWav) << "Read " << QByteArray::fromStdString(id);
    const qint64 start = input->pos();
    const size_t known = order.size();
    if (id == "wamd")
        readWamdChunk();
    else if (id == "LIST")
        readListChunk();
    else if (id == "guan")
        readGuanoChunk();
    else if (id == "TIME")
        readTimeChunk();
    else if (id == "data")
        readDataChunk(headerOnly);
    else if (WavChunkCatalogue::chunkIndex(id) >= 0)
        readCatalogueChunk(id);
    else
        readUnknownChunk(id);
    // Only a chunk this read stored: a repeated id read into the first keeps the first one's bytes.
    if (id != "data" && order.size() > known)
        keepOriginal(*order.back(), start);
}

void WavFile::skipPad()
{
    if (takePad(uint64_t(input->pos())))
        skipBytes(1);
}

QByteArray WavFile::peekAt(uint64_t at, int n)
{
    const qint64 here = input->pos();
    QByteArray bytes;
    if (input->seek(qint64(at)))
        bytes = input->read(n);
    input->seek(here);
    return bytes;
}

bool WavFile::staysWhenCut(const QByteArray &header) const
{
    return header.startsWith("data") || header.startsWith("fmt ") ||
           (header.startsWith("guan") && getChunk("data"));
}

bool WavFile::wholeChunkAt(uint64_t at, uint64_t end)
{
    const QByteArray header = peekAt(at, 8);
    if (header.size() < 8 || !chunkIdAt(header))
        return false;
    return staysWhenCut(header) || at + 8 + bytesToUInt32(header.mid(4).toStdString()) <= end;
}

bool WavFile::layoutFitsAt(uint64_t at, uint64_t end, bool deep)
{
    if (at == end)
        return true;
    if (!wholeChunkAt(at, end))
        return false;
    if (!deep)
        return true;
    // What follows that chunk, with or without a pad byte: the end or another whole chunk.
    const uint64_t size = bytesToUInt32(peekAt(at + 4, 4).toStdString());
    const uint64_t next = std::min(at + 8 + size, end);
    return layoutFitsAt(next, end, false) ||
           ((size & 1u) && next < end && layoutFitsAt(next + 1, end, false));
}

WavFile::Pad WavFile::padAt(uint64_t at)
{
    const uint64_t end = uint64_t(input->size());
    // Nothing there: the last chunk of the file, whose pad the writer adds.
    if (at >= end)
        return Pad::Taken;
    // The next chunk's header right there (a writer that left the pad out), or one byte on.
    const bool noPad = layoutFitsAt(at, end, false);
    const bool pad = layoutFitsAt(at + 1, end, false);
    if (noPad != pad)
        return pad ? Pad::Taken : Pad::None;
    // Neither reading forms a whole chunk: the byte there is the pad, as RIFF has it. What
    // follows is read alike after a rewrite, which writes the pad there.
    if (!noPad)
        return Pad::Taken;
    // Both do: the chunk after the next one decides, where only one reading has one.
    const bool noPadOn = layoutFitsAt(at, end, true);
    const bool padOn = layoutFitsAt(at + 1, end, true);
    if (noPadOn != padOn)
        return padOn ? Pad::Taken : Pad::None;
    return Pad::Undecided;
}

bool WavFile::takePad(uint64_t at)
{
    const Pad pad = padAt(at);
    if (pad == Pad::Undecided) {
        // Read as the chunk that stands there, but a rewrite might write over another's byte.
        qCWarning(lcWav) << "Pad byte of an odd chunk cannot be told at" << at << ":"
                         << QString::fromStdString(path);
        lostBytes += 1;
    }
    return pad == Pad::Taken;
}

bool WavFile::strayIdChunkAt(uint64_t at, uint64_t end)
{
    // A few such chunks in a row at most; a run of zero bytes is no chunk, however long.
    for (int hops = 0; hops < 8; ++hops) {
        const QByteArray header = peekAt(at, 8);
        if (header.size() < 8 || header.count('\0') == 8)
            return false;
        const uint64_t size = bytesToUInt32(header.mid(4).toStdString());
        if (at + 8 + size > end)
            return false;
        at += 8 + size;
        if ((size & 1u) && padAt(at) != Pad::None)
            ++at;
        // A LIST too small for its list type is not kept: a rewrite would leave the stray chunk
        // without the known one that told it.
        const QByteArray next = peekAt(at, 8);
        if (next.size() >= 4 && knownChunkId(next.left(4)) &&
            !(next.startsWith("LIST") && (next.size() < 8 || bytesToUInt32(next.mid(4).toStdString()) < 4)))
            return true;
    }
    return false;
}

bool WavFile::takeTrailingBytes()
{
    const uint64_t left = remainingInput();
    const QByteArray header = input->peek(8);
    const bool finalised = riffSize != 0 && riffSize != 0xFFFFFFFFu;
    const uint64_t riffEnd = uint64_t(riffSize) + 8;
    // Only a whole chunk is a chunk; a data or format chunk that the file's end cut short is
    // still the audio or the format, and its reader tells so (a GUANO text after the audio is
    // read as far as it goes, see staysWhenCut). Past the end of a finalised RIFF,
    // an id that is no text starts none.
    const bool pastRiff = finalised && bytesRead >= riffEnd;
    const uint64_t at = uint64_t(input->pos());
    if (header.size() == 8 && chunkIdAt(header)) {
        // A chunk whose size runs past the file's end is no chunk: read as one, it would take
        // in the chunks after it, the audio among them.
        const uint64_t size = bytesToUInt32(header.mid(4).toStdString());
        if (staysWhenCut(header) || size + 8 <= left)
            return false;
    } else if (header.size() == 8 && !pastRiff) {
        // Inside the RIFF any id is a chunk whose size fits and after which a chunk the reader
        // knows stands.
        const uint64_t fileEnd = at + left;
        if (strayIdChunkAt(at, finalised ? std::min(riffEnd, fileEnd) : fileEnd))
            return false;
    }
    // Bytes that start no chunk inside the RIFF (or a RIFF never finalised) before the audio:
    // a rewrite would leave the audio, if it is there, outside the RIFF.
    if ((!finalised || at < riffEnd) && !getChunk("data")) {
        qCWarning(lcWav) << "Chunks before the audio cannot be told:" << QString::fromStdString(path);
        lostBytes += 1;
    }
    qCDebug(lcWav) << left << "bytes after the chunks form no chunk; kept as they are";
    trailingOffset = input->pos();
    trailingLength = left;
    if (ownInput)
        skipBytes(left);
    else
        readBytes(left, trailingBytes);
    return true;
}

void WavFile::keepOriginal(Chunk &chunk, qint64 start)
{
    const qint64 end = input->pos();
    if (!input->seek(start))
        return;
    const QByteArray sizeBytes = input->read(4);
    const uint32_t size = bytesToUInt32(sizeBytes.toStdString());
    chunk.declaredSize = size;
    // Only a chunk the file holds in full can be written back as it was.
    if (sizeBytes.size() == 4 && uint64_t(size) <= uint64_t(end - start - 4)) {
        chunk.original.resize(size);
        if (size == 0 || input->read(&chunk.original[0], qint64(size)) == qint64(size)) {
            chunk.fieldsAsRead = chunk.fieldImage();
            chunk.originalKept = true;
        } else {
            chunk.original.clear();
        }
    }
    // A repeated chunk has no place in the model but its bytes; GUANO blocks are merged into one.
    if (!chunk.originalKept && getChunk(chunk.getId()).get() != &chunk && chunk.getId() != "guan")
        lostBytes += 1;
    input->seek(end);
}

std::shared_ptr<Chunk> WavFile::storeChunk(const std::shared_ptr<Chunk> &chunk, bool keepRepeated)
{
    const auto inserted = chunks.emplace(chunk->getId(), chunk);
    if (inserted.second || keepRepeated) {
        // A repeated chunk (a second LIST of markers, say) stays in its place, as it was read.
        order.push_back(chunk);
        return chunk;
    }
    // Read into the first chunk of its id: the bytes of both cannot be kept.
    qCDebug(lcWav) << "Repeated chunk" << QByteArray::fromStdString(chunk->getId());
    lostBytes += 1;
    return inserted.first->second;
}

void WavFile::readGuanoChunk()
{
    const uint32_t size = readSize();
    std::string bytes;
    readBytes(size, bytes);
    if (size & 1u)
        skipPad();
    // Cut short by the file's end: its last line may be half written, so only whole lines count.
    if (bytes.size() < size) {
        const size_t lineEnd = bytes.rfind('\n');
        bytes.erase(lineEnd == std::string::npos ? 0 : lineEnd + 1);
        qCWarning(lcWav) << "GUANO text cut short by the file's end, read up to its last whole line:"
                         << QString::fromStdString(path);
    }

    // Read as GUANO's readers read it and as the setters store it: UTF-8 (else Latin-1) lines,
    // keys and values stripped of white space at their ends, the namespace and the name around
    // the first "|" each stripped, and a line without key or value skipped.
    auto chunk = std::make_shared<Chunk>("guan");
    const std::string text = guanoText(bytes);
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = guanoReadKey(line.substr(0, colon));
        const std::string value = guanoTrimmed(line.substr(colon + 1));
        if (key.empty() || value.empty())
            continue;
        Chunk::Field field;
        field.name = key;
        field.value = guanoUnescaped(key, value);
        field.type = WavChunkCatalogue::guanoType(field.name);
        field.size = int64_t(field.value.size());
        chunk->addField(std::move(field));
    }
    storeChunk(chunk);
}

void WavFile::readListChunk()
{
    const uint32_t size = readSize();
    const uint64_t padded = uint64_t(size) + (size & 1u);
    if (size < 4) {
        // Too small for its list type: consume it without reading into the next chunk.
        dropBytes(padded);
        return;
    }
    std::string listType;
    readBytes(4, listType);

    auto chunk = std::make_shared<Chunk>("LIST");
    const uint64_t content = uint64_t(size) - 4;
    if (listType == "INFO") {
        uint64_t total = 0;
        while (total < content) {
            // A sub-chunk that does not fit in what is left of the list ends the list.
            if (content - total < 8 || input->atEnd())
                break;
            std::string subId;
            readBytes(4, subId);
            const uint32_t length = readSize();
            total += 8;
            // An id that starts with NUL could not be told from a pad byte when written back.
            if (subId.size() < 4 || subId[0] == '\0' || length > content - total) {
                qCDebug(lcWav) << "INFO sub-chunk runs past its list";
                lostBytes += 8; // its header, at least, has no field
                break;
            }
            Chunk::Field field;
            field.name = subId;
            field.type = 5;
            readBytes(length, field.value);
            field.size = int64_t(field.value.size());
            total += length;
            chunk->addField(std::move(field));
            // Most writers pad a sub-chunk of odd length to an even one, as RIFF does, with a NUL
            // or a blank; our writer once wrote none. A pad is the list's last byte, a NUL where
            // the next id would start (no id starts with NUL), or a byte after which a sub-chunk
            // header stands where none could stand without it.
            if ((length & 1u) && total < content) {
                const uint64_t left = content - total;
                const QByteArray next = input->peek(9);
                const bool pad = left == 1 || (!next.isEmpty() && next[0] == '\0') ||
                                 (!subChunkHeaderAt(next, 0, left) && subChunkHeaderAt(next, 1, left - 1));
                if (pad) {
                    skipBytes(1);
                    total += 1;
                }
            }
        }
        if (total < content)
            dropBytes(content - total);
        storeChunk(chunk);
    } else if (listType.size() < 4) {
        // The file ends inside the list type: nothing a list could be written back from.
        if (listType.find_first_not_of('\0') != std::string::npos)
            lostBytes += listType.size();
    } else if (beyondRiffLimit) {
        skipBytes(content);
    } else {
        Chunk::Field field;
        field.name = "ndef";
        field.type = 6;
        std::string rest;
        readBytes(content, rest);
        field.value = listType + rest;
        field.size = heldSize(size, field.value.size());
        chunk->addField(std::move(field));
        chunk->setRaw();
        storeChunk(chunk);
    }
    if (size & 1u)
        skipPad();
}

void WavFile::readCatalogueChunk(const std::string &id)
{
    const int index = WavChunkCatalogue::chunkIndex(id);
    auto built = std::make_shared<Chunk>(id);
    for (size_t i = 0; i < WavChunkCatalogue::fieldNames[size_t(index)].size(); ++i) {
        Chunk::Field field;
        field.name = WavChunkCatalogue::fieldNames[size_t(index)][i];
        field.size = WavChunkCatalogue::fieldSizes[size_t(index)][i];
        field.type = WavChunkCatalogue::fieldTypes[size_t(index)][i];
        built->addField(std::move(field));
    }
    built->setLastFieldVariable();
    const auto chunk = storeChunk(built, false);

    const uint32_t size = readSize();
    // The pad byte, where the file holds one, is read as the last content byte.
    const uint64_t d = uint64_t(size) + ((size & 1u) && takePad(uint64_t(input->pos()) + size));
    if (d < uint64_t(chunk->getDefinedSize()) && id != "fmt " && id != "bext") {
        // The chunk stays with empty fields; its bytes would be lost on a rewrite.
        dropBytes(d);
        return;
    }
    const uint64_t before = remainingInput();
    fillFields(chunk, d);
    // A format that the end of the file cut short cannot be written back as it was.
    if (id == "fmt " && before < uint64_t(size))
        formatOrDataCut = true;
}

void WavFile::readTimeChunk()
{
    const uint32_t size = readSize();
    // The pad byte, where the file holds one, is read as the last content byte.
    const uint64_t d = uint64_t(size) + ((size & 1u) && takePad(uint64_t(input->pos()) + size));
    const bool shortVariant = uint64_t(size) + (size & 1u) == 76;
    const size_t variant =
        size_t(WavChunkCatalogue::timeVariantIndex(shortVariant ? "TIMEshort" : "TIMElong"));
    auto built = std::make_shared<Chunk>("TIME");
    for (size_t i = 0; i < WavChunkCatalogue::timeFieldNames[variant].size(); ++i) {
        Chunk::Field field;
        field.name = WavChunkCatalogue::timeFieldNames[variant][i];
        field.size = WavChunkCatalogue::timeFieldSizes[variant][i];
        field.type = WavChunkCatalogue::timeFieldTypes[variant][i];
        built->addField(std::move(field));
    }
    built->setLastFieldVariable();
    const auto chunk = storeChunk(built, false);
    if (d < uint64_t(chunk->getDefinedSize())) {
        dropBytes(d);
        return;
    }
    fillFields(chunk, d);
}

void WavFile::fillFields(const std::shared_ptr<Chunk> &chunk, uint64_t d)
{
    uint64_t p = 0;
    for (const auto &field : chunk->getFields()) {
        if (p >= d)
            break;
        if (field->size == 0) {
            readBytes(d - p, field->value);
            field->size = heldSize(d - p, field->value.size());
            p = d;
            break;
        }
        if (p + uint64_t(field->size) > d) {
            readBytes(d - p, field->value);
            p = d;
            break;
        }
        readBytes(uint64_t(field->size), field->value);
        p += uint64_t(field->size);
    }
    // Bytes beyond the layout have no field; the walk goes on at the next chunk.
    if (p < d)
        dropBytes(d - p);
    removeTrailingNulsOfTexts(*chunk);
}

void WavFile::readUnknownChunk(const std::string &id)
{
    const uint32_t size = readSize();
    const uint64_t d = uint64_t(size) + ((size & 1u) && takePad(uint64_t(input->pos()) + size));
    if (d == 0)
        return;
    if (beyondRiffLimit) {
        skipBytes(d);
        return;
    }
    auto chunk = std::make_shared<Chunk>(id);
    Chunk::Field field;
    field.name = "ndef";
    field.type = 6;
    readBytes(d, field.value);
    field.size = heldSize(d, field.value.size());
    chunk->addField(std::move(field));
    chunk->setRaw();
    storeChunk(chunk);
}

void WavFile::readWamdChunk()
{
    const uint32_t size = readSize();
    if (size < 6)
        throw std::string("WAMD chunk size to small\n");
    auto chunk = std::make_shared<Chunk>("wamd");
    uint64_t total = 0;
    while (total < size && !input->atEnd()) {
        // A record must lie within the chunk; one that does not leaves the chunk too small for it.
        if (size - total < 6)
            throw std::string("WAMD chunk size to small\n");
        std::string id;
        readBytes(2, id);
        const uint32_t length = readSize();
        if (uint64_t(length) > size - total - 6)
            throw std::string("WAMD chunk size to small\n");
        Chunk::Field field;
        field.name = id;
        field.type = WavChunkCatalogue::wamdType(bytesToUInt16(id));
        readBytes(length, field.value);
        field.size = int64_t(field.value.size());
        total += uint64_t(length) + 6;
        chunk->addField(std::move(field));
    }
    if (total & 1u)
        skipPad();
    // A chunk whose records the file's end cut off entirely holds nothing to keep; written
    // empty it would be too small to read again.
    if (chunk->getFields().empty())
        return;
    chunk->setLastFieldVariable();
    storeChunk(chunk);
}
