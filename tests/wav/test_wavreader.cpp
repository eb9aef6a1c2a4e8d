/*
 * Tests the WAV reader, and the rewriting that sits on top of it, against files built byte by byte
 * in memory or written by libsndfile. A test joins chunk bytes, stores them through file() in a
 * temporary directory that init() renews, loads them through load() and compares the fields,
 * sample values or error text. The functions ending in _data supply rows to the test of the same
 * name, which runs once per row. Several tests also rewrite a file and read it again with
 * libsndfile or a second reader, so that a mistake shared by reader and writer would show.
 */
#include "test_wav.h"

#include "tests/wav/riffwalk.h"
#include "tests/wav/wavfixtures.h"
#include "wav/chunk.h"
#include "wav/wavchunkcatalogue.h"
#include "wav/wavfile.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <sndfile.h>

using namespace wavbuild;

namespace {

// Adds up the fixed field sizes of one catalogue layout. A size of 0 adds nothing, so a chunk
// whose layout has no fixed part, such as "data", sums to 0.
int definedSum(const std::vector<int> &sizes)
{
    int sum = 0;
    for (int s : sizes)
        sum += s;
    return sum;
}

// Turns the std::string that WavFile throws into a return value, so a test can compare success and
// failure in one line: an empty string means the load went through. An exception of another type
// is not caught here and reaches the test framework.
std::string load(WavFile &wav, const QString &path, bool headerOnly = false)
{
    try {
        wav.load(path, headerOnly);
    } catch (const std::string &error) {
        return error;
    }
    return std::string();
}

std::string fieldValue(const WavFile &wav, const std::string &id, const std::string &name)
{
    const auto chunk = wav.getChunk(id);
    const auto field = chunk ? chunk->getField(name) : nullptr;
    return field ? field->value : std::string("<none>");
}

} // namespace

// Qt Test calls this before each test function and before each data row. Assigning a new directory
// destroys the previous one, which removes its files, so no row sees what an earlier one wrote.
void TestWavReader::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Calls that leave out the name share one path within a test. A test that needs a second file
// beside the first passes a name of its own, as with "b.wav" and "c.wav" below.
QString TestWavReader::file(const QByteArray &bytes, const QString &name)
{
    return writeFile(dir->filePath(name), bytes);
}

void TestWavReader::catalogueLayouts()
{
    // Pairs of chunk id and the sum of its fixed field sizes. For "fmt " that is 2+2+4+4+2+2 = 16
    // bytes for the basic format, 2 for the Size field and 22 for the extension, so 40.
    const std::vector<std::pair<std::string, int>> expected = {
        {"fmt ", 40}, {"fact", 4}, {"data", 0}, {"bext", 602}, {"cart", 2048}, {"TIME", 76}, {"SPL ", 8}};
    for (const auto &e : expected) {
        const int index = WavChunkCatalogue::chunkIndex(e.first);
        QVERIFY(index >= 0);
        QCOMPARE(definedSum(WavChunkCatalogue::fieldSizes[size_t(index)]), e.second);
        // Names and types are parallel lists read with one index, as chunkModel() does, so a
        // length mismatch would pair a field with the wrong type or run past the end.
        QCOMPARE(WavChunkCatalogue::fieldNames[size_t(index)].size(),
                 WavChunkCatalogue::fieldTypes[size_t(index)].size());
    }
    // TIME has two layouts that differ by 8 bytes. They live in a table of their own, with its own
    // index function, because the chunk id alone cannot tell them apart.
    QCOMPARE(definedSum(
                 WavChunkCatalogue::timeFieldSizes[size_t(WavChunkCatalogue::timeVariantIndex("TIMEshort"))]),
             76);
    QCOMPARE(definedSum(
                 WavChunkCatalogue::timeFieldSizes[size_t(WavChunkCatalogue::timeVariantIndex("TIMElong"))]),
             84);
    // Ids match on all four bytes, blanks and case included, so "fmt" without its blank is
    // unknown. LIST and guan carry free-form fields and have no fixed layout here, hence -1 for
    // them too.
    for (const char *notAnId : {"fmt", "spl ", "Fmt ", "LIST", "guan"})
        QCOMPARE(WavChunkCatalogue::chunkIndex(notAnId), -1);
    QCOMPARE(WavChunkCatalogue::guanoKeys.size(), size_t(23));
    QCOMPARE(WavChunkCatalogue::guanoType("timestamp"), 5);
    QCOMPARE(WavChunkCatalogue::wamdType(15), 3);
    QCOMPARE(WavChunkCatalogue::wamdType(20), 5);
    // Checks the lookup in the other direction, from name to id, with -1 as the answer for a name
    // that has no id.
    QCOMPARE(WavChunkCatalogue::wamdId("timestamp"), 5);
    QCOMPARE(WavChunkCatalogue::wamdId("nothing"), -1);
}

void TestWavReader::chunkModel()
{
    Chunk bext("bext");
    const int index = WavChunkCatalogue::chunkIndex("bext");
    // Builds the chunk straight from the catalogue with empty values, so what is measured below
    // comes from the declared sizes and not from any content.
    for (size_t i = 0; i < WavChunkCatalogue::fieldNames[size_t(index)].size(); ++i)
        bext.addField({WavChunkCatalogue::fieldTypes[size_t(index)][i],
                       WavChunkCatalogue::fieldSizes[size_t(index)][i],
                       WavChunkCatalogue::fieldNames[size_t(index)][i], std::string()});
    QVERIFY(bext.isLastFieldVariable());
    // The layout already ends in a field of variable length. The defined size below stays at 602
    // instead of 606, so a field offered after that one is not counted in it.
    bext.addField({5, 4, "Extra", "abcd"});
    QCOMPARE(bext.getFields().size(), size_t(16));
    QCOMPARE(bext.getDefinedSize(), 602);

    Chunk guan("guan");
    guan.addField({5, 0, "Note", "first"});
    guan.addField({5, 0, "Make", "x"});
    guan.addField({5, 0, "Note", "second"});
    // The GUANO fields were added with size 0 as well, yet the chunk does not count as ending in a
    // variable field, so further fields can still be added to it.
    QVERIFY(!guan.isLastFieldVariable());
    QCOMPARE(guan.getFields().size(), size_t(3));
    // Both "Note" fields are kept, which makes three fields in all, and a lookup by name returns
    // the one added last.
    QCOMPARE(guan.getField("Note")->value, std::string("second"));

    // Copies share their fields.
    Chunk copy = guan;
    copy.getField("Make")->value = "y";
    QCOMPARE(guan.getField("Make")->value, std::string("y"));

    Chunk wamd("wamd");
    // The field is added under the string form of its numeric id but is found by its readable
    // name, "model". The lookup by the id string further down finds nothing.
    wamd.addField({5, 5, wamdIdToString(1), "D500X"});
    QCOMPARE(wamd.getField("model")->value, std::string("D500X"));
    QVERIFY(!wamd.getField("timestamp"));
    QVERIFY(!wamd.getField(wamdIdToString(1)));
    // A record has a 2-byte id and a 4-byte length in front of its text: 2 + 4 + 5 = 11 bytes,
    // rounded up to the even size 12.
    QCOMPARE(wamd.byteSize(), 12);
    QVERIFY(!guan.getField("Absent"));

    // Bytes are read lowest first. Input shorter than the number is allowed and its missing high
    // bytes count as 0, so one byte 07 gives 7 and an empty string gives 0.
    QCOMPARE(bytesToUInt16(std::string("\x34\x12", 2)), uint16_t(0x1234));
    QCOMPARE(bytesToUInt16(std::string("\x07", 1)), uint16_t(7));
    QCOMPARE(bytesToUInt16(std::string()), uint16_t(0));
    QCOMPARE(bytesToUInt32(std::string("\x78\x56\x34\x12", 4)), uint32_t(0x12345678));
    // The id is read as a little-endian number, so its lowest byte is the first letter: 66 6d 74
    // 20 in hex is "fmt" and a blank.
    QCOMPARE(fourCcToString(0x20746d66), std::string("fmt "));
}

// Each row describes a chunk as parallel lists of field names, values and declared sizes, with the
// byte count its body must have when written, padding included.
void TestWavReader::byteSizes_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("expected");

    const QList<QByteArray> fmtNames = {"FormatTag",   "Channels",      "SamplesPerSec", "AvgBytesPerSec",
                                        "BlockAlign",  "BitsPerSample", "Size",          "ValidBitsPerSample",
                                        "ChannelMask", "SubFormatTag",  "SubFormat[14]"};
    const QList<int> fmtSizes = {2, 2, 4, 4, 2, 2, 2, 2, 4, 2, 14};
    QList<QByteArray> zeroSize;
    for (int size : fmtSizes)
        zeroSize << QByteArray(size, '\0');
    QList<QByteArray> size22 = zeroSize;
    // Entry 6 is the Size field, which states how many extension bytes follow it. With 22 the body
    // is 16 + 2 + 22 = 40 bytes; with 0 the body ends after BitsPerSample and Size itself is left
    // out too, giving 16.
    size22[6] = le16(22);
    QTest::newRow("fmt Size 0") << QByteArray("fmt ") << fmtNames << zeroSize << fmtSizes << 16;
    QTest::newRow("fmt Size 22") << QByteArray("fmt ") << fmtNames << size22 << fmtSizes << 40;
    // A GUANO field is written as key, colon, value and line feed: "a:b" plus the line feed is 4
    // bytes. In the next row "ab:c" makes 5, which is padded to 6.
    QTest::newRow("guan even") << QByteArray("guan") << QList<QByteArray>{"a"} << QList<QByteArray>{"b"}
                               << QList<int>{0} << 4;
    QTest::newRow("guan odd") << QByteArray("guan") << QList<QByteArray>{"ab"} << QList<QByteArray>{"c"}
                              << QList<int>{0} << 6;
    // The list type takes 4 bytes and each entry has an 8-byte header. "abc" needs 8 + 3 and a pad
    // byte, "de" needs 8 + 2, so the total is 4 + 12 + 10 = 26.
    QTest::newRow("INFO") << QByteArray("LIST") << QList<QByteArray>{"IART", "ICMT"}
                          << QList<QByteArray>{"abc", "de"} << QList<int>{3, 2} << 26;
    QTest::newRow("odd raw") << QByteArray("junk") << QList<QByteArray>{"ndef"} << QList<QByteArray>{"abc"}
                             << QList<int>{3} << 4;
}

// Builds the chunk from the row's lists. The three lists must have equal lengths, because one
// index runs over all of them.
void TestWavReader::byteSizes()
{
    QFETCH(QByteArray, id);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QList<QByteArray>, values);
    QFETCH(QList<int>, sizes);
    QFETCH(int, expected);
    Chunk chunk(id.toStdString());
    for (int i = 0; i < names.size(); ++i)
        chunk.addField({5, sizes[i], names[i].toStdString(), values[i].toStdString()});
    QCOMPARE(chunk.byteSize(), expected);
}

// A data chunk of no bytes is a valid file. The load succeeds, the counts are 0 and asking for
// channel 1 gives an empty vector rather than an error.
void TestWavReader::minimalFile()
{
    WavFile wav;
    QCOMPARE(load(wav, file(riff(fmt(1, 1, 8000, 16) + chunk("data", {})))), std::string());
    QCOMPARE(wav.getSampleCount(), 0);
    QVERIFY(wav.getChannelSamples(1).empty());
    QCOMPARE(wav.getDataSize(), 0);
    QCOMPARE(wav.getSamplesPerSec(), 8000);
    QCOMPARE(wav.getBitsPerSample(), 16);
    QCOMPARE(wav.getChannels(), 1);
}

namespace {

// The frames as libsndfile reads them, as raw integers; empty when it cannot open the file.
std::vector<int> sndfileFrames(const QString &path)
{
    // libsndfile expects the info structure to be zeroed before a file is opened for reading, as
    // it takes the format from the file itself.
    SF_INFO info{};
    SNDFILE *in = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!in)
        return {};
    std::vector<int> frames(size_t(info.frames * info.channels));
    // The frame count from the header sizes the buffer, but the read may deliver fewer. The vector
    // is cut to what was read, counted in single values, that is frames times channels.
    frames.resize(size_t(sf_readf_int(in, frames.data(), info.frames) * info.channels));
    sf_close(in);
    return frames;
}

} // namespace

void TestWavReader::unfinishedAndHostileFiles_data()
{
    // "rewritable" tells whether the reader can keep all the bytes of the fixture, and "trailing"
    // how many bytes lie behind the end that the RIFF size gives.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("rewritable");
    QTest::addColumn<int>("trailing");
    for (const Fixture &f : hostileFixtures())
        QTest::newRow(qPrintable(f.name)) << f.bytes << f.rewritable << f.trailing;
}

// Headers never finalised, chunks past the RIFF size, padded INFO lists, marker lists, a missing
// last pad byte, bytes past the RIFF end: the walk takes every chunk the file holds, and a GUANO
// setter keeps all of it, so that libsndfile reads the same frames and a plain RIFF walk finds
// every other chunk byte for byte afterwards. A file with bytes the reader could not keep is not
// rewritten at all.
void TestWavReader::unfinishedAndHostileFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, rewritable);
    QFETCH(int, trailing);
    // Frames and chunk walk are recorded before WavFile touches the file, since the setters below
    // rewrite it in place.
    const QString path = file(bytes);
    const std::vector<int> framesBefore = sndfileFrames(path);
    const QJsonObject walkBefore = riffWalk(path);

    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    QCOMPARE(wav.isReadInFull(), rewritable);
    if (!rewritable) {
        // The setter must throw before it changes anything. Reaching the line after it means that
        // a file with content the reader had not kept was replaced.
        try {
            wav.setGuanoAiStep(3);
            QFAIL("a file with unread bytes was rewritten");
        } catch (const std::string &error) {
            QCOMPARE(error, std::string("Wav file not rewritten as not all of its content was read\n"));
        }
        QCOMPARE(readAll(path), bytes);
        // Hidden files are listed as well, so a temporary file left behind by the refused rewrite
        // would be noticed.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.wav"});
        return;
    }
    // sndfileFrames() returns an empty vector for a file it cannot open. Without this check, a
    // file unreadable both before and after would pass the frame comparison below.
    QVERIFY(sndfileFrameCount(path) >= 0);
    QVERIFY(wav.getChunk("fmt "));
    QVERIFY(wav.getChunk("data"));
    QVERIFY(wav.getChunk("LIST"));
    // Twice: the second rewrite finds the audio and the trailing bytes where the first put them.
    wav.setGuanoAiStep(2);
    wav.setGuanoAiStep(3);

    const QByteArray after = readAll(path);
    // The RIFF size sits at offset 4 and counts what follows the 8-byte RIFF header. Trailing
    // bytes lie outside it, so they are subtracted too, and they must still stand at the very end
    // of the file.
    QCOMPARE(int(sizeAt(after, 4)), after.size() - 8 - trailing);
    QCOMPARE(after.right(trailing), bytes.right(trailing));
    QCOMPARE(sndfileFrames(path), framesBefore);
    const QJsonObject walkAfter = riffWalk(path);
    // The guan chunk is the one the setter changes, so it is taken out of both walks before they
    // are compared; its presence is checked separately.
    QCOMPARE(chunksBesideGuano(walkAfter), chunksBesideGuano(walkBefore));
    QCOMPARE(walkedChunk(walkAfter, "guan").isEmpty(), false);

    // Every sample the file held decodes; a missing last pad byte adds none.
    WavFile full;
    QCOMPARE(load(full, path), std::string());
    QCOMPARE(fieldValue(full, "guan", "NOX|AI Settings|Step"), std::string("3"));
    // libsndfile's vector holds the values of all channels in a row, so its length equals that of
    // one channel for a mono fixture.
    if (full.getBitsPerSample() == 16)
        QCOMPARE(full.getChannelSamples(1).size(), framesBefore.size());
}

void TestWavReader::unfinishedDataSize()
{
    // A recorder that crashed before finalising its header leaves RIFF and data sizes of 0 (or
    // a streaming writer leaves 0xFFFFFFFF): the samples run to the end of the file.
    const QByteArray audio = rampPcm16(1000);
    // The same false size goes into both the RIFF header and the data chunk, while the 1000
    // samples are really there.
    for (quint32 dataSize : {0u, 0xFFFFFFFFu}) {
        const QString path =
            file(riff(fmt(1, 1, 250000, 16) + chunkSized("data", dataSize, audio), dataSize));
        WavFile wav;
        QCOMPARE(load(wav, path), std::string());
        QCOMPARE(wav.getSampleCount(), 1000);
        // Value of the last ramp sample: 999 * 97 = 96903, modulo 65536 is 31367, less 32768 is
        // -1401, and divided by 32768 about -0.0428. A load that stopped early or ran too far
        // would end on another value.
        QCOMPARE(wav.getChannelSamples(1).back(),
                 float(int16_t(uint16_t((999 * 97) % 65536 - 32768))) / 32768.0f);
        wav.setGuanoAiStep(1);
        // The rewrite has to put true sizes in place of the false ones, since libsndfile must now
        // find exactly the 1000 frames.
        QCOMPARE(sndfileFrames(path).size(), size_t(1000));
    }
    // A data chunk of size 0 within a finalised file stays empty.
    WavFile empty;
    // Here the RIFF size is right and a LIST chunk follows. Taking the 0 as "up to the end of the
    // file" would turn that list into audio and lose it as a chunk.
    QCOMPARE(load(empty, file(riff(fmt(1, 1, 8000, 16) + chunk("data", {}) + info({{"INAM", "x"}})))),
             std::string());
    QCOMPARE(empty.getSampleCount(), 0);
    QVERIFY(empty.getChunk("LIST"));
}

void TestWavReader::guanoText()
{
    // Holds one line with no colon and one with a blank key, neither of which becomes a field. The
    // timestamp and the path contain further colons, so a line may be split at its first colon
    // only.
    const QByteArray text =
        "GUANO|Version:1.0\nTimestamp:2024-05-06T22:10:05+02:00\nLoc Position\n   :skipped\n"
        "Note: spaced\\nsecond \r\nOriginal Filename:C:\\new\\nights.wav\n";
    // The added line feed and NUL make the text odd in length, so a pad byte follows the chunk.
    // The check below guards this: if the text is edited to an even length, the padding would no
    // longer be tested.
    QByteArray odd = text + "x:y";
    odd.append('\n');
    odd.append('\0');
    QVERIFY(odd.size() % 2 == 1);
    WavFile wav;
    QCOMPARE(load(wav, file(riff(guano(odd) + fmt(1, 1, 8000, 16) + chunk("data", pcm16({5}))))),
             std::string());
    const auto guan = wav.getChunk("guan");
    QVERIFY(guan);
    // The five are GUANO|Version, Timestamp, Note, Original Filename and x.
    QCOMPARE(guan->getFields().size(), size_t(5));
    QCOMPARE(guan->getField("Timestamp")->value, std::string("2024-05-06T22:10:05+02:00"));
    // A key without a value is no field, as the setter has it.
    QVERIFY(!guan->getField("Loc Position"));
    // Keys and values are stripped of white space at their ends, as GUANO readers do; only a
    // multi-line field reads "\n" as a line feed, a path elsewhere stays as it is.
    QCOMPARE(guan->getField("Note")->value, std::string("spaced\nsecond"));
    QCOMPARE(guan->getField("Original Filename")->value, std::string("C:\\new\\nights.wav"));
    QCOMPARE(guan->getField("x")->value, std::string("y"));
    // The odd chunk's pad byte did not disturb the chunks after it.
    QCOMPARE(wav.getSampleCount(), 1);
}

void TestWavReader::repeatedAndShortChunks()
{
    // Puts two formats, two lists and several chunks of unusual length into one file. The chunk
    // helper pads odd bodies, so the 3-byte and the 75-byte chunk are each followed by one extra
    // byte.
    const QByteArray chunks = fmt(1, 1, 8000, 16) + fmt(1, 2, 16000, 16) + info({{"IART", "first"}}) +
                              chunk("LIST", "adtlxxxx") + chunk("fact", "ab") + chunk("junk", "abc") +
                              chunk("TIME", QByteArray(75, 'T')) + chunk("data", pcm16({1, 2, 3, 4}));
    WavFile wav;
    QCOMPARE(load(wav, file(riff(chunks)), true), std::string());
    // Of two fmt chunks the later one counts. For LIST it is the other way round: the INFO list
    // read first stays, and the adtl list behind it does not replace it.
    QCOMPARE(wav.getChannels(), 2);
    QCOMPARE(wav.getSamplesPerSec(), 16000);
    QVERIFY(!wav.getChunk("LIST")->isRaw());
    QCOMPARE(fieldValue(wav, "LIST", "IART"), std::string("first"));
    QCOMPARE(fieldValue(wav, "fact", "SampleLength"), std::string());
    QVERIFY(wav.getChunk("junk")->isRaw());
    // The value of an unknown chunk of odd length includes its pad byte, so 3 stated bytes come
    // back as 4.
    QCOMPARE(fieldValue(wav, "junk", "ndef"), std::string("abc\0", 4));
    // 75 bytes are read with the 76-byte layout. The 80 bytes of the next file select the 84-byte
    // one, where fileID comes out empty because the chunk is too short for it.
    QCOMPARE(wav.getChunk("TIME")->getDefinedSize(), 76);
    QCOMPARE(fieldValue(wav, "TIME", "fileID"), std::string(8, 'T'));

    WavFile longTime;
    // This file has no data chunk at all, and a full load still succeeds.
    QCOMPARE(load(longTime, file(riff(chunk("TIME", QByteArray(80, 'T')) + fmt(1, 1, 8000, 16)), "b.wav")),
             std::string());
    QCOMPARE(longTime.getChunk("TIME")->getDefinedSize(), 84);
    QCOMPARE(fieldValue(longTime, "TIME", "fileID"), std::string());
    QCOMPARE(longTime.getSamplesPerSec(), 8000);

    // A 14-byte format stops after BlockAlign.
    WavFile shortFmt;
    // mid(8, 14) skips the 8-byte chunk header and keeps 14 bytes of the body, which cuts off
    // BitsPerSample. The missing field reads as 0, while BlockAlign keeps its value of 2.
    QCOMPARE(load(shortFmt, file(riff(chunk("fmt ", fmt(1, 1, 8000, 16).mid(8, 14))), "c.wav"), true),
             std::string());
    QCOMPARE(shortFmt.getBitsPerSample(), 0);
    QCOMPARE(shortFmt.getBlockAlign(), 2);
}

void TestWavReader::infoListEdges()
{
    // Odd sub-chunk total with the pad inside the list size (as our writer makes it), then a
    // sub-chunk that claims more than its list holds: neither reads into the next chunk.
    QByteArray padded = "INFO" + QByteArray("IART") + le32(3) + "abc";
    // This NUL is the pad byte of the 3-byte entry. It is counted in the list size, so the reader
    // must neither take it for the start of another entry nor step one byte too far.
    padded.append('\0');
    const QByteArray overlong = "INFO" + QByteArray("ICMT") + le32(1000) + "abcd";
    // Two bytes are too few even for the list type, so the reader has to step over this list
    // without looking for entries.
    const QByteArray tiny = chunkSized("LIST", 2, "ab");
    WavFile wav;
    QCOMPARE(load(wav, file(riff(chunk("LIST", padded) + fmt(1, 1, 8000, 16) + chunk("data", pcm16({9}))))),
             std::string());
    QCOMPARE(fieldValue(wav, "LIST", "IART"), std::string("abc"));
    QCOMPARE(wav.getSampleCount(), 1);

    WavFile bad;
    QCOMPARE(
        load(bad, file(riff(chunk("LIST", overlong) + tiny + fmt(1, 1, 8000, 16) + chunk("data", pcm16({9}))),
                       "b.wav")),
        std::string());
    // The list exists as a chunk, but the entry claiming 1000 bytes with 4 at hand is dropped
    // instead of being cut short.
    QVERIFY(!bad.getChunk("LIST")->getField("ICMT"));
    QCOMPARE(bad.getSampleCount(), 1);
}

void TestWavReader::readerErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // The rows follow the order of the checks: the RIFF mark comes first, then the WAVE type, then
    // the chunks. "RIFX" fails at the first and "AVI " at the second.
    QTest::newRow("empty") << QByteArray() << "Not a RIFF compliant file format\n";
    QTest::newRow("RIFX") << QByteArray("RIFX") + le32(4) + "WAVE"
                          << "Not a RIFF compliant file format\n";
    QTest::newRow("AVI") << QByteArray("RIFF") + le32(4) + "AVI "
                         << "Not an adequate wav file format\n";
    // A record needs 6 bytes for its id and length, so a chunk of 5 cannot hold one.
    QTest::newRow("wamd 5") << riff(chunkSized("wamd", 5, "abcde") + QByteArray(1, '\0'))
                            << "WAMD chunk size to small\n";
    // left(6) keeps the first record's header but drops its text, so the length it states reaches
    // into the record behind it and the records no longer add up to the chunk.
    QTest::newRow("wamd record past chunk")
        << riff(chunk("wamd", wamdRecord(1, "model").left(6) + wamdRecord(5, "x")))
        << "WAMD chunk size to small\n";
}

void TestWavReader::readerErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    WavFile wav;
    QCOMPARE(QString::fromStdString(load(wav, file(bytes))), error);
    // The same object is used again after its failed load, and a file that cannot be opened gets
    // its own message rather than a format error.
    QCOMPARE(QString::fromStdString(load(wav, dir->filePath("missing.wav"))),
             QStringLiteral("Cannot open wav file\n"));
}

// Each row states a size far larger than the bytes that follow it. "fullLoadError" is what a full
// load must report; when it is empty, the false size lies in a chunk other than the audio and does
// not stop the load.
void TestWavReader::hostileSizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fullLoadError");
    const QByteArray format = fmt(1, 1, 8000, 16);
    const QString samplesError = QStringLiteral(
        "Wav file error as the metadata indicates more samples than there are in the file data\n");
    QTest::newRow("data size near 4 GiB")
        << riff(format + chunkSized("data", 0xFFFFFFF0u, pcm16({1, 2}))) << samplesError;
    // The block align of 0 leaves no frame size by which the data size could be divided, so this
    // row tests that case together with the false size.
    QTest::newRow("data with block align 0")
        << riff(fmt(1, 1, 8000, 16, 0) + chunkSized("data", 0x7FFFFFF0u, "ab")) << samplesError;
    QTest::newRow("unknown chunk near 4 GiB")
        << riff(format + chunkSized("junk", 0xFFFFFFFEu, "abc")) << QString();
    QTest::newRow("bext tail beyond file")
        << riff(format + chunkSized("bext", 0x7FFFFFFFu, QByteArray(700, 'b'))) << QString();
    QTest::newRow("guan beyond file")
        << riff(format + chunkSized("guan", 0xFFFFFFFFu, "Note:x\n")) << QString();
    QTest::newRow("raw LIST beyond file")
        << riff(format + chunkSized("LIST", 0xFFFFFFF1u, "adtlabc")) << QString();
    QTest::newRow("wamd beyond file")
        << riff(format + chunkSized("wamd", 0xFFFFFF00u, wamdRecord(1, "m"))) << QString();
    QTest::newRow("wamd record of 4 GiB")
        << riff(chunkSized("wamd", 0xFFFFFFFFu, le16(1) + le32(0xFFFFFFF0u) + "x")) << QString();
    QTest::newRow("fmt beyond file") << riff(chunkSized("fmt ", 0xFFFFFFFFu, format.mid(8, 16))) << QString();
}

void TestWavReader::hostileSizes()
{
    // Sizes come from the file: nothing beyond the file is read or held, and the reader's own
    // error, not a crash, is the worst outcome.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fullLoadError);
    const QString path = file(bytes);
    for (bool headerOnly : {true, false}) {
        WavFile wav;
        const std::string error = load(wav, path, headerOnly);
        // A header-only load decodes nothing and so does not report missing samples. The WAMD
        // message is accepted in either mode, because that chunk is parsed in both.
        if (headerOnly || fullLoadError.isEmpty())
            QVERIFY2(error.empty() || error == "WAMD chunk size to small\n", error.c_str());
        else
            QCOMPARE(QString::fromStdString(error), fullLoadError);
        for (const char *id : {"fmt ", "data", "junk", "bext", "guan", "LIST", "wamd"}) {
            const auto chunk = wav.getChunk(id);
            if (!chunk)
                continue;
            // No value can be longer than the whole file. A longer one would mean that a buffer
            // was sized from the stated length and not from the bytes present.
            for (const auto &field : chunk->getFields())
                QVERIFY(field->value.size() <= size_t(bytes.size()));
        }
        // A sample takes at least one byte, so the file size is an upper limit for the number of
        // samples as well.
        QVERIFY(wav.getChannelSamples(1).size() <= size_t(bytes.size()));
    }
}

void TestWavReader::channelLimits()
{
    // 300 s at 100 samples per second, 8-bit: only the first 120 s are handed out.
    QByteArray data(30000, '\x80');
    data[0] = '\xFF';
    WavFile wav;
    const QString path = file(riff(fmt(1, 1, 100, 8) + chunk("data", data)));
    QCOMPARE(load(wav, path), std::string());
    // 120 s at 100 samples per second make 12000 of the 30000 samples, and getSampleCount()
    // reports the limited number too.
    QCOMPARE(wav.getChannelSamples(1).size(), size_t(12000));
    QCOMPARE(wav.getChannelSamples(1).front(), 0.9921875f);
    QCOMPARE(wav.getSampleCount(), 12000);
    // Channels are counted from 1. Number 0 and a number above the channel count give an empty
    // vector, not an error.
    QVERIFY(wav.getChannelSamples(0).empty());
    QVERIFY(wav.getChannelSamples(2).empty());
    // Taking the samples out hands out the same limited samples, once.
    const std::vector<float> expected = wav.getChannelSamples(1);
    QVERIFY(wav.takeChannelSamples(2).empty());
    QCOMPARE(wav.takeChannelSamples(1), expected);
    QVERIFY(wav.getChannelSamples(1).empty());
    QVERIFY(wav.takeChannelSamples(1).empty());

    // The frames beyond them are neither held nor decoded, but a rewrite keeps every one.
    QVERIFY(wav.setGuanoField("Note", "kept"));
    wav.write();
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // Looks for the whole run of 30000 bytes. The loud first byte occurs once in it, so the run
    // can match at a single place, and a rewrite that saved the 12000 decoded samples alone would
    // give 0.
    QCOMPARE(bytes.count(data), 1);
    QVERIFY(bytes.contains("Note:kept") || bytes.contains("Note: kept"));

    // A chunk that claims frames the file lacks is refused, also where they lie beyond 120 s.
    QByteArray cut = riff(fmt(1, 1, 100, 8) + chunk("data", data));
    // 25000 data bytes remain, more than the 12000 that would be decoded, so the refusal must come
    // from comparing the stated size with the file.
    cut.chop(5000);
    WavFile cutWav;
    QCOMPARE(load(cutWav, file(cut, QStringLiteral("cut.wav"))),
             std::string(
                 "Wav file error as the metadata indicates more samples than there are in the file data\n"));
}

void TestWavReader::decoding_data()
{
    // The bytes are written in file order, lowest first. Each row takes the ends of the range or
    // simple fractions, which a float holds exactly.
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<float>>("expected");
    // 8-bit samples are unsigned with their middle at 128: 00 gives (0 - 128) / 128 = -1, 80 gives
    // 0 and FF gives 127 / 128. The wider integer formats are signed and divided by half their
    // range.
    QTest::newRow("8-bit") << fmt(1, 1, 8000, 8) << QByteArray::fromHex("0080FF00")
                           << QList<float>{-1.0f, 0.0f, 0.9921875f, -1.0f};
    QTest::newRow("16-bit") << fmt(1, 1, 8000, 16) << QByteArray::fromHex("0080FF7F0000")
                            << QList<float>{-1.0f, 32767.0f / 32768.0f, 0.0f};
    QTest::newRow("24-bit") << fmt(1, 1, 8000, 24) << QByteArray::fromHex("000080FFFF7F")
                            << QList<float>{-1.0f, 8388607.0f / 8388608.0f};
    // 00 00 00 40 is 2 to the power of 30, and divided by 2 to the power of 31 gives 0.5.
    QTest::newRow("32-bit int") << fmt(1, 1, 8000, 32) << QByteArray::fromHex("0000008000000040")
                                << QList<float>{-1.0f, 0.5f};
    // Float samples are passed on as they are, so 2.5 is neither scaled nor clipped to 1.
    QTest::newRow("32-bit float") << fmt(3, 1, 8000, 32) << QByteArray::fromHex("00002040000080bf")
                                  << QList<float>{2.5f, -1.0f};
    // In an extensible header the real format tag stands in the extension. The same four bytes as
    // in the row above must therefore decode to 2.5 here too.
    QTest::newRow("extensible float")
        << fmtExtensible(3, 1, 8000, 32) << QByteArray::fromHex("00002040") << QList<float>{2.5f};
    QTest::newRow("extensible 16-bit")
        << fmtExtensible(1, 1, 8000, 16) << QByteArray::fromHex("0040") << QList<float>{0.5f};
    // The three bytes are followed by a pad byte of 0, which is decoded like a sample and gives
    // the fourth value, -1.
    QTest::newRow("8-bit odd count keeps pad") << fmt(1, 1, 8000, 8) << QByteArray::fromHex("FF80FF")
                                               << QList<float>{0.9921875f, 0.0f, 0.9921875f, -1.0f};
}

void TestWavReader::decoding()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, data);
    QFETCH(QList<float>, expected);
    WavFile wav;
    QCOMPARE(load(wav, file(riff(format + chunk("data", data)))), std::string());
    const std::vector<float> samples = wav.getChannelSamples(1);
    // The count is compared first, because the loop below indexes the samples by the expected
    // number.
    QCOMPARE(int(samples.size()), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(samples[size_t(i)], expected[i]);
}

void TestWavReader::stereoSplit()
{
    WavFile wav;
    QCOMPARE(load(wav, file(riff(fmt(1, 2, 8000, 16) + chunk("data", pcm16({100, -100, 200, -200}))))),
             std::string());
    // Interleaved values 100, -100, 200, -200 are two frames, so each channel gets every second
    // value and the sample count is 2, not 4.
    QCOMPARE(wav.getChannelSamples(1), (std::vector<float>{100 / 32768.0f, 200 / 32768.0f}));
    QCOMPARE(wav.getChannelSamples(2), (std::vector<float>{-100 / 32768.0f, -200 / 32768.0f}));
    QCOMPARE(wav.getSampleCount(), 2);
}

void TestWavReader::decodingErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("format tag 2") << riff(fmt(2, 1, 8000, 16) + chunk("data", pcm16({1})))
                                  << "Wav Format not supported\n";
    QTest::newRow("12 bits") << riff(fmt(1, 1, 8000, 12, 2) + chunk("data", pcm16({1})))
                             << "Wav Sampling Rate not supported\n";
    // The samples are decoded with the format read so far, so a fmt chunk behind the data chunk
    // comes too late for them.
    QTest::newRow("fmt after data") << riff(chunk("data", pcm16({1})) + fmt(1, 1, 8000, 16))
                                    << "Wav FMT chunk not existing\n";
    // One 16-bit channel takes 2 bytes per frame, but the header states 4. The load is refused
    // although all 8 data bytes are there.
    QTest::newRow("block align too large")
        << riff(fmt(1, 1, 8000, 16, 4) + chunk("data", pcm16({1, 2, 3, 4})))
        << "Wav file error as the metadata indicates more samples than there "
           "are in the file data\n";
    QTest::newRow("truncated data")
        << riff(fmt(1, 1, 8000, 16) + chunkSized("data", 100, pcm16({1, 2})))
        << "Wav file error as the metadata indicates more samples than there are in "
           "the file data\n";
}

void TestWavReader::decodingErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString path = file(bytes);
    WavFile full;
    QCOMPARE(QString::fromStdString(load(full, path)), error);
    // The same bytes load without complaint when just the header is asked for: these errors arise
    // in decoding the samples, so metadata stays readable in a file whose audio is not supported.
    WavFile header;
    QCOMPARE(load(header, path, true), std::string());
    QVERIFY(header.getChannelSamples(1).empty());
}

namespace {

// A sample value that differs between neighbouring frames and channels, as raw integer.
int patternSample(int bits, int frame, int channel)
{
    // The product wraps modulo 2 to the power of 32, which spreads the values over the whole
    // range. Frame 1, channel 0 gives 9E3779B1 in hex.
    const quint32 mixed = quint32(frame) * 2654435761u + quint32(channel) * 40503u;
    const int shift = 32 - bits;
    // Keeps the top bits. For that value, 8 bits give the unsigned 9E = 158, and 16 bits give 9E37
    // read as signed, -25033, so the sign is right for each width.
    return bits == 8 ? int(mixed >> 24) : int(qint32(mixed) >> shift);
}

// Computes what the reader must return for patternSample(). At 8 bits 158 becomes (158 - 128) /
// 128 = 0.234375; wider values are divided by 2 to the power of bits - 1, in double, so that
// rounding to float happens once.
float patternValue(int bits, int frame, int channel)
{
    const int v = patternSample(bits, frame, channel);
    return bits == 8 ? (float(v) - 128.0f) / 128.0f : float(std::ldexp(double(v), 1 - bits));
}

// Interleaved little-endian frames of the pattern; bytes of a wider block align stay 0.
QByteArray patternData(int bits, int channels, int frames, int blockAlign)
{
    QByteArray data(frames * blockAlign, '\0');
    const int bytes = bits / 8;
    for (int i = 0; i < frames; ++i)
        for (int k = 0; k < channels; ++k) {
            const int v = patternSample(bits, i, k);
            for (int b = 0; b < bytes; ++b)
                data[i * blockAlign + k * bytes + b] = char((v >> (8 * b)) & 0xFF);
        }
    return data;
}

} // namespace

// Data chunks far longer than one read block: frames that straddle block boundaries, the
// missing pad byte of a last chunk, a vendor header in front and short files.
void TestWavReader::longDataChunks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("error");
    const QString shortError = QStringLiteral(
        "Wav file error as the metadata indicates more samples than there are in the file data\n");

    QTest::newRow("24-bit stereo") << riff(fmt(1, 2, 384000, 24) +
                                           chunk("data", patternData(24, 2, 100003, 6)))
                                   << 24 << 2 << 100003 << QString();
    // The pad byte belongs to the data field: when the file ends before it, the last frame
    // lies beyond the bytes held, and no sample is invented for it.
    const QByteArray odd = patternData(8, 1, 300001, 1);
    QTest::newRow("8-bit odd length without pad")
        << riff(fmt(1, 1, 250000, 8) + chunkSized("data", quint32(odd.size()), odd)) << 8 << 1 << 0
        << shortError;
    QTest::newRow("8-bit odd length with pad")
        << riff(fmt(1, 1, 250000, 8) + chunk("data", odd)) << 8 << 1 << 300002 << QString();
    QTest::newRow("32-bit three channels with wider block align")
        << riff(fmt(1, 3, 192000, 32, 16) + chunk("data", patternData(32, 3, 70000, 16))) << 32 << 3 << 0
        << shortError;
    QTest::newRow("D500X header") << riff(fmt(1, 1, 500000, 16) +
                                          chunk("data", d500xHeader("LAT: 52 30 0 N\r\n") +
                                                            patternData(16, 1, 200001, 2)))
                                  << 16 << 1 << 200001 << QString();
    const QByteArray held = patternData(16, 2, 300000, 4);
    QTest::newRow("short file") << riff(fmt(1, 2, 500000, 16) + chunkSized("data", 400000 * 4, held)) << 16
                                << 2 << 0 << shortError;
}

void TestWavReader::longDataChunks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(int, frames);
    QFETCH(QString, error);
    WavFile wav;
    QCOMPARE(QString::fromStdString(load(wav, file(bytes))), error);
    if (!error.isEmpty())
        return;
    for (int k = 0; k < channels; ++k) {
        const std::vector<float> samples = wav.getChannelSamples(k + 1);
        QCOMPARE(int(samples.size()), frames);
        for (int i = 0; i < frames; ++i) {
            // The odd 8-bit chunk's last sample comes from its pad byte, as the file holds it.
            const float expected = bits == 8 && i == 300001 ? -1.0f : patternValue(bits, i, k);
            if (samples[size_t(i)] != expected)
                QFAIL(qPrintable(QStringLiteral("channel %1 frame %2: %3 instead of %4")
                                     .arg(k + 1)
                                     .arg(i)
                                     .arg(double(samples[size_t(i)]))
                                     .arg(double(expected))));
        }
    }
}

void TestWavReader::audioStaysInTheFile()
{
    // Loaded from a path, the audio stays in the file: a header-only load never holds it, a full
    // one holds only the decoded samples, and a rewrite copies the bytes from the file.
    const QByteArray bytes = riff(fmt(1, 1, 8000, 16) + chunk("data", pcm16({1, 2, 3})));
    for (bool headerOnly : {true, false}) {
        const QString path = file(bytes);
        WavFile wav;
        QCOMPARE(load(wav, path, headerOnly), std::string());
        QCOMPARE(fieldValue(wav, "data", "sampledData"), std::string());
        QCOMPARE(wav.getDataSize(), 6);
        QCOMPARE(wav.getSampleCount(), 3);
        QCOMPARE(wav.getChannelSamples(1).size(), size_t(headerOnly ? 0 : 3));
        wav.setGuanoAiStep(1);
        wav.setGuanoAiStep(2);
        QVERIFY(readAll(path).endsWith("data" + le32(6) + pcm16({1, 2, 3})));
        // Written to a device, the audio comes from the file as well.
        QBuffer out;
        QVERIFY(out.open(QIODevice::WriteOnly));
        wav.write(out);
        QCOMPARE(out.data(), readAll(path));
    }
    // A device holds no path to copy from: its bytes stay in memory.
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    WavFile fromDevice;
    fromDevice.load(device, true);
    QCOMPARE(fieldValue(fromDevice, "data", "sampledData"), pcm16({1, 2, 3}).toStdString());
}

QByteArray TestWavReader::d500xHeader(const QByteArray &textBlock)
{
    QByteArray header(1016, '\0');
    header.replace(164, 10, QByteArray("M0001.WAV\0", 10));
    header.replace(180, 15, "240506 22:10:05");
    header.replace(196, 12, "D500X V1.0  ");
    header.replace(244, 9, "HP=Y LP=N");
    header.replace(268, 6, "AT=ON ");
    header.replace(300, 8, fixedText("Bats", 8));
    header.replace(468, textBlock.size(), textBlock);
    return header;
}

void TestWavReader::d500xHeader()
{
    const QByteArray block = "LAT: 52 30 0 N\r\nLON: 13 15 0 E\r\nTIMEZONE: 3600\r\nGain: 80\r\nEmpty: \r\n";
    const QByteArray audio = pcm16({1000, -1000, 2000});
    const QByteArray bytes = riff(fmt(1, 1, 500000, 16) + chunk("data", d500xHeader(block) + audio));
    WavFile wav;
    QCOMPARE(load(wav, file(bytes)), std::string());
    QCOMPARE(fieldValue(wav, "guan", "Make"), std::string("Pettersson"));
    QCOMPARE(fieldValue(wav, "guan", "Model"), std::string("D500X"));
    QCOMPARE(fieldValue(wav, "guan", "Filter HP"), std::string("20"));
    QCOMPARE(fieldValue(wav, "guan", "PET|Profile LP"), std::string("N"));
    QCOMPARE(fieldValue(wav, "guan", "PET|Profile AT"), std::string("ON"));
    QCOMPARE(fieldValue(wav, "guan", "PET|Profile Name"), std::string("Bats"));
    QCOMPARE(fieldValue(wav, "guan", "PET|Gain"), std::string("80"));
    QCOMPARE(fieldValue(wav, "guan", "PET|Empty"), std::string("<none>"));
    QCOMPARE(fieldValue(wav, "guan", "Loc Position"), std::string("52.5000000 13.2500000"));
    QCOMPARE(fieldValue(wav, "guan", "Timestamp"), std::string("2024-05-06T22:10:05+01:00"));
    // Its NUL padding would be stripped by any GUANO reader: it is left out.
    QCOMPARE(fieldValue(wav, "guan", "Original Filename"), std::string("M0001.WAV"));
    QCOMPARE(fieldValue(wav, "guan", "Samplerate"), std::string("500000"));
    QCOMPARE(fieldValue(wav, "guan", "Length"), std::string("0.001022"));
    // The header is not audio.
    QCOMPARE(wav.getDataSize(), audio.size());
    QCOMPARE(wav.getChannelSamples(1),
             (std::vector<float>{1000 / 32768.0f, -1000 / 32768.0f, 2000 / 32768.0f}));

    // Two blanks in a row make five parts: the latitude is ignored and no position is set.
    WavFile ignored;
    const QByteArray badLat = "LAT: 52  30 0 N\r\nLON: 13 15 0 E\r\n";
    QCOMPARE(load(ignored,
                  file(riff(fmt(1, 1, 500000, 16) + chunk("data", d500xHeader(badLat) + audio)), "b.wav")),
             std::string());
    QCOMPARE(fieldValue(ignored, "guan", "Loc Position"), std::string("<none>"));

    // Exactly 1016 bytes of data are never examined.
    WavFile exact;
    QCOMPARE(load(exact, file(riff(fmt(1, 1, 500000, 16) + chunk("data", d500xHeader(block))), "c.wav")),
             std::string());
    QVERIFY(!exact.getChunk("guan") || !exact.getChunk("guan")->getField("Make"));
    QCOMPARE(exact.getDataSize(), 1016);
}

void TestWavReader::otherWritersFiles_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("metadata");
    QTest::newRow("8-bit") << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 8 << false;
    QTest::newRow("16-bit with bext, cart and INFO") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 16 << true;
    QTest::newRow("24-bit") << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 24 << false;
    QTest::newRow("32-bit") << (SF_FORMAT_WAV | SF_FORMAT_PCM_32) << 32 << false;
    QTest::newRow("float") << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 32 << false;
    QTest::newRow("extensible 24-bit") << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_24) << 24 << false;
    QTest::newRow("extensible float") << (SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << 32 << false;
}

// Files written by libsndfile, with its own chunk layouts (fact, PEAK, extensible headers,
// metadata chunks), read back sample for sample.
void TestWavReader::otherWritersFiles()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    QFETCH(bool, metadata);
    // Values every one of these formats holds exactly, interleaved left and right.
    const std::vector<float> values{-1.0f, 0.5f, -0.5f, 0.0f, 0.25f, 0.9921875f, -0.75f, 0.125f};
    const QString path = dir->filePath(QStringLiteral("sndfile.wav"));

    SF_INFO info{};
    info.samplerate = 384000;
    info.channels = 2;
    info.format = format;
    SNDFILE *out = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(out, sf_strerror(nullptr));
    if (metadata) {
        SF_BROADCAST_INFO bext{};
        qstrncpy(bext.description, "Station 7 left", sizeof bext.description);
        qstrncpy(bext.originator, "Vespera test", sizeof bext.originator);
        std::memcpy(bext.origination_date, "2026-06-01", 10);
        std::memcpy(bext.origination_time, "22:15:30", 8);
        QCOMPARE(sf_command(out, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        SF_CART_INFO cart{};
        std::memcpy(cart.version, "0101", 4);
        qstrncpy(cart.title, "Night survey", sizeof cart.title);
        QCOMPARE(sf_command(out, SFC_SET_CART_INFO, &cart, sizeof cart), SF_TRUE);
        QCOMPARE(sf_set_string(out, SF_STR_ARTIST, "Noctivox"), 0);
        QCOMPARE(sf_set_string(out, SF_STR_COMMENT, "two channels"), 0);
    }
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        QCOMPARE(sf_writef_float(out, values.data(), 4), sf_count_t(4));
    } else {
        // Integers at full 32-bit scale: libsndfile keeps their top bits, so no rounding is involved.
        std::vector<int> ints;
        for (float v : values)
            ints.push_back(int(std::ldexp(double(v), 31)));
        QCOMPARE(sf_writef_int(out, ints.data(), 4), sf_count_t(4));
    }
    QCOMPARE(sf_close(out), 0);

    WavFile wav;
    QCOMPARE(load(wav, path), std::string());
    QCOMPARE(wav.getChannels(), 2);
    QCOMPARE(wav.getSamplesPerSec(), 384000);
    QCOMPARE(wav.getBitsPerSample(), bits);
    QCOMPARE(wav.getSampleCount(), 4);
    QCOMPARE(wav.getChannelSamples(1), (std::vector<float>{values[0], values[2], values[4], values[6]}));
    QCOMPARE(wav.getChannelSamples(2), (std::vector<float>{values[1], values[3], values[5], values[7]}));
    if (!metadata)
        return;
    // A bext chunk without GUANO is taken as the first vendor's: its description moves into
    // GUANO and the file is rewritten, libsndfile's other chunks kept.
    QCOMPARE(wav.getBextDescription(), QString());
    QCOMPARE(fieldValue(wav, "guan", "Species Manual ID"), std::string("Station 7 left"));
    QCOMPARE(fieldValue(wav, "guan", "Model"), std::string("Vespera test"));
    QCOMPARE(wav.getBextTimestamp(), QDateTime(QDate(2026, 6, 1), QTime(22, 15, 30)));
    WavFile again;
    QCOMPARE(load(again, path), std::string());
    QCOMPARE(fieldValue(again, "guan", "Species Manual ID"), std::string("Station 7 left"));
    QCOMPARE(fieldValue(again, "cart", "Title"), std::string("Night survey"));
    // libsndfile ends INFO texts with NULs, which are kept with the value.
    QCOMPARE(std::string(fieldValue(again, "LIST", "IART").c_str()), std::string("Noctivox"));
    QCOMPARE(std::string(fieldValue(again, "LIST", "ICMT").c_str()), std::string("two channels"));
    QCOMPARE(again.getChannelSamples(2), wav.getChannelSamples(2));

    // ... and libsndfile reads the rewritten file as it wrote it.
    SF_INFO back{};
    SNDFILE *in = sf_open(QFile::encodeName(path).constData(), SFM_READ, &back);
    QVERIFY2(in, sf_strerror(nullptr));
    std::vector<int> ints(8);
    QCOMPARE(sf_readf_int(in, ints.data(), 4), sf_count_t(4));
    QCOMPARE(QByteArray(sf_get_string(in, SF_STR_ARTIST)), QByteArray("Noctivox"));
    sf_close(in);
    for (size_t i = 0; i < values.size(); ++i)
        QCOMPARE(std::ldexp(double(ints[i]), -31), double(values[i]));
}
