// The real program killed while it works off the recordings of a down time behind the recorder's
// new ones, and started again, the recorder stand-in at its default timing: every recording of the
// down time ends with exactly one AI log row, also where the deletion mode removed it, and the
// remote log tells again what waits.
#include "tests/watchdog/stationprograms.h"

#include "sim/synthaudio.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

constexpr int downTime = 2000;

QString handOnLine(int count)
{
    return QStringLiteral("AI Call Detector: %1 recordings made while the program was not analysing are "
                          "analysed after new recordings")
        .arg(count);
}

} // namespace

class TestStationAiRestart : public QObject
{
    Q_OBJECT

private slots:
    void downTimeSurvivesAKill_data();
    void downTimeSurvivesAKill();

private:
    // The recordings the AI log's rows name, in the order of the rows; those of its last bytes only
    // where given.
    QStringList rows(qint64 lastBytes = -1) const;
    QStringList remoteLog() const;
    QString vigil;
};

QStringList TestStationAiRestart::rows(qint64 lastBytes) const
{
    QStringList names;
    QFile f(vigil + QStringLiteral("aicalldetectorlog.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return names;
    const qint64 from = lastBytes < 0 ? 0 : std::max<qint64>(0, f.size() - lastBytes);
    if (!f.seek(from))
        return names;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header's four lines, or a line begun before the bytes read.
    for (int i = from == 0 ? 4 : 1; i < lines.size(); ++i) {
        // A failure's row names the bare file, and "folder/name" in its last field.
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        const QString name = fields.value(1);
        names << (!name.contains(QLatin1Char('/')) && fields.last().endsWith(QLatin1Char('/') + name)
                      ? fields.last()
                      : name);
    }
    return names;
}

QStringList TestStationAiRestart::remoteLog() const
{
    QStringList actions;
    QFile f(vigil + QStringLiteral("remotelog.txt"));
    if (f.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            actions << line.section(QLatin1Char('\t'), 1);
    return actions;
}

void TestStationAiRestart::downTimeSurvivesAKill_data()
{
    QTest::addColumn<int>("deletionMode");
    QTest::addRow("recordings kept") << 0;
    QTest::addRow("recordings without calls deleted") << 1;
}

void TestStationAiRestart::downTimeSurvivesAKill()
{
    QFETCH(int, deletionMode);
    StationPrograms station(60000, 60000);
    QVERIFY(station.isValid());
    station.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    // Monitoring and the detector were on when the program went down, an hour ago.
    QVERIFY(
        station.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                               {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                               {QStringLiteral("monitoringIsRunning"), 1},
                               {QStringLiteral("ai/on"), true},
                               {QStringLiteral("ai/onSince"),
                                QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODateWithMs)},
                               {QStringLiteral("ai/deleteFiles"), deletionMode}}));
    vigil = station.stationRoot() + QStringLiteral("/C/Vigil/");
    const QString folder = vigil + QStringLiteral("ch1/");
    QVERIFY(QDir().mkpath(folder));
    // The down time's recordings: many short ones without calls, so that the detector, quick as it
    // is with them, is still at work when the recorder's first new recording is written.
    QStringList waited;
    for (int i = 0; i < downTime; ++i) {
        waited << QStringLiteral("ch1/down_%1.wav").arg(i, 4, 10, QLatin1Char('0'));
        SynthAudio audio(250000, quint32(100 + i), SynthAudio::Content::NoiseOnly);
        QFile f(vigil + waited.last());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(SynthAudio::wavHeader(250000, 2 * 12500) + audio.nextSamples(12500)) > 0);
    }
    const auto withoutRow = [&] {
        const QStringList rowNames = rows();
        const QSet<QString> named(rowNames.cbegin(), rowNames.cend());
        QStringList left;
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files))
            if (!named.contains(QStringLiteral("ch1/") + name))
                left << name;
        return left;
    };

    QProcess *first = station.startVespera();
    QVERIFY(first->waitForStarted(5000));
    // Killed right after the recorder's first new recording is analysed, before the next of the
    // down time if the look is quick enough: its row is the log's last.
    bool newAnalysed = false;
    QElapsedTimer sinceStart;
    sinceStart.start();
    while (!newAnalysed && sinceStart.elapsed() < 120000) {
        const QStringList last = rows(2048);
        newAnalysed =
            std::any_of(last.cbegin(), last.cend(), [&](const QString &n) { return !waited.contains(n); });
        if (!newAnalysed) {
            // The program's output is read meanwhile: a full pipe would stop it.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    QVERIFY(newAnalysed);
    QCOMPARE(::kill(pid_t(first->processId()), SIGKILL), 0);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(
        StationPrograms::waitFor([&] { return station.pids(QStringLiteral("rec_usgh")).isEmpty(); }, 10000));
    QCOMPARE(remoteLog().count(handOnLine(downTime)), 1);
    // The down time's recordings the first run analysed, in the order of their rows.
    QStringList firstRun;
    for (const QString &name : rows()) {
        if (waited.contains(name))
            firstRun << name;
    }
    const QStringList left = withoutRow();
    int leftOfDownTime = 0;
    for (const QString &name : left)
        leftOfDownTime += waited.contains(QStringLiteral("ch1/") + name);
    QVERIFY2(leftOfDownTime > 0, "the down time was worked off before the first new recording");

    QProcess *second = station.startVespera();
    QVERIFY(second->waitForStarted(5000));
    const auto allAnalysed = [&] {
        const QStringList rowNames = rows();
        const QSet<QString> named(rowNames.cbegin(), rowNames.cend());
        return std::all_of(waited.cbegin(), waited.cend(),
                           [&](const QString &n) { return named.contains(n); });
    };
    QVERIFY2(StationPrograms::waitFor(allAnalysed, 120000),
             qPrintable(QStringLiteral("%1 of %2 left").arg(withoutRow().size()).arg(left.size())));
    QTest::qWait(2000); // no late rows
    // Every recording of the down time has one row, and no recording has two.
    const QStringList named = rows();
    QHash<QString, int> count;
    for (const QString &name : named)
        ++count[name];
    for (const QString &name : qAsConst(waited))
        QVERIFY2(count.value(name) == 1, qPrintable(name));
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key() + QStringLiteral(" analysed twice")));
    // The second start said what still waited.
    QCOMPARE(remoteLog().count(handOnLine(left.size())), 1);
    if (deletionMode == 1) {
        // The window removes a recording after its row, in the rows' order and in its own time:
        // the kill may leave the removals of the first run's last rows undone (more than one
        // when the window lags on a loaded machine), never an earlier one's; the second run's
        // removals come as it catches up.
        QStringList stays;
        const auto onlyLastOfFirstRunStay = [&] {
            stays.clear();
            for (const QString &name : qAsConst(waited)) {
                if (QFile::exists(vigil + name))
                    stays << name;
            }
            QStringList last = firstRun.mid(firstRun.size() - stays.size());
            last.sort();
            return stays.size() < firstRun.size() && stays == last;
        };
        QVERIFY2(StationPrograms::waitFor(onlyLastOfFirstRunStay, 60000),
                 qPrintable(stays.mid(0, 10).join(QLatin1Char(' '))));
    }
    QCOMPARE(second->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestStationAiRestart)
#include "test_station_ai_restart.moc"
