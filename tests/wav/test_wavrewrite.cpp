#include "test_wav.h"

#include "tests/wav/wavbuilder.h"
#include "wav/wavfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace wavbuild;

namespace {

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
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
