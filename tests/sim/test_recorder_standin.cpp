// The recorder stand-in as a real process, commanded over DDE.
#include "platform/dde/ddeclient.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/openfiles/openfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// A file that cannot be opened reads as empty, so a polling check on a log not yet written simply
// tries again.
static QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test starts its own recorder process, commands it through send() and judges it by the files
// it leaves on the simulated drive C. Recordings can outlast a test, so a later one must clear the
// folder or tell old files from new.
class TestRecorderStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void recordsWhileMonitoring();
    void holdsEachRecordingOpenUntilComplete();
    void closeRequestAndKill();
    void birdConfiguration_data();
    void birdConfiguration();

private:
    bool send(const QString &command);
    // ownPace: the stand-in's own write time, else a shortened one.
    QProcess *startRecorder(bool ownPace = false);
    QString writeConfig(const QString &name, int triggerand);
    // Holds the configuration files and lives as long as the test object, so their paths stay
    // valid while a recorder runs.
    QTemporaryDir m_appData;
    // Owned here, and null while there is no process object. startRecorder() overwrites it without
    // deleting, so a test that starts a second recorder must free the first itself.
    QProcess *m_recorder = nullptr;
};

void TestRecorderStandIn::initTestCase()
{
    // The folder standing for drive C has to exist before a recorder writes below it. mkpath also
    // succeeds when it is already there.
    QDir().mkpath(drives::driveFolder(QLatin1Char('C')));
}

void TestRecorderStandIn::cleanup()
{
    // Runs after each test, also after one that failed halfway and left its recorder running.
    if (m_recorder) {
        m_recorder->kill();
        // kill() only asks for the end; the wait lets the process be gone before its QProcess is
        // deleted.
        m_recorder->waitForFinished(3000);
        delete m_recorder;
        m_recorder = nullptr;
    }
}

bool TestRecorderStandIn::send(const QString &command)
{
    return sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), command);
}

QProcess *TestRecorderStandIn::startRecorder(bool ownPace)
{
    // Stored in the member before the start is tried, so cleanup() frees it even when this
    // function returns null.
    m_recorder = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_REC_INTERVAL_MS"), QStringLiteral("700"));
    // Removed rather than just not set, because the copied system environment may already carry a
    // value.
    if (ownPace)
        env.remove(QStringLiteral("VESPERA_REC_WRITE_MS"));
    else
        env.insert(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("500"));
    // 100 ms of sound at the configured 96000 Hz is 9600 samples, or 19200 bytes at 16 bits: the
    // data size the tests below expect.
    env.insert(QStringLiteral("VESPERA_REC_AUDIO_MS"), QStringLiteral("100"));
    m_recorder->setProcessEnvironment(env);
    m_recorder->start(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh"), {});
    // A started process need not be ready for commands yet. Its first output is taken as the sign
    // that it is, so callers may send as soon as this returns non-null.
    if (!m_recorder->waitForStarted(5000) || !m_recorder->waitForReadyRead(5000))
        return nullptr;
    return m_recorder;
}

QString TestRecorderStandIn::writeConfig(const QString &name, int triggerand)
{
    const QString path = m_appData.filePath(name);
    const QStringList files{path};
    const QString cfg = QStringLiteral("Configuration");
    // The recordings of each channel are looked for in a folder below this directory named after
    // the channel, here left and right.
    writeIniString(files, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/"));
    writeIniString(files, cfg, QStringLiteral("name0"), QStringLiteral("left"));
    writeIniString(files, cfg, QStringLiteral("name1"), QStringLiteral("right"));
    writeIniInt(files, cfg, QStringLiteral("triggerand"), triggerand);
    writeIniInt(files, cfg, QStringLiteral("samplerate"), 96000);
    // The test of the file names expects them to begin with "Site7_", without the bar.
    writeIniString(files, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QStringLiteral("Site7_|"));
    return path;
}

void TestRecorderStandIn::recordsWhileMonitoring()
{
    QVERIFY(startRecorder());
    const QString config = writeConfig(QStringLiteral("recorderconfig1.ini"), 0);
    // Sent before any start: a stop with nothing running must be accepted too.
    QVERIFY(send(QStringLiteral("stop ")));
    // The command carries the path with backslashes. replace() changes the string in place, hence
    // the copy of the const path.
    QVERIFY(send(QStringLiteral("config ") + QString(config).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    QVERIFY(send(QStringLiteral("start")));

    const QString base = drives::localPath(QStringLiteral("C:/Vigil/"));
    QDir left(base + QStringLiteral("left"));
    QDir right(base + QStringLiteral("right"));
    const QStringList wav{QStringLiteral("*.wav")};
    // Waiting for a second file gives the first one time to be completed; the header and size
    // checks below need a finished recording.
    QTRY_VERIFY_WITH_TIMEOUT(left.entryList(wav, QDir::Files).size() >= 2, 10000);
    QVERIFY(!right.entryList(wav, QDir::Files).isEmpty());
    const QString first = left.entryList(wav, QDir::Files, QDir::Name).first();
    QVERIFY2(first.startsWith(QStringLiteral("Site7_")), qPrintable(first));

    // A finished recording is a valid 16-bit mono WAV whose header counts its data.
    QFile f(left.filePath(first));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes.left(4), QByteArray("RIFF"));
    // In the 44-byte WAV header the size of the sample data is the little-endian number at offset
    // 40. The conversion keeps the check independent of the machine's byte order.
    const quint32 dataBytes = qFromLittleEndian<quint32>(bytes.constData() + 40);
    QCOMPARE(dataBytes, quint32(9600 * 2));
    QCOMPARE(bytes.size(), 44 + 9600 * 2);

    QVERIFY(send(QStringLiteral("alarm_actions")));
    // The command may return before the file is written, so its appearance is polled for.
    QTRY_VERIFY(QFile::exists(base + QStringLiteral("reference.txt")));
    QFile ref(base + QStringLiteral("reference.txt"));
    QVERIFY(ref.open(QIODevice::ReadOnly));
    const QList<QByteArray> refLines = ref.readAll().trimmed().split('\n');
    QCOMPARE(refLines.size(), 2);
    QCOMPARE(refLines.at(1).split('\t').size(), 5); // time, then name and level per channel

    QVERIFY(send(QStringLiteral("stop ")));
    const QString logPath = left.filePath(QStringLiteral("left.LOG"));
    // The log is read anew on each try, as the stop line may come only after send() has returned.
    QTRY_VERIFY(readAll(logPath).contains("Monitoring_stopped"));
    const QList<QByteArray> lines = readAll(logPath).trimmed().split('\n');
    // The start is expected in the second line and the stop is the last thing waited for, so any
    // extra entry in between would break the count.
    QCOMPARE(lines.size(), 3);
    const QList<QByteArray> started = lines.at(1).split('\t');
    QCOMPARE(started.size(), 3);
    QCOMPARE(started.at(2), QByteArray("Monitoring_started"));
    QVERIFY(QDateTime::fromString(QString::fromLatin1(started.at(0) + ' ' + started.at(1)),
                                  QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());

    // After the stop no new recordings appear.
    QTest::qWait(300);
    const int count = left.entryList(wav, QDir::Files).size();
    // The first count is taken after a pause for a recording still under way. This wait is longer
    // than the 700 ms interval, so a recorder that went on would add a file within it.
    QTest::qWait(1200);
    QCOMPARE(left.entryList(wav, QDir::Files).size(), count);
}

// As the real recorder, the stand-in keeps a recording open for writing from its first byte to
// its last, over seconds, and closes it with its final header.
void TestRecorderStandIn::holdsEachRecordingOpenUntilComplete()
{
    QVERIFY(startRecorder(true));
    const QString config = writeConfig(QStringLiteral("recorderconfig0.ini"), 0);
    QVERIFY(send(QStringLiteral("config ") + QString(config).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    const QDir left(drives::localPath(QStringLiteral("C:/Vigil/left")));
    const QStringList wav{QStringLiteral("*.wav")};
    // The folder may hold recordings of an earlier test. Only a name missing from this list
    // belongs to the recorder just started.
    const QStringList before = left.entryList(wav, QDir::Files);
    QVERIFY(send(QStringLiteral("start")));
    QString path;
    // The lambda is called on each try and sets path as a side effect. If several new files show
    // up at once, the last one listed is taken.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString &name : left.entryList(wav, QDir::Files))
                if (!before.contains(name))
                    path = left.filePath(name);
            return !path.isEmpty();
        }(),
        10000);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> sizesWhileHeld;
    // The size is sampled about every 50 ms while a writer is seen. The 20 s limit keeps a
    // recording that is never closed from hanging the test.
    while (openfiles::writerState(path) == openfiles::WriterState::Writing && clock.elapsed() < 20000) {
        sizesWhileHeld << QFileInfo(path).size();
        QTest::qWait(50);
    }
    // Tells the two ends of the loop apart: after a timeout the state would still be Writing.
    QCOMPARE(openfiles::writerState(path), openfiles::WriterState::None);
    // Held for more than a second while it grew.
    QVERIFY2(clock.elapsed() > 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(sizesWhileHeld.first() < sizesWhileHeld.last());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes.size(), 44 + 9600 * 2);
    // The RIFF size at offset 4 leaves out the first 8 bytes of the file: 44 - 8 + 19200 = 19236.
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(36 + 9600 * 2));
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(9600 * 2));
}

void TestRecorderStandIn::closeRequestAndKill()
{
    QVERIFY(startRecorder());
    // Asks the process to close, which it must answer with an orderly exit and code 0, unlike the
    // kill further down.
    m_recorder->terminate();
    QVERIFY(m_recorder->waitForFinished(5000));
    QCOMPARE(m_recorder->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_recorder->exitCode(), 0);
    // With the recorder gone nobody takes the command, and send() has to report that as false.
    QVERIFY(!send(QStringLiteral("button2 off")));
    // Freed here because the next startRecorder() replaces the pointer. Nulling it keeps cleanup()
    // off the deleted object.
    delete m_recorder;
    m_recorder = nullptr;

    QVERIFY(startRecorder());
    QVERIFY(send(QStringLiteral("button2 off")));
    m_recorder->kill();
    QVERIFY(m_recorder->waitForFinished(5000));
    // A killed process gets no chance to exit by itself, so QProcess reports a crash. The object
    // is left for cleanup() to delete.
    QCOMPARE(m_recorder->exitStatus(), QProcess::CrashExit);
}

void TestRecorderStandIn::birdConfiguration_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("microphones");
    // Device sets 202 and 210: two single-channel devices, one four-channel device.
    QTest::newRow("202") << "recorderconfigbird1.ini" << 2;
    QTest::newRow("210") << "recorderconfigbird4.ini" << 4;
}

void TestRecorderStandIn::birdConfiguration()
{
    QFETCH(QString, file);
    QFETCH(int, microphones);
    const QString base = drives::localPath(QStringLiteral("C:/Birds/"));
    // Both rows record below the same folder. Without this, the first row's reference.txt and
    // recordings would satisfy the waits of the second.
    QDir(base).removeRecursively();
    const QString path = m_appData.filePath(file);
    const QString cfg = QStringLiteral("Configuration");
    QStringList names;
    // Each microphone is followed by its twin: two microphones give mic1, mic1_bird, mic2,
    // mic2_bird. Counted from 0, microphone m is therefore names[2 * m], which the checks below
    // rely on.
    for (int mic = 1; mic <= microphones; ++mic)
        names << QStringLiteral("mic%1").arg(mic) << QStringLiteral("mic%1_bird").arg(mic);
    writeIniString({path}, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Birds/"));
    for (int i = 0; i < names.size(); ++i)
        writeIniString({path}, cfg, QStringLiteral("name%1").arg(i), names.at(i));
    writeIniInt({path}, cfg, QStringLiteral("triggerand"), 0);
    writeIniInt({path}, cfg, QStringLiteral("TestSignal_refsignallevel"), 1);
    // No alarm_actions is sent in this test; with this setting the start alone has to produce
    // reference.txt.
    writeIniInt({path}, cfg, QStringLiteral("TestSignal_autorun"), 1);

    QVERIFY(startRecorder());
    QVERIFY(send(QStringLiteral("config ") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    QVERIFY(send(QStringLiteral("start")));

    // The microphone test of the start: one line with a name and a level per recorder channel,
    // so each microphone's level lies in field 2, 6, 10, 14.
    QTRY_VERIFY(QFile::exists(base + QStringLiteral("reference.txt")));
    const QList<QByteArray> lines = readAll(base + QStringLiteral("reference.txt")).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QList<QByteArray> fields = lines.at(1).split('\t');
    // The time, then two fields per channel: four microphones make eight channels and 17 fields.
    QCOMPARE(fields.size(), 1 + 2 * names.size());
    for (int mic = 0; mic < microphones; ++mic) {
        // A microphone and its twin take four fields together. For mic = 1 the name is field 5,
        // the level field 6 and the twin's level field 8.
        QCOMPARE(QString::fromLatin1(fields.at(1 + 4 * mic)), names.at(2 * mic));
        bool number = false;
        const double level = fields.at(2 + 4 * mic).toDouble(&number);
        QVERIFY(number);
        QVERIFY(level < -50.0 && level > -70.0);
        // The twin must show the very same text as its microphone, not merely a close value.
        QCOMPARE(fields.at(4 + 4 * mic), fields.at(2 + 4 * mic));
    }

    // Every configured channel records, the bird twins at 30 kHz.
    const QStringList wav{QStringLiteral("*.wav")};
    for (int i = 0; i < names.size(); ++i) {
        const QDir folder(base + names.at(i));
        QTRY_VERIFY_WITH_TIMEOUT(!folder.entryList(wav, QDir::Files).isEmpty(), 10000);
        QFile f(folder.filePath(folder.entryList(wav, QDir::Files, QDir::Name).first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray header = f.read(44);
        // Offset 24 of the WAV header holds the sample rate. This configuration writes no
        // samplerate, so 250000 is what the recorder must use unprompted for the plain channels.
        QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 24),
                 names.at(i).endsWith(QLatin1String("_bird")) ? 30000u : 250000u);
    }
}

QTEST_GUILESS_MAIN(TestRecorderStandIn)
#include "test_recorder_standin.moc"
