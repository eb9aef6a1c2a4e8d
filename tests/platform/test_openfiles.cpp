// Whether another process still writes a file: the kernel's answer through a read lease.
#include "platform/openfiles/openfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using openfiles::WriterState;

Q_DECLARE_METATYPE(WriterState)

class TestOpenFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void state_data();
    void state();
    void writerProcessHoldsFileUntilItEnds();
    void visibleWriters_data();
    void visibleWriters();

private:
    QString path(const char *name) const { return m_dir->filePath(QString::fromLatin1(name)); }
    QTemporaryDir *m_dir = nullptr;
};

void TestOpenFiles::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void TestOpenFiles::cleanup()
{
    delete m_dir;
}

void TestOpenFiles::state_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<WriterState>("expected");
    QTest::newRow("closed file") << "closed" << WriterState::None;
    QTest::newRow("open for reading only") << "reader" << WriterState::None;
    QTest::newRow("open for writing here") << "writer" << WriterState::Writing;
    QTest::newRow("open for appending here") << "appender" << WriterState::Writing;
    QTest::newRow("missing file") << "missing" << WriterState::Unknown;
    QTest::newRow("folder") << "folder" << WriterState::Unknown;
    QTest::newRow("fifo") << "fifo" << WriterState::Unknown;
}

void TestOpenFiles::state()
{
    QFETCH(QString, kind);
    QFETCH(WriterState, expected);
    const QString file = path("rec.wav");
    if (kind != QLatin1String("missing") && kind != QLatin1String("folder") && kind != QLatin1String("fifo")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("RIFF0000WAVE"), qint64(12));
    }
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(file));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    QFile held(file);
    if (kind == QLatin1String("reader"))
        QVERIFY(held.open(QIODevice::ReadOnly));
    if (kind == QLatin1String("writer"))
        QVERIFY(held.open(QIODevice::ReadWrite));
    if (kind == QLatin1String("appender"))
        QVERIFY(held.open(QIODevice::Append));
    QCOMPARE(openfiles::writerState(file), expected);
    held.close();
    if (kind == QLatin1String("writer") || kind == QLatin1String("appender"))
        QCOMPARE(openfiles::writerState(file), WriterState::None);
}

// Another process writes the file: held while it runs, free after it ended; and a process that
// opens the file for writing while we look is neither blocked long nor harmed by our lease.
void TestOpenFiles::writerProcessHoldsFileUntilItEnds()
{
    const QString file = path("held.wav");
    QProcess writer;
    writer.setStandardOutputFile(file, QIODevice::Append);
    writer.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(writer.waitForStarted(10000));
    QTRY_VERIFY(QFile::exists(file));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(openfiles::writerState(file), WriterState::Writing);
    writer.kill();
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(openfiles::writerState(file), WriterState::None);

    // A writer opening the file over and over while this process looks at it, until the test
    // closes its input: however the two are scheduled, the looks meet its opens.
    QProcess opener;
    opener.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                          QStringLiteral("i=0; until read -r -t 0; do echo x >> \"$1\"; "
                                                         "i=$((i+1)); done; echo $i"),
                                          QStringLiteral("bash"), file});
    QVERIFY(opener.waitForStarted(10000));
    const auto appended = [&file] { return QFileInfo(file).size() / 2; };
    QTRY_VERIFY_WITH_TIMEOUT(appended() > 0, 30000);
    // Until the writer has opened the file 200 times more: a lease that held its opens back
    // (the kernel lets one wait up to 45 s) runs out the time.
    const qint64 start = appended();
    QElapsedTimer clock;
    clock.start();
    int looks = 0;
    while ((appended() - start < 200 || looks < 200) && clock.elapsed() < 30000) {
        QVERIFY(openfiles::writerState(file) != WriterState::Unknown);
        ++looks;
    }
    QVERIFY2(appended() - start >= 200, qPrintable(QStringLiteral("%1 opens in %2 ms while %3 looks")
                                                       .arg(appended() - start)
                                                       .arg(clock.elapsed())
                                                       .arg(looks)));
    opener.closeWriteChannel();
    QVERIFY(opener.waitForFinished(30000));
    QCOMPARE(opener.exitStatus(), QProcess::NormalExit);
    QCOMPARE(opener.exitCode(), 0);
    QFile result(file);
    QVERIFY(result.open(QIODevice::ReadOnly));
    // Every open of the writer succeeded, none was cut.
    QCOMPARE(QByteArray::number(result.readAll().count("x\n")), opener.readAllStandardOutput().trimmed());
}

void TestOpenFiles::visibleWriters_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<WriterState>("expected");
    QTest::newRow("nobody") << "" << WriterState::None;
    QTest::newRow("a reading process") << "exec 3<\"$1\"; exec sleep 60" << WriterState::None;
    QTest::newRow("a writing process") << "exec 3>>\"$1\"; exec sleep 60" << WriterState::Writing;
    QTest::newRow("a reading and writing process") << "exec 3<>\"$1\"; exec sleep 60" << WriterState::Writing;
}

// Without a lease: what the open descriptors of the processes this one can see tell, for one
// file and for a whole folder at once.
void TestOpenFiles::visibleWriters()
{
    QFETCH(QString, holder);
    QFETCH(WriterState, expected);
    const QString file = path("rec.wav");
    const QString other = path("other.wav");
    for (const QString &f : {file, other}) {
        QFile created(f);
        QVERIFY(created.open(QIODevice::WriteOnly));
    }
    QProcess process;
    if (!holder.isEmpty()) {
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), holder, QStringLiteral("sh"), file});
        QVERIFY(process.waitForStarted(10000));
        // Descriptor 3 may be inherited before the shell opens the file: wait for the file itself.
        const QString fd3 = QStringLiteral("/proc/%1/fd/3").arg(process.processId());
        QTRY_COMPARE(QFileInfo(fd3).symLinkTarget(), QFileInfo(file).canonicalFilePath());
    }
    QCOMPARE(openfiles::visibleWriterState(file), expected);
    QCOMPARE(openfiles::visibleWriterState(other), WriterState::None);
    const QSet<openfiles::FileKey> held = openfiles::filesOpenForWriting();
    QCOMPARE(held.contains(openfiles::fileKey(file)), expected == WriterState::Writing);
    QVERIFY(!held.contains(openfiles::fileKey(other)));
    QCOMPARE(openfiles::visibleWriterState(path("missing.wav")), WriterState::Unknown);
    process.kill();
    process.waitForFinished(10000);
}

QTEST_GUILESS_MAIN(TestOpenFiles)
#include "test_openfiles.moc"
