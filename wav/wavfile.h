#pragma once

#include "platform/files/atomicrewrite.h"
#include "wav/chunk.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

class QFile;
class QIODevice;

// Sample conversions of the decoder; the decoder itself always reads little-endian.
float sample8ToFloat(unsigned char b);
int16_t bytesToInt16(const std::string &bytes, size_t position, bool bigEndian = false);
int32_t bytesToInt32(const std::string &bytes, size_t position, bool bigEndian = false);

// One WAV recording in memory: its chunks by id, the path it came from and, after a full
// load, its samples per channel. Errors of loading and rewriting are thrown as std::string
// texts that end in a newline.
class WavFile
{
public:
    WavFile();
    WavFile(QString path, bool headerOnly);
    ~WavFile();
    WavFile(const WavFile &) = delete;
    WavFile &operator=(const WavFile &) = delete;

    void load(QString path, bool headerOnly);
    // A full load from a path, with every check of the samples, that decodes none of them:
    // readChannelBlock hands them out afterwards, from the file as it was opened.
    void loadForBlocks(QString path);
    // After loadForBlocks: frames [first, first + count) of a channel (from 1), decoded as a full
    // load decodes them, into out. False when they lie beyond the frames a full load hands out
    // (getSampleCount) or the file no longer holds them.
    bool readChannelBlock(int channel, uint64_t first, uint64_t count, float *out);
    // Loads from a device holding a whole file (the fuzzers read from memory); there is no path,
    // so metadata converted on loading stays in memory.
    void load(QIODevice &device, bool headerOnly);
    void clearChunks();
    void clearSamples();

    std::vector<float> getChannelSamples(int channel) const;
    // The same samples moved out of the file, which keeps none of that channel afterwards: no
    // copy for a reader that only wants the samples.
    std::vector<float> takeChannelSamples(int channel);
    int getSampleCount() const;
    int getBitsPerSample() const;
    int getChannels() const;
    int getSamplesPerSec() const;
    int getBlockAlign() const;
    int64_t getDataSize() const;
    // After a load from a path: a recording whose writer never finished its header (its data size
    // is 0 while audio bytes follow it, or larger than the bytes the file holds) gives the bytes
    // of audio the file holds; any other gives -1.
    int64_t unfinishedAudioBytes() const;
    QDateTime getRecordingStart() const;
    QDateTime getMetadataTimestamp() const;
    QString getBextDescription() const;

    // Metadata values of the vendor formats.
    QString getAudioMothSerial() const;
    QDateTime getAudioMothTimestamp() const;
    QDateTime getBextTimestamp() const;
    QDateTime getGuanoTimestamp() const;
    QDateTime getTimeChunkTimestamp() const;
    QDateTime getWamdTimestamp() const;

    // GUANO and chunk changes. The setters rewrite the file at once while writeOnChange is on
    // (the default); with it off they change only the memory image and the caller ends with one
    // write(). createChunk and insertChunk never write by themselves.
    void setWriteOnChange(bool on) { writeOnChange = on; }
    // Stores key and value as GUANO readers will read them: bytes that are not UTF-8 taken as
    // Latin-1, colons and line feeds of the key as blanks, white space at the ends (and around
    // the namespace's "|") left out; an empty value removes the key. False, changing nothing,
    // for a key that is then blank or would so merge with another key, and for a value that
    // would still not read back as it is (see guanoWritable).
    bool setGuanoField(const std::string &key, const std::string &value);
    void createChunk(const std::string &id);
    void insertChunk(const Chunk &chunk);
    void setGuanoSpeciesAutoId(const QStringList &species);
    void setGuanoAiStep(int step);
    void setGuanoAiMinimumCallDistance(int distance);
    void setGuanoAiVersion(const QString &version);
    void setGuanoAiThreshold(float threshold);
    bool setBextDescription(const QString &text);

    // Replaces the file it was loaded from. Throws, replacing nothing, when that file is no
    // longer the one that was read (see isChangedError).
    void write();
    // The error of a write() that found its file replaced or changed since it was read.
    static bool isChangedError(const std::string &error);
    // The file's bytes as write() would store them, to any device. Throws the writer's errors,
    // among them the refusal of a file whose content was not read in full.
    void write(QIODevice &device);
    // False when a rewrite would lose bytes of the file: content the reader skipped or could not
    // take into a field, a repeated chunk that it reads into the first of its id ("fmt ", "TIME"
    // and the other catalogue chunks), a second "data" chunk (the recording is the first one's
    // audio; such a file is refused with its own reason), a "fmt " or "data" chunk cut short by
    // the file's end, or a file longer than RIFF's 4 GiB limit (refused with that reason).
    bool isReadInFull() const;

    // Vendor metadata to GUANO; load runs normalizeMetadata last.
    void normalizeMetadata();
    void guanoFromAudioMothComment();
    void guanoFromAvisoftBext();
    void guanoFromWamd();
    void guanoFromFmt();
    void guanoFromBextDescription();

    // The chunk of an id (the first one of the file), or an empty pointer.
    std::shared_ptr<Chunk> getChunk(const std::string &id) const;
    std::string getPath() const { return path; }
    // The file at path as it was read, or as the last write (also the conversion on loading) left it.
    FileIdentity fileIdentity() const { return identity; }

private:
    size_t channelSampleCount(int channel) const;
    void readFile(const std::string &filePath, bool headerOnly);
    void readChunks(bool headerOnly);
    void readChunk(const std::string &id, bool headerOnly);
    void readBytes(uint64_t n, std::string &out);
    // Reads in blocks; blockRead runs after each block, while its bytes are still in the cache.
    void appendBytes(uint64_t n, std::string &out, const std::function<void()> &blockRead = {});
    void skipBytes(uint64_t n);
    // Consumes bytes the model has no place for: NUL bytes are padding, anything else is lost
    // on a rewrite and so marks the file as not read in full.
    void dropBytes(uint64_t n);
    uint32_t readSize();
    void readGuanoChunk();
    // Several "guan" chunks: read as one, in the place of the last, which GUANO readers read.
    void mergeGuanoBlocks();
    void readListChunk();
    void readCatalogueChunk(const std::string &id);
    void readTimeChunk();
    void readUnknownChunk(const std::string &id);
    void readWamdChunk();
    void readDataChunk(bool headerOnly);
    void fillFields(const std::shared_ptr<Chunk> &chunk, uint64_t d);
    // A repeated id is kept in its place as it was read when keepRepeated, else read into the
    // first chunk of the id, which loses the first one's bytes.
    std::shared_ptr<Chunk> storeChunk(const std::shared_ptr<Chunk> &chunk, bool keepRepeated = true);
    // Keeps the declared size and the content of the chunk just read, which starts at start.
    void keepOriginal(Chunk &chunk, qint64 start);
    // Bytes that start no chunk (no chunk id, or past the RIFF size no whole chunk) end the walk:
    // the rest of the file is kept as it is, unread. True when it took them.
    bool takeTrailingBytes();
    // n bytes at an offset of the input, read without moving the walk.
    QByteArray peekAt(uint64_t at, int n);
    // Whether the pad byte of an odd chunk stands at `at`: a writer that left it out put the next
    // chunk there. Taken where only the reading with a pad finds a whole chunk after it (or the
    // end) or where neither does, None where only the one without does, one chunk further on
    // where both do, else Undecided.
    enum class Pad
    {
        Taken,
        None,
        Undecided
    };
    Pad padAt(uint64_t at);
    // padAt for the walk: an undecided pad is read as absent and refuses the rewrite.
    bool takePad(uint64_t at);
    // A chunk that stays a chunk when the file's end cuts it short: the audio, whose reader tells
    // what is missing, the format, whose decoder tells that it is incomplete, and a GUANO text
    // after the audio, read up to its last whole line (else a rewrite would add a block beside
    // it, and GUANO readers read the last). Before the audio it would take the audio in.
    bool staysWhenCut(const QByteArray &header) const;
    // A chunk header at `at` whose size fits before `end` (a data chunk may run past it).
    bool wholeChunkAt(uint64_t at, uint64_t end);
    // `at` is the end, or a whole chunk stands there; deep: followed by the end or a whole chunk.
    bool layoutFitsAt(uint64_t at, uint64_t end, bool deep);
    // Consumes the pad byte of the odd chunk just read where the file holds one; the writer
    // writes one in any case, before the next chunk.
    void skipPad();
    // Whether a chunk of an id that is no text stands at `at`: its size fits before `end`, and a
    // chunk the reader knows follows it (after a few more such chunks at most).
    bool strayIdChunkAt(uint64_t at, uint64_t end);
    void processD500xHeader(const std::string &header, uint64_t d);

    void convertVendorMetadata();
    void setCommonFormatKeys(int timeExpansion);
    void setTimestampKey(const QDateTime &timestamp);
    void setGuanoFieldOrThrow(const std::string &key, const std::string &value, const char *error);

    // Throws, before anything is written, the reason a file cannot be rewritten: a second data
    // chunk, a length past RIFF's limit, or content that was not read in full.
    void refuseUnwritable() const;
    // The errors of a file that cannot be rewritten (as opposed to a failing rewrite).
    static bool isUnwritableError(const std::string &error);
    void writeChunk(const Chunk &chunk);
    // Whether a chunk still holds the fields it was read with, so its original bytes are written.
    static bool isUnchanged(const Chunk &chunk);
    void writeWamdChunk(const Chunk &chunk);
    void writeListChunk(const Chunk &chunk);
    void writeGuanoChunk(const Chunk &chunk);
    void writeCatalogueChunk(const std::string &id, const Chunk &chunk);
    void writeRaw(const std::string &bytes);
    void writeUInt32(uint32_t value);
    int64_t chunkContentSize(const Chunk &chunk) const;
    void writeTrailing();

    std::map<std::string, std::shared_ptr<Chunk>> chunks;
    // The chunks in the order in which the file holds them and the writer writes them: those of
    // the map and the repeated ones the map has no place for.
    std::vector<std::shared_ptr<Chunk>> order;
    uint64_t bytesRead = 0;
    std::string path;
    int sampleLimitSeconds = 120;
    std::vector<std::vector<float>> samples;
    std::unique_ptr<QIODevice> ownInput;
    // loadForBlocks: the file stays open for readChannelBlock, which hands out blockFrames frames.
    bool forBlocks = false;
    std::unique_ptr<QFile> blockFile;
    uint64_t blockFrames = 0;
    std::string blockBytes;
    QIODevice *input = nullptr;
    QIODevice *output = nullptr;

    // Bytes of the file still unread by the walk; bounds every read and allocation.
    uint64_t remainingInput() const;
    // A vendor header in front of the samples, kept out of "sampledData" and written back.
    std::string dataHeader;
    // The content of "sampledData" as the file at path holds it from dataOffset on (dataHeld
    // bytes): the audio stays there and a rewrite copies it. -1 while the bytes are in the field.
    int64_t dataOffset = -1;
    uint64_t dataHeld = 0;
    // While write() builds the file around the audio: what follows the audio goes here, and the
    // audio is copied by the kernel between the two parts.
    QIODevice *afterData = nullptr;
    struct
    {
        uint64_t bytes = 0; // from the file
        uint64_t zeros = 0; // a missing last pad byte
    } dataCopy;
    void copyDataFromFile(uint64_t length, bool endsInPad);
    char fileByteAt(int64_t offset);
    // Copies length bytes from offset of the file at path to output.
    void copyFromFile(int64_t offset, uint64_t length);
    // Bytes after the last chunk that form no chunk (a recording killed before its header was
    // finalised leaves its audio there, a preallocated one zero bytes): written back after the
    // chunks, outside the RIFF size, as they are, copied from the file at path from
    // trailingOffset, or held in trailingBytes when loaded from a device.
    int64_t trailingOffset = -1;
    uint64_t trailingLength = 0;
    std::string trailingBytes;
    // Set while write() builds the file: it appends the trailing bytes itself.
    bool trailingByCaller = false;
    // Keys that setGuanoField changed to keep their line, by the key they were set with: two keys
    // told apart only by a colon or a line feed are not merged into one field.
    std::map<std::string, std::string> sanitisedKeys;
    // The memory image differs from the file on disk.
    bool dirty = false;
    bool writeOnChange = true;
    // The file at path as it was read, or as the last write() left it.
    FileIdentity identity;
    // Bytes of the file that no chunk holds, and whether "fmt " or "data" ended early.
    uint64_t lostBytes = 0;
    bool formatOrDataCut = false;
    // A second "data" chunk was met (and skipped).
    bool repeatedData = false;
    // The file is longer than RIFF's sizes can describe: the walk stops at the limit.
    bool beyondRiffLimit = false;
    static constexpr uint64_t riffLimit = uint64_t(0xFFFFFFFFu) + 8;
    // The RIFF size: a placeholder (0, all bits set, or short of the chunks) when the header
    // was never finalised.
    uint32_t riffSize = 0;
};
