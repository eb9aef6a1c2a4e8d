#include "test_wav.h"

#include "platform/files/atomicrewrite.h"
#include "tests/wav/riffwalk.h"
#include "tests/wav/wavbuilder.h"
#include "tests/wav/wavfixtures.h"
#include "wav/wavfile.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

using namespace wavbuild;

namespace {

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The GUANO lines of a walked "guan" chunk, without the NULs that pad it.
QStringList guanoLines(const QJsonObject &chunk)
{
    QByteArray text = QByteArray::fromHex(chunk["payload"].toString().toLatin1());
    text.replace('\0', QByteArray());
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The recording as libsndfile reads it: its frames and the INFO texts it knows.
struct SoundFileView
{
    bool opened = false;
    SF_INFO info{};
    std::vector<int> frames;
    QMap<QByteArray, QByteArray> texts;
};

SoundFileView soundFileView(const QString &path)
{
    SoundFileView view;
    SNDFILE *in = sf_open(QFile::encodeName(path).constData(), SFM_READ, &view.info);
    if (!in)
        return view;
    view.opened = true;
    view.frames.resize(size_t(view.info.frames * view.info.channels));
    view.frames.resize(size_t(sf_readf_int(in, view.frames.data(), view.info.frames) * view.info.channels));
    const QList<QPair<QByteArray, int>> kinds{{"INAM", SF_STR_TITLE}, {"ICMT", SF_STR_COMMENT}, {"ISFT", SF_STR_SOFTWARE}};
    for (const auto &kind : kinds)
        if (const char *text = sf_get_string(in, kind.second))
            view.texts[kind.first] = text;
    sf_close(in);
    return view;
}

// Writes into a file and leaves holes where only NUL bytes come: a rewrite of a sparse recording
// of several GiB stays small on disk.
class SparseSink : public QIODevice
{
public:
    explicit SparseSink(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
    }
    ~SparseSink() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool openSink() { return fd >= 0 && open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    // Gives the file its full length, holes at the end included.
    bool finish() { return ::ftruncate(fd, ::lseek(fd, 0, SEEK_CUR)) == 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        const bool zeros = std::all_of(data, data + length, [](char c) { return c == 0; });
        if (zeros)
            return ::lseek(fd, off_t(length), SEEK_CUR) < 0 ? -1 : length;
        return ::write(fd, data, size_t(length)) == length ? length : -1;
    }

private:
    int fd;
};

// Loaded (whole and header only), given a GUANO field and written in memory, the file is refused
// or reads back whole, with the same chunks, audio and GUANO fields.
// The audio as a rewrite writes it: a pad byte the reader kept that could start a chunk id
// becomes the zero that RIFF has there. The field holds the chunk's audio whole (its size the
// chunk's padded size, less a vendor header in front of the audio), so its last byte is that pad.
std::string asWritten(const Chunk &data)
{
    const auto field = data.getField("sampledData");
    std::string value = field->value;
    const auto c = value.empty() ? 0 : uchar(value.back());
    if ((data.getDeclaredSize() & 1) && int64_t(value.size()) == field->size && c >= 0x21 && c <= 0x7E)
        value.back() = '\0';
    return value;
}

void rewriteReadsBack(QByteArray bytes)
{
    const auto fieldsOf = [](const WavFile &file) {
        std::vector<std::pair<std::string, std::string>> fields;
        if (const auto guan = file.getChunk("guan"))
            for (const auto &field : guan->getFields())
                fields.emplace_back(field->name, field->value);
        return fields;
    };
    for (bool headerOnly : {false, true}) {
        QBuffer in(&bytes);
        QVERIFY(in.open(QIODevice::ReadOnly));
        WavFile wav;
        try {
            wav.load(in, headerOnly);
        } catch (const std::string &) {
            continue;
        }
        QVERIFY(wav.setGuanoField("Note", "model 2\nsecond line"));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        try {
            wav.write(out);
        } catch (const std::string &) {
            continue; // refused
        }
        QBuffer again(&out.buffer());
        QVERIFY(again.open(QIODevice::ReadOnly));
        WavFile reread;
        reread.load(again, true);
        QVERIFY(reread.isReadInFull());
        for (const char *id : {"fmt ", "data", "guan", "wamd", "bext", "LIST"})
            QVERIFY2(bool(wav.getChunk(id)) == bool(reread.getChunk(id)), id);
        if (const auto data = wav.getChunk("data"))
            QVERIFY(asWritten(*data) == reread.getChunk("data")->getField("sampledData")->value);
        QVERIFY(fieldsOf(reread) == fieldsOf(wav));
    }
}

} // namespace

void TestWavRewrite::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestWavRewrite::file(const QByteArray &bytes, const QString &name)
{
    return writeFile(dir->filePath(name), bytes);
}

void TestWavRewrite::batchedSettersWriteOnce()
{
    const QByteArray original =
        riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n") + bext("") + chunk("data", pcm16({1, 2, 3})));
    const QString path = file(original);
    WavFile wav(path, true);
    wav.setWriteOnChange(false);
    wav.setGuanoSpeciesAutoId({"Myotis", "Nyctalus"});
    wav.setGuanoAiStep(3);
    wav.setGuanoAiMinimumCallDistance(40);
    wav.setGuanoAiVersion("2.1");
    wav.setGuanoAiThreshold(0.75f);
    QVERIFY(wav.setGuanoField("Note", "batched"));
    QVERIFY(wav.setBextDescription("gone"));
    wav.createChunk("cart");
    QCOMPARE(readAll(path), original);

    wav.write();
    // Read as bytes: a load would move the bext Description into GUANO and rewrite the file.
    const QByteArray written = readAll(path);
    QCOMPARE(written.mid(written.indexOf("bext") + 8, 5), QByteArray("gone\0", 5));
    QVERIFY(written.contains("cart"));
    for (const char *line : {"Species Auto ID:Myotis,Nyctalus\n", "NOX|AI Settings|Step:3\n",
                             "NOX|AI Settings|MinimumCallDistance:40\n", "NOX|AI Settings|Version:2.1\n",
                             "NOX|AI Settings|Threshold:0.75\n", "Note:batched\n"})
        QVERIFY2(written.contains(line), line);

    // Back on, each setter writes again, also after the object's own earlier write.
    wav.setWriteOnChange(true);
    wav.setGuanoAiStep(4);
    QVERIFY(readAll(path).contains("NOX|AI Settings|Step:4\n"));
    wav.setGuanoAiStep(5);
    QVERIFY(readAll(path).contains("NOX|AI Settings|Step:5\n"));
}

void TestWavRewrite::changedFileNotReplaced_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("replaced by rename") << "rename";
    QTest::newRow("appended in place") << "append";
    QTest::newRow("same size, new time") << "touch";
    QTest::newRow("removed") << "remove";
}

void TestWavRewrite::changedFileNotReplaced()
{
    QFETCH(QString, change);
    const QByteArray original = riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n") + chunk("data", pcm16({1, 2})));
    const QByteArray other = riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\nNote:other\n") + chunk("data", pcm16({9})));
    const QString path = file(original);
    WavFile wav(path, true);

    QByteArray expected = original;
    if (change == "rename") {
        const QString beside = file(other, "other.tmp");
        QVERIFY(QFile::rename(path, path + ".old"));
        QVERIFY(QFile::rename(beside, path));
        QVERIFY(QFile::remove(path + ".old"));
        expected = other;
    } else if (change == "append") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write("xy"), qint64(2));
        expected += "xy";
    } else if (change == "touch") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QFileInfo(path).lastModified().addSecs(-60), QFileDevice::FileModificationTime));
    } else {
        QVERIFY(QFile::remove(path));
        expected.clear();
    }
    const QStringList entries = folderEntries(dir->path());

    for (bool batched : {false, true}) {
        std::string error;
        try {
            wav.setWriteOnChange(!batched);
            wav.setGuanoAiStep(batched ? 2 : 1);
            if (batched)
                wav.write();
        } catch (const std::string &thrown) {
            error = thrown;
        }
        QVERIFY(WavFile::isChangedError(error));
        QVERIFY(!error.empty() && error.back() == '\n');
        QCOMPARE(readAll(path), expected);
        QCOMPARE(folderEntries(dir->path()), entries);
    }
}

void TestWavRewrite::changedErrorIsOnlyThatError()
{
    for (const char *other : {"Cannot write wav file\n", "Wav file not rewritten as not all of its content was read\n",
                              "Size of the field's value is greater than the defined size\n", ""})
        QVERIFY(!WavFile::isChangedError(other));

    // Refusals of another kind do not pass for a change on disk.
    const QString path = file(riff(fmt(1, 1, 8000, 16) + chunk("data", pcm16({1, 2}))));
    WavFile wav(path, true);
    wav.getChunk("fmt ")->getField("Channels")->value = "abc";
    try {
        wav.setGuanoAiStep(1);
        QFAIL("no error for an oversized field");
    } catch (const std::string &error) {
        QVERIFY(!WavFile::isChangedError(error));
    }
}

void TestWavRewrite::otherReadersSeeEveryChunk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray format = fmt(1, 1, 250000, 16);
    const QByteArray audio = pcm16({1, -2, 300, -4000, 5, 6});
    // INFO sub-chunks of odd length, each followed by its pad byte as RIFF has it.
    const QByteArray oddInfo = chunk("LIST", "INFO" + chunk("INAM", "bat") + chunk("ICMT", "calm night") +
                                                 chunk("ISFT", "Vigil"));
    QByteArray samples8(1001, '\0');
    for (int i = 0; i < samples8.size(); ++i)
        samples8[i] = char(0x80 + (i % 50) - 25);

    QTest::newRow("odd INFO sub-chunks") << riff(format + oddInfo + chunk("data", audio));
    QTest::newRow("odd unknown chunk") << riff(format + chunk("abcd", "xyz") + chunk("data", audio));
    QTest::newRow("chunks past the RIFF size") << riff(format + chunk("data", audio)) + oddInfo + chunk("id3 ", "TAG");
    QTest::newRow("id3 after data") << riff(format + chunk("data", audio) + chunk("id3 ", "ID3 tag, odd"));
    QTest::newRow("8-bit odd data") << riff(fmt(1, 1, 250000, 8) + oddInfo + chunk("data", samples8));
    QTest::newRow("guan after data, odd") << riff(format + chunk("data", audio) + oddInfo +
                                                 guano("GUANO|Version:1.0\nMake:Other\n"));
    // An id that starts with a blank is still a chunk inside the RIFF when a known chunk follows.
    QTest::newRow("id starting with a blank") << riff(format + chunk(" abc", "wxyz") + chunk("data", audio));
}

void TestWavRewrite::oddIdsReadAsChunks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray format = fmt(1, 1, 8000, 16);
    const QByteArray audio = chunk("data", rampPcm16(2000));
    QTest::newRow("id with a byte past ASCII")
        << riff(format + chunk(QByteArray("ab\xE9") + 'c', "wxy") + audio);
    QTest::newRow("id of NUL bytes") << riff(format + chunk(QByteArray(4, '\0'), "wxyz") + audio);
    QTest::newRow("two odd ids before the format")
        << riff(chunk("\x01\x02\x03\x04", "a") + chunk(" ~~ ", "bc") + format + audio);
}

// Any id inside the RIFF whose size fits and after which the reader finds a chunk it knows is a
// chunk: the audio behind it is read, and a rewrite keeps it and the audio inside the RIFF.
// Judged by the RIFF walk and Python's wave, which libsndfile leaves unopened.
void TestWavRewrite::oddIdsReadAsChunks()
{
    QFETCH(QByteArray, bytes);
    const QString path = file(bytes);
    const QJsonObject before = riffWalk(path);
    QCOMPARE(before["problems"].toArray(), QJsonArray());
    {
        WavFile full(path, false);
        QCOMPARE(full.getChannelSamples(1).size(), size_t(2000));
    }
    WavFile wav(path, true);
    wav.setGuanoAiStep(3);

    const QJsonObject after = riffWalk(path);
    QCOMPARE(after["problems"].toArray(), QJsonArray());
    QCOMPARE(after["riffSize"].toInt(), after["fileSize"].toInt() - 8);
    QCOMPARE(chunksBesideGuano(after), chunksBesideGuano(before));
    QProcess wave;
    wave.start(QStringLiteral("/usr/bin/python3"),
               {"-c",
                "import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes(), w.readframes(2).hex())",
                path});
    QVERIFY(wave.waitForFinished(60000));
    QCOMPARE(wave.readAllStandardOutput().trimmed(), "2000 " + rampPcm16(2).toHex());
}

void TestWavRewrite::otherReadersSeeEveryChunk()
{
    QFETCH(QByteArray, bytes);
    for (bool headerOnly : {true, false}) {
        const QString path = file(bytes);
        const QJsonObject before = riffWalk(path);
        const SoundFileView soundBefore = soundFileView(path);
        QCOMPARE(before["problems"].toArray(), QJsonArray());
        QVERIFY(soundBefore.opened);

        WavFile wav(path, headerOnly);
        wav.setGuanoAiStep(7);

        const QJsonObject after = riffWalk(path);
        QCOMPARE(after["problems"].toArray(), QJsonArray());
        QCOMPARE(after["riffSize"].toInt(), after["fileSize"].toInt() - 8);

        // The same chunks in the same order; a new "guan" stands before "fmt ".
        QStringList ids = chunkIds(before);
        if (!ids.contains("guan"))
            ids.insert(ids.indexOf("fmt "), "guan");
        QCOMPARE(chunkIds(after), ids);
        for (const QJsonValue &chunk : before["chunks"].toArray()) {
            const QString id = chunk["id"].toString();
            if (id == "guan")
                continue;
            const QJsonObject written = walkedChunk(after, id);
            QVERIFY2(written["size"] == chunk["size"], qPrintable(id));
            QVERIFY2(written["payload"] == chunk["payload"], qPrintable(id));
            QVERIFY2(written["info"] == chunk["info"], qPrintable(id));
        }
        QStringList lines = guanoLines(walkedChunk(before, "guan"));
        if (lines.isEmpty())
            lines << "GUANO|Version:1.0";
        const QStringList written = guanoLines(walkedChunk(after, "guan"));
        for (const QString &line : lines)
            QVERIFY2(written.contains(line), qPrintable(line));
        QVERIFY(written.contains("NOX|AI Settings|Step:7"));

        // libsndfile reads the same frames and every INFO text of the file.
        const SoundFileView soundAfter = soundFileView(path);
        QVERIFY(soundAfter.opened);
        QCOMPARE(soundAfter.info.frames, soundBefore.info.frames);
        QCOMPARE(soundAfter.info.channels, soundBefore.info.channels);
        QVERIFY(soundAfter.frames == soundBefore.frames);
        QMap<QByteArray, QByteArray> texts;
        for (const QJsonValue &sub : walkedChunk(before, "LIST")["info"].toArray())
            texts[sub["id"].toString().toLatin1()] = QByteArray::fromHex(sub["payload"].toString().toLatin1());
        QCOMPARE(soundAfter.texts, texts);
    }
}

void TestWavRewrite::changedChunksKeepRiffLayout()
{
    // A bext whose coding history makes it odd, and an INFO list with odd sub-chunks.
    const QByteArray history = "A=PCM,F=250000,W=16\r\n";
    QByteArray bextContent = bext("").mid(8) + history;
    QCOMPARE(bextContent.size() % 2, 1);
    const QByteArray list = chunk("LIST", "INFO" + chunk("INAM", "bat") + chunk("ICMT", "calm night"));
    const QString path = file(riff(fmt(1, 1, 250000, 16) + chunk("bext", bextContent) + list +
                                   guano("GUANO|Version:1.0\n") + chunk("data", pcm16({1, 2}))));
    const QJsonObject before = riffWalk(path);

    WavFile wav(path, true);
    wav.setWriteOnChange(false);
    QVERIFY(wav.setBextDescription("Nyctalus noctula"));
    const auto name = wav.getChunk("LIST")->getField("INAM");
    name->value = "bats!";
    name->size = 5;
    wav.write();

    const QJsonObject after = riffWalk(path);
    QCOMPARE(after["problems"].toArray(), QJsonArray());
    QCOMPARE(chunkIds(after), chunkIds(before));
    const QJsonObject written = walkedChunk(after, "bext");
    QCOMPARE(written["size"].toInt(), bextContent.size());
    bextContent.replace(0, 16, "Nyctalus noctula");
    QCOMPARE(QByteArray::fromHex(written["payload"].toString().toLatin1()), bextContent);
    const QJsonArray info = walkedChunk(after, "LIST")["info"].toArray();
    QCOMPARE(info.size(), 2);
    QCOMPARE(info[0]["size"].toInt(), 5);
    QCOMPARE(info[1]["size"].toInt(), 10);
    QCOMPARE(soundFileView(path).texts, (QMap<QByteArray, QByteArray>{{"INAM", "bats!"}, {"ICMT", "calm night"}}));
}

void TestWavRewrite::rewriteHoldsNoAudio()
{
    // 48 MB of audio: a header-only load and one rewrite stay far below that in memory.
    const quint32 audioBytes = 48u << 20;
    const QString path = file(riff(fmt(1, 1, 500000, 16) + chunkSized("data", audioBytes, QByteArray()), 4 + 24 + 8 + audioBytes));
    QFile grow(path);
    QVERIFY(grow.open(QIODevice::ReadWrite));
    QVERIFY(grow.resize(grow.size() + audioBytes));
    QVERIFY(grow.seek(grow.size() - 4));
    QCOMPARE(grow.write("tail"), qint64(4));
    grow.close();

    QProcess rewrite;
    rewrite.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/wav_rewrite_loop"), {"--once", path});
    QVERIFY(rewrite.waitForFinished(120000));
    QVERIFY2(rewrite.exitCode() == 0, rewrite.readAllStandardError().constData());
    const qint64 peakBytes = rewrite.readAllStandardOutput().trimmed().toLongLong() * 1024;
    QVERIFY(peakBytes > 0);
    QVERIFY2(peakBytes < audioBytes / 2, qPrintable(QString::number(peakBytes)));

    const QJsonObject walk = riffWalk(path);
    QCOMPARE(walk["problems"].toArray(), QJsonArray());
    QCOMPARE(walkedChunk(walk, "data")["size"].toInt(), int(audioBytes));
    QVERIFY(guanoLines(walkedChunk(walk, "guan")).contains("NOX|AI Settings|Step:0"));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.seek(written.size() - 4));
    QCOMPARE(written.read(4), QByteArray("tail"));
}

void TestWavRewrite::appendedRanges_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("copied");
    // A regular file goes through the kernel's copy; a device refuses it and is read instead.
    QTest::newRow("file, kernel copy") << "file" << qint64(5) << qint64((3 << 20) + 7) << true;
    QTest::newRow("device, plain copy") << "/dev/zero" << qint64(0) << qint64((3 << 20) + 7) << true;
    QTest::newRow("file ends early") << "file" << qint64(5) << qint64(4 << 20) << false;
}

void TestWavRewrite::appendedRanges()
{
    QFETCH(QString, source);
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(bool, copied);
    QByteArray pattern(4 << 20, '\0');
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 31) >> 3);
    const QString from = source == "file" ? file(pattern, "source.bin") : source;
    const QString target = file("old", "target.bin");
    const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QStringList entries = folderEntries(dir->path());
    {
        AtomicRewrite rewrite(target);
        QVERIFY(rewrite.open());
        QVERIFY(rewrite.append("head", 4));
        QCOMPARE(rewrite.appendFrom(fd, offset, uint64_t(length)), copied);
        if (copied) {
            QVERIFY(rewrite.append("tail", 4));
            QVERIFY(rewrite.commit());
        }
    }
    ::close(fd);
    const QByteArray expected = source == "file" ? pattern.mid(int(offset), int(length)) : QByteArray(int(length), '\0');
    QCOMPARE(readAll(target), copied ? "head" + expected + "tail" : QByteArray("old"));
    QCOMPARE(folderEntries(dir->path()), entries);
}

void TestWavRewrite::commitChecksIdentityLast()
{
    // A change while the new content is being written is still caught, at the commit.
    const QString path = file("old content");
    const QStringList entries = folderEntries(dir->path());
    AtomicRewrite rewrite(path);
    QVERIFY(rewrite.open());
    rewrite.requireUnchanged(FileIdentity::ofPath(path));
    QVERIFY(rewrite.append("new", 3));
    QFile other(path);
    QVERIFY(other.open(QIODevice::Append));
    QCOMPARE(other.write("!"), qint64(1));
    other.close();
    QVERIFY(!rewrite.commit());
    QVERIFY(rewrite.originalChanged());
    QCOMPARE(readAll(path), QByteArray("old content!"));
    QCOMPARE(folderEntries(dir->path()), entries);

    // Unchanged, the same commit goes through and reports the new file's identity.
    AtomicRewrite again(path);
    QVERIFY(again.open());
    again.requireUnchanged(FileIdentity::ofPath(path));
    QVERIFY(again.append("new", 3));
    QVERIFY(again.commit());
    QVERIFY(!again.originalChanged());
    QCOMPARE(readAll(path), QByteArray("new"));
    QVERIFY(again.committedIdentity() == FileIdentity::ofPath(path));
}

void TestWavRewrite::dataPastTwoGiB_data()
{
    QTest::addColumn<quint32>("dataSize");
    QTest::addColumn<bool>("writable");
    // 45 minutes at 500 kHz, 16-bit mono, with an "id3 " chunk after the audio.
    QTest::newRow("2.5 GiB") << quint32(2684354560u) << true;
    // A new "guan" chunk would take the RIFF size past 4 GiB.
    QTest::newRow("near 4 GiB") << quint32(0xFFFFFFC0u) << false;
}

// Recordings past 2 GiB go through the same calls as the AI's GUANO write: all of the audio and
// the chunk after it stay, or a file that RIFF cannot hold any more is refused and left as it is.
// The audio is a hole in a sparse file, so the test writes little.
void TestWavRewrite::dataPastTwoGiB()
{
    QFETCH(quint32, dataSize);
    QFETCH(bool, writable);
    const QByteArray head = riff(fmt(1, 1, 500000, 16) + chunkSized("data", dataSize, QByteArray()),
                                 4 + 24 + 8 + qint64(dataSize) + 8 + 4);
    const QByteArray tag = chunk("id3 ", "TAG!");
    const QString path = file(head);
    {
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::ReadWrite));
        QVERIFY(grow.seek(grow.size() + qint64(dataSize)));
        QCOMPARE(grow.write(tag), qint64(tag.size()));
    }
    const qint64 frames = sndfileFrameCount(path);
    QCOMPARE(frames, qint64(dataSize / 2));
    // A refused file's content is judged by its identity (inode, size, modification time): its
    // walk needs no digest of its 4 GiB.
    const QJsonObject before = riffWalk(path, writable);
    QCOMPARE(before["problems"].toArray(), QJsonArray());
    const FileIdentity identity = FileIdentity::ofPath(path);

    WavFile wav(path, true);
    QCOMPARE(qint64(wav.getDataSize()), qint64(dataSize));
    wav.setWriteOnChange(false);
    wav.setGuanoSpeciesAutoId({"Myotis"});
    wav.setGuanoAiStep(4);
    const QString written = dir->filePath("written.wav");
    if (!writable) {
        for (bool toPath : {false, true}) {
            try {
                if (toPath) {
                    wav.write();
                } else {
                    SparseSink sink(written);
                    QVERIFY(sink.openSink());
                    wav.write(sink);
                }
                QFAIL("a file past the RIFF limit was written");
            } catch (const std::string &error) {
                QCOMPARE(error, std::string("Wav file not rewritten as it would exceed the 4 GiB limit of RIFF\n"));
            }
        }
        QVERIFY(FileIdentity::ofPath(path) == identity);
        QCOMPARE(riffWalk(path, false), before);
        QCOMPARE(folderEntries(dir->path()), (QStringList{"a.wav", "written.wav"}));
        QCOMPARE(QFileInfo(written).size(), qint64(0));
        return;
    }
    // The copy of a file's audio is the same in write() and write(device); a device that leaves
    // holes keeps this one small on disk.
    SparseSink sink(written);
    QVERIFY(sink.openSink());
    wav.write(sink);
    QVERIFY(sink.finish());
    QCOMPARE(sndfileFrameCount(written), frames);
    const QJsonObject after = riffWalk(written);
    QCOMPARE(after["problems"].toArray(), QJsonArray());
    QCOMPARE(after["riffSize"].toDouble(), after["fileSize"].toDouble() - 8);
    QCOMPARE(chunksBesideGuano(after), chunksBesideGuano(before));
    const QStringList lines = guanoLines(walkedChunk(after, "guan"));
    QVERIFY(lines.contains("Species Auto ID:Myotis"));
    // The length that loading gave GUANO counts every frame.
    const QStringList length = lines.filter(QRegularExpression("^Length:"));
    QCOMPARE(length.size(), 1);
    QVERIFY2(qAbs(length.first().mid(7).toDouble() - double(frames) / 500000) < 0.001, qPrintable(length.first()));
}

void TestWavRewrite::repeatedDataAndTails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The refusal's text; empty when the file is rewritten.
    QTest::addColumn<QString>("error");
    // Bytes at the end, past the RIFF size, that a rewrite keeps as they are.
    QTest::addColumn<int>("trailing");
    const QByteArray format = fmt(1, 1, 250000, 16);
    const QByteArray list = info({{"INAM", "night 3"}});
    const QByteArray first = pcm16({11, -12, 13, -14}) + rampPcm16(1996);
    QByteArray other = rampPcm16(3000);
    other.replace(0, 8, pcm16({21, -22, 23, -24}));
    const QString twoData = QStringLiteral("Wav file not rewritten as it holds more than one data chunk\n");
    QTest::newRow("two data chunks") << riff(format + chunk("data", first) + list +
                                             chunk("data", other.left(4000)))
                                     << twoData << 0;
    QTest::newRow("two data chunks, the second longer")
        << riff(format + chunk("data", first) + chunk("data", other)) << twoData << 0;
    QTest::newRow("two data chunks, the second shorter")
        << riff(format + chunk("data", first) + chunk("data", other.left(2000))) << twoData << 0;

    // A recorder killed after its header: sizes of an empty recording, then audio that starts
    // with silence.
    const QByteArray silentStart = QByteArray(16, '\0') + rampPcm16(1000);
    QTest::newRow("killed recording, audio starting with 16 zero bytes")
        << riff(format + list + chunk("data", {})) + silentStart << QString() << silentStart.size();
    QTest::newRow("4096 zero bytes after a finished file")
        << riff(format + list + chunk("data", first)) + QByteArray(4096, '\0') << QString() << 4096;
    QTest::newRow("zero bytes after the chunks of an unfinished header")
        << riff(format + chunk("data", first) + list, 0) + QByteArray(4096, '\0') << QString() << 4096;
}

// A second data chunk is not folded into the first: the file is refused with its reason and left
// as it is, while a load still takes the first chunk's audio. Bytes that form no chunk after the
// last one, zero bytes too, are kept as they are. Judged by a plain RIFF walk and libsndfile.
void TestWavRewrite::repeatedDataAndTails()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(int, trailing);
    const QString path = file(bytes);
    const QJsonObject walkBefore = riffWalk(path);
    const SoundFileView soundBefore = soundFileView(path);
    const QStringList entries = folderEntries(dir->path());

    WavFile wav(path, true);
    std::string thrown;
    try {
        wav.setGuanoAiStep(3);
    } catch (const std::string &e) {
        thrown = e;
    }
    QCOMPARE(QString::fromStdString(thrown), error);
    if (!error.isEmpty()) {
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(folderEntries(dir->path()), entries);
        // Loading is still possible; the recording is the first chunk's audio.
        WavFile full(path, false);
        const std::vector<float> samples = full.getChannelSamples(1);
        QCOMPARE(samples.size(), size_t(2000));
        QCOMPARE(samples[0] * 32768.0f, 11.0f);
        QCOMPARE(samples[3] * 32768.0f, -14.0f);
        QCOMPARE(full.getDataSize(), int64_t(4000));
        return;
    }
    const QByteArray after = readAll(path);
    QCOMPARE(int(sizeAt(after, 4)), after.size() - 8 - trailing);
    QCOMPARE(after.right(trailing), bytes.right(trailing));
    const QJsonObject walkAfter = riffWalk(path);
    QCOMPARE(chunksBesideGuano(walkAfter), chunksBesideGuano(walkBefore));
    QVERIFY(guanoLines(walkedChunk(walkAfter, "guan")).contains("NOX|AI Settings|Step:3"));
    const SoundFileView soundAfter = soundFileView(path);
    QVERIFY(soundAfter.opened);
    QVERIFY(soundAfter.frames == soundBefore.frames);

    // Written again, the tail is found where the first rewrite put it.
    WavFile again(path, true);
    again.setGuanoAiStep(4);
    QCOMPARE(readAll(path).right(trailing), bytes.right(trailing));
}

// A recording with a gigabyte of zero bytes after its chunks (preallocated, or killed; sparse
// here) loads as fast as one without: the walk costs per chunk, not per byte.
void TestWavRewrite::walkIgnoresTailLength()
{
    const QByteArray bytes = riff(fmt(1, 1, 250000, 16) + chunk("data", rampPcm16(5000)));
    const QString path = file(bytes);
    QFile grow(path);
    QVERIFY(grow.open(QIODevice::ReadWrite));
    QVERIFY(grow.resize(bytes.size() + (qint64(1) << 30)));
    grow.close();
    QElapsedTimer timer;
    timer.start();
    WavFile wav(path, true);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(wav.getDataSize(), int64_t(10000));
    // A walk per 8 bytes took seconds for 8 MB, so minutes for this tail; a walk per chunk takes
    // well under a millisecond, however loaded the machine.
    QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
}

// A file past RIFF's 4 GiB limit with a never finalised header (the audio runs on past the
// limit, then silence): loading it neither walks nor holds what lies past the limit, and the
// rewrite is refused with its reason, leaving the file as it is. The file is sparse.
void TestWavRewrite::pastFourGiBRefusedAtOnce()
{
    const QByteArray head =
        riff(fmt(1, 1, 500000, 16) + chunkSized("data", 0xFFFFFFFFu, QByteArray()), 0xFFFFFFFF);
    const QString path = file(head);
    const qint64 limit = qint64(0xFFFFFFFFu) + 8;
    {
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::ReadWrite));
        QVERIFY(grow.seek(limit - 4096));
        // Audio across the limit, and 64 MB of it past the limit, then 8 MB of silence.
        const QByteArray audio = rampPcm16(1 << 20);
        for (int i = 0; i < 33; ++i)
            QCOMPARE(grow.write(audio), qint64(audio.size()));
        QVERIFY(grow.resize(grow.size() + (8 << 20)));
    }
    const FileIdentity identity = FileIdentity::ofPath(path);

    QProcess rewrite;
    QElapsedTimer timer;
    timer.start();
    rewrite.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/wav_rewrite_loop"), {"--once", path});
    QVERIFY(rewrite.waitForFinished(120000));
    QCOMPARE(rewrite.exitCode(), 1);
    // The error is the last line; the reader's debug lines may stand before it.
    const QByteArray errors = rewrite.readAllStandardError();
    const QByteArray refusal = "Wav file not rewritten as it would exceed the 4 GiB limit of RIFF\n";
    QVERIFY2(errors == refusal || errors.endsWith("\n" + refusal), errors.right(200).constData());
    const qint64 peakBytes = rewrite.readAllStandardOutput().trimmed().toLongLong() * 1024;
    QVERIFY(peakBytes > 0);
    QVERIFY2(peakBytes < (40 << 20), qPrintable(QString::number(peakBytes)));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(FileIdentity::ofPath(path) == identity);
    QCOMPARE(folderEntries(dir->path()), QStringList{"a.wav"});
}

void TestWavRewrite::undecidableLayoutRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray format = fmt(1, 1, 8000, 16);
    const QByteArray audio = chunk("data", rampPcm16(2000));
    QTest::newRow("odd id whose size runs past the RIFF")
        << riff(format + chunkSized(" abc", 0x00FFFFFF, "wxyz") + audio);
    QTest::newRow("odd id followed by stray bytes")
        << riff(format + chunk("\x01" + QByteArray("abc"), "wxyz") + "\x05\x06" + audio);
    QTest::newRow("zero bytes before the data") << riff(format + QByteArray(64, '\0') + audio);
    // A chunk whose size runs past the file's end would take in the audio after it.
    const QByteArray pastEnd = chunkSized("abcd", 0xFFFF0000u, "1234");
    QTest::newRow("unknown chunk running past the file") << riff(format + pastEnd + audio);
    QTest::newRow("unknown chunk running past the file, RIFF size 0") << riff(format + pastEnd + audio, 0);
    QTest::newRow("LIST running past the file")
        << riff(format + chunkSized("LIST", 0x7FFF0000u, "1234") + audio);
    QTest::newRow("guan running past the file before the audio")
        << riff(format + chunkSized("guan", 0x7FFF0000u, "GUANO|Version:1.0\n") + audio);
    // An odd LIST without its pad, then bytes that read as whole chunks both with the pad
    // ("bcd " of size 0, "efgh" of size 0) and without ("abcd" of size 32, then the audio).
    const QByteArray oddList = chunkSized("LIST", 19, "INFO" + chunkSized("INAM", 7, "bat abc"));
    const QByteArray both = "abcd" + le32(32) + '\0' + "efgh" + QByteArray(4, '\0') + QByteArray(23, 'z');
    QTest::newRow("pad of an odd chunk that cannot be told") << riff(format + oddList + both + audio);
}

// Where the walk cannot tell the chunks inside the RIFF before the audio, a rewrite would leave
// the audio outside the RIFF: it is refused, and the file stays as it was.
void TestWavRewrite::undecidableLayoutRefused()
{
    QFETCH(QByteArray, bytes);
    const QString path = file(bytes);
    const QStringList entries = folderEntries(dir->path());
    WavFile wav(path, true);
    QVERIFY(!wav.isReadInFull());
    try {
        wav.setGuanoAiStep(3);
        QFAIL("rewritten");
    } catch (const std::string &error) {
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("Wav file not rewritten as not all of its content was read\n"));
    }
    QCOMPARE(readAll(path), bytes);
    QCOMPARE(folderEntries(dir->path()), entries);
}

void TestWavRewrite::missingPadNotRestored_data()
{
    // Chunks before the odd one, the odd chunk without its pad, and the chunks after it, the
    // audio last.
    QTest::addColumn<QByteArray>("front");
    QTest::addColumn<QByteArray>("odd");
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<QByteArray>("audio");
    const QByteArray ramp = rampPcm16(2000);
    // INFO with one sub-chunk of 7 bytes: a list of 19 bytes.
    const QByteArray oddList = chunkSized("LIST", 19, "INFO" + chunkSized("INAM", 7, "bat abc"));
    QTest::newRow("LIST of odd size") << QByteArray() << oddList << QByteArray() << ramp;
    QTest::newRow("unknown chunk of odd size")
        << QByteArray() << chunkSized("abcd", 3, "xyz") << QByteArray() << ramp;
    QTest::newRow("bext of odd size")
        << QByteArray() << chunkSized("bext", 603, bext("").mid(8) + 'x') << QByteArray() << ramp;
    // Chunks that the reader has no reader of its own for, or whose size's first byte is printable.
    QTest::newRow("odd LIST before junk") << QByteArray() << oddList << chunk("junk", "abcd") << ramp;
    QTest::newRow("odd LIST before cue")
        << QByteArray() << oddList
        << chunk("cue ", le32(1) + le32(1) + le32(0) + "data" + le32(0) + le32(0) + le32(512)) << ramp;
    // A size of 0x54 ("T") and a hand-entered species.
    const QByteArray text =
        "GUANO|Version:1.0\nSpecies Manual ID:Myotis nattereri\nNote:checked twice, calm\n";
    QTest::newRow("odd LIST before guan")
        << QByteArray() << oddList << guano(text + QByteArray(0x54 - text.size(), 'x') + '\n') << ramp;
    // A data size of 3906 (first byte "B") with a bext in front, which the loading itself
    // rewrites; the audio starting with a zero byte, so that "ataB" reads as a chunk of 15.
    QTest::newRow("odd LIST before data of size B, silent start")
        << bext("Myotis myotis") << oddList << QByteArray() << QByteArray(2, '\0') + rampPcm16(1952);
    QTest::newRow("odd LIST before data of size B")
        << bext("Myotis myotis") << oddList << QByteArray() << rampPcm16(1953);
}

// A chunk of odd size that its writer left without the pad byte, the next chunk right after
// it: the next chunk is read where it stands, and a rewrite writes the pad before it, keeping
// every byte of it, so that libsndfile and a RIFF walk read the chunks and the audio.
void TestWavRewrite::missingPadNotRestored()
{
    QFETCH(QByteArray, front);
    QFETCH(QByteArray, odd);
    QFETCH(QByteArray, next);
    QFETCH(QByteArray, audio);
    const QByteArray data = chunk("data", audio);
    const QByteArray bytes = riff(front + fmt(1, 1, 8000, 16) + odd + next + data);
    const QString path = file(bytes);
    // The GUANO of the file as its writer meant it, with the pad.
    const QJsonObject guanBefore =
        guanoRead(file(riff(front + fmt(1, 1, 8000, 16) + odd + '\0' + next + data), "b.wav"));
    {
        WavFile full(path, false);
        QCOMPARE(full.getChannelSamples(1).size(), size_t(audio.size() / 2));
    }
    WavFile wav(path, true);
    QVERIFY(wav.isReadInFull());
    wav.setGuanoAiStep(3);

    // The pad stands before the next chunk, which is whole (a "guan" gets the new field).
    const bool nextGuano = next.startsWith("guan");
    const QByteArray after = readAll(path);
    QVERIFY(after.contains(odd + '\0' + (next.isEmpty() ? data : nextGuano ? next.left(4) : next)));
    const QJsonObject walk = riffWalk(path);
    QCOMPARE(walk["problems"].toArray(), QJsonArray());
    QVERIFY(after.endsWith(data));
    QCOMPARE(int(sizeAt(after, 4)), after.size() - 8);
    if (!next.isEmpty() && !nextGuano)
        QCOMPARE(walkedChunk(walk, QString::fromLatin1(next.left(4)))["payload"].toString(),
                 QString::fromLatin1(next.mid(8, int(sizeAt(next, 4))).toHex()));
    const SoundFileView sound = soundFileView(path);
    QVERIFY(sound.opened);
    QCOMPARE(int(sound.frames.size()), audio.size() / 2);
    for (int i = 0; i < audio.size() / 2; i += 97)
        QCOMPARE(sound.frames[size_t(i)] >> 16,
                 int(qint16(sizeAt(audio + QByteArray(2, '\0'), 2 * i) & 0xFFFF)));
    // What the file's GUANO held is still there.
    const QJsonObject guanAfter = guanoRead(path)["fields"].toObject();
    const QJsonObject held = guanBefore["fields"].toObject();
    for (auto it = held.begin(); it != held.end(); ++it)
        QCOMPARE(guanAfter[it.key()], it.value());
    QCOMPARE(guanAfter["NOX|AI Settings|Step"].toString(), QStringLiteral("3"));
}

void TestWavRewrite::oddAudioWithoutPad_data()
{
    QTest::addColumn<QByteArray>("next");
    // Bytes past the RIFF size that form no chunk, kept after the chunks as they are.
    QTest::addColumn<int>("trailing");
    // What follows the audio after the rewrite.
    QTest::addColumn<QByteArray>("after");
    const QByteArray list = info({{"INAM", "night 3"}});
    QTest::newRow("before a LIST") << list << 0 << '\0' + list;
    // Neither with nor without a pad do these bytes form a chunk: the first is the pad.
    const QByteArray bytes = "\x01\x02stuvwxyz{|}~ and more";
    QTest::newRow("before bytes that start no chunk") << bytes << bytes.size() - 1 << bytes;
}

// 8-bit audio of odd length whose writer left out the pad byte: a chunk after it is not taken
// for it, a rewrite puts the pad between them, and the audio reads as before.
void TestWavRewrite::oddAudioWithoutPad()
{
    QFETCH(QByteArray, next);
    QFETCH(int, trailing);
    QFETCH(QByteArray, after);
    QByteArray samples(1001, '\0');
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = char(0x80 + (i % 50) - 25);
    const QByteArray data = chunkSized("data", quint32(samples.size()), samples);
    const QByteArray chunks = fmt(1, 1, 8000, 8) + data;
    const QString path = file(trailing > 0 ? riff(chunks) + next : riff(chunks + next));
    int count = 0;
    {
        WavFile full(path, false);
        count = full.getSampleCount();
        QVERIFY(count >= samples.size());
        // Read in blocks, the file gives the same samples.
        WavFile blocks;
        blocks.loadForBlocks(path);
        std::vector<float> block(static_cast<size_t>(count), 0.0f);
        QVERIFY(blocks.readChannelBlock(1, 0, uint64_t(count), block.data()));
        QVERIFY(block == full.getChannelSamples(1));
    }
    WavFile wav(path, true);
    QVERIFY(wav.isReadInFull());
    wav.setGuanoAiStep(3);

    const QByteArray written = readAll(path);
    QVERIFY(written.contains(data + after));
    QCOMPARE(int(sizeAt(written, 4)), written.size() - 8 - trailing);
    const QJsonObject walk = riffWalk(path);
    if (trailing == 0) {
        QCOMPARE(walk["problems"].toArray(), QJsonArray());
        QCOMPARE(walkedChunk(walk, "LIST")["info"].toArray().size(), 1);
    }
    const SoundFileView sound = soundFileView(path);
    QVERIFY(sound.opened);
    QCOMPARE(int(sound.frames.size()), samples.size());
    for (int i = 0; i < samples.size(); ++i)
        QCOMPARE(sound.frames[size_t(i)] >> 24, int(uchar(samples[i])) - 128);
    WavFile again(path, false);
    QCOMPARE(again.getSampleCount(), count);
}

void TestWavRewrite::linkedRecordingKeepsItsLink_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute link") << false;
    QTest::newRow("relative link") << true;
}

// A recording that is a symbolic link: the rewrite replaces the file it points to, in that
// file's folder, and the link stays a link to it; it takes away the stale temporary files of
// killed rewrites there, and leaves those of running ones.
void TestWavRewrite::linkedRecordingKeepsItsLink()
{
    QFETCH(bool, relative);
    QVERIFY(QDir(dir->path()).mkpath("ch1") && QDir(dir->path()).mkpath("elsewhere"));
    const QByteArray bytes = riff(fmt(1, 1, 8000, 16) + chunk("data", rampPcm16(100)));
    const QString target = file(bytes, "elsewhere/target.wav");
    const QString link = dir->filePath("ch1/odd_link.wav");
    QVERIFY(QFile::link(relative ? QStringLiteral("../elsewhere/target.wav") : target, link));
    // Beside the target: a rewrite of another file still running, and what a killed rewrite of
    // the target left.
    const QString other = file(bytes, "elsewhere/other.wav");
    AtomicRewrite running(other);
    QVERIFY(running.open());
    const QStringList withRunning = folderEntries(dir->filePath("elsewhere"));
    QCOMPARE(withRunning.size(), 3);
    QVERIFY(!writeFile(dir->filePath("elsewhere/.target.wav.rewrite-Ab12Cd"), QByteArray(1 << 20, 'x'))
                 .isEmpty());

    WavFile wav(link, true);
    wav.setGuanoAiStep(3);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    QVERIFY(!QFileInfo(target).isSymLink());
    QVERIFY(guanoLines(walkedChunk(riffWalk(target), "guan")).contains("NOX|AI Settings|Step:3"));
    QCOMPARE(soundFileView(target).frames.size(), size_t(100));
    QCOMPARE(folderEntries(dir->filePath("ch1")), QStringList{"odd_link.wav"});
    // The stale file is gone, the running rewrite's stays.
    QCOMPARE(folderEntries(dir->filePath("elsewhere")), withRunning);
    running.cancel();
    QCOMPARE(folderEntries(dir->filePath("elsewhere")), (QStringList{"other.wav", "target.wav"}));

    // The next rewrite through the link finds the file as the last one left it.
    wav.setGuanoAiStep(4);
    QVERIFY(guanoLines(walkedChunk(riffWalk(target), "guan")).contains("NOX|AI Settings|Step:4"));
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestWavRewrite::guanoReadsBackAlike_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // "load": the conversion on loading; "version", "species", "field": that setter with value.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // What both readers find under key ("<none>": no such key); then the bext Description kept.
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("description");
    const QByteArray format = fmt(1, 1, 8000, 16);
    const QByteArray audio = chunk("data", pcm16({1, 2, 3, 4}));
    const QByteArray plain = riff(
        guano("GUANO|Version:1.0\nSpecies Manual ID:Zwergfledermaus \xC3\xBC\nSpecies Auto ID:Myotis\n") +
        format + audio);
    const QByteArray version = "NOX|AI Settings|Version";
    QTest::newRow("blanks around a value")
        << plain << "version" << version << QByteArray("  2.1 \t") << QByteArray("2.1") << QByteArray();
    QTest::newRow("value ending in CR")
        << plain << "version" << version << QByteArray("2.1\r") << QByteArray("2.1") << QByteArray();
    QTest::newRow("value ending in U+2028") << plain << "version" << version << QByteArray("2.1\xE2\x80\xA8")
                                            << QByteArray("2.1") << QByteArray();
    QTest::newRow("empty species list") << plain << "species" << QByteArray("Species Auto ID") << QByteArray()
                                        << QByteArray("<none>") << QByteArray();
    QTest::newRow("key with a leading blank") << plain << "field" << QByteArray(" Make")
                                              << QByteArray("Other") << QByteArray("Other") << QByteArray();
    QTest::newRow("value not UTF-8") << plain << "field" << QByteArray("Note") << QByteArray("gr\xFCn")
                                     << QByteArray("gr\xC3\xBCn") << QByteArray();

    const QByteArray wamd =
        chunk("wamd", wamdRecord(1, QByteArray("EM Touch \0\0", 11)) + wamdRecord(3, " 1.2 ") +
                          wamdRecord(5, "2024-05-06 22:10:05") + wamdRecord(10, QByteArray("M\xFC") + "cke") +
                          wamdRecord(11, "Myotis\r\n"));
    QTest::newRow("WAMD note with a Latin-1 byte")
        << riff(format + wamd + audio) << "load" << QByteArray("Note") << QByteArray()
        << QByteArray("M\xC3\xBC") + "cke" << QByteArray();
    QTest::newRow("raw WAMD values") << riff(format + wamd + audio) << "load" << QByteArray("Model")
                                     << QByteArray() << QByteArray("EM Touch") << QByteArray();
    QTest::newRow("bext Originator") << riff(format + bext("", "Ger\xE4t 116  ") + audio) << "load"
                                     << QByteArray("Model") << QByteArray() << QByteArray("Ger\xC3\xA4t 116")
                                     << QByteArray();
    // Vendor text filling its field, cut inside its last character: UTF-8 without that character.
    const QByteArray cut = "Zwergfledermaus \xC3\xBC|Pip|yes|" + QByteArray(226, 'n') + "\xC3\xA4\xC3\xA4";
    QTest::newRow("bext Description cut inside a character")
        << riff(format + bext(cut) + audio) << "load" << QByteArray("Species Manual ID") << QByteArray()
        << QByteArray("Zwergfledermaus \xC3\xBC") << QByteArray();
    QTest::newRow("bext Description cut, its note")
        << riff(format + bext(cut) + audio) << "load" << QByteArray("Note") << QByteArray()
        << QByteArray(226, 'n') + "\xC3\xA4" << QByteArray();
    // Cut inside a character before a NUL, as a writer that keeps a terminator cuts it.
    const QByteArray cutBeforeNul = "Zwergfledermaus \xC3\xBC|Pip|yes|" + QByteArray(226, 'n') + "\xC3";
    QTest::newRow("bext Description cut before its NUL")
        << riff(format + bext(cutBeforeNul) + audio) << "load" << QByteArray("Species Manual ID")
        << QByteArray() << QByteArray("Zwergfledermaus \xC3\xBC") << QByteArray();
    QTest::newRow("bext Description cut short, its note")
        << riff(format + bext("Myotis|Pip|yes|gr\xC3\xBCn \xE2\x82") + audio) << "load" << QByteArray("Note")
        << QByteArray() << QByteArray("gr\xC3\xBCn") << QByteArray();
    // Plain ASCII but for its last byte: Latin-1 "\xC3" or a cut UTF-8 character. Its fields go
    // over as Latin-1 and the Description stays, so that the byte stays in the file.
    QTest::newRow("bext Description ending in an unclear byte")
        << riff(format + bext("Myotis|Pip|yes|Caf\xC3") + audio) << "load" << QByteArray("Note")
        << QByteArray() << QByteArray("Caf\xC3\x83") << QByteArray("Myotis|Pip|yes|Caf\xC3");
    const QByteArray latin1 = "Myotis myotis|Pip|yes|Kommentar \xE4";
    QTest::newRow("bext Description in Latin-1, then the analysis")
        << riff(format + bext(latin1) + audio) << "species" << QByteArray("Note")
        << QByteArray("Nyctalus noctula") << QByteArray("Kommentar \xC3\xA4") << latin1;
    // Read as Latin-1, the cut character's second byte would be a control character.
    QTest::newRow("bext Description ending in a cut 3-byte character")
        << riff(format + bext("Myotis|Pip|yes|Caf\xE2\x82") + audio) << "load" << QByteArray("Note")
        << QByteArray() << QByteArray("Caf") << QByteArray();
    QTest::newRow("bext Originator ending in a cut 3-byte character")
        << riff(format + bext("", "Acme \xE2\x82") + audio) << "load" << QByteArray("Model") << QByteArray()
        << QByteArray("Acme") << QByteArray();
    QTest::newRow("WAMD model ending in a cut 3-byte character")
        << riff(format + chunk("wamd", wamdRecord(1, "Acme \xE2\x82")) + audio) << "load"
        << QByteArray("Model") << QByteArray() << QByteArray("Acme") << QByteArray();
    QTest::newRow("bext Originator cut inside a character")
        << riff(format + bext("", "Gr\xC3\xB6se " + QByteArray(24, 'x') + "\xC3\xB6") + audio) << "load"
        << QByteArray("Model") << QByteArray() << "Gr\xC3\xB6se " + QByteArray(24, 'x') << QByteArray();
    QTest::newRow("bext Originator in Latin-1 filling its field")
        << riff(format + bext("", "Ger\xE4t " + QByteArray(23, 'x') + "\xE4") + audio) << "load"
        << QByteArray("Model") << QByteArray() << "Ger\xC3\xA4t " + QByteArray(23, 'x') + "\xC3\xA4"
        << QByteArray();
    // Lines read by the setter's rules: no field without a value, blanks around "|" left out.
    QTest::newRow("empty value and spaced namespace")
        << riff(guano("GUANO|Version:1.0\nNOX|Empty:\nNOX | Spaced:1\n") + format + audio) << "version"
        << QByteArray("NOX|Spaced") << QByteArray("2.1") << QByteArray("1") << QByteArray();
    const QByteArray note = "Myotis + Eptesicus|Pipistrellus|yes|see C:\\new\\night.txt";
    QTest::newRow("bext note naming C:\\new")
        << riff(format + bext(note) + audio) << "load" << QByteArray("Species Manual ID") << QByteArray()
        << QByteArray("<none>") << note;
    // A "guan" chunk that the file's end cuts 40 bytes short, inside its last line: its whole
    // lines stay in the one block written.
    const QByteArray cutText = "GUANO|Version:1.0\nSpecies Manual ID:Myotis myotis\nNote:half wri";
    const QByteArray cutFile =
        riff(format + audio + chunkSized("guan", quint32(cutText.size() + 40), cutText),
             4 + format.size() + audio.size() + 8 + cutText.size() + 40);
    QTest::newRow("guan cut by the end, then the analysis")
        << cutFile << "species" << QByteArray("Species Manual ID") << QByteArray("Nyctalus noctula")
        << QByteArray("Myotis myotis") << QByteArray();
    QTest::newRow("guan cut by the end, its half line")
        << cutFile << "species" << QByteArray("Note") << QByteArray("Nyctalus noctula")
        << QByteArray("<none>") << QByteArray();
    // Two blocks: GUANO readers read the last one, so the keys go there, with the first one's
    // fields that the last lacks.
    const QByteArray twoBlocks =
        riff(guano("GUANO|Version:1.0\nSpecies Manual ID:Myotis myotis\nTimestamp:2020-01-01T00:00:00\n") +
             format + audio + guano("GUANO|Version:1.0\nTimestamp:2024-05-06T22:10:05\nNote:last block\n"));
    QTest::newRow("two guan chunks, the analysis")
        << twoBlocks << "species" << QByteArray("Species Auto ID") << QByteArray("Nyctalus noctula")
        << QByteArray("Nyctalus noctula") << QByteArray();
    QTest::newRow("two guan chunks, the first one's field")
        << twoBlocks << "species" << QByteArray("Species Manual ID") << QByteArray("Nyctalus noctula")
        << QByteArray("Myotis myotis") << QByteArray();
    QTest::newRow("two guan chunks, a key of both")
        << twoBlocks << "species" << QByteArray("Timestamp") << QByteArray("Nyctalus noctula")
        << QByteArray("2024-05-06T22:10:05") << QByteArray();
}

// Whatever reaches a "guan" chunk, from a setter or from vendor metadata, reads back the same by
// GUANO's published rules (the last block, UTF-8, lines, keys and values stripped of white space,
// empty values skipped) and by our reader; vendor text that cannot be carried over stays where it
// was.
void TestWavRewrite::guanoReadsBackAlike()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, action);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, description);
    const QString path = file(bytes);
    {
        WavFile wav(path, true);
        if (action == "version")
            wav.setGuanoAiVersion(QString::fromUtf8(value));
        else if (action == "species")
            wav.setGuanoSpeciesAutoId(value.isEmpty() ? QStringList() : QString::fromUtf8(value).split(','));
        else if (action == "field")
            QVERIFY(wav.setGuanoField(key.toStdString(), value.toStdString()));
        if (action == "field")
            wav.write();
    }

    // One GUANO block, read alike by every reader, in a file that a RIFF walk reads whole.
    const QJsonObject walk = riffWalk(path);
    QCOMPARE(walk["problems"].toArray(), QJsonArray());
    QCOMPARE(chunkIds(walk).count(QStringLiteral("guan")), 1);
    const QJsonObject judged = guanoRead(path);
    QCOMPARE(judged["encoding"].toString(), QStringLiteral("utf-8"));
    const QJsonObject fields = judged["fields"].toObject();
    WavFile ours(path, true);
    const auto guan = ours.getChunk("guan");
    QVERIFY(guan);
    QStringList ourKeys;
    for (const auto &field : guan->getFields()) {
        const QString name = QString::fromStdString(field->name);
        const QString read = QString::fromUtf8(field->value.data(), int(field->value.size()));
        ourKeys << name;
        QVERIFY2(fields.contains(name), qPrintable(name));
        QCOMPARE(fields[name].toString(), read);
    }
    QCOMPARE(ourKeys.size(), fields.size());
    const auto field = guan->getField(key.trimmed().toStdString());
    QCOMPARE(field ? QByteArray::fromStdString(field->value) : QByteArray("<none>"), expected);
    if (!description.isEmpty()) {
        const QJsonObject bextChunk = walkedChunk(riffWalk(path), "bext");
        QCOMPARE(QByteArray::fromHex(bextChunk["payload"].toString().toLatin1()).left(description.size() + 1),
                 description + '\0');
        const QString text = QString::fromUtf8(description);
        QCOMPARE(ours.getBextDescription(),
                 text.toUtf8() == description ? text : QString::fromLatin1(description));
    }
}

void TestWavRewrite::guanoKeysReadingOtherwiseRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The refusal of a rewrite from the path.
    QTest::addColumn<QString>("error");
    const QByteArray tail = fmt(1, 1, 8000, 16) + chunk("data", rampPcm16(100));
    const QString keyError =
        QStringLiteral("Wav file not rewritten as a GUANO key cannot be written as it is\n");
    // Found by fuzzing: "||VersionSize" behind NUL bytes reads as "|VersionSize", which reads
    // as "VersionSize" once written; the chunk ends inside a line, before bytes that form no chunk.
    QTest::newRow("key of a bar behind NUL bytes")
        << readAll(
               QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/fixtures/wav/guano-key-behind-nul-bytes.wav"))
        << QStringLiteral("Wav file not rewritten as not all of its content was read\n");
    QTest::newRow("key of a bar") << riff(guano("GUANO|Version:1.0\n||Species:Myotis\n") + tail) << keyError;
    // "|a | b" reads as "a | b", which reads as "a|b" once written.
    QTest::newRow("blanks around a second bar")
        << riff(guano("GUANO|Version:1.0\n|a | b:x\n") + tail) << keyError;
}

// A GUANO key that the file holds and that would read back as another key once written: every
// write that is not refused reads back with the same fields, in memory as from a path; from a
// path the refusal leaves the file as it was.
void TestWavRewrite::guanoKeysReadingOtherwiseRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // A file that can be written reads back as written.
    rewriteReadsBack(bytes);
    if (QTest::currentTestFailed())
        return;

    const QString path = file(bytes);
    WavFile wav(path, true);
    try {
        wav.setGuanoAiStep(3);
        QFAIL("rewritten");
    } catch (const std::string &thrown) {
        QCOMPARE(QString::fromStdString(thrown), error);
    }
    QCOMPARE(readAll(path), bytes);
    QCOMPARE(folderEntries(dir->path()), QStringList{"a.wav"});
}

void TestWavRewrite::fuzzFindingsReadBack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QDir findings(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/fixtures/wav"));
    const QStringList names = findings.entryList(QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << readAll(findings.filePath(name));
}

// What the WAV fuzzer found, kept as its seeds: loaded, given a GUANO field and written in
// memory, each is refused or reads back whole, with the same chunks, audio and GUANO fields.
void TestWavRewrite::fuzzFindingsReadBack()
{
    QFETCH(QByteArray, bytes);
    rewriteReadsBack(bytes);

    // From a path, where the audio is copied from the file itself.
    const QString path = file(bytes);
    std::vector<bool> held;
    try {
        WavFile wav(path, true);
        for (const char *id : {"fmt ", "data", "guan", "wamd", "bext", "LIST"})
            held.push_back(bool(wav.getChunk(id)));
        QVERIFY(wav.setGuanoField("Note", "model 2"));
        wav.write();
    } catch (const std::string &) {
        QCOMPARE(readAll(path), bytes); // refused, and left as it was
        return;
    }
    WavFile back(path, true);
    QVERIFY(back.isReadInFull());
    std::vector<bool> reread;
    const QJsonObject walk = riffWalk(path, false);
    for (const char *id : {"fmt ", "data", "guan", "wamd", "bext", "LIST"}) {
        reread.push_back(bool(back.getChunk(id)));
        // A RIFF walk, which takes every pad byte, finds each chunk read (bytes kept after the
        // chunks may read to it as a chunk cut short too).
        QVERIFY2(!reread.back() || !walkedChunk(walk, QString::fromLatin1(id)).isEmpty(), id);
    }
    QVERIFY(reread == held);
    QCOMPARE(QString::fromStdString(back.getChunk("guan")->getField("Note")->value), QStringLiteral("model 2"));
}
