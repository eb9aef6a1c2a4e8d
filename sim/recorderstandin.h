#pragma once

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>
#include <vector>

class SynthAudio;

// The recorder program of the simulated station. It obeys the DDE commands "stop ",
// "config <path>", "start", "button2 off" and "alarm_actions"; while monitoring and inside its
// recording periods it writes growing WAV recordings into one folder per channel below the
// base directory, logs the start and stop of monitoring in the channel ".LOG" files and
// appends a line to "reference.txt" at every microphone test (time, then name and level of
// every recorder channel), also when monitoring starts with the test's autorun on.
class RecorderStandIn : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        int triggerIntervalMs = 20000; // a new recording starts this often inside a period
        int writeDurationMs = 3000;    // wall time over which a recording grows
        int audioMs = 1000;            // audio length of one recording
    };

    explicit RecorderStandIn(const Timing &timing, QObject *parent = nullptr);
    ~RecorderStandIn() override;

    bool isMonitoring() const { return m_monitoring; }

public slots:
    void onCommand(const QString &command);

private:
    struct Config
    {
        QString baseDirectory;
        // Every recorder channel: in a bird configuration each microphone feeds two, the bat
        // channel and its bird twin, which keeps a decimated signal.
        QStringList channelNames;
        QVector<bool> birdChannel;
        QString filePrefix;
        int sampleRate = 250000;
        bool gated = true;
        bool enabled[2] = {false, false};
        int from[2] = {0, 0}; // minutes of the day; -1 for a period relative to the sun
        int to[2] = {0, 0};
        bool micTest = false;
        bool micTestAtStart = false;
        int testMinuteOfDay = -1;
    };
    struct Recording
    {
        std::unique_ptr<QFile> file;
        std::unique_ptr<SynthAudio> audio;
        qint64 samplesLeft = 0;
        qint64 samplesPerStep = 0;
        quint32 dataBytes = 0;
        int sampleRate = 0;
    };

    void loadConfig(const QString &path);
    void startMonitoring();
    void stopMonitoring();
    void tick();
    bool insidePeriod(const QTime &now) const;
    void startRecordings(bool testSignal = false);
    void growRecordings();
    void finishRecording(Recording &r);
    void writeLogEvent(const QString &event);
    void writeReferenceLine();
    // reference.txt line and a recording of the test tone on every channel.
    void microphoneTest();
    QString channelFolder(int channel) const;

    Timing m_timing;
    Config m_config;
    bool m_configured = false;
    bool m_monitoring = false;
    QDateTime m_lastRecordingStart;
    int m_lastTestMinute = -1;
    QTimer m_tickTimer;
    QTimer m_growTimer;
    std::vector<Recording> m_recordings;
    quint32 m_seed = 1;
};
