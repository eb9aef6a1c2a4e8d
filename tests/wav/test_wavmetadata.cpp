/*
 * Checks what happens to the metadata and bytes of WAV files when they are loaded, changed through
 * setters and written back. The tests build a file in memory from chunk helpers, store it in a
 * fresh temporary folder and load it through a wrapper that turns a thrown string into a return
 * value. They then compare the parsed fields, or the raw bytes on disk, with what is expected.
 * Where a load must not rewrite, the file first gets an old modification time, so the order is
 * write, age, load, check. The last tests kill rewrites in separate processes and compare creation
 * times.
 */
#include "test_wav.h"

#include "tests/wav/wavbuilder.h"
#include "wav/chunk.h"
#include "platform/files/atomicrewrite.h"
#include "platform/files/filetimes.h"
#include "wav/wavfile.h"

#include <memory>

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

using namespace wavbuild;

namespace {

// A whole second is used, so file systems that store coarse time stamps can hold it exactly. It is
// given in UTC, but QDateTime compares instants, so a local time read back from the file still
// matches.
const QDateTime oldTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);

// Returns the error text that WavFile throws as a std::string, or an empty string on success.
// Tests compare the result with std::string(), so an unexpected error shows its message in the
// test output. An exception of another type is not caught here.
std::string load(WavFile &wav, const QString &path, bool headerOnly = false)
{
    try {
        wav.load(path, headerOnly);
    } catch (const std::string &error) {
        return error;
    }
    return std::string();
}

std::string guano(const WavFile &wav, const std::string &key)
{
    const auto chunk = wav.getChunk("guan");
    const auto field = chunk ? chunk->getField(key) : nullptr;
    return field ? field->value : std::string("<none>");
}

// Gives the keys in the order the chunk holds them, so a comparison with a list checks order as
// well as content. Without a "guan" chunk the list is empty.
QStringList guanoKeys(const WavFile &wav)
{
    QStringList keys;
    if (const auto chunk = wav.getChunk("guan"))
        for (const auto &field : chunk->getFields())
            keys << QString::fromStdString(field->name);
    return keys;
}

// Sets an old modification time, so that a later rewrite shows.
void age(const QString &path)
{
    QFile f(path);
    // The file must be open before its time can be set. ReadWrite keeps the content, whereas
    // WriteOnly alone would cut the file to nothing.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(oldTime, QFileDevice::FileModificationTime));
}

bool untouched(const QString &path)
{
    // Works only after age() has run on the same path: a rewrite after that gives the file a
    // current modification time, and the two instants differ.
    return QFileInfo(path).lastModified() == oldTime;
}

QStringList wavFiles(const QString &folder)
{
    QStringList names;
    // Hidden files are listed too, so that a leftover recording whose name starts with a dot would
    // also be found.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
            names << name;
    return names;
}

// Walks the chunks and returns the offset of the chunk's id, or -1 if there is none. The size
// field is at the result plus 4 and the content at the result plus 8.
int chunkPos(const QByteArray &bytes, const QByteArray &id)
{
    // The first 12 bytes are "RIFF", the overall size and "WAVE", so the first chunk starts at 12.
    int pos = 12;
    while (pos + 8 <= bytes.size()) {
        if (bytes.mid(pos, 4) == id)
            return pos;
        const quint32 size = sizeAt(bytes, pos + 4);
        // Chunks start at even offsets, but the stored size leaves out the pad byte. A chunk of
        // size 11 moves the position by 8 + 11 + 1 = 20, one of size 10 by 18.
        pos += 8 + int(size) + int(size & 1);
    }
    return -1;
}

} // namespace

// QtTest calls init() before each test function and before each row of a data-driven one.
// Replacing the pointer deletes the previous folder with its files, so one row cannot see what
// another left.
void TestWavMetadata::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestWavMetadata::file(const QByteArray &bytes, const QString &name)
{
    return writeFile(dir->filePath(name), bytes);
}

void TestWavMetadata::audioMothConvertedOnLoad()
{
    // The artist text is 26 characters and a NUL, 27 bytes. The explicit length keeps that NUL in
    // the chunk, and the serial expected below must come out without it.
    const QByteArray list = info({{"ICMT", "Recorded at 21:00:00 24/02/2019 (UTC) by AudioMoth 24A04F085FDF2793"},
                                  {"IART", QByteArray("AudioMoth 24A04F085FDF2793\0", 27)}});
    // 8000 bytes of 16-bit mono are 4000 samples, which at 8000 Hz last 0.5 seconds: the
    // "0.500000" expected below.
    const QString path = file(riff(list + fmt(1, 1, 8000, 16) + bext("") + chunk("data", QByteArray(8000, '\1'))));
    WavFile wav;
    QCOMPARE(load(wav, path), std::string());

    // The file's own order stays; the new "guan" goes before the first chunk of a lower id.
    const QByteArray written = readAll(path);
    QCOMPARE(chunkOrder(written), (QList<QByteArray>{"guan", "LIST", "fmt ", "bext", "data"}));
    // The RIFF size counts what follows the first 8 bytes, so it has to grow with the inserted
    // chunk.
    QCOMPARE(int(sizeAt(written, 4)), written.size() - 8);
    WavFile again;
    // Comes after the first load, which rewrites the file and would replace the old time, and
    // before the second, whose lack of a rewrite is to be shown.
    age(path);
    QCOMPARE(load(again, path), std::string());
    QCOMPARE(guanoKeys(again), (QStringList{"GUANO|Version", "Make", "Model", "Serial", "Timestamp", "Samplerate",
                                            "Length"}));
    QCOMPARE(guano(again, "Make"), std::string("Open Acoustic Devices"));
    QCOMPARE(guano(again, "Serial"), std::string("24A04F085FDF2793"));
    // The comment's day-first date and its "(UTC)" become an ISO time with a "Z".
    QCOMPARE(guano(again, "Timestamp"), std::string("2019-02-24T21:00:00Z"));
    QCOMPARE(guano(again, "Samplerate"), std::string("8000"));
    QCOMPARE(guano(again, "Length"), std::string("0.500000"));
    QCOMPARE(chunkOrder(readAll(path)), (QList<QByteArray>{"guan", "LIST", "fmt ", "bext", "data"}));
    // Nothing changed, so the second load did not rewrite the file.
    QVERIFY(untouched(path));
}

void TestWavMetadata::guanoKeysKeepTheirLine()
{
    // Keys formed from vendor data may hold a colon or a line feed; written as they are, a reader
    // would split them into other keys and values.
    const QString path = file(riff(fmt(1, 1, 8000, 16) + chunk("data", QByteArray(800, '\1'))));
    WavFile wav;
    QCOMPARE(load(wav, path), std::string());
    // The colon and the line feed each become a blank, so the key is stored as "PET|Profile a b
    // c", the form read back below.
    QVERIFY(wav.setGuanoField("PET|Profile a:b\nc", "v"));
    // After the same replacement nothing but blanks remains of this key, so there is no name to
    // store and the call returns false.
    QVERIFY(!wav.setGuanoField(" : \n", "lost"));
    // Keys that only their colon or line feed told apart are not merged into one: the later
    // one is refused, whichever way round; the same key set again is no collision.
    QVERIFY(!wav.setGuanoField("PET|Profile a b c", "second"));
    QVERIFY(!wav.setGuanoField("PET|Profile a:b:c", "third"));
    // The unconverted key is remembered as the owner of the stored one, so setting it again
    // replaces "v" by "w" instead of counting as a collision.
    QVERIFY(wav.setGuanoField("PET|Profile a:b\nc", "w"));
    QVERIFY(wav.setGuanoField("PET|Gain x", "80"));
    QVERIFY(!wav.setGuanoField("PET|Gain:x", "81"));
    // setGuanoField() changes the field in memory; write() brings it to the file before the second
    // object loads it.
    wav.write();
    WavFile again;
    QCOMPARE(load(again, path), std::string());
    QCOMPARE(guano(again, "PET|Profile a b c"), std::string("w"));
    QCOMPARE(guano(again, "PET|Gain x"), std::string("80"));
    // The refused calls must leave no trace, so the list of keys is compared as well as the
    // values.
    QCOMPARE(guanoKeys(again).filter(QStringLiteral("PET|")), (QStringList{"PET|Profile a b c", "PET|Gain x"}));
}

void TestWavMetadata::bextDescription_data()
{
    // A Description holds up to four parts between bars: manual species, automatic species,
    // acceptance and note. The column "after" is the Description expected in the file once the
    // load has converted it, empty when the parts have moved to GUANO.
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("autoId");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("after");
    const QString none = QStringLiteral("<none>");
    // Several species are joined by " + " in the Description and by a comma in GUANO, so "Myotis
    // myotis + Myotis daubentonii" becomes "Myotis myotis,Myotis daubentonii".
    QTest::newRow("four parts") << QByteArray("Myotis myotis + Myotis daubentonii|Pipistrellus pipistrellus|yes|windy night")
                                << "Myotis myotis,Myotis daubentonii" << "Pipistrellus pipistrellus" << "yes"
                                << "windy night" << QString();
    QTest::newRow("no bar") << QByteArray("Myotis nattereri") << "Myotis nattereri" << none << none << none
                            << QString();
    QTest::newRow("empty first part") << QByteArray("|Eptesicus serotinus||") << none << "Eptesicus serotinus"
                                      << none << none << QString();
    // The empty item before the first " + " is kept as an empty item, so the value starts with a
    // comma.
    QTest::newRow("leading empty item") << QByteArray(" + Myotis myotis") << ",Myotis myotis" << none << none
                                        << none << QString();
    // Five parts do not fit the four fields, so nothing is converted and the Description stays as
    // it was.
    QTest::newRow("five parts") << QByteArray("a|b|c|d|e") << none << none << none << none << "a|b|c|d|e";
    // GUANO reads the two characters "\n" of a note as a line feed: such a note cannot go over,
    // so the Description stays whole.
    const QByteArray path = "Myotis + Eptesicus|Pipistrellus|yes|see C:\\new\\night.txt";
    QTest::newRow("note naming C:\\new") << path << none << none << none << none << QString::fromLatin1(path);
    QTest::newRow("all NUL") << QByteArray(256, '\0') << none << none << none << none << QString();
    // A last byte that may be Latin-1 or a cut UTF-8 character: the fields go over as Latin-1,
    // and the Description stays, so that the byte stays in the file.
    const QString manualId = QStringLiteral("Myotis myotis");
    QTest::newRow("Latin-1 or cut last character")
        << QByteArray("Myotis myotis|Pip|yes|Kommentar \xE4") << manualId << QStringLiteral("Pip")
        << QStringLiteral("yes") << QStringLiteral("Kommentar \u00E4")
        << QStringLiteral("Myotis myotis|Pip|yes|Kommentar \u00E4");
    // Read as Latin-1, a cut 3-byte character would end in a control character: it is cut.
    QTest::newRow("cut 3-byte last character")
        << QByteArray("Myotis myotis|Pip|yes|Kommentar \xE2\x82") << manualId << QStringLiteral("Pip")
        << QStringLiteral("yes") << QStringLiteral("Kommentar") << QString();
}

void TestWavMetadata::bextDescription()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, manual);
    QFETCH(QString, autoId);
    QFETCH(QString, accepted);
    QFETCH(QString, note);
    QFETCH(QString, after);
    // 800 bytes of 16-bit mono are 400 samples, or 0.05 seconds at 8000 Hz, which gives the Length
    // checked below.
    const QString path = file(riff(fmt(1, 1, 8000, 16) + bext(description, "UltraSoundGate 116") +
                                   chunk("data", QByteArray(800, '\0'))));
    WavFile wav;
    QCOMPARE(load(wav, path), std::string());
    WavFile reread;
    age(path);
    // The second load is header only and must find the converted fields in the file itself, since
    // it shares nothing with the first object.
    QCOMPARE(load(reread, path, true), std::string());
    QCOMPARE(QString::fromStdString(guano(reread, "Species Manual ID")), manual);
    QCOMPARE(QString::fromStdString(guano(reread, "Species Auto ID")), autoId);
    QCOMPARE(QString::fromStdString(guano(reread, "NOX|Proposal Accepted")), accepted);
    QCOMPARE(QString::fromStdString(guano(reread, "Note")), note);
    QCOMPARE(reread.getBextDescription(), after);
    QCOMPARE(guano(reread, "Make"), std::string("Avisoft Bioacoustics"));
    QCOMPARE(guano(reread, "Model"), std::string("UltraSoundGate 116"));
    QCOMPARE(guano(reread, "Timestamp"), std::string("2024-05-06T22:10:05"));
    QCOMPARE(guano(reread, "Length"), std::string("0.050000"));
    // A second load finds nothing new to write, also when the Description stays.
    QVERIFY(untouched(path));
    const QByteArray bytes = readAll(path);
    // The Description is the first 256 bytes of the chunk's content. Once converted it must be
    // cleared to NULs over its full width, so that no tail of the old text stays behind.
    if (after.isEmpty())
        QCOMPARE(bytes.mid(chunkPos(bytes, "bext") + 8, 256), QByteArray(256, '\0'));

    // What the detector stores later stays: a Description that stays is not converted over it.
    reread.setGuanoSpeciesAutoId({QStringLiteral("Nyctalus noctula")});
    WavFile third;
    QCOMPARE(load(third, path, true), std::string());
    QCOMPARE(guano(third, "Species Auto ID"), std::string("Nyctalus noctula"));
    QCOMPARE(third.getBextDescription(), after);
}

void TestWavMetadata::wamdConversion()
{
    // Record 5 carries the time with its offset and record 15 the time expansion as a 16-bit
    // number, not as text.
    const QByteArray records = wamdRecord(1, "EMTouch") + wamdRecord(3, "1.2") +
                               wamdRecord(5, "2024-05-06 22:10:05-05:00") + wamdRecord(10, "n1") +
                               wamdRecord(15, le16(10));
    const QString path = file(riff(fmt(1, 1, 38400, 8) + chunk("wamd", records) + chunk("data", QByteArray(3840, '\x80'))));
    WavFile wav;
    QCOMPARE(load(wav, path), std::string());
    WavFile reread;
    QCOMPARE(load(reread, path), std::string());
    QCOMPARE(guanoKeys(reread), (QStringList{"GUANO|Version", "Timestamp", "Note", "Make", "Model",
                                             "Firmware Version", "TE", "Samplerate", "Length"}));
    // The blank between date and time becomes a "T", and the offset -05:00 is kept rather than
    // converted to UTC.
    QCOMPARE(guano(reread, "Timestamp"), std::string("2024-05-06T22:10:05-05:00"));
    QCOMPARE(guano(reread, "Make"), std::string("Wildlife Acoustics, Inc."));
    QCOMPARE(guano(reread, "TE"), std::string("10"));
    // The format chunk says 38400 Hz; multiplied by the expansion factor 10 this gives the rate of
    // 384000 Hz.
    QCOMPARE(guano(reread, "Samplerate"), std::string("384000"));
    QCOMPARE(guano(reread, "Length"), std::string("1.000000"));
    // With "guan" and "wamd" both present the file is left alone.
    age(path);
    WavFile third;
    QCOMPARE(load(third, path), std::string());
    QVERIFY(untouched(path));
}

void TestWavMetadata::plainFileUntouched()
{
    // A stereo 16-bit frame takes 4 bytes, so 96000 bytes are 24000 frames, half a second at 48000
    // Hz.
    const QByteArray bytes = riff(fmt(1, 2, 48000, 16) + chunk("data", QByteArray(96000, '\0')));
    const QString path = file(bytes);
    // Must come before the load: with no vendor metadata in the file, the Timestamp is taken from
    // this modification time.
    age(path);
    WavFile wav;
    QCOMPARE(load(wav, path), std::string());
    // These fields exist in memory only. Values worked out from the format and the file time are
    // no reason to rewrite a recording.
    QCOMPARE(guanoKeys(wav), (QStringList{"GUANO|Version", "Timestamp", "Samplerate", "Length"}));
    QCOMPARE(guano(wav, "Length"), std::string("0.500000"));
    // The file time is given as local time, without an offset, so the expected text is converted
    // in the same way and holds in whichever time zone the test runs.
    QCOMPARE(guano(wav, "Timestamp"), oldTime.toLocalTime().toString(Qt::ISODate).toStdString());
    QVERIFY(untouched(path));
    // The modification time alone would not show a changed byte, so the content is compared too.
    QCOMPARE(readAll(path), bytes);
}

void TestWavMetadata::timestampGetters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("expected");
    const QDate day(2019, 2, 24);
    // Text without a zone is read as local time, "Z" as UTC, and a signed offset is kept as that
    // offset.
    QTest::newRow("local") << QByteArray("2019-02-24 21:00:00") << QDateTime(day, QTime(21, 0), Qt::LocalTime);
    QTest::newRow("utc") << QByteArray("2019-02-24 21:00:00Z") << QDateTime(day, QTime(21, 0), Qt::UTC);
    QTest::newRow("ms local") << QByteArray("2019-02-24T21:00:00.123")
                              << QDateTime(day, QTime(21, 0, 0, 123), Qt::LocalTime);
    QTest::newRow("ms utc") << QByteArray("2019-02-24T21:00:00.123Z") << QDateTime(day, QTime(21, 0, 0, 123), Qt::UTC);
    QTest::newRow("offset") << QByteArray("2019-02-24T21:00:00+02:00")
                            << QDateTime(day, QTime(21, 0), Qt::OffsetFromUTC, 7200);
    // QDateTime holds milliseconds, so the last three digits of microseconds are dropped: .123456
    // becomes .123.
    QTest::newRow("us local") << QByteArray("2019-02-24T21:00:00.123456")
                              << QDateTime(day, QTime(21, 0, 0, 123), Qt::LocalTime);
    QTest::newRow("us utc") << QByteArray("2019-02-24T21:00:00.123456Z")
                            << QDateTime(day, QTime(21, 0, 0, 123), Qt::UTC);
    QTest::newRow("ms offset no colon") << QByteArray("2019-02-24T21:00:00.123+0200")
                                        << QDateTime(day, QTime(21, 0, 0, 123), Qt::OffsetFromUTC, 7200);
    // Five hours behind UTC are -5 * 3600 = -18000 seconds.
    QTest::newRow("ms offset") << QByteArray("2019-02-24T21:00:00.123-05:00")
                               << QDateTime(day, QTime(21, 0, 0, 123), Qt::OffsetFromUTC, -18000);
    QTest::newRow("us offset no colon") << QByteArray("2019-02-24T21:00:00.123456+0200")
                                        << QDateTime(day, QTime(21, 0, 0, 123), Qt::OffsetFromUTC, 7200);
    // Blanks around the value and a blank in place of the "T" are accepted.
    QTest::newRow("us offset") << QByteArray(" 2019-02-24 21:00:00.123456+02:00 ")
                               << QDateTime(day, QTime(21, 0, 0, 123), Qt::OffsetFromUTC, 7200);
    QTest::newRow("date only") << QByteArray("2019-02-24") << QDateTime();
    // Has the length of a full time stamp, 19 characters, but hour 25 and minute 61 do not exist.
    // The result must be invalid, not a time carried over to the next day.
    QTest::newRow("garbage of 19") << QByteArray("2019-02-24 25:61:00") << QDateTime();
}

void TestWavMetadata::timestampGetters()
{
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, expected);
    WavFile wav;
    QCOMPARE(load(wav, file(riff(guano("GUANO|Version:1.0\nTimestamp:" + text + "\n") + fmt(1, 1, 8000, 16))), true),
             std::string());
    const QDateTime got = wav.getGuanoTimestamp();
    // Validity is compared first, since the checks of zone and offset mean something only for a
    // valid time.
    QCOMPARE(got.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(got, expected);
        // Two QDateTime values are equal when they name the same instant, so 21:00+02:00 would
        // equal 19:00 UTC. The kind of zone and the offset therefore need checks of their own.
        QCOMPARE(got.timeSpec(), expected.timeSpec());
        QCOMPARE(got.offsetFromUtc(), expected.offsetFromUtc());
    }
}

void TestWavMetadata::otherGetters()
{
    const QByteArray moth = info({{"IART", "AudioMoth 24A04F085FDF2793"},
                                  {"ICMT", "Recorded at 21:00:00 24/02/2019 (UTC)"}});
    WavFile wav;
    QCOMPARE(load(wav, file(riff(moth + fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n"))), true), std::string());
    QCOMPARE(wav.getAudioMothSerial(), QStringLiteral("24A04F085FDF2793"));
    QCOMPARE(wav.getAudioMothTimestamp(), QDateTime(QDate(2019, 2, 24), QTime(21, 0), Qt::UTC));
    // The GUANO chunk here has no Timestamp, so the general getter has to fall back to the time in
    // the AudioMoth comment.
    QCOMPARE(wav.getMetadataTimestamp(), wav.getAudioMothTimestamp());

    WavFile other;
    // The artist does not start with "AudioMoth", so no serial is expected. The bext time 25:00:00
    // is not valid, and the getter then gives midnight of the valid date.
    QCOMPARE(load(other, file(riff(info({{"IART", "Someone"}}) + bext("", "x", "2024-05-06", "25:00:00") +
                                   guano("GUANO|Version:1.0\n")),
                              "b.wav"),
                  true),
             std::string());
    QVERIFY(other.getAudioMothSerial().isEmpty());
    QCOMPARE(other.getBextTimestamp(), QDateTime(QDate(2024, 5, 6), QTime(0, 0), Qt::LocalTime));

    const QByteArray wamdMinus = chunk("wamd", wamdRecord(5, "2024-05-06 22:10:05-05:00"));
    const QByteArray wamdZero = chunk("wamd", wamdRecord(5, "2024-05-06 22:10:05+00:00"));
    WavFile minus;
    QCOMPARE(load(minus, file(riff(guano("GUANO|Version:1.0\n") + wamdMinus), "c.wav"), true), std::string());
    // A negative offset must keep its sign: -05:00 is -18000 seconds.
    QCOMPARE(minus.getWamdTimestamp().offsetFromUtc(), -5 * 3600);
    WavFile zero;
    QCOMPARE(load(zero, file(riff(guano("GUANO|Version:1.0\n") + wamdZero), "d.wav"), true), std::string());
    // An offset of zero is given as UTC, not as an offset of 0 seconds, so the kind of zone is
    // checked.
    QCOMPARE(zero.getWamdTimestamp().timeSpec(), Qt::UTC);

    // Fills the two texts, 8 + 18 = 26 bytes, with 50 NULs up to the 76 bytes used for this chunk.
    auto timeChunk = [](const QByteArray &filetime) {
        QByteArray c = fixedText("FILE", 8) + fixedText(filetime, 18);
        return chunk("TIME", c + QByteArray(76 - c.size(), '\0'));
    };
    // The time must match its pattern exactly: a day of one digit or a blank at the end makes it
    // invalid.
    for (const auto &row : {qMakePair(QByteArray("06/05/24 22:10:05"), true), qMakePair(QByteArray("6/05/24 22:10:05"), false),
                            qMakePair(QByteArray("06/05/24 22:10:05 "), false)}) {
        WavFile time;
        QCOMPARE(load(time, file(riff(guano("GUANO|Version:1.0\n") + timeChunk(row.first)), "e.wav"), true),
                 std::string());
        QCOMPARE(time.getTimeChunkTimestamp().isValid(), row.second);
    }
}

void TestWavMetadata::guanoFieldRules()
{
    WavFile wav;
    // Setting a field in a file object that was never loaded creates the "guan" chunk, with
    // GUANO|Version as its first key.
    QVERIFY(wav.setGuanoField("Note", "first"));
    QCOMPARE(guanoKeys(wav), (QStringList{"GUANO|Version", "Note"}));
    QCOMPARE(guano(wav, "GUANO|Version"), std::string("1.0"));
    QVERIFY(wav.setGuanoField("Make", "x"));
    // An existing key gets the new value at its old place, so "Note" stays ahead of "Make" in the
    // list below.
    QVERIFY(wav.setGuanoField("Note", "second"));
    // Keys differ by case: "note" is a field of its own and leaves "Note" alone.
    QVERIFY(wav.setGuanoField("note", "other"));
    QVERIFY(wav.setGuanoField("Old Note", "blank"));
    // GUANO readers strip a key's blanks, also around its namespace: the key is stored as they
    // read it, and one that only those blanks tell apart from another is refused.
    QVERIFY(!wav.setGuanoField("Note ", "blank"));
    // Stored as "NOX|Spaced": blanks go from both ends and from both sides of the bar.
    QVERIFY(wav.setGuanoField(" NOX | Spaced ", "x"));
    QVERIFY(!wav.setGuanoField("|Spaced", "x"));
    QCOMPARE(guanoKeys(wav), (QStringList{"GUANO|Version", "Note", "Make", "note", "Old Note", "NOX|Spaced"}));
    QCOMPARE(guano(wav, "Note"), std::string("second"));
    try {
        wav.createChunk("abcd");
        // Reached only if createChunk() did not throw. Without it, a missing error would pass
        // unnoticed.
        QFAIL("no error for an unknown chunk type");
    } catch (const std::string &error) {
        QCOMPARE(error, std::string("Chunk Type unknown\n"));
    }
    wav.createChunk("fact");
    // A new chunk comes with its catalogue fields, here one 4-byte number filled with zero bytes.
    QCOMPARE(wav.getChunk("fact")->getField("SampleLength")->value, std::string(4, '\0'));

    // A line break must not start a new key in the file: only a multi-line field ("Note") has a
    // way to write it; anywhere else the value is refused and the file stays as it was.
    const QByteArray original = riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n") + chunk("data", pcm16({1})));
    const QString path = file(original);
    WavFile target;
    QCOMPARE(load(target, path, true), std::string());
    try {
        // Unlike setGuanoField(), which returns false, this setter throws when its value is
        // refused, and it does so before the file is touched.
        target.setGuanoAiVersion(QStringLiteral("model 2\nInjected:1"));
        QFAIL("a line feed in a single-line field was written");
    } catch (const std::string &error) {
        QCOMPARE(error, std::string("Error changing Guano NOX|AI Settings|Version\n"));
    }
    QCOMPARE(readAll(path), original);

    // A value added to the chunk directly is held to the same rules by the writer.
    const auto guan = target.getChunk("guan");
    QVERIFY(guan);
    // Goes round the checks of setGuanoField(). The chunk is the one the file object holds, so the
    // following write() sees the added field. Type 5 is text.
    guan->addField({5, 0, "Note", "a\nInjected:2\rthree"});
    target.write();
    WavFile third;
    QCOMPARE(load(third, path, true), std::string());
    QCOMPARE(guano(third, "Note"), std::string("a\nInjected:2\rthree"));
    // The text after the line feed must not have become a key named "Injected".
    QCOMPARE(guanoKeys(third), (QStringList{"GUANO|Version", "Note"}));
    // Written again unchanged, the file stays byte for byte the same.
    const QByteArray once = readAll(path);
    third.write();
    QCOMPARE(readAll(path), once);
    // A line feed in a single-line field, white space that readers strip, bytes that are not
    // UTF-8: each refuses the rewrite.
    for (const char *value : {"two\nlines", " spaced", "tab\t", "gr\xFCn"}) {
        // A new object for each value, since the bad field added to the previous one would make
        // the next write fail too.
        WavFile fourth;
        QCOMPARE(load(fourth, path, true), std::string());
        fourth.getChunk("guan")->addField({5, 0, "Make", value});
        try {
            fourth.write();
            // Uses the value as the message, so the output names the one that was wrongly
            // accepted.
            QFAIL(value);
        } catch (const std::string &error) {
            QCOMPARE(error, std::string("Wav file not rewritten as a GUANO value cannot be written as it is\n"));
        }
        QCOMPARE(readAll(path), once);
    }
}

void TestWavMetadata::guanoValuesReadBack_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // The line the file holds; empty when the value is refused.
    QTest::addColumn<QByteArray>("line");
    // Outside multi-line fields the characters "\n" of a path have no special meaning, so the path
    // is stored as it stands.
    QTest::newRow("Windows path") << QByteArray("Original Filename") << QByteArray("C:\\new\\night.wav")
                                  << QByteArray("Original Filename:C:\\new\\night.wav");
    QTest::newRow("backslash at the end") << QByteArray("PET|Folder") << QByteArray("D:\\")
                                          << QByteArray("PET|Folder:D:\\");
    // The line feed goes into the file as a backslash and an "n", which keeps the note on one
    // line.
    QTest::newRow("note of two lines") << QByteArray("Note") << QByteArray("one\ntwo")
                                       << QByteArray("Note:one\\ntwo");
    // A backslash before another letter is not ambiguous in a note, so this value is accepted.
    QTest::newRow("note with a backslash") << QByteArray("Note") << QByteArray("at C:\\data")
                                           << QByteArray("Note:at C:\\data");
    // GUANO reads the two characters "\n" of a note as a line feed and has no way to write them.
    QTest::newRow("note naming C:\\new") << QByteArray("Note") << QByteArray("C:\\new") << QByteArray();
    QTest::newRow("line feed in a plain field") << QByteArray("Make") << QByteArray("a\nb") << QByteArray();
}

// What a setter stores reads back the same through our reader and as GUANO's own rules read the
// line (a multi-line field turns "\n" into a line feed, any other field is taken as it stands),
// or it is refused and the file is left as it was.
void TestWavMetadata::guanoValuesReadBack()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, line);
    const QByteArray original = riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n") + chunk("data", pcm16({1})));
    const QString path = file(original);
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    // An empty "line" column stands for a refusal, so the setter's result must be true exactly
    // when the row has a line.
    QCOMPARE(wav.setGuanoField(key.toStdString(), value.toStdString()), !line.isEmpty());
    // Also called after a refusal: writing must then give back the original bytes, which shows
    // that the refused value left nothing in memory.
    wav.write();
    const QByteArray written = readAll(path);
    if (line.isEmpty()) {
        QCOMPARE(written, original);
        return;
    }
    // The line feeds on both sides make sure that the whole line matches, not just a part of a
    // longer one.
    QVERIFY2(written.contains("\n" + line + "\n"), written.constData());
    // Reads the line by GUANO's rules without help from WavFile, so an error made alike by the
    // writer and the reader would still show. The cut is at the first colon, since a value such as
    // "D:\" has one of its own.
    QByteArray asGuano = line.mid(line.indexOf(':') + 1).trimmed();
    if (key == "Note")
        asGuano.replace("\\n", "\n");
    QCOMPARE(asGuano, value);
    WavFile again;
    QCOMPARE(load(again, path, true), std::string());
    QCOMPARE(guano(again, key.toStdString()), value.toStdString());
}

void TestWavMetadata::aiSettersOrderAndFormats()
{
    const QString path = file(riff(fmt(1, 1, 8000, 16) + chunk("data", pcm16({1, 2, 3, 4}))));
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    // These setters write the file themselves, one rewrite for each call, so the second object can
    // load the results without a call to write().
    wav.setGuanoSpeciesAutoId({QStringLiteral("Myotis myotis"), QStringLiteral("Nyctalus noctula")});
    wav.setGuanoAiStep(-3);
    wav.setGuanoAiMinimumCallDistance(12);
    wav.setGuanoAiVersion(QStringLiteral("2.1"));
    wav.setGuanoAiThreshold(0.7f);
    WavFile reread;
    QCOMPARE(load(reread, path), std::string());
    // New keys go to the end in the order of the calls, after the ones that the first load worked
    // out from the file.
    QCOMPARE(guanoKeys(reread), (QStringList{"GUANO|Version", "Timestamp", "Samplerate", "Length", "Species Auto ID",
                                             "NOX|AI Settings|Step", "NOX|AI Settings|MinimumCallDistance",
                                             "NOX|AI Settings|Version", "NOX|AI Settings|Threshold"}));
    QCOMPARE(guano(reread, "Species Auto ID"), std::string("Myotis myotis,Nyctalus noctula"));
    QCOMPARE(guano(reread, "NOX|AI Settings|Step"), std::string("-3"));
    QCOMPARE(guano(reread, "NOX|AI Settings|MinimumCallDistance"), std::string("12"));
    QCOMPARE(guano(reread, "NOX|AI Settings|Threshold"), std::string("0.7"));
    // Five rewrites must leave the four samples in place.
    QCOMPARE(reread.getChannelSamples(1).size(), size_t(4));

    reread.setGuanoSpeciesAutoId({QStringLiteral("Myotis myotis")});
    // The shorter list replaces the old value. The closing line feed proves that nothing of
    // "Nyctalus noctula" remains behind it.
    QVERIFY(readAll(path).contains("\nSpecies Auto ID:Myotis myotis\n"));
    // GUANO readers skip a key without a value: an empty list leaves no key.
    reread.setGuanoSpeciesAutoId({});
    QVERIFY(!readAll(path).contains("Species Auto ID"));
    // No temporary file of the rewrites may be left under a name that looks like a recording.
    QCOMPARE(wavFiles(dir->path()), QStringList{"a.wav"});
}

void TestWavMetadata::thresholdFormat_data()
{
    QTest::addColumn<float>("threshold");
    QTest::addColumn<QString>("text");
    // The text has at most six significant digits and no trailing zeros. The float 0.7f is really
    // 0.69999999, which rounds to "0.7"; values below 0.0001 and from a million up use an
    // exponent.
    QTest::newRow("0.5") << 0.5f << "0.5";
    QTest::newRow("0.7") << 0.7f << "0.7";
    QTest::newRow("0.0001") << 0.0001f << "0.0001";
    QTest::newRow("0.00001") << 0.00001f << "1e-05";
    QTest::newRow("0") << 0.0f << "0";
    QTest::newRow("large") << 1234567.0f << "1.23457e+06";
}

void TestWavMetadata::thresholdFormat()
{
    QFETCH(float, threshold);
    QFETCH(QString, text);
    const QString path = file(riff(fmt(1, 1, 8000, 16) + chunk("data", pcm16({1}))));
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    wav.setGuanoAiThreshold(threshold);
    // With the line feeds around it, "0" cannot match the start of "0.5".
    QVERIFY(readAll(path).contains("\nNOX|AI Settings|Threshold:" + text.toUtf8() + "\n"));
}

void TestWavMetadata::setBextDescriptionRules()
{
    const QString path = file(riff(fmt(1, 1, 8000, 16) + bext("") + guano("GUANO|Version:1.0\n") +
                                   chunk("data", pcm16({1}))));
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    // 300 characters are cut to the 256 of the field, and the call still succeeds.
    QVERIFY(wav.setBextDescription(QString(300, QLatin1Char('a'))));
    QByteArray bytes = readAll(path);
    const int bextPos = chunkPos(bytes, "bext");
    // Compares one byte more than the field holds: byte 257 is the first letter of the next field,
    // "U", which a longer write would have overwritten.
    QCOMPARE(bytes.mid(bextPos + 8, 257), QByteArray(256, 'a') + fixedText("USGH", 1));
    // An empty text clears the field with NULs; the chunk itself stays.
    QVERIFY(wav.setBextDescription(QString()));
    bytes = readAll(path);
    QCOMPARE(bytes.mid(chunkPos(bytes, "bext") + 8, 256), QByteArray(256, '\0'));

    const QString plain = file(riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n")), "b.wav");
    age(plain);
    WavFile noBext;
    QCOMPARE(load(noBext, plain, true), std::string());
    // Without a "bext" chunk the call returns false. It neither creates the chunk nor rewrites the
    // file.
    QVERIFY(!noBext.setBextDescription(QStringLiteral("x")));
    QVERIFY(untouched(plain));
}

void TestWavMetadata::writerLayout()
{
    const QString path = file(riff(fmt(1, 1, 8000, 16, -1, true) + chunk("data", pcm16({7, 8}))));
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    wav.setGuanoAiStep(5);
    const QByteArray bytes = readAll(path);
    QCOMPARE(bytes.left(4), QByteArray("RIFF"));
    QCOMPARE(int(sizeAt(bytes, 4)), bytes.size() - 8);
    QCOMPARE(bytes.mid(8, 4), QByteArray("WAVE"));
    QCOMPARE(chunkOrder(bytes), (QList<QByteArray>{"guan", "fmt ", "data"}));
    // The RIFF header takes 12 bytes and the chunk's own header 8, so the text of the first chunk
    // starts at 20.
    QVERIFY(bytes.mid(20).startsWith("GUANO|Version:1.0\n"));
    // The text is brought to an even length inside the chunk, so the size itself is even and no
    // pad byte follows.
    QCOMPARE(sizeAt(bytes, chunkPos(bytes, "guan") + 4) % 2, 0u);
    // The format was not changed: it keeps its 18 bytes.
    QCOMPARE(sizeAt(bytes, chunkPos(bytes, "fmt ") + 4), 18u);
    // With "data" as the last chunk and an even size, the file ends with the two samples, 4 bytes.
    QCOMPARE(bytes.right(4), pcm16({7, 8}));
}

void TestWavMetadata::writerChunkOrderAndPadding()
{
    // LIST, fmt, wamd, data keep their order, the new guan goes first; odd sizes padded as RIFF says.
    const QByteArray list = info({{"INAM", "abc"}});
    const QByteArray wamd = chunk("wamd", wamdRecord(1, "ABCDE"));
    const QString path = file(riff(list + fmt(1, 1, 8000, 8) + wamd + chunk("data", QByteArray::fromHex("010203"))));
    WavFile wav;
    QCOMPARE(load(wav, path), std::string());
    const QByteArray bytes = readAll(path);
    QCOMPARE(chunkOrder(bytes), (QList<QByteArray>{"guan", "LIST", "fmt ", "wamd", "data"}));
    QCOMPARE(int(sizeAt(bytes, 4)), bytes.size() - 8);
    const int wamdPos = chunkPos(bytes, "wamd");
    // A record has a 2-byte id, a 4-byte length and its text: 2 + 4 + 5 = 11, an odd size.
    QCOMPARE(sizeAt(bytes, wamdPos + 4), 11u);
    // The pad byte lies right behind the 11 bytes of content and is not counted in the size.
    QCOMPARE(bytes.at(wamdPos + 8 + 11), '\0');
    const int guanPos = chunkPos(bytes, "guan");
    const quint32 guanSize = sizeAt(bytes, guanPos + 4);
    QCOMPARE(guanSize % 2, 0u);
    const QByteArray text = bytes.mid(guanPos + 8, int(guanSize));
    // The text ends with a line feed, followed by one NUL when its length would otherwise be odd.
    QVERIFY(text.endsWith('\n') || text.endsWith(QByteArray("\n\0", 2)));
    const int dataPos = chunkPos(bytes, "data");
    // The data keeps its odd size and its pad byte, so that every reader sees the same samples.
    QCOMPARE(sizeAt(bytes, dataPos + 4), 3u);
    QCOMPARE(bytes.mid(dataPos + 8, 4), QByteArray::fromHex("01020300"));
    // "INFO" takes 4 bytes, the entry's header 8 and "abc" 3, which makes 15. The pad byte is
    // again left out.
    QCOMPARE(sizeAt(bytes, chunkPos(bytes, "LIST") + 4), 15u);
}

void TestWavMetadata::writerCatalogueWidths()
{
    // Skips the 8 bytes of the chunk header and keeps 400 of the 602 bytes of content, as in a
    // recorder's cut-off chunk.
    QByteArray shortBext = bext("").mid(8, 400);
    const QString path = file(riff(fmtExtensible(1, 1, 8000, 16) + chunk("bext", shortBext) +
                                   guano("GUANO|Version:1.0\n") + chunk("data", pcm16({3}))));
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    wav.setGuanoAiStep(1);
    // A short bext left alone keeps its size; one that changes gets its full width.
    QCOMPARE(sizeAt(readAll(path), chunkPos(readAll(path), "bext") + 4), 400u);
    QVERIFY(wav.setBextDescription("changed"));
    const QByteArray bytes = readAll(path);
    // The extensible format keeps its 40 bytes, although the file has been rewritten twice.
    QCOMPARE(sizeAt(bytes, chunkPos(bytes, "fmt ") + 4), 40u);
    QCOMPARE(sizeAt(bytes, chunkPos(bytes, "bext") + 4), 602u);
    WavFile reread;
    QCOMPARE(load(reread, path), std::string());
    QCOMPARE(reread.getChannelSamples(1), std::vector<float>{3 / 32768.0f});
    // Date and time lie within the first 400 bytes, in front of the part that was filled up, so
    // widening the chunk must not move them.
    QCOMPARE(reread.getBextTimestamp(), wav.getBextTimestamp());
}

void TestWavMetadata::writerFailuresKeepOriginal()
{
    const QByteArray original = riff(fmt(1, 1, 8000, 16) + guano("GUANO|Version:1.0\n") + chunk("data", pcm16({1, 2})));

    // A value longer than its field.
    const QString path = file(original);
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    // Three bytes for a field of two. The value is changed in memory only and comes to light when
    // the setter below writes the file.
    wav.getChunk("fmt ")->getField("Channels")->value = "abc";
    try {
        wav.setGuanoAiStep(1);
        QFAIL("no error for an oversized field");
    } catch (const std::string &error) {
        QCOMPARE(error, std::string("Size of the field's value is greater than the defined size\n"));
    }
    // The error came up during the rewrite, so this shows that the recording is not touched until
    // the new content is complete.
    QCOMPARE(readAll(path), original);

    // A folder that has gone away: the write is reported, nothing is created.
    QVERIFY(QDir(dir->path()).mkdir("sub"));
    const QString inSub = writeFile(dir->filePath("sub/b.wav"), original);
    WavFile moved;
    QCOMPARE(load(moved, inSub, true), std::string());
    // The object still holds the old path, whose folder no longer exists when the setter wants to
    // write.
    QVERIFY(QDir(dir->path()).rename("sub", "sub2"));
    try {
        moved.setGuanoAiStep(1);
        QFAIL("no error for an unwritable file");
    } catch (const std::string &error) {
        QCOMPARE(error, std::string("Cannot write wav file\n"));
    }
    QVERIFY(!QFileInfo::exists(dir->filePath("sub")));
    QCOMPARE(readAll(dir->filePath("sub2/b.wav")), original);

    // A name too long for the temporary file beside it: loading still converts in memory and
    // leaves the file alone; an explicit setter reports the failed write.
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".wav");
    const QByteArray vendor = riff(fmt(1, 1, 8000, 16) + bext("Myotis myotis") + chunk("data", pcm16({1, 2})));
    const QString longPath = file(vendor, longName);
    QVERIFY(!longPath.isEmpty());
    WavFile unwritable;
    QCOMPARE(load(unwritable, longPath, true), std::string());
    // The converted field must be there although it could not be written: a failed rewrite during
    // a load is not an error of the load.
    QCOMPARE(guano(unwritable, "Species Manual ID"), std::string("Myotis myotis"));
    QCOMPARE(readAll(longPath), vendor);
    try {
        unwritable.setGuanoAiStep(1);
        QFAIL("no error for an unwritable file");
    } catch (const std::string &error) {
        QCOMPARE(error, std::string("Cannot write wav file\n"));
    }
    QCOMPARE(readAll(longPath), vendor);
    // Removed so that the listings at the end count only the other files.
    QVERIFY(QFile::remove(longPath));

    // A short recording that needs converting is not padded with invented samples: it is
    // converted in memory, and a setter refuses to rewrite it.
    const QByteArray truncated = riff(fmt(1, 1, 8000, 16) + bext("Myotis myotis") + chunkSized("data", 1000, pcm16({1})));
    const QString shortPath = file(truncated, "c.wav");
    WavFile shortFile;
    QCOMPARE(load(shortFile, shortPath, true), std::string());
    QCOMPARE(guano(shortFile, "Species Manual ID"), std::string("Myotis myotis"));
    QVERIFY(!shortFile.isReadInFull());
    try {
        shortFile.setGuanoAiStep(1);
        QFAIL("a cut recording was rewritten");
    } catch (const std::string &error) {
        QCOMPARE(error, std::string("Wav file not rewritten as not all of its content was read\n"));
    }
    QCOMPARE(readAll(shortPath), truncated);
    QCOMPARE(wavFiles(dir->path()), (QStringList{"a.wav", "c.wav"}));
    // Counts files of every name, hidden ones included, so a temporary file left by the failed
    // writes would show. The file in "sub2" is not part of this folder's listing.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestWavMetadata::d500xRewriteKeepsHeader()
{
    const QByteArray header = TestWavReader::d500xHeader("LAT: 52 30 0 N\r\nLON: 13 15 0 E\r\n");
    const QByteArray audio = pcm16({100, 200, 300, 400});
    // The recorder's text header sits inside the "data" chunk, in front of the samples.
    const QString path = file(riff(fmt(1, 1, 500000, 16) + chunk("data", header + audio)));
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    wav.setGuanoAiStep(2);
    const QByteArray bytes = readAll(path);
    const int dataPos = chunkPos(bytes, "data");
    // On disk the chunk's size covers header and audio, and both must survive a rewrite of the
    // metadata byte for byte.
    QCOMPARE(int(sizeAt(bytes, dataPos + 4)), header.size() + audio.size());
    QCOMPARE(bytes.mid(dataPos + 8), header + audio);
    WavFile reread;
    QCOMPARE(load(reread, path), std::string());
    // The reader leaves the header out: four samples of 2 bytes give 8.
    QCOMPARE(reread.getDataSize(), audio.size());
    QCOMPARE(reread.getChannelSamples(1).size(), size_t(4));
    // Degrees, minutes and seconds become decimal degrees: 52 + 30/60 = 52.5 and 13 + 15/60 =
    // 13.25.
    QCOMPARE(guano(reread, "Loc Position"), std::string("52.5000000 13.2500000"));
    QCOMPARE(guano(reread, "NOX|AI Settings|Step"), std::string("2"));
}

void TestWavMetadata::roundTrip()
{
    // The chunk has a fixed part of 2048 bytes, and the tag text follows with a length of its own.
    QByteArray cart(2048, '\0');
    cart.replace(0, 4, "0101");
    cart.replace(4, 5, "Title");
    cart += "tag text";
    QByteArray time = fixedText("FILE", 8) + fixedText("06/05/24 22:10:05", 18);
    time += QByteArray(76 - time.size(), '\0');
    // Two channels of 24 bits make frames of 6 bytes, so the 12 data bytes are two frames, the
    // count given in "fact". The "junk" chunk has no special meaning and an odd size of 3, so it
    // also tests the padding of content that is just carried along.
    const QByteArray chunks = fmt(1, 2, 250000, 24) + chunk("fact", le32(2)) + bext("", "USGH") + chunk("cart", cart) +
                              chunk("TIME", time) + chunk("SPL ", "94.0 dB") + info({{"INAM", "night"}}) +
                              chunk("junk", "odd") + guano("GUANO|Version:1.0\nNote:kept\n") +
                              chunk("data", QByteArray::fromHex("010000020000030000040000"));
    const QString path = file(riff(chunks));
    WavFile first;
    QCOMPARE(load(first, path), std::string());
    // Forces a real change, after which write() stores the whole file anew; the comparison below
    // is then between the old and the rewritten chunks.
    QVERIFY(first.setGuanoField("Tags", "round trip"));
    first.write();
    WavFile second;
    QCOMPARE(load(second, path), std::string());
    for (const char *id : {"fmt ", "fact", "bext", "cart", "TIME", "SPL ", "LIST", "junk", "guan", "data"}) {
        const auto a = first.getChunk(id);
        const auto b = second.getChunk(id);
        QVERIFY2(a && b, id);
        const auto fa = a->getFields();
        const auto fb = b->getFields();
        // The counts must match before the loop, which uses one index for both lists.
        QCOMPARE(fa.size(), fb.size());
        for (size_t i = 0; i < fa.size(); ++i) {
            QCOMPARE(fb[i]->name, fa[i]->name);
            // Texts lose their trailing NULs on reading; the writer put them back.
            std::string va = fa[i]->value;
            if (fa[i]->type == 5)
                va.erase(va.find_last_not_of('\0') + 1);
            QVERIFY2(fb[i]->value == va, (std::string(id) + " " + fa[i]->name).c_str());
        }
    }
    // Channels count from 1, so this is the second one. It is right only if the 3-byte samples are
    // still taken apart at the same places.
    QCOMPARE(second.getChannelSamples(2), first.getChannelSamples(2));
    QCOMPARE(guano(second, "Tags"), std::string("round trip"));
    QCOMPARE(second.getChunk("SPL ")->getField("SPL")->value, std::string("94.0 dB"));
}

void TestWavMetadata::killedRewriteKeepsRecording()
{
    // Rewrites killed at random moments, 200 times (four recordings side by side, so that the
    // waits overlap): each recording is always whole (old or new content, never cut), keeps its
    // creation time, no further ".wav" appears, and what a killed rewrite left behind is gone
    // after the next start's clean-up.
    QByteArray audio(128 * 1024, '\0');
    // The bytes repeat after 256 steps, as 7 is odd, so lost or shifted audio shows up where a
    // constant filling would hide it.
    for (int i = 0; i < audio.size(); ++i)
        audio[i] = char(i * 7);
    const QStringList names{"a.wav", "b.wav", "c.wav", "d.wav"};
    QStringList paths;
    QList<QDateTime> created;
    for (const QString &name : names) {
        paths << file(riff(fmt(1, 1, 500000, 16) + guano("GUANO|Version:1.0\n") + chunk("data", audio)), name);
        created << filetimes::creationTime(paths.last());
        // On a file system that gives no creation time, two invalid values would compare as equal
        // and the check below would prove nothing.
        QVERIFY(created.last().isValid());
    }
    const QString program = QStringLiteral(VESPERA_TEST_BIN_DIR "/wav_rewrite_loop");
    // The fixed seed gives the same row of delays in each run, though the moment a kill hits still
    // depends on the system.
    QRandomGenerator random(37);
    int leftBehind = 0;
    // Four recordings in each of 200 / 4 = 50 rounds make the 200 kills.
    for (int round = 0; round < 200 / names.size(); ++round) {
        std::vector<std::unique_ptr<QProcess>> writers;
        for (const QString &path : paths) {
            writers.push_back(std::make_unique<QProcess>());
            writers.back()->start(program, {path});
        }
        for (const auto &writer : writers) {
            QVERIFY(writer->waitForStarted());
            // Waits for output of the child process, so that the kill does not come while it is
            // still starting. On a timeout of 20 seconds its error output becomes the message.
            QVERIFY2(writer->waitForReadyRead(20000), writer->readAllStandardError().constData());
        }
        for (const auto &writer : writers) {
            // Waits 0 to 2999 microseconds before each kill. The waits add up along the list, so
            // the later writers run longer.
            QThread::usleep(random.bounded(3000));
            writer->kill();
        }
        // kill() does not wait for the process to end. The files may be read and cleaned up only
        // when no writer can still change them.
        for (const auto &writer : writers)
            QVERIFY(writer->waitForFinished());

        for (int k = 0; k < paths.size(); ++k) {
            WavFile wav;
            QCOMPARE(load(wav, paths[k], true), std::string());
            // A cut recording can load without an error, so its completeness is asked for
            // separately.
            QVERIFY(wav.isReadInFull());
            const QByteArray bytes = readAll(paths[k]);
            QCOMPARE(bytes.mid(chunkPos(bytes, "data") + 8), audio);
            // The original has no such field, so finding it proves that at least one rewrite had
            // reached the recording before the kill.
            QVERIFY(wav.getChunk("guan")->getField("NOX|AI Settings|Step"));
            QCOMPARE(filetimes::creationTime(paths[k]), created[k]);
        }
        // Checked before the clean-up: a temporary file may be present at this point, but not
        // under a name ending in ".wav".
        QCOMPARE(wavFiles(dir->path()), names);
        leftBehind += removeStaleRewrites(dir->path());
        // After the clean-up just the four recordings remain, with hidden files counted as well.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
    }
    // The number varies between runs and is only reported. Zero would mean that no kill hit a
    // rewrite while its temporary file existed.
    qInfo("%d of 200 kills left a temporary file behind", leftBehind);
}

void TestWavMetadata::rewriteKeepsCreationTime()
{
    const QString path = file(riff(fmt(1, 1, 8000, 16) + chunk("data", pcm16({1, 2}))));
    const QDateTime created = filetimes::creationTime(path);
    QTest::qSleep(20); // a new inode would get a later birth time
    WavFile wav;
    QCOMPARE(load(wav, path, true), std::string());
    wav.setGuanoAiStep(2);
    // A second rewrite starts from a file that was already replaced once, so the creation time has
    // to be carried over twice.
    wav.setGuanoAiThreshold(0.5f);
    QVERIFY(readAll(path).contains("NOX|AI Settings|Threshold:0.5\n"));
    QCOMPARE(filetimes::creationTime(path), created);
}
