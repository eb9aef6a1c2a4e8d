/*
 * Plays the recorder of a simulated station: it obeys text commands and writes WAV files, logs and
 * reference levels below the configured base directory. A configuration has to be loaded before a
 * start has any effect. From then on one timer looks four times a second whether a microphone test
 * or a recording is due, and a second timer lets the open files grow until their headers can be
 * completed. All channels record as one set, and a new set waits until the last one is finished.
 * Stopping or destroying the object closes open files properly.
 */
#include "sim/recorderstandin.h"

#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "sim/synthaudio.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int GrowSteps = 10;
constexpr int birdSampleRate = 30000;

int minuteOfDay(int h, int m)
{
    return h * 60 + m;
}

// Relative periods carry hours and minutes biased by 10000 (or -10000 when unused).
bool isRelative(int h)
{
    return h >= 5000 || h <= -5000;
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Output into a pipe is buffered in blocks; without the flush a reader would see the line much
    // later.
    std::fflush(stdout);
}

} // namespace

RecorderStandIn::RecorderStandIn(const Timing &timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
{
    m_tickTimer.setInterval(250);
    connect(&m_tickTimer, &QTimer::timeout, this, &RecorderStandIn::tick);
    // 2000 ms of writing gives a step every 200 ms. Below 10 ms the division yields 0, which would
    // fire on every pass of the event loop, hence the minimum of 1.
    m_growTimer.setInterval(qMax(1, m_timing.writeDurationMs / GrowSteps));
    connect(&m_growTimer, &QTimer::timeout, this, &RecorderStandIn::growRecordings);
}

RecorderStandIn::~RecorderStandIn()
{
    // Completes the headers of files still being written, which would otherwise state no audio
    // data.
    stopMonitoring();
}

void RecorderStandIn::onCommand(const QString &command)
{
    say(QStringLiteral("command: ") + command);
    if (command.startsWith(QLatin1String("config "))) {
        // Skips the seven characters of "config ". Backslashes become slashes before
        // drives::localPath() sees the path.
        QString path = command.mid(7).trimmed();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        loadConfig(path);
    } else if (command == QLatin1String("start")) {
        startMonitoring();
    } else if (command.trimmed() == QLatin1String("stop")) {
        stopMonitoring();
    } else if (command == QLatin1String("alarm_actions")) {
        if (m_monitoring)
            microphoneTest();
    }
    // "button2 off" is only a probe: answering the conversation is all it needs.
}

void RecorderStandIn::loadConfig(const QString &path)
{
    const QString file = drives::localPath(path);
    if (!QFileInfo::exists(file)) {
        say(QStringLiteral("config not found: ") + file);
        // The next start is then ignored, while monitoring that already runs goes on with the old
        // configuration.
        m_configured = false;
        return;
    }
    // Filled apart from m_config and copied over at the end, so a missing file leaves the old
    // values untouched.
    Config c;
    const QString cfg = QStringLiteral("Configuration");
    c.baseDirectory = readIniString(file, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/"));
    // Later paths are made by plain joining, so the slash has to be there.
    if (!c.baseDirectory.endsWith(QLatin1Char('/')))
        c.baseDirectory += QLatin1Char('/');

    // recorderconfigN / recorderconfigbirdN: N 0..3 is 1..4 single-channel devices, 4 one
    // four-channel device. Bird files keep each channel's folder under the even key.
    const QRegularExpression re(QStringLiteral("recorderconfig(bird)?(\\d)"));
    const auto m = re.match(QFileInfo(file).fileName());
    const bool bird = m.hasMatch() && !m.captured(1).isEmpty();
    const int index = m.hasMatch() ? m.captured(2).toInt() : 0;
    // The file name alone decides: "recorderconfigbird2" gives three microphones and six channels.
    // A name that does not match counts as one microphone without a bird twin.
    const int microphones = index >= 4 ? 4 : index + 1;
    for (int mic = 0; mic < microphones; ++mic) {
        const QString name = QStringLiteral("ch%1").arg(mic + 1);
        if (!bird) {
            c.channelNames << readIniString(file, cfg, QStringLiteral("name%1").arg(mic), name);
            c.birdChannel << false;
            continue;
        }
        // The second microphone (mic 1) reads name2 and name3, with "ch2" and "ch2_bird" as
        // defaults. Names and bird flags are appended in step, because both lists are read with
        // the same channel index.
        c.channelNames << readIniString(file, cfg, QStringLiteral("name%1").arg(2 * mic), name)
                       << readIniString(file, cfg, QStringLiteral("name%1").arg(2 * mic + 1),
                                        name + QStringLiteral("_bird"));
        c.birdChannel << false << true;
    }
    const int channels = c.channelNames.size();

    QString prefix = readIniString(file, QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                                   QStringLiteral("Vigil"));
    c.filePrefix = prefix.remove(QLatin1Char('|'));
    c.sampleRate = readIniInt(file, cfg, QStringLiteral("samplerate"), 250000);
    // Any value but zero gates the recording, so a missing key does too.
    c.gated = readIniInt(file, cfg, QStringLiteral("triggerand"), 43) != 0;
    for (int p = 0; p < 2; ++p) {
        const QString n = QStringLiteral("0%1").arg(p);
        c.enabled[p] = readIniInt(file, cfg, QStringLiteral("enable") + n, 0) != 0;
        const int hf = readIniInt(file, cfg, QStringLiteral("hfrom") + n, 0);
        const int mf = readIniInt(file, cfg, QStringLiteral("mfrom") + n, 0);
        const int ht = readIniInt(file, cfg, QStringLiteral("hto") + n, 0);
        const int mt = readIniInt(file, cfg, QStringLiteral("mto") + n, 0);
        // -1 marks a time tied to the sun, which insidePeriod() treats as open.
        c.from[p] = isRelative(hf) ? -1 : minuteOfDay(hf, mf);
        c.to[p] = isRelative(ht) ? -1 : minuteOfDay(ht, mt);
    }
    c.micTest = readIniInt(file, cfg, QStringLiteral("TestSignal_refsignallevel"), 0) != 0;
    c.micTestAtStart = c.micTest && readIniInt(file, cfg, QStringLiteral("TestSignal_autorun"), 0) != 0;
    c.testMinuteOfDay = minuteOfDay(readIniInt(file, cfg, QStringLiteral("TestSignal_hour"), 0),
                                    readIniInt(file, cfg, QStringLiteral("TestSignal_min"), 0));
    m_config = c;
    m_configured = true;
    say(QStringLiteral("configured: %1 channel(s) below %2").arg(channels).arg(c.baseDirectory));
}

void RecorderStandIn::startMonitoring()
{
    if (!m_configured || m_monitoring)
        return;
    // Comes before the first log line, since QFile creates a missing file but not a missing
    // folder.
    for (int ch = 0; ch < m_config.channelNames.size(); ++ch)
        QDir().mkpath(channelFolder(ch));
    m_monitoring = true;
    // Forgets the last run, so the first tick may record at once instead of waiting out an old
    // interval.
    m_lastRecordingStart = QDateTime();
    writeLogEvent(QStringLiteral("Monitoring_started"));
    if (m_config.micTestAtStart)
        writeReferenceLine();
    m_tickTimer.start();
    tick();
}

void RecorderStandIn::stopMonitoring()
{
    if (!m_monitoring)
        return;
    m_tickTimer.stop();
    // Has to come before the clear, which destroys the files. A recording cut short gets a header
    // with the bytes really written.
    for (Recording &r : m_recordings)
        finishRecording(r);
    m_recordings.clear();
    m_growTimer.stop();
    m_monitoring = false;
    writeLogEvent(QStringLiteral("Monitoring_stopped"));
}

bool RecorderStandIn::insidePeriod(const QTime &now) const
{
    if (!m_config.gated)
        return true;
    const int minute = minuteOfDay(now.hour(), now.minute());
    for (int p = 0; p < 2; ++p) {
        if (!m_config.enabled[p])
            continue;
        // The stand-in keeps no sun table: a period tied to sunset or sunrise counts as open.
        if (m_config.from[p] < 0 || m_config.to[p] < 0)
            return true;
        const int from = m_config.from[p];
        const int to = m_config.to[p];
        // 21:30 to 05:45 is 1290 to 345 and runs over midnight: 23:00 (1380) is inside, 05:45
        // itself is not. Equal times give an empty period.
        const bool inside = from <= to ? (minute >= from && minute < to) : (minute >= from || minute < to);
        if (inside)
            return true;
    }
    // Gated with no period enabled means no recordings but those of the microphone test.
    return false;
}

void RecorderStandIn::tick()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int minute = minuteOfDay(now.time().hour(), now.time().minute());
    if (m_config.micTest && minute == m_config.testMinuteOfDay && m_lastTestMinute != minute) {
        m_lastTestMinute = minute;
        microphoneTest();
    }
    // The interval counts from start to start, but a set still being written holds back the next
    // one even when the interval is over.
    if (!m_recordings.empty() || !insidePeriod(now.time()))
        return;
    if (m_lastRecordingStart.isValid() && m_lastRecordingStart.msecsTo(now) < m_timing.triggerIntervalMs)
        return;
    // Noted before the files are opened, so a folder that cannot be written is tried again after
    // an interval and not on each tick.
    m_lastRecordingStart = now;
    startRecordings();
}

void RecorderStandIn::microphoneTest()
{
    writeReferenceLine();
    // The test tone is recorded like any trigger, unless a recording is still being written.
    if (m_recordings.empty()) {
        // Counts as a trigger, so the next ordinary recording waits a full interval from here.
        m_lastRecordingStart = QDateTime::currentDateTime();
        startRecordings(true);
    }
}

void RecorderStandIn::startRecordings(bool testSignal)
{
    // Taken once for all channels, so the files of one set carry the same name in their folders.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss_zzz"));
    for (int ch = 0; ch < m_config.channelNames.size(); ++ch) {
        Recording r;
        // The bird twin keeps a signal decimated to 30 kHz.
        r.sampleRate = m_config.birdChannel.value(ch) ? birdSampleRate : m_config.sampleRate;
        r.file = std::make_unique<QFile>(channelFolder(ch) + m_config.filePrefix + stamp + QStringLiteral(".wav"));
        if (!r.file->open(QIODevice::WriteOnly)) {
            say(QStringLiteral("cannot write ") + r.file->fileName());
            continue;
        }
        // The size 0 holds the place until finishRecording() writes the real one.
        r.file->write(SynthAudio::wavHeader(r.sampleRate, 0));
        r.file->flush();
        r.audio = std::make_unique<SynthAudio>(
            r.sampleRate, m_seed++, testSignal ? SynthAudio::Content::TestSignal : SynthAudio::Content::Calls);
        // Widened before multiplying: 250000 Hz times 10000 ms is 2500000000, more than a 32-bit
        // int holds.
        const qint64 samples = static_cast<qint64>(r.sampleRate) * m_timing.audioMs / 1000;
        r.samplesLeft = samples;
        // 500000 samples go out in ten steps of 50000. A remainder takes a further step: 661
        // samples make ten steps of 66 and one of 1.
        r.samplesPerStep = qMax<qint64>(1, samples / GrowSteps);
        m_recordings.push_back(std::move(r));
    }
    if (!m_recordings.empty())
        m_growTimer.start();
}

void RecorderStandIn::growRecordings()
{
    bool anyLeft = false;
    for (Recording &r : m_recordings) {
        // A finished channel stays in the list until the whole set is done, because a list that is
        // not empty is what holds back the next set.
        if (r.samplesLeft <= 0)
            continue;
        const qint64 n = qMin(r.samplesLeft, r.samplesPerStep);
        const QByteArray samples = r.audio->nextSamples(n);
        r.file->write(samples);
        r.file->flush();
        r.dataBytes += static_cast<quint32>(samples.size());
        r.samplesLeft -= n;
        if (r.samplesLeft <= 0)
            finishRecording(r);
        else
            anyLeft = true;
    }
    // Cleared only after the loop, as removing entries inside it would break the iteration.
    if (!anyLeft) {
        m_growTimer.stop();
        m_recordings.clear();
    }
}

void RecorderStandIn::finishRecording(Recording &r)
{
    // Stopping passes over the whole list, including channels already finished; the closed file
    // keeps them from being written and reported twice.
    if (!r.file || !r.file->isOpen())
        return;
    // Overwrites the header in place, which needs it to be as long as the first one, or it would
    // run into the samples.
    r.file->seek(0);
    r.file->write(SynthAudio::wavHeader(r.sampleRate, r.dataBytes));
    r.file->close();
    say(QStringLiteral("recorded ") + r.file->fileName());
}

void RecorderStandIn::writeLogEvent(const QString &event)
{
    for (int ch = 0; ch < m_config.channelNames.size(); ++ch) {
        const QString name = m_config.channelNames.at(ch);
        QFile log(channelFolder(ch) + name + QStringLiteral(".LOG"));
        // An empty file counts as new as well, so the column names still come first.
        const bool isNew = !log.exists() || log.size() == 0;
        if (!log.open(QIODevice::Append | QIODevice::Text))
            continue;
        QTextStream out(&log);
        if (isNew)
            out << "Date\tTime\tEvent\n";
        out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd\thh:mm:ss")) << '\t' << event
            << '\n';
    }
}

void RecorderStandIn::writeReferenceLine()
{
    QFile file(drives::localPath(m_config.baseDirectory) + QStringLiteral("reference.txt"));
    const bool isNew = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    if (isNew)
        out << "Time\tChannel\tLevel [dB]\n";
    out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // One name and level per recorder channel; a bird twin measures its microphone's level.
    double level = 0.0;
    for (int ch = 0; ch < m_config.channelNames.size(); ++ch) {
        // The draw is 0 to 39, so levels run from -62.0 to -58.1: 25 gives -60 + 2.5 - 2 = -59.5.
        // A bird twin directly follows its microphone and reuses the level, which is why that
        // variable lives outside the loop.
        if (!m_config.birdChannel.value(ch))
            level = -60.0 + QRandomGenerator::global()->bounded(40) / 10.0 - 2.0;
        out << '\t' << m_config.channelNames.at(ch) << '\t' << QString::number(level, 'f', 1);
    }
    out << '\n';
}

QString RecorderStandIn::channelFolder(int channel) const
{
    return drives::localPath(m_config.baseDirectory) + m_config.channelNames.at(channel) + QLatin1Char('/');
}
