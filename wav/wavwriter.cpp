#include "wav/wavfile.h"

#include "platform/files/atomicrewrite.h"
#include "wav/wavlog.h"

#include <algorithm>
#include <limits>

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char *const writeError = "Cannot write wav file\n";
const char *const sizeError = "Size of the field's value is greater than the defined size\n";
const char *const changedError = "Wav file not rewritten as it was changed on disk since it was read\n";
const char *const notReadInFullError = "Wav file not rewritten as not all of its content was read\n";
const char *const incompleteDataError =
    "Wav file error as the metadata indicates more samples than there are in the file data\n";
const char *const riffLimitError = "Wav file not rewritten as it would exceed the 4 GiB limit of RIFF\n";
const char *const guanoValueError = "Wav file not rewritten as a GUANO value cannot be written as it is\n";
const char *const guanoKeyError = "Wav file not rewritten as a GUANO key cannot be written as it is\n";
const char *const repeatedDataError = "Wav file not rewritten as it holds more than one data chunk\n";

// A pad byte that reads as the first byte of a chunk id could, with the next chunk's first
// bytes, read as a chunk of its own once the chunks around it have moved.
bool padWritable(char byte)
{
    return uchar(byte) < 0x21 || uchar(byte) > 0x7E;
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool WavFile::isUnchanged(const Chunk &chunk)
{
    return chunk.originalKept && chunk.fieldImage() == chunk.fieldsAsRead;
}

int64_t WavFile::chunkContentSize(const Chunk &chunk) const
{
    if (isUnchanged(chunk)) {
        const int64_t size = int64_t(chunk.original.size());
        return size + (size & 1);
    }
    int64_t size = chunk.byteSize();
    if (chunk.getId() == "data")
        size += int64_t(dataHeader.size());
    return size;
}

bool WavFile::isChangedError(const std::string &error)
{
    return error == changedError;
}

bool WavFile::isUnwritableError(const std::string &error)
{
    return error == writeError || error == notReadInFullError || error == repeatedDataError ||
           error == riffLimitError || error == guanoKeyError;
}

void WavFile::refuseUnwritable() const
{
    if (repeatedData) {
        qCWarning(lcWav) << "Not rewritten, as it holds more than one data chunk:"
                         << QString::fromStdString(path);
        throw std::string(repeatedDataError);
    }
    if (beyondRiffLimit) {
        qCWarning(lcWav) << "Not rewritten, as it is longer than RIFF can describe:"
                         << QString::fromStdString(path);
        throw std::string(riffLimitError);
    }
    if (!isReadInFull()) {
        qCWarning(lcWav) << "Not rewritten, as it holds bytes that were not read:"
                         << QString::fromStdString(path);
        throw std::string(notReadInFullError);
    }
}

void WavFile::write()
{
    if (path.empty())
        throw std::string(writeError);
    // Refused before anything is touched: the file stays as it is.
    refuseUnwritable();

    // The new content goes to a hidden temporary file beside the recording, is flushed, and
    // only then replaces the original, which keeps its creation time: a failure or a kill at
    // any point leaves the original as it was.
    AtomicRewrite file(QString::fromStdString(path));
    if (!file.open()) {
        qCWarning(lcWav) << "Cannot write" << QString::fromStdString(path) << file.errorString();
        throw std::string(writeError);
    }
    // The audio is copied from the file as it was read; another writer's change since then must
    // not be overwritten with our older image.
    Descriptor source;
    if (dataOffset >= 0 || trailingOffset >= 0) {
        source.fd = ::open(QFile::encodeName(QString::fromStdString(path)).constData(), O_RDONLY | O_CLOEXEC);
        if (source.fd < 0 || FileIdentity::ofDescriptor(source.fd) != identity) {
            qCWarning(lcWav) << "Not rewritten, as it changed since it was read:" << QString::fromStdString(path);
            throw std::string(changedError);
        }
    }

    file.requireUnchanged(identity);
    // Everything up to the audio, then the audio straight from the old file, then the rest.
    QBuffer head;
    QBuffer tail;
    head.open(QIODevice::WriteOnly);
    tail.open(QIODevice::WriteOnly);
    afterData = &tail;
    trailingByCaller = true;
    try {
        write(head);
    } catch (...) {
        afterData = nullptr;
        trailingByCaller = false;
        throw;
    }
    trailingByCaller = false;
    const bool split = afterData == nullptr; // the data writer switched to the tail
    afterData = nullptr;
    const QByteArray &before = head.data();
    const QByteArray &after = tail.data();
    const std::string zeros(split ? size_t(dataCopy.zeros) : 0, '\0');
    const bool written = file.append(before.constData(), size_t(before.size())) &&
                         (!split || file.appendFrom(source.fd, dataOffset, dataCopy.bytes)) &&
                         file.append(zeros.data(), zeros.size()) &&
                         file.append(after.constData(), size_t(after.size())) &&
                         (trailingOffset < 0 || file.appendFrom(source.fd, trailingOffset, trailingLength)) &&
                         file.commit();
    if (!written) {
        qCWarning(lcWav) << "Cannot write" << QString::fromStdString(path) << file.errorString();
        throw std::string(file.originalChanged() ? changedError : writeError);
    }
    identity = file.committedIdentity();
    if (split) {
        dataOffset = before.size();
        dataHeld = dataCopy.bytes + dataCopy.zeros;
    }
    if (trailingOffset >= 0)
        trailingOffset = int64_t(before.size()) + (split ? int64_t(dataHeld) : 0) + int64_t(after.size());
    dirty = false;
}

void WavFile::write(QIODevice &device)
{
    refuseUnwritable();
    // Refused before a byte is written: a key or value that would read back otherwise, or a file
    // that RIFF's 32-bit sizes cannot describe.
    // A "guan" chunk that nothing changed goes back byte for byte and so reads back as it was.
    if (const auto guan = getChunk("guan"); guan && !isUnchanged(*guan)) {
        for (const auto &field : guan->getFields()) {
            // A key the file held that would read back as another one (or merge with it).
            if (!guanoKeyWritable(field->name)) {
                qCWarning(lcWav) << "Not rewritten, as the GUANO key"
                                 << QByteArray::fromStdString(field->name).left(64).toPercentEncoding(" |")
                                 << "cannot be written as it is:" << QString::fromStdString(path);
                throw std::string(guanoKeyError);
            }
            if (!guanoWritable(field->name, field->value)) {
                qCWarning(lcWav) << "Not rewritten, as the GUANO value of" << QString::fromStdString(field->name).left(64)
                                 << "cannot be written as it is:" << QString::fromStdString(path);
                throw std::string(guanoValueError);
            }
        }
    }
    int64_t riffSize = 4;
    for (const auto &chunk : order)
        riffSize += chunkContentSize(*chunk) + 8;
    if (riffSize > int64_t(std::numeric_limits<uint32_t>::max())) {
        qCWarning(lcWav) << "Not rewritten, as it would hold" << riffSize + 8
                         << "bytes, more than RIFF can describe:" << QString::fromStdString(path);
        throw std::string(riffLimitError);
    }
    output = &device;
    try {
        writeRaw("RIFF");
        writeUInt32(uint32_t(riffSize));
        writeRaw("WAVE");
        for (const auto &chunk : order)
            writeChunk(*chunk);
        if (!trailingByCaller)
            writeTrailing();
    } catch (...) {
        output = nullptr;
        throw;
    }
    output = nullptr;
}

void WavFile::copyDataFromFile(uint64_t length, bool endsInPad)
{
    uint64_t held = std::min(dataHeld, length);
    // A pad byte the file holds that could start a chunk is written as the zero RIFF has there.
    if (endsInPad && held == length && held > 0 && !padWritable(fileByteAt(dataOffset + int64_t(held) - 1)))
        --held;
    if (afterData) {
        // write() copies the audio itself, between what came so far and what follows.
        dataCopy.bytes = held;
        dataCopy.zeros = length - held;
        output = afterData;
        afterData = nullptr;
        return;
    }
    copyFromFile(dataOffset, held);
    writeRaw(std::string(size_t(length - held), '\0'));
}

char WavFile::fileByteAt(int64_t offset)
{
    QFile file(QString::fromStdString(path));
    char byte = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw std::string(writeError);
    if (FileIdentity::ofDescriptor(file.handle()) != identity)
        throw std::string(changedError);
    if (!file.seek(offset) || !file.getChar(&byte))
        throw std::string(writeError);
    return byte;
}

void WavFile::copyFromFile(int64_t offset, uint64_t length)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::string(writeError);
    if (FileIdentity::ofDescriptor(file.handle()) != identity)
        throw std::string(changedError);
    if (!file.seek(offset))
        throw std::string(writeError);
    std::string block;
    for (uint64_t done = 0; done < length;) {
        block.resize(size_t(std::min<uint64_t>(length - done, 1u << 20)));
        if (file.read(&block[0], qint64(block.size())) != qint64(block.size()))
            throw std::string(writeError);
        writeRaw(block);
        done += block.size();
    }
}

void WavFile::writeTrailing()
{
    if (trailingOffset < 0)
        return;
    // Loaded from a device, the bytes are held; from a path, they stay in the file.
    if (path.empty())
        writeRaw(trailingBytes);
    else
        copyFromFile(trailingOffset, trailingLength);
}

void WavFile::writeRaw(const std::string &bytes)
{
    if (bytes.empty())
        return;
    if (output->write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        throw std::string(writeError);
}

void WavFile::writeUInt32(uint32_t value)
{
    writeRaw(fourCcToString(value));
}

void WavFile::writeChunk(const Chunk &chunk)
{
    const std::string &id = chunk.getId();
    // What nothing changed goes back byte for byte, with the size the file declared.
    if (isUnchanged(chunk)) {
        writeRaw(id);
        writeUInt32(uint32_t(chunk.declaredSize));
        writeRaw(chunk.original);
        if (chunk.original.size() & 1)
            writeRaw(std::string(1, '\0'));
        return;
    }
    if (id == "wamd")
        writeWamdChunk(chunk);
    else if (id == "LIST")
        writeListChunk(chunk);
    else if (id == "guan")
        writeGuanoChunk(chunk);
    else
        writeCatalogueChunk(id, chunk);
}

void WavFile::writeWamdChunk(const Chunk &chunk)
{
    uint32_t size = 0;
    for (const auto &field : chunk.getFields())
        size += uint32_t(6 + field->value.size());
    writeRaw("wamd");
    writeUInt32(size);
    for (const auto &field : chunk.getFields()) {
        std::string id = field->name;
        id.resize(2, '\0');
        writeRaw(id);
        writeUInt32(uint32_t(field->value.size()));
        writeRaw(field->value);
    }
    if (size & 1u)
        writeRaw(std::string(1, '\0'));
}

void WavFile::writeListChunk(const Chunk &chunk)
{
    if (chunk.isRaw()) {
        writeCatalogueChunk("LIST", chunk);
        return;
    }
    // Sub-chunks are chunks: an odd one is followed by its pad byte, outside its size.
    writeRaw("LIST");
    writeUInt32(uint32_t(chunk.byteSize()));
    writeRaw("INFO");
    for (const auto &field : chunk.getFields()) {
        std::string id = field->name;
        id.resize(4, ' ');
        writeRaw(id);
        writeUInt32(uint32_t(field->size));
        std::string value = field->value;
        value.resize(size_t(field->size) + size_t(field->size & 1), '\0');
        writeRaw(value);
    }
}

void WavFile::writeGuanoChunk(const Chunk &chunk)
{
    const int64_t size = chunk.byteSize();
    writeRaw("guan");
    writeUInt32(uint32_t(size));
    std::string text;
    text.reserve(size_t(size));
    for (const auto &field : chunk.getFields()) {
        text += field->name;
        text += ':';
        text += guanoEscaped(field->name, field->value);
        text += '\n';
    }
    text.resize(size_t(size), '\0');
    writeRaw(text);
}

void WavFile::writeCatalogueChunk(const std::string &id, const Chunk &chunk)
{
    const std::vector<std::shared_ptr<Chunk::Field>> fields = chunk.getFields();
    // Bring every value to its size first, so that a bad field fails before any of the chunk is written.
    size_t count = 0;
    int64_t total = id == "data" ? int64_t(dataHeader.size()) : 0;
    const bool dataInFile = id == "data" && dataOffset >= 0;
    for (const auto &field : fields) {
        if (dataInFile && field->name == "sampledData") {
            // The audio stays in the file; only a missing last pad byte may be supplied.
            const uint64_t length = uint64_t(std::max<int64_t>(field->size, 0));
            if (dataHeld + 1 < length)
                throw std::string(incompleteDataError);
            total += int64_t(length);
            ++count;
            continue;
        }
        if (id == "fmt " && field->name == "Size" && (field->value.empty() || bytesToUInt16(field->value) == 0)) {
            // The 16-byte format leaves out the fields from "Size" on: only when they hold nothing.
            for (size_t i = count; i < fields.size(); ++i)
                if (fields[i]->value.find_first_not_of('\0') != std::string::npos)
                    throw std::string(notReadInFullError);
            break;
        }
        const size_t length = field->size != 0 ? size_t(field->size) : field->value.size();
        if (field->value.size() > length)
            throw std::string(sizeError);
        if (field->value.size() < length) {
            // Samples missing from a short recording are not invented; only the pad byte that
            // a last chunk of odd size lacks at the end of the file is supplied.
            if (id == "data" && field->name == "sampledData" && field->value.size() + 1 < length)
                throw std::string(incompleteDataError);
            field->value.resize(length, '\0');
        }
        total += int64_t(length);
        ++count;
    }
    writeRaw(id);
    // The reader keeps the pad byte of an odd chunk as its last content byte: such a chunk keeps
    // its odd size, so that other readers see the content they saw before.
    uint32_t size = uint32_t(total);
    const bool padKept = (chunk.declaredSize & 1) && total == chunk.declaredSize + 1;
    if (padKept)
        size = uint32_t(chunk.declaredSize);
    writeUInt32(size);
    // The kept pad byte is the last byte written: the last field that holds bytes ends in it.
    // Where it could start a chunk id, it is written as the zero RIFF has there.
    size_t padField = count;
    for (size_t i = count; padKept && i-- > 0;)
        if ((dataInFile && fields[i]->name == "sampledData" && fields[i]->size > 0) || !fields[i]->value.empty()) {
            padField = i;
            break;
        }
    const auto writeContent = [this](const std::string &bytes, bool endsInPad) {
        if (endsInPad && !bytes.empty() && !padWritable(bytes.back())) {
            writeRaw(bytes.substr(0, bytes.size() - 1));
            writeRaw(std::string(1, '\0'));
        } else {
            writeRaw(bytes);
        }
    };
    if (id == "data")
        writeContent(dataHeader, padKept && padField == count);
    for (size_t i = 0; i < count; ++i) {
        if (dataInFile && fields[i]->name == "sampledData")
            copyDataFromFile(uint64_t(std::max<int64_t>(fields[i]->size, 0)), i == padField);
        else
            writeContent(fields[i]->value, i == padField);
    }
    if (total & 1)
        writeRaw(std::string(1, '\0'));
}
